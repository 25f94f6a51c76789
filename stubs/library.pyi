"""Folder listing and image edits. Paths stay on this machine."""

import hashlib as hashlib
import os
import shutil as shutil
from collections.abc import Mapping
from datetime import datetime as datetime
from io import BytesIO as BytesIO
from pathlib import Path as Path
from pathlib import PurePath
from typing import IO, Literal, TypeVar, TypedDict, type_check_only

from PIL import Image as Image
from PIL import ImageOps as ImageOps

# BytesIO, Image, ImageOps, Path, datetime, hashlib and shutil are attributes of the module too: it
# looks each one up in its own namespace at every use, so rebinding one (a test double, say) changes
# what the module does from the next call on.

# The names below describe values for type checkers and do not exist at run time: import them under
# `if typing.TYPE_CHECKING:`.

# Anything the path class takes: a string or a path object.
StrPath = str | os.PathLike[str]

# At run time every key but "size", "date" and "type" sorts by name; a typo such as "sise" is far
# likelier than a wish for the name order, so the type allows "name" alone for it.
SortKey = Literal["name", "size", "date", "type"]
ResizeBasis = Literal["percent", "long", "short", "width", "height", "resolution"]
# "skip" refuses a taken name, "overwrite" replaces it; every other value numbers the new name.
# "rename" stands for all of those, so a misspelt "overwrite" is caught instead of renaming.
ConflictPolicy = Literal["skip", "overwrite", "rename"]
SaveFormatKey = Literal["bmp", "gif", "jpg", "png", "tif", "webp"]
# convert_files lower-cases its format first.
ConvertFormat = SaveFormatKey | Literal["BMP", "GIF", "JPG", "PNG", "TIF", "WEBP"]
# The media types of the files handed out as themselves.
FileMediaType = Literal["image/jpeg", "image/png", "image/webp", "image/gif", "image/bmp"]

@type_check_only
class _Row(TypedDict):
    name: str
    path: str
    mtime: int
    size: int

@type_check_only
class FolderRow(_Row):
    kind: Literal["dir"]

@type_check_only
class FileRow(_Row):
    kind: Literal["image"]

@type_check_only
class Listing(TypedDict):
    path: str
    parent: str | None
    folders: list[FolderRow]
    files: list[FileRow]

@type_check_only
class Exif(TypedDict, total=False):
    make: str
    model: str
    datetime: str
    exposure: str
    iso: str
    focal: str

@type_check_only
class FileInfo(TypedDict):
    path: str
    name: str
    size: int
    mtime: int
    width: int
    height: int
    format: str
    exif: Exif

# Rows come back as they went in: the same objects, in a new order.
_AnyRow = TypeVar("_AnyRow", bound=Mapping[str, object])

# The module's two tables.
IMAGE_SUFFIXES: set[str]
"""The suffixes read as images: a mutable set of 15 lower-case suffixes with their dot,
`.avif .bmp .gif .ico .jfif .jpe .jpeg .jpg .pbm .pgm .png .ppm .tif .tiff .webp`. It is read at
every call, so a suffix the host adds is taken by the next call.
"""
SAVE_FORMATS: dict[SaveFormatKey, str]
"""The six output format keys, each mapped to Pillow's encoder name.
"""
__test__: dict[str, object]

# The functions. The four whose names start with "_" are the module's own helpers, exported because
# the viewer calls them too; pyright's strict mode reports their use as private.
def is_image(path: PurePath) -> bool:
    """True when the path's suffix, lower-cased, is in `IMAGE_SUFFIXES`. The suffix runs from the last dot
    of the last component, unless that dot is its first or last character: `photo.JPG` has `.JPG`,
    `.png` and `photo.` have none.

    - `path`: a path object (anything with a text `suffix` attribute). The file need not exist.
    """
def open_oriented(path: StrPath) -> Image.Image:
    """Returns a new, fully decoded picture turned upright by its EXIF Orientation (2 to 8; the tag is
    then removed), in its decoded mode, of the first frame only, holding no file and carrying no
    format name. Use it as a context (`with library.open_oriented(p) as picture:`).

    - `path`: what `Image.open` takes (a path object or string), used as given.
    """
def list_dir(folder: StrPath, show_hidden: bool = False) -> Listing:
    """Returns `{"path", "parent", "folders", "files"}`: the normalised folder, its parent (`None` for
    `/`), one row per sub-folder sorted by lower-cased name (by code point: `img10` before `img2`), and
    one row per image file in the order the file system enumerates them (order them with
    `sort_files`). Each row is `{"name", "path", "mtime", "size", "kind"}`: the entry's name, the folder
    joined with it (a link keeps its own path), the modification time in whole seconds and the size in
    bytes of what it points to, and `"dir"` or `"image"`. Other files, devices and entries whose status
    cannot be read are left out.

    - `folder`: the folder to list, a path string or path object; `""` is the current folder.
    - `show_hidden`: by its truth value; when false, entries whose name begins with "." are left out.
    """
def sort_files(files: list[_AnyRow], key: SortKey, descending: bool) -> list[_AnyRow]:
    """Returns a new list of the same row objects; the list passed in is not changed.

    - `files`: rows such as those of `list_dir` (any iterable of mappings); only "name", "size" and
      "mtime" are read.
    - `key`: `"size"` (bytes), `"date"` ("mtime"), `"type"` (the lower-cased suffix of the name, empty
      first; equal suffixes keep their order); any other value, "name" included, orders by lower-cased
      name by code point. Only those three exact words choose another order.
    - `descending`: by its truth value; true gives the exact reverse of the ascending order.
    """
def file_info(path: StrPath) -> FileInfo:
    """Returns `{"path", "name", "size", "mtime", "width", "height", "format", "exif"}`: the normalised
    path and its last component, the size in bytes, the modification time in whole seconds, the upright
    pixel size, the decoder's format name, and the EXIF fields present among `make`, `model`,
    `datetime`, `exposure`, `iso` and `focal` (in that order), each as text (`1/125` s is `"0.008"`,
    50 mm is `"50.0"`). The whole picture is decoded on every call.

    - `path`: the image, normalised.
    """
def thumb_cache_dir() -> Path:
    """The thumbnail cache folder, `~/.tovrel/image_viewer/thumbs` (from `Path.home()`, not resolved),
    created with its parents when missing. Raises the host's error when it cannot be created.
    """
def thumbnail_bytes(path: StrPath, long_edge: int = 256) -> bytes:
    """Returns the bytes of an RGB JPEG at quality 80 of the upright picture fitted in a square of that
    edge, never enlarged (alpha dropped, not composited). It is made once per path, modification time,
    size and edge, kept in the cache folder as `<sha1>.jpg`, and read back from there afterwards. The
    cache file is written whole or not at all. A cache file that does not begin with the JPEG marker
    (`FF D8`), an empty one included, or that is larger than 16 MiB is a miss (a larger one is not
    read) and is made again in its place; a cache folder removed meanwhile is made again once.
    The key of a cache file is the SHA-1, in 40 lower-case hexadecimal digits, of the text
    `<normalised path>:<st_mtime_ns>:<st_size>:<edge>` (the edge after clamping), encoded as UTF-8 (a
    name that is not UTF-8 with its own bytes). The cache folder is created `0700` (its parents as
    `mkdir` makes them) and each cache file `0600`, less the umask. The module never deletes or prunes a
    cache file: a changed, moved or renamed photo gets a new one and the old one stays until the host
    removes it.

    - `path`: the image, normalised.
    - `long_edge`: the longest side wanted, through `int()` (a float is truncated, a digit string
      parsed), then clamped to 32..1024.
    """
def display_source(path: StrPath) -> tuple[Path, FileMediaType] | tuple[bytes, Literal["image/jpeg"]]:
    """Return the file itself when the pixels are already upright.

    Re-encoding every JPEG is what makes a folder feel slow. Orientation
    other than 1 still goes through Pillow.

    Returns `(the normalised path as a Path, its media type)` when the file's lower-cased suffix has a
    media type and its EXIF Orientation is missing, 0 or 1; otherwise `(JPEG bytes, "image/jpeg")`: the
    upright picture in RGB at quality 90, full size, without EXIF (so nothing turns it again).

    - `path`: the image to show, normalised.
    """
def _media_type(suffix: str) -> FileMediaType | Literal["application/octet-stream"]:
    """The media type under which a display surface is handed the file itself: `.jpg .jpeg .jpe .jfif` →
    `image/jpeg`, `.png` → `image/png`, `.webp` → `image/webp`, `.gif` → `image/gif`, `.bmp` →
    `image/bmp`; anything else → `application/octet-stream`. Raises the host's `TypeError` for an
    unhashable value.

    - `suffix`: a lower-case suffix with its dot; the look-up is exact.
    """
def _destination(
    path: Path, folder: StrPath | None, suffix: str | None, on_conflict: ConflictPolicy
) -> Path:
    """Returns the output path. The folder exists afterwards, even after a refusal.

    - `path`: the source, a normalised path object.
    - `folder`: the output folder, normalised and created with its parents; `None` or `""` is the
      source's folder.
    - `suffix`: the output suffix with its dot; `None` keeps the source's suffix as spelled.
    - `on_conflict`: the policy above (exact and case-sensitive: `"Skip"` numbers).
    """
def rotate_files(paths: list[str], degrees: Literal[90, -90, 180, 270], keep_original: bool) -> list[str]:
    """Turns each picture from its upright appearance and writes it back into the same file, in the format
    its lower-cased suffix names, at JPEG quality 90. Returns the written list: the turned sources.

    - `paths`: the files, in order; paths that are not eligible images are passed over.
    - `degrees`: clockwise, one of 90, -90, 180, 270 (-90 and 270 are the same turn).
    - `keep_original`: by its truth value; when true, each file is first copied into the folder
      `OXA originals` beside it, under its own name or the first free numbered one.
    """
def _save_image(
    image: Image.Image, dest: StrPath | bytes | IO[bytes], fmt_key: SaveFormatKey | Literal["jpeg"], quality: int
) -> None:
    """Writes the picture (converted to RGB first for JPEG) with only the format and, for JPEG, the
    quality, and passes no metadata: what the encoder takes from the picture's `info` by itself (a
    colour profile for PNG and TIFF, a comment for JPEG and GIF) is written.

    - `image`: a picture; it is not changed.
    - `dest`: the file to write (a path; a writable file object is written as Pillow writes it).
    - `fmt_key`: a key of `SAVE_FORMATS`, or `"jpeg"`; the encoder follows the key, not `dest`'s
      suffix.
    - `quality`: for JPEG only, clamped to 1..100 (150 is written as 100, 0 and below as 1).
    """
def resize_files(
    paths: list[str],
    basis: ResizeBasis,
    value: float,
    width: int | None,
    height: int | None,
    folder: StrPath | None,
    on_conflict: ConflictPolicy,
) -> list[str]:
    """Returns the written list: the outputs.

    - `paths`: the files, in order; paths that are not eligible images are passed over.
    - `basis` and the arguments it reads, for an upright picture of w × h (sides rounded half to even,
      at least 1 pixel, and every basis may enlarge):

      | `basis` | new size | reads |
      |---|---|---|
      | `"percent"` | w × value / 100, h × value / 100 | `value` |
      | `"long"` | the longer side becomes `value`, the other in proportion | `value` |
      | `"short"` | the shorter side becomes `value`, the other in proportion | `value` |
      | `"width"` | width `value`, height in proportion | `value` |
      | `"height"` | height `value`, width in proportion | `value` |
      | `"resolution"` | exactly `int(width)` × `int(height)`, `None` or 0 counting as 1 | `width`, `height` |

    - `folder`, `on_conflict`: the output folder and policy of `_destination`; the output keeps the
      source's name and suffix, and is written in the format `_fmt_key` gives for that suffix.
    """
def _fmt_key(suffix: str) -> SaveFormatKey:
    """The `SAVE_FORMATS` key a suffix folds onto: lower-cased, leading dots stripped; `jpeg`, `jpe`,
    `jfif` → `jpg`; `tiff` → `tif`; a key of the table stays; anything else → `jpg`. Raises the host's
    `AttributeError` for a value without `lower()`, and the host's own error when lowering gives
    something that is not a `str` (`AttributeError` for a value without `lstrip`, the host's
    `TypeError` for bytes).

    - `suffix`: any suffix, with or without dots, in any case.
    """
def convert_files(
    paths: list[str],
    fmt: ConvertFormat,
    quality: int,
    folder: StrPath | None,
    on_conflict: ConflictPolicy,
    delete_source: bool,
) -> list[str]:
    """Returns the written list: the outputs.

    - `paths`: the files, in order; paths that are not eligible images are passed over.
    - `fmt`: a key of `SAVE_FORMATS` in any case (`"PNG"` is `"png"`); the output suffix is a dot and
      the lower-cased key.
    - `quality`: JPEG quality, clamped to 1..100; no effect on the other formats.
    - `folder`, `on_conflict`: as for `_destination`, chosen before the file is decoded.
    - `delete_source`: by its truth value; deletes each source once its output is written, unless the
      output is the source itself (a `.png` converted to `png` is re-encoded in place and kept) or the
      source's path no longer names the file that was read (renamed away or replaced meanwhile: kept,
      and no error).
    """
def rename_file(path: StrPath, new_name: str) -> str:
    """Renames the file within its own folder and returns the new path. Its own current name is no
    conflict.

    - `path`: any regular file (not only images), normalised.
    - `new_name`: the new name as typed; only its last path component counts, and it replaces the whole
      name, suffix included.
    """
def apply_rename_pattern(name: StrPath, pattern: str, index: int, folder: str, shot: str | None) -> str:
    """Returns the expanded pattern followed by the old suffix. Nothing on disk is touched.

    - `name`: a file name or path; only its stem and last suffix are used.
    - `pattern`: the text with tokens, replaced in this order: `[%YYYY]`, `[%MM]`, `[%DD]` (the date of
      the call, from the local clock, not the photo's), `[%P]` (`folder`), `[%N]` (the stem of
      `name`), `[%PD]` (`shot`), then one unbroken run of `#` (the `index`, zero-filled to as many
      digits; a sign counts, longer numbers are not cut). Marks that do not form one run are removed
      and the index dropped. A token inside an inserted text is replaced by a later step.
    - `index`: the counter.
    - `folder`: the text for `[%P]`, a `str` even when unused.
    - `shot`: the text for `[%PD]`, such as a date the caller read from the photo's EXIF; `None` or
      `""` inserts nothing.
    """
def delete_files(paths: list[str]) -> list[str]:
    """Returns the normalised paths deleted, in order. A link is followed: its target is deleted and the
    link stays.

    - `paths`: the files, in order; only eligible images are deleted (unlinked, not moved to a waste
      basket); everything else is passed over.
    """
def make_folder(parent: StrPath, name: str) -> str:
    """Creates one folder (no missing parents, nothing in the way) and returns its path.

    - `parent`: the folder to create in, normalised.
    - `name`: the name as typed; only its last path component counts (`2024/May` creates `May`).
    """
def home_folder() -> str:
    """The folder where browsing starts: the home folder joined with `Pictures` when that is a folder
    (a link to one counts), else the home folder itself; not resolved. Raises the host's error when no
    home folder can be determined.
    """
