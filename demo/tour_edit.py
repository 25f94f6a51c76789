"""Batch edits on copies: a resize, a rotation that keeps the original, and a conversion.

A batch stops at its first failure, with the work already done left on disk; the tour hands each
file over in a call of its own, so that one unreadable file stops only itself."""

import shutil
from pathlib import Path

from PIL import Image, ImageOps

EDITED = 5  # copies edited; the first readable images by name
LONG_EDGE = 320


def upright_size(path):
    with Image.open(path) as picture:
        return ImageOps.exif_transpose(picture).size


def shown(path):
    """Format and size as the viewer shows the file, upright."""
    with Image.open(path) as picture:
        width, height = ImageOps.exif_transpose(picture).size
        return f"{picture.format} {width}x{height}"


def tour(library, folder, out, problems):
    rows = library.sort_files(library.list_dir(str(folder))["files"], "name", False)
    images = []
    for row in rows:
        if len(images) == EDITED:
            break
        if problems.attempt("file_info", row["path"], lambda: library.file_info(row["path"])) is not None:
            images.append(Path(row["path"]))
    if not images:
        print("no readable images to edit")
        return
    work = Path(out) / "edit-copies"
    work.mkdir(parents=True, exist_ok=True)
    copies = [Path(shutil.copy2(image, work / image.name)) for image in images]
    print(f"working on copies in {work}: {', '.join(c.name for c in copies)}")

    print(f"\nresize_files(…, 'long', {LONG_EDGE}, …): the longer side becomes exactly {LONG_EDGE} pixels,"
          " the other keeps the proportions; a smaller picture is enlarged to it.")
    resized_folder = str(Path(out) / "resized")
    for copy in copies:
        written = problems.attempt("resize_files", copy, lambda: library.resize_files(
            [str(copy)], "long", LONG_EDGE, None, None, resized_folder, "rename"))
        for path in written or []:
            before, after = upright_size(copy), upright_size(path)
            change = "enlarged" if max(after) > max(before) else "reduced" if max(after) < max(before) else "same"
            print(f"  {copy.name:<16} {before[0]}x{before[1]} -> {after[0]}x{after[1]} ({change}) {path}")
    problems.passed_over("resize_files", copies)

    print("\nrotate_files([…], 90, True): turned a quarter clockwise in place, from the upright"
          " picture; a copy of the file as it was goes to 'OXA originals'.")
    # A photo stored sideways when there is one (it is shown as re-encoded bytes), to show that the
    # turn starts from what the viewer shows.
    target = next((c for c in copies if isinstance(library.display_source(str(c))[0], bytes)), copies[0])
    before = shown(target)
    turned = problems.attempt("rotate_files", target, lambda: library.rotate_files([str(target)], 90, True))
    for path in turned or []:
        kept = sorted((work / "OXA originals").iterdir())[-1]
        print(f"  {Path(path).name}: {before} -> {shown(path)}; the original is kept as {kept}")
    problems.passed_over("rotate_files", [target])

    print("\nconvert_files(…, 'webp', 90, …): the upright picture in the new format, under the old"
          " stem with the new suffix; the sources stay (delete_source False).")
    converted_folder = str(Path(out) / "converted")
    for copy in copies:
        written = problems.attempt("convert_files", copy, lambda: library.convert_files(
            [str(copy)], "webp", 90, converted_folder, "rename", False))
        for path in written or []:
            print(f"  {copy.name:<16} -> {Path(path).name} ({shown(path)})")
    problems.passed_over("convert_files", copies)
