// Names the functions reach through the module namespace, looked up at every use so that a host
// that rebinds one of them (or changes IMAGE_SUFFIXES) is heard on the next call.
#pragma once

#include "python/python.hpp"

namespace python {

// The names the bodies look up in the namespace. Each is interned by the execution step and found
// by its place here, so a lookup makes no text and compares none.
enum class Global {
    Path,
    is_image,
    open_oriented,
    _media_type,
    thumb_cache_dir,
    hashlib,
    BytesIO,
    Image,
    ImageOps,
    SAVE_FORMATS,
    IMAGE_SUFFIXES,
    _destination,
    _save_image,
    _fmt_key,
    shutil,
    datetime,
};

// Called once by the execution step: the namespace to search, then the built-ins behind it, and the
// two built-ins that are fetched once. Interns every name the bodies use.
void bind_namespace(py::handle module_dict, py::handle builtins, py::handle sorted, py::handle round);

// Forgets the namespace again when initialisation fails.
void unbind_namespace();

// Drops every reference without releasing it: they belong to an interpreter that was finalised.
void forget_namespace();

// The module dict first, then the built-ins; NameError "name '…' is not defined" otherwise.
py::object global(Global name);
// The same by text: the known names by their interned form, any other name made anew.
py::object global(const char* name);

// Remembers what the namespace holds under `name` (one of the names the bodies use) right after
// initialisation.
void remember_original(const char* name);

// True while the namespace still holds, under `name`, the object it held after initialisation: the
// condition for taking a fast path whose results are identical to the looked-up one.
bool is_original(Global name);
bool is_original(const char* name);

// The host built-ins `sorted` and `round`, as fetched at initialisation.
py::handle builtin_sorted();
py::handle builtin_round();

}  // namespace python
