#include "host/atomic_write.hpp"

#include "host/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// The temporary file until it is renamed into place; removed on every other way out.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!committed_) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void commit() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at `path` to the file a plain open for writing would reach.
std::string write_target(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char buffer[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (length < 0) return path;
        std::string link(buffer, static_cast<std::size_t>(length));
        path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
    }
    return path;
}

mode_t process_umask() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    mode_t mask = ::umask(022);  // no /proc: read it the only other way, and put it back
    ::umask(mask);
    return mask;
}

void flush_to_disk(const std::string& path, py::handle dest) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        raise_os_error(err, dest);
    }
    ::close(fd);
}

}  // namespace

void write_atomically(py::handle dest, const std::function<void(py::handle)>& write,
                      const WriteOptions& options) {
    py::object dest_text = py::reinterpret_steal<py::object>(PyOS_FSPath(dest.ptr()));
    if (!dest_text) throw py::error_already_set();
    std::string target = write_target(fs_bytes(dest_text));

    struct stat before;
    bool replacing = ::stat(target.c_str(), &before) == 0;
    if (replacing && S_ISDIR(before.st_mode)) raise_os_error(EISDIR, dest_text);

    std::string pattern = folder_of(target) + "/." + name_of(target) + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, dest_text);
    ::close(fd);
    TempFile temp(pattern);

    py::object temp_text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(temp.path().data(), static_cast<Py_ssize_t>(temp.path().size())));
    if (!temp_text) throw py::error_already_set();
    write(temp_text);

    mode_t mode = replacing ? (before.st_mode & 07777)
                            : options.new_file_mode.value_or(0666 & ~process_umask());
    if (::chmod(temp.path().c_str(), mode) != 0) raise_os_error(errno, dest_text);
    if (options.durable) flush_to_disk(temp.path(), dest_text);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) raise_os_error(errno, dest_text);
    temp.commit();
}

void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options) {
    write_atomically(
        dest,
        [&](py::handle temp_path) {
            std::string path = fs_bytes(temp_path);
            int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) raise_os_error(errno, dest);
            std::size_t written = 0;
            while (written < data.size()) {
                ssize_t n = ::write(fd, data.data() + written, data.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    int err = errno;
                    ::close(fd);
                    raise_os_error(err, dest);
                }
                written += static_cast<std::size_t>(n);
            }
            if (::close(fd) != 0) raise_os_error(errno, dest);
        },
        options);
}

}  // namespace host
