"""File management: names from a pattern, a rename and a deletion, all on copies inside `out`."""

import shutil
from pathlib import Path


def tour(library, folder, out):
    rows = library.sort_files(library.list_dir(str(folder))["files"], "name", False)
    photos = [Path(row["path"]) for row in rows]
    if not photos:
        print("no images to work on")
        return

    pattern = "[%YYYY][%MM][%DD]_[%P]_###"
    print(f"names from the pattern {pattern!r} with the folder text 'Trips':")
    for index, photo in enumerate(photos[:3], start=1):
        new_name = library.apply_rename_pattern(photo.name, pattern, index, "Trips", None)
        print(f"  {photo.name:<14} -> {new_name}")
    print(f"  x.jpg with '[%PD]-[%N]-#', shot 'Beach', index 4 -> "
          f"{library.apply_rename_pattern('x.jpg', '[%PD]-[%N]-#', 4, 'Trips', 'Beach')}")

    work = Path(out) / "files"
    work.mkdir(exist_ok=True)
    copy = Path(shutil.copy2(photos[0], work / photos[0].name))
    renamed = library.rename_file(str(copy), "sub/../holiday.jpg")
    print(f"renamed a copy with the name 'sub/../holiday.jpg': {copy.name} -> {Path(renamed).name}")
    try:
        library.rename_file(renamed, "..")
    except ValueError as refused:
        print(f"the name '..' is refused: {refused}")

    doomed = Path(shutil.copy2(photos[-1], work / ("to-delete" + photos[-1].suffix)))
    (work / "notes.txt").write_text("not an image, so never deleted\n")
    removed = library.delete_files([str(doomed), str(work / "notes.txt"), str(work / "missing.jpg")])
    print(f"delete_files removed {[Path(p).name for p in removed]}; "
          f"left in {work.name}/: {sorted(p.name for p in work.iterdir())}")
