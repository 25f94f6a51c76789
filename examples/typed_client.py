"""A small viewer-side client, kept type-clean under `mypy --strict` against the module's stub.

    python examples/typed_client.py FOLDER

prints the folder's images largest first, then the first one's information and how it would be
shown. It only reads: nothing in FOLDER is changed (thumbnails go to the usual cache).
"""

from __future__ import annotations

import sys
from pathlib import Path
from typing import TYPE_CHECKING

from tovrel_image_viewer import library

if TYPE_CHECKING:
    # Names of the stub alone: they describe the values and do not exist at run time.
    from tovrel_image_viewer.library import FileInfo, FileRow, Listing, SortKey


def largest_first(listing: Listing, key: SortKey = "size") -> list[FileRow]:
    return library.sort_files(listing["files"], key, True)


def describe(info: FileInfo) -> str:
    exif = info["exif"]
    camera = " ".join(text for text in (exif.get("make"), exif.get("model")) if text)
    text = f'{info["name"]}: {info["width"]}x{info["height"]} {info["format"]}, {info["size"]} bytes'
    return f"{text}, {camera}" if camera else text


def how_shown(path: str) -> str:
    source, media = library.display_source(path)
    if isinstance(source, Path):
        return f"shown from the file as {media}"
    return f"re-encoded upright: {len(source)} bytes of {media}"


def main(argv: list[str]) -> int:
    folder = Path(argv[1]) if len(argv) > 1 else Path(library.home_folder())
    listing = library.list_dir(folder)
    print(f'{listing["path"]}: {len(listing["folders"])} folders, {len(listing["files"])} images')
    rows = largest_first(listing)
    for row in rows:
        print(f'  {row["name"]}  {row["size"]}')
    if rows:
        first = rows[0]["path"]
        print(describe(library.file_info(first)))
        print(how_shown(first))
        print(f"thumbnail: {len(library.thumbnail_bytes(first, 128))} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
