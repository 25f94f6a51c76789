"""File management: names from a pattern, a rename and a deletion, all on copies inside `out`."""

import datetime
import shutil
from pathlib import Path

NAMED = 4  # photos given a name from the pattern


def shot_date(info):
    """The EXIF DateTime "2024:03:01 10:00:00" as "2024-03-01", or None when the file has none."""
    taken = (info or {}).get("exif", {}).get("datetime", "")
    return taken[:10].replace(":", "-") if len(taken) >= 10 else None


def tour(library, folder, out, problems):
    rows = library.sort_files(library.list_dir(str(folder))["files"], "name", False)
    photos = [Path(row["path"]) for row in rows]
    if not photos:
        print("no images to work on")
        return

    pattern = "[%PD]_[%P]_###"
    print(f"apply_rename_pattern(name, {pattern!r}, index, {folder.name!r}, shot): [%PD] is the shot"
          " text the caller passes (here the date of the photo's EXIF DateTime, nothing when it has"
          " none), [%P] the folder text, ### the index zero-filled to three digits; the old suffix is"
          " appended.")
    for index, photo in enumerate(photos[:NAMED], start=1):
        info = problems.attempt("file_info", photo, lambda: library.file_info(str(photo)))
        shot = shot_date(info)
        new_name = library.apply_rename_pattern(photo.name, pattern, index, folder.name, shot)
        print(f"  {photo.name:<16} shot {shot or '(none)':<10} -> {new_name}")
    today = library.apply_rename_pattern(photos[0].name, "[%YYYY]-[%MM]-[%DD]_[%N]", 1, "", None)
    print(f"  [%YYYY]-[%MM]-[%DD] is the date of the call, {datetime.date.today()}, not the photo's:"
          f" [%YYYY]-[%MM]-[%DD]_[%N] gives {today}")

    work = Path(out) / "files"
    work.mkdir(exist_ok=True)
    copy = Path(shutil.copy2(photos[0], work / photos[0].name))
    other = Path(shutil.copy2(photos[0], work / ("other" + photos[0].suffix)))
    holiday = "holiday" + copy.suffix  # the new name replaces the whole name, suffix included
    renamed = library.rename_file(str(copy), holiday)
    print(f"\nrename_file(copy, {holiday!r}) renames the file within its folder: {copy.name} ->"
          f" {Path(renamed).name}")
    for new_name in [holiday, ".."]:
        try:
            library.rename_file(str(other), new_name)
        except (FileExistsError, ValueError) as refused:
            print(f"  rename_file({other.name!r}, {new_name!r}) is refused:"
                  f" {type(refused).__name__}: {refused}")

    doomed = Path(shutil.copy2(photos[-1], work / ("to-delete" + photos[-1].suffix)))
    (work / "notes.txt").write_text("not an image, so never deleted\n")
    removed = library.delete_files([str(doomed), str(work / "notes.txt"), str(work / "missing.jpg")])
    print(f"\ndelete_files deletes image files only, and passes over the rest: removed"
          f" {[Path(p).name for p in removed]}; left in {work.name}/: {sorted(p.name for p in work.iterdir())}")
