"""A short tour of tovrel_image_viewer.library on a folder of images.

    python demo/tour.py [FOLDER]

Without FOLDER, a small sample folder is generated under demo-output/sample. Everything the tour
writes goes to demo-output/out; the folder toured is only read.
"""

import importlib
import shutil
import sys
from pathlib import Path

from PIL import Image

import tovrel_image_viewer.library as library

HERE = Path(__file__).resolve().parent
OUTPUT = HERE.parent / "demo-output"
AREAS = ["browse", "view", "edit", "files"]


def make_sample(folder):
    """A few photos of the kinds a camera folder holds, a sub-folder, a hidden file and a note."""
    if folder.exists():
        shutil.rmtree(folder)
    (folder / "Trips").mkdir(parents=True)
    (folder / "archive").mkdir()
    colours = [(200, 40, 40), (40, 160, 60), (40, 70, 200), (230, 180, 30), (120, 40, 160)]
    for number, colour in enumerate(colours, start=1):
        picture = Image.new("RGB", (640, 480), colour)
        picture.paste((255, 255, 255), (0, 0, 160, 120))  # a white corner shows which way is up
        exif = Image.Exif()
        exif[271], exif[272] = "Tovrel", "Demo One"
        exif[306] = f"2024:03:0{number} 10:00:00"
        if number == 2:
            exif[274] = 6  # stored sideways, as a camera held upright writes it
        picture.save(folder / f"IMG_000{number}.JPG", exif=exif.tobytes(), quality=85)
    alpha = Image.new("RGBA", (300, 200), (0, 120, 255, 128))
    alpha.save(folder / "logo.png")
    Image.new("P", (120, 90), 3).save(folder / "icon.gif")
    Image.new("RGB", (80, 60), (90, 90, 90)).save(folder / "Trips" / "map.png")
    Image.new("RGB", (10, 10)).save(folder / ".secret.jpg")
    (folder / "notes.txt").write_text("not an image\n")
    return folder


def main():
    if len(sys.argv) > 1:
        folder = Path(sys.argv[1]).expanduser().resolve()
    else:
        folder = make_sample(OUTPUT / "sample")
    out = OUTPUT / "out"
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    print(f"Touring {folder}\n")
    for area in AREAS:
        sys.path.insert(0, str(HERE))
        try:
            module = importlib.import_module(f"tour_{area}")
        except ModuleNotFoundError:
            continue
        print(f"== {area} ==")
        module.tour(library, folder, out)
        print()
    print(f"Everything written by the tour is in {out}")


if __name__ == "__main__":
    main()
