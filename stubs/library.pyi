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

IMAGE_SUFFIXES: set[str]
SAVE_FORMATS: dict[SaveFormatKey, str]
__test__: dict[str, object]

def is_image(path: PurePath) -> bool: ...
def open_oriented(path: StrPath) -> Image.Image: ...
def list_dir(folder: StrPath, show_hidden: bool = False) -> Listing: ...
def sort_files(files: list[_AnyRow], key: SortKey, descending: bool) -> list[_AnyRow]: ...
def file_info(path: StrPath) -> FileInfo: ...
def thumb_cache_dir() -> Path: ...
def thumbnail_bytes(path: StrPath, long_edge: int = 256) -> bytes: ...
def display_source(path: StrPath) -> tuple[Path, FileMediaType] | tuple[bytes, Literal["image/jpeg"]]:
    """Return the file itself when the pixels are already upright.

    Re-encoding every JPEG is what makes a folder feel slow. Orientation
    other than 1 still goes through Pillow.
    """
def _media_type(suffix: str) -> FileMediaType | Literal["application/octet-stream"]: ...
def _destination(
    path: Path, folder: StrPath | None, suffix: str | None, on_conflict: ConflictPolicy
) -> Path: ...
def rotate_files(paths: list[str], degrees: Literal[90, -90, 180, 270], keep_original: bool) -> list[str]: ...
def _save_image(
    image: Image.Image, dest: StrPath | bytes | IO[bytes], fmt_key: SaveFormatKey | Literal["jpeg"], quality: int
) -> None: ...
def resize_files(
    paths: list[str],
    basis: ResizeBasis,
    value: float,
    width: int | None,
    height: int | None,
    folder: StrPath | None,
    on_conflict: ConflictPolicy,
) -> list[str]: ...
def _fmt_key(suffix: str) -> SaveFormatKey: ...
def convert_files(
    paths: list[str],
    fmt: ConvertFormat,
    quality: int,
    folder: StrPath | None,
    on_conflict: ConflictPolicy,
    delete_source: bool,
) -> list[str]: ...
def rename_file(path: StrPath, new_name: str) -> str: ...
def apply_rename_pattern(name: StrPath, pattern: str, index: int, folder: str, shot: str | None) -> str: ...
def delete_files(paths: list[str]) -> list[str]: ...
def make_folder(parent: StrPath, name: str) -> str: ...
def home_folder() -> str: ...
