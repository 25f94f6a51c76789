// The attribute and method names the bodies ask host objects for, and a few texts they hand out,
// interned by the execution step so that no call makes a new str for a name.
#pragma once

#include "python/python.hpp"

namespace python {

enum class Word {
    lower,
    lstrip,
    suffix,
    name,
    parent,
    stat,
    st_size_,   // "st_size" (the bare name is a macro of the system headers)
    st_mtime_,  // "st_mtime"
    is_dir,
    is_file,
    exists,
    resolve,
    expanduser,
    iterdir,
    startswith,
    home,
    reverse,
    open,
    exif_transpose,
    getexif,
    get,
    stem,
    mkdir,
    parents,
    exist_ok,
    overwrite,
    skip,
    Pictures,
    dot,           // "."
    slash,         // "/"
    empty,         // ""
    jpg,           // "jpg"
    tif,           // "tif"
    octet_stream,  // "application/octet-stream"
    size,          // "size"
    date,          // "date"
    type,          // "type"
    mtime,         // "mtime"
    rotate,
    expand,
    casefold,
    unlink,
    replace,
    count_,  // "count"
    now,
    year,
    month,
    day,
    mode,
    RGB,
    RGBA,
    P,
    LA,
    convert,
    save,
    format,
    quality,
    thumbnail,
    getvalue,
    hexdigest,
    sha1,
    st_mtime_ns_,  // "st_mtime_ns"
    read_bytes,
    copy2,
    rename,
    is_symlink,
    fspath,  // "__fspath__"
    listdir,
    resize,
    Resampling,
    LANCZOS,
    info,
    compression,
    percent,
    long_,   // "long"
    short_,  // "short"
    width,
    height,
    resolution,
    jpeg,
    JPEG,
    TIFF,
    raw,
    hash,          // "#"
    colon,         // ":"
    dot_dot,       // ".."
    dot_jpg,       // ".jpg"
    originals,     // "OXA originals"
    year_token,    // "[%YYYY]"
    month_token,   // "[%MM]"
    day_token,     // "[%DD]"
    folder_token,  // "[%P]"
    name_token,    // "[%N]"
    shot_token,    // "[%PD]"
    four_digits,   // "04d"
    two_digits,    // "02d"
    environ,
    HOME,
    fsdecode,
    SimpleNamespace,
    load,
    in_place,
    get_ifd,
    key,
    count  // not a word: how many there are
};

// The interned str of `word`; borrowed, alive while the module is.
py::handle word(Word word);

// By the namespace's binding, release and forgetting (python/namespace.cpp).
void make_words();
void drop_words();
void forget_words();

}  // namespace python
