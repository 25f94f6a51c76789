"""Makes the README's screenshot of the viewer under a private Xvfb.

    python viewer/make_screenshot.py [OUTPUT.png] [--view grid|picture|form] [--theme dark|light] [--scaling 2]

Generates a folder of landscape-like photos, opens the viewer on it and saves the window (default
docs/viewer.png: the grid in the dark theme): the grid, one photo zoomed in, or the resize form
over the grid, each with the information panel beside it. HOME points at a temporary folder, so
the real thumbnail cache and settings are never touched.
"""

import argparse
import colorsys
import os
import sys
import tempfile
import time
import tkinter as tk
from pathlib import Path

from PIL import Image, ImageDraw, ImageGrab

import tovrel_image_viewer.library as library
from viewer_app.control.controller import Controller
from viewer_app.ui import edit_dialogs, xvfb
from viewer_app.ui.window import ViewerWindow

OUTPUT = Path(__file__).resolve().parents[1] / "docs" / "viewer.png"


def landscape(path, hue, number):
    """Sky, sun and hills in one hue family, so that every cell reads as a different photo."""
    width, height = 960, 640
    sky = [int(c * 255) for c in colorsys.hsv_to_rgb(hue, 0.35, 0.95)]
    hills = [int(c * 255) for c in colorsys.hsv_to_rgb((hue + 0.3) % 1, 0.6, 0.55)]
    picture = Image.new("RGB", (width, height), tuple(sky))
    draw = ImageDraw.Draw(picture)
    sun = 120 + (number * 97) % 600
    draw.ellipse((sun, 90, sun + 150, 240), fill=(255, 235, 150))
    draw.polygon([(0, 460), (260, 330 - number * 7 % 90), (560, 470), (960, 360), (960, 640), (0, 640)],
                 fill=tuple(hills))
    draw.rectangle((0, 560, width, height), fill=tuple(int(c * 0.7) for c in hills))
    exif = Image.Exif()
    exif[271], exif[272], exif[306] = "Tovrel", "Sample One", f"2024:06:{number + 1:02d} 09:30:00"
    details = exif.get_ifd(0x8769)
    details[33434], details[34855], details[37386] = 1 / 250, 200, 35.0
    picture.save(path, quality=88, exif=exif.tobytes())


def settle(root, controller):
    deadline = time.monotonic() + 60
    while not controller.idle() and time.monotonic() < deadline:
        root.update()
        time.sleep(0.02)
    for _ in range(5):
        root.update()
        time.sleep(0.05)


def grab(root, display):
    # The menu bar sits above the root window's own area.
    bottom = root.winfo_rooty() + root.winfo_height()
    return ImageGrab.grab(bbox=(0, 0, root.winfo_rootx() + root.winfo_width(), bottom), xdisplay=display)


def grab_form(root, controller, display):
    """The resize form over the grid, grabbed once it has settled, then closed."""
    shots = []

    def when_open():
        form = next((child for child in root.winfo_children() if isinstance(child, edit_dialogs.Form)), None)
        if form is None or not form.winfo_ismapped() or not form.settled:
            root.after(50, when_open)
            return
        for _ in range(5):
            root.update()
            time.sleep(0.05)
        shots.append(grab(root, display))
        form.destroy()

    root.after(50, when_open)
    edit_dialogs.resize(root, controller, [row["path"] for row in controller.model.files[:3]])
    return shots[0]


def main(output, view, theme, scale):
    with tempfile.TemporaryDirectory() as scratch, xvfb.xvfb("2400x1700x24" if scale else "1100x800x24") as display:
        scratch = Path(scratch)
        os.environ["HOME"] = str(scratch)
        os.environ.pop("XDG_CONFIG_HOME", None)
        folder = scratch / "Pictures" / "Summer 2024"
        for sub in ("Beach", "Mountains"):
            (folder / sub).mkdir(parents=True)
        for number in range(14):
            landscape(folder / f"IMG_{4100 + number}.JPG", number / 14, number)
        root = tk.Tk(screenName=display)
        controller = Controller(library)
        window = ViewerWindow(root, controller, alerts_as_dialogs=False, scale=scale)
        root.geometry("+0+0")
        window.theme.use(theme)
        window.act(controller.open_folder, str(folder))
        settle(root, controller)
        window.act(controller.click, 4)
        settle(root, controller)
        if view == "picture":
            window.open()
            settle(root, controller)
            window.picture.set_zoom(1.5)
            window.picture.centre = (0.42, 0.45)
            window.changed("picture")
            settle(root, controller)
        shot = grab_form(root, controller, display) if view == "form" else grab(root, display)
        controller.close()
        root.destroy()
    output.parent.mkdir(parents=True, exist_ok=True)
    shot.quantize(colors=128, method=Image.Quantize.MEDIANCUT).save(output, optimize=True)
    print(f"wrote {output} ({output.stat().st_size // 1024} kB)")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Saves a screenshot of the viewer.")
    parser.add_argument("output", nargs="?", type=Path, default=OUTPUT)
    parser.add_argument("--view", choices=("grid", "picture", "form"), default="grid")
    parser.add_argument("--theme", choices=("dark", "light"), default="dark")
    parser.add_argument("--scaling", default=None, help="the window's scaling factor, e.g. 2")
    arguments = parser.parse_args(sys.argv[1:])
    main(arguments.output, arguments.view, arguments.theme, arguments.scaling)
