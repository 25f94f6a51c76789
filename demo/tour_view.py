"""Viewing: thumbnails of the folder from the cache, one photo's information, and a contact sheet."""

import io
import os
from pathlib import Path

from PIL import Image, ImageDraw

CELL = 128  # the long edge asked for, and the size of a contact-sheet cell
COLUMNS = 4


def contact_sheet(thumbnails, path):
    """The thumbnails in a grid, each centred in its cell above its file name."""
    rows = (len(thumbnails) + COLUMNS - 1) // COLUMNS
    sheet = Image.new("RGB", (COLUMNS * (CELL + 16), rows * (CELL + 32)), (245, 245, 245))
    draw = ImageDraw.Draw(sheet)
    for number, (name, data) in enumerate(thumbnails):
        left, top = (number % COLUMNS) * (CELL + 16) + 8, (number // COLUMNS) * (CELL + 32) + 8
        with Image.open(io.BytesIO(data)) as picture:
            sheet.paste(picture, (left + (CELL - picture.width) // 2, top + (CELL - picture.height) // 2))
        draw.text((left, top + CELL + 4), name[:20], fill=(40, 40, 40))
    sheet.save(path)


def tour(library, folder, out):
    images = [Path(row["path"]) for row in library.list_dir(str(folder))["files"]]
    if not images:
        print("no images to view")
        return

    # The cache lives under the home folder; for the tour that is a folder inside the output.
    home = os.environ.get("HOME")
    os.environ["HOME"] = str(Path(out) / "home")
    try:
        thumbnails = []
        for number, image in enumerate(images, start=1):
            thumbnails.append((image.name, library.thumbnail_bytes(str(image), CELL)))
            print(f"\rthumbnails: {number}/{len(images)} {image.name:<24}", end="", flush=True)
        print()
        again = library.thumbnail_bytes(str(images[0]), CELL)
        cache = library.thumb_cache_dir()
        print(f"cache folder: {cache} ({len(os.listdir(cache))} files); "
              f"asking again is a hit: {again == thumbnails[0][1]}")
    finally:
        if home is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = home

    photo = next((image for image in images if library.file_info(str(image))["exif"]), images[0])
    info = library.file_info(str(photo))
    print(f"file_info({photo.name}):")
    for key, value in info.items():
        print(f"    {key:<7} {value}")

    source, media = library.display_source(str(photo))
    shown = f"the file itself ({source.name})" if isinstance(source, Path) else f"{len(source)} bytes of JPEG"
    print(f"display_source({photo.name}): {shown}, {media}")

    sheet = Path(out) / "contact_sheet.png"
    contact_sheet(thumbnails, sheet)
    print(f"contact sheet: {sheet}")
