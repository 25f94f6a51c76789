/*
 * Holds one interned str for each `Word`, so that using a name costs an array index instead of
 * building a string. The enum value indexes both `texts` and `interned`, which must therefore keep
 * the same order. `make_words` has to run before `word` gives anything usable, and can fill the
 * table again after `drop_words` or `forget_words`.
 */
#include "python/words.hpp"

#include <array>

namespace python {
namespace {

// In the order of `Word`.
constexpr std::array texts{
    "lower",
    "lstrip",
    "suffix",
    "name",
    "parent",
    "stat",
    "st_size",
    "st_mtime",
    "is_dir",
    "is_file",
    "exists",
    "resolve",
    "expanduser",
    "iterdir",
    "startswith",
    "home",
    "reverse",
    "open",
    "exif_transpose",
    "getexif",
    "get",
    "stem",
    "mkdir",
    "parents",
    "exist_ok",
    "overwrite",
    "skip",
    "Pictures",
    ".",
    "/",
    "",
    "jpg",
    "tif",
    "application/octet-stream",
    "size",
    "date",
    "type",
    "mtime",
    "rotate",
    "expand",
    "casefold",
    "unlink",
    "replace",
    "count",
    "now",
    "year",
    "month",
    "day",
    "mode",
    "RGB",
    "RGBA",
    "P",
    "LA",
    "convert",
    "save",
    "format",
    "quality",
    "thumbnail",
    "getvalue",
    "hexdigest",
    "sha1",
    "st_mtime_ns",
    "read_bytes",
    "copy2",
    "rename",
    "is_symlink",
    "__fspath__",
    "listdir",
    "resize",
    "Resampling",
    "LANCZOS",
    "info",
    "compression",
    "percent",
    "long",
    "short",
    "width",
    "height",
    "resolution",
    "jpeg",
    "JPEG",
    "TIFF",
    "raw",
    "#",
    ":",
    "..",
    ".jpg",
    "OXA originals",
    "[%YYYY]",
    "[%MM]",
    "[%DD]",
    "[%P]",
    "[%N]",
    "[%PD]",
    "04d",
    "02d",
    "environ",
    "HOME",
    "fsdecode",
    "SimpleNamespace",
    "load",
    "in_place",
    "get_ifd",
    "key",
};

// Compares the counts alone: two swapped texts would still compile, and each word would then give
// the other's str.
static_assert(texts.size() == static_cast<std::size_t>(Word::count), "one text for each word");

// Process-wide, written only while the module initialises; owned references.
std::array<PyObject*, texts.size()> interned{};

}  // namespace

// The handle is borrowed from the table, and is null while the slot is unfilled.
py::handle word(Word word) {
    return interned[static_cast<std::size_t>(word)];
}

void make_words() {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Filled slots are kept, so a repeated call leaks no reference, and one after a failure at
        // slot 5 resumes there.
        if (interned[i] != nullptr) continue;
        interned[i] = PyUnicode_InternFromString(texts[i]);
        if (interned[i] == nullptr) throw py::error_already_set();
    }
}

void drop_words() {
    // Bound by reference so that the slot itself becomes null, not a copy of it.
    for (PyObject*& text : interned) Py_CLEAR(text);
}

// Unlike `drop_words`, releases no reference and touches no Python object.
void forget_words() {
    interned.fill(nullptr);
}

}  // namespace python
