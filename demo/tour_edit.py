"""Batch edits: a resize, a rotation that keeps the original, and a conversion, all on copies."""

import shutil
from pathlib import Path

from PIL import Image, ImageOps


def size_of(path):
    """Format and size as the viewer shows the file, upright."""
    with Image.open(path) as picture:
        width, height = ImageOps.exif_transpose(picture).size
        return f"{picture.format} {width}x{height}"


def tour(library, folder, out):
    rows = library.sort_files(library.list_dir(str(folder))["files"], "name", False)
    images = [Path(row["path"]) for row in rows]
    if not images:
        print("no images to edit")
        return
    work = Path(out) / "edit-copies"
    work.mkdir(parents=True, exist_ok=True)
    copies = [Path(shutil.copy2(image, work / image.name)) for image in images[:2]]
    print(f"working on copies in {work}: {', '.join(c.name for c in copies)}")

    resized = library.resize_files([str(copies[0])], "long", 320, None, None, str(Path(out) / "resized"),
                                   "rename")
    for path in resized:
        print(f"resize (long edge 320): {copies[0].name} {size_of(copies[0])} -> {path} ({size_of(path)})")

    before = size_of(copies[1])
    turned = library.rotate_files([str(copies[1])], 90, True)
    kept = sorted((work / "OXA originals").iterdir())
    for path in turned:
        print(f"rotate 90 clockwise: {path} {before} -> {size_of(path)}; original kept as {kept[-1]}")

    converted = library.convert_files([str(c) for c in copies], "webp", 90, str(Path(out) / "converted"),
                                      "rename", False)
    for source, path in zip(copies, converted):
        print(f"convert to webp: {source.name} -> {path} ({size_of(path)})")
