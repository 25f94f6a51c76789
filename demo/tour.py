"""A short tour of tovrel_image_viewer.library on a folder of images.

    python demo/tour.py [FOLDER] [--out DIR]

Without FOLDER, a small sample folder is generated under demo-output/sample. Everything the tour
writes goes to DIR (default demo-output/out); the folder toured is only read. A file that cannot be
read does not end the tour: each step says which files it passed over, and the tour ends with the
list of them and why.
"""

import argparse
import datetime
import os
import shutil
import sys
from pathlib import Path

from PIL import Image

import tovrel_image_viewer.library as library

HERE = Path(__file__).resolve().parent
OUTPUT = HERE.parent / "demo-output"
sys.path.insert(0, str(HERE))

import tour_browse  # noqa: E402  (the areas live beside this file)
import tour_edit  # noqa: E402
import tour_files  # noqa: E402
import tour_view  # noqa: E402
from problems import Problems  # noqa: E402

AREAS = [("browse", tour_browse), ("view", tour_view), ("edit", tour_edit), ("files", tour_files)]


def stamp(text):
    """Seconds since the epoch of a local date and time written as YYYY-MM-DD HH:MM."""
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").timestamp()


def make_sample(folder):
    """Photos of the kinds a camera folder holds, each of its own size and date, with a sub-folder,
    a hidden file, a note and one photo cut short by a card pulled out too early."""
    if folder.exists():
        shutil.rmtree(folder)
    (folder / "Trips").mkdir(parents=True)
    (folder / "archive").mkdir()
    # name, stored size, colour, EXIF date, orientation, modification time (not in name order)
    photos = [
        ("IMG_0001.JPG", (640, 480), (200, 40, 40), "2024:03:01 10:00:00", 1, "2024-03-01 10:05"),
        ("IMG_0002.JPG", (800, 600), (40, 160, 60), "2024:03:02 16:30:00", 6, "2024-03-02 16:31"),
        ("IMG_0003.JPG", (400, 300), (40, 70, 200), "2024:02:11 08:15:00", 1, "2024-02-11 08:20"),
    ]
    for name, size, colour, taken, orientation, mtime in photos:
        picture = Image.linear_gradient("L").resize(size).convert("RGB")
        picture = Image.blend(picture, Image.new("RGB", size, colour), 0.6)
        picture.paste((255, 255, 255), (0, 0, size[0] // 4, size[1] // 4))  # shows which way is up
        exif = Image.Exif()
        exif[271], exif[272], exif[306] = "Tovrel", "Demo One", taken
        shot = exif.get_ifd(0x8769)  # the Exif sub-directory: exposure 1/125 s, ISO 200, 50 mm
        shot[33434], shot[34855], shot[37386] = 1 / 125, 200, 50.0
        if orientation != 1:
            exif[274] = orientation  # stored sideways, as a camera held upright writes it
        picture.save(folder / name, exif=exif.tobytes(), quality=85)
        os.utime(folder / name, (stamp(mtime), stamp(mtime)))
    Image.new("RGBA", (300, 200), (0, 120, 255, 128)).save(folder / "logo.png")
    os.utime(folder / "logo.png", (stamp("2024-05-20 12:00"),) * 2)
    Image.new("P", (120, 90), 3).save(folder / "sticker.gif")
    os.utime(folder / "sticker.gif", (stamp("2023-12-24 18:00"),) * 2)
    whole = (folder / "IMG_0003.JPG").read_bytes()
    (folder / "IMG_0004.JPG").write_bytes(whole[: len(whole) // 3])
    os.utime(folder / "IMG_0004.JPG", (stamp("2024-03-03 09:00"),) * 2)
    Image.new("RGB", (80, 60), (90, 90, 90)).save(folder / "Trips" / "map.png")
    Image.new("RGB", (10, 10)).save(folder / ".secret.jpg")
    (folder / "notes.txt").write_text("not an image\n")
    return folder


def main(argv=None):
    parser = argparse.ArgumentParser(description="A short tour of the module on a folder of images.")
    parser.add_argument("folder", nargs="?", help="the folder to tour (only read); default: a sample")
    parser.add_argument("--out", default=str(OUTPUT / "out"), help="where the tour writes")
    args = parser.parse_args(argv)
    out = Path(args.out).expanduser().resolve()
    if args.folder:
        folder = Path(args.folder).expanduser().resolve()
    else:
        folder = make_sample(out.parent / "sample")
        print(f"A sample folder was made in {folder}: photos of distinct sizes and dates, one of them"
              " stored sideways, one cut short, a sub-folder, a hidden file and a note.")
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    try:
        library.list_dir(str(folder))
    except OSError as error:  # not a folder, or one that may not be listed
        print(f"cannot tour {folder}: {type(error).__name__}: {error}", file=sys.stderr)
        return 2

    problems = Problems()
    print(f"Touring {folder}\n")
    for area, module in AREAS:
        print(f"== {area} ==")
        module.tour(library, folder, out, problems)
        print()
    print(f"Everything written by the tour is in {out}")
    problems.report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
