#include "python/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "python/calls.hpp"
#include "disk/descriptor.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"

namespace python {

using disk::Descriptor;
namespace {

// The folder is there already: the one case the native call settles by itself. Touches no host
// object, so other threads run meanwhile.
bool folder_present(const std::string& folder, mode_t mode) {
    py::gil_scoped_release unlocked;
    if (::mkdir(folder.c_str(), mode) == 0) return true;
    struct stat status;
    return errno == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

enum class Read { content, not_a_file, ask_the_host };

// The whole content of a regular file through one open, one status read of the open file and reads
// to the end. Non-blocking, so that a pipe in the way is seen as what it is instead of waited on.
// Touches no host object, so other threads run meanwhile.
Read read_regular_file(const std::string& path, std::string& content) {
    py::gil_scoped_release unlocked;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return Read::ask_the_host;
    struct stat status;
    if (::fstat(file.get(), &status) != 0) return Read::ask_the_host;
    if (!S_ISREG(status.st_mode)) return Read::not_a_file;
    content.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) content.resize(content.size() * 2);
        ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Read::ask_the_host;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return Read::content;
}

}  // namespace

void make_folders(py::handle folder, mode_t mode) {
    if (is_original(Global::Path) && folder_present(fs_bytes(folder), mode)) return;
    call_method_with_keywords(folder, Word::mkdir, {Word::mode, Word::parents, Word::exist_ok},
                              py::int_(mode), py::bool_(true), py::bool_(true));
}

std::optional<py::object> read_if_file(py::handle path) {
    if (is_original(Global::Path)) {
        std::string content;
        switch (read_regular_file(fs_bytes(path), content)) {
            case Read::content:
                return py::bytes(content);
            case Read::not_a_file:
                return std::nullopt;
            case Read::ask_the_host:
                break;
        }
    }
    if (!is_file(path)) return std::nullopt;
    return call_method(path, Word::read_bytes);
}

}  // namespace python
