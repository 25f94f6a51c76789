#include <optional>
#include <string>
#include <vector>

#include "browse/browse.hpp"
#include "browse/ordering.hpp"
#include "browse/recognition.hpp"
#include "python/calls.hpp"
#include "python/directory.hpp"
#include "python/key_function.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"
#include "python/text.hpp"
#include "python/values.hpp"

namespace browse {
namespace {

// The keys and kinds of a row, made once per listing rather than once per row.
struct RowText {
    py::str name{"name"};
    py::str path{"path"};
    py::str mtime{"mtime"};
    py::str size{"size"};
    py::str kind{"kind"};
    py::str dir{"dir"};
    py::str image{"image"};
};

struct Rows {
    py::list folders;
    py::list files;
};

py::dict row_of(const RowText& text, py::handle name, py::handle path, py::handle mtime, py::handle size,
                py::handle kind) {
    return python::new_dict(
        {{text.name, name}, {text.path, path}, {text.mtime, mtime}, {text.size, size}, {text.kind, kind}});
}

// `is_image(root / name)`, answered natively while the namespace still holds the module's own
// is_image; asked anew for each file, since any host code run during the listing may rebind it.
bool accepts_image(py::handle root, py::handle name) {
    if (python::is_original("is_image")) return has_image_suffix(name);
    return python::truth(python::call(python::global("is_image"), python::joined(root, name)));
}

// The lower-cased image suffixes as plain text, while IMAGE_SUFFIXES is the module's own set and holds
// exact str alone, whose membership test runs no host code; nothing otherwise.
std::optional<std::vector<std::string>> plain_image_suffixes() {
    if (!python::is_original(python::Global::IMAGE_SUFFIXES)) return std::nullopt;
    py::object suffixes = python::global(python::Global::IMAGE_SUFFIXES);
    std::vector<std::string> known;
    for (py::handle suffix : suffixes) {
        if (!python::is_exact_str(suffix)) return std::nullopt;
        if (python::is_exact_ascii(suffix)) known.push_back(suffix.cast<std::string>());
    }
    return known;
}

// What the folder reader may leave unqueried: hidden entries when they are not shown, and regular
// files with no image suffix, provided no host code runs between the entries of a batch (a
// `show_hidden` of its own would). Taken anew for each batch: other threads run between them.
python::EntryFilter entry_filter(std::optional<bool> shown) {
    python::EntryFilter filter;
    if (!shown) return filter;
    filter.drop_hidden = !*shown;
    filter.image_suffixes = plain_image_suffixes();
    return filter;
}

// The module's own path class: the entries are read and their status queried a batch at a time
// without the interpreter lock, which is held only to build the rows.
void list_natively(py::handle root, py::handle show_hidden, const RowText& text, Rows& rows) {
    py::str root_text = python::text_of(root);
    py::str prefix = python::ends_with(root_text, '/') ? root_text : python::concat(root_text, py::str("/"));
    std::optional<bool> shown = python::settled_truth(show_hidden);
    python::FolderBatches entries(root_text);
    while (entries.next(entry_filter(shown))) {
        // While no host code runs, `is_image` and the suffixes stay as they are for the whole batch, and
        // an ASCII suffix is answered from the name as the folder holds it.
        std::optional<std::vector<std::string>> suffixes;
        if (shown && python::is_original(python::Global::is_image)) suffixes = plain_image_suffixes();
        auto is_image_file = [&](std::size_t index, py::handle name) {
            if (suffixes) {
                if (std::optional<bool> image =
                        python::ascii_suffix_among(entries.raw_name(index), *suffixes)) {
                    return *image;
                }
            }
            return accepts_image(root, name);
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool show = shown ? *shown : python::truth(show_hidden);
            if (!show && entries.is_hidden(i)) continue;
            std::optional<python::EntryStatus> status = entries.status(i);
            if (!status) continue;  // unreadable entries are left out without a word
            py::str name = entries.name(i);
            auto row = [&](py::handle kind) {
                return row_of(text, name, python::concat(prefix, name), python::mtime_of(*status),
                              python::size_of(*status), kind);
            };
            if (status->is_dir()) {
                rows.folders.append(row(text.dir));
            } else if (status->is_file() && is_image_file(i, name)) {
                rows.files.append(row(text.image));
            }
        }
    }
}

// A path class the host has replaced: every question goes to its objects, as written.
void list_through_namespace(py::handle root, py::handle show_hidden, const RowText& text, Rows& rows) {
    for (py::handle entry : python::items(python::call_method(root, python::Word::iterdir))) {
        py::object name = python::attribute(entry, python::Word::name);
        if (!python::truth(show_hidden) &&
            python::truth(
                python::call_method(name, python::Word::startswith, python::word(python::Word::dot))))
            continue;
        std::optional<py::object> status = python::stat_if_readable(entry);
        if (!status) continue;  // unreadable entries are left out without a word
        py::object path = python::text_of(entry);
        py::object mtime = py::int_(status->attr("st_mtime"));
        py::object size = status->attr("st_size");
        if (python::is_dir(entry)) {
            rows.folders.append(row_of(text, name, path, mtime, size, text.dir));
        } else if (python::is_file(entry) && python::truth(python::call(python::global("is_image"), entry))) {
            rows.files.append(row_of(text, name, path, mtime, size, text.image));
        }
    }
}

py::list sorted_by_lowered_name(const py::list& folders, const RowText& text) {
    return python::sorted_by_keys(folders,
                                  [name = text.name](py::handle row) { return lowered_name(row, name); });
}

py::dict listing(py::handle root, const Rows& rows) {
    py::dict result;
    result["path"] = python::text_of(root);
    py::object parent =
        python::attribute(root, python::Word::parent);  // the root of the file system is its own parent
    result["parent"] = python::differs(parent, root) ? py::object(python::text_of(parent)) : py::none();
    result["folders"] = rows.folders;
    result["files"] = rows.files;
    return result;
}

}  // namespace

// Lists one folder: sub-folders sorted by lower-cased name, image files in enumeration order.
py::object list_dir(const python::Args& args) {
    py::handle folder = args[0];
    py::handle show_hidden = args[1];
    bool native = python::is_original("Path") && python::is_original("is_image");
    py::object root = python::normalise(folder);  // ~, absolute, links resolved
    if (!python::is_dir(root)) python::raise(python::Error::file_not_found, python::text_of(root));
    RowText text;
    Rows rows;
    if (native) {
        list_natively(root, show_hidden, text, rows);
    } else {
        list_through_namespace(root, show_hidden, text, rows);
    }
    rows.folders = sorted_by_lowered_name(rows.folders, text);
    return listing(root, rows);
}

}  // namespace browse
