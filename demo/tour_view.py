"""Viewing: thumbnails of the folder from the cache, one photo's information, how each would be shown,
and a contact sheet."""

import io
import os
from pathlib import Path

from PIL import Image, ImageDraw

CELL = 128  # the long edge asked for, and the size of a contact-sheet cell
COLUMNS = 4
LIMIT = 48  # files viewed; a big folder is cut short there, by name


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


def tour(library, folder, out, problems):
    images = [Path(row["path"]) for row in library.sort_files(library.list_dir(str(folder))["files"],
                                                                "name", False)]
    if not images:
        print("no images to view")
        return
    if len(images) > LIMIT:
        print(f"viewing the first {LIMIT} of {len(images)} images by name")
        images = images[:LIMIT]

    # The cache lives under the home folder; for the tour that is a folder inside the output.
    home = os.environ.get("HOME")
    os.environ["HOME"] = str(Path(out) / "home")
    try:
        print(f"thumbnail_bytes(path, {CELL}): a JPEG whose long edge is at most {CELL}, made once"
              " and then read from the cache folder.")
        thumbnails = []
        for image in images:
            data = problems.attempt("thumbnail_bytes", image,
                                    lambda: library.thumbnail_bytes(str(image), CELL))
            if data is not None:
                thumbnails.append((image.name, data))
        print(f"  {len(thumbnails)} of {len(images)} made")
        problems.passed_over("thumbnail_bytes", images)
        if thumbnails:
            first = next(image for image in images if image.name == thumbnails[0][0])
            again = library.thumbnail_bytes(str(first), CELL)
            cache = library.thumb_cache_dir()
            print(f"  cache folder {cache} holds {len(os.listdir(cache))} files; asking again for"
                  f" {first.name} is served from it: {again == thumbnails[0][1]}")
    finally:
        if home is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = home

    infos = [(image, problems.attempt("file_info", image, lambda: library.file_info(str(image))))
             for image in images]
    readable = [(image, info) for image, info in infos if info is not None]
    problems.passed_over("file_info", images)
    if readable:
        photo, info = next(((i, f) for i, f in readable if f["exif"]), readable[0])
        print(f"\nfile_info({photo.name}): size and date on disk, the upright pixel size, the format"
              " the decoder found, and six EXIF fields where present.")
        for key, value in info.items():
            print(f"    {key:<7} {value}")

    print("\ndisplay_source: the file itself when it is upright and a display surface reads its"
          " format, else upright JPEG bytes.")
    for image, _ in readable:
        result = problems.attempt("display_source", image, lambda: library.display_source(str(image)))
        if result is not None:
            source, media = result
            shown = "the file itself" if isinstance(source, Path) else f"{len(source)} bytes of JPEG"
            print(f"  {image.name:<16} {shown}, {media}")
    problems.passed_over("display_source", images)

    if thumbnails:
        sheet = Path(out) / "contact_sheet.png"
        contact_sheet(thumbnails, sheet)
        print(f"\ncontact sheet of the thumbnails: {sheet}")
