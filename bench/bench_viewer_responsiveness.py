"""How well the viewer's event loop keeps answering while the worker pool makes thumbnails.

    python bench/bench_viewer_responsiveness.py [COUNT]

Opens the viewer's window on COUNT (default 200) 12-megapixel photos with an empty thumbnail cache
and ticks `after(10)` on the Tk thread until every thumbnail is made. Prints the longest gap between
two ticks, against the tick interval and against one thumbnail made on the event loop itself (what
a viewer without workers would freeze for). Runs under a private Xvfb when there is no DISPLAY;
skips, with the reason, when there is neither a display nor Xvfb. Asserts nothing.
"""

import contextlib
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))

import tovrel_image_viewer.library as library  # noqa: E402
from viewer_app import xvfb  # noqa: E402

TICK_MS = 10
SIZE = (4000, 3000)  # 12 megapixels


def make_photos(folder, count):
    """One camera-sized photo with detail in it, copied under count names (each a cache miss)."""
    picture = Image.radial_gradient("L").resize(SIZE).convert("RGB")
    draw = ImageDraw.Draw(picture)
    for n in range(0, SIZE[0], 50):
        draw.line([(n, 0), (SIZE[0] - n, SIZE[1])], fill=(n % 255, 90, 200 - n % 200), width=7)
    first = folder / "photo_0000.jpg"
    picture.save(first, quality=90)
    for n in range(1, count):
        shutil.copyfile(first, folder / f"photo_{n:04d}.jpg")


def run(folder):
    import tkinter as tk

    from viewer_app.controller import Controller
    from viewer_app.view import ViewerWindow

    root = tk.Tk()
    controller = Controller(library)
    window = ViewerWindow(root, controller, alerts_as_dialogs=False)
    ticks = []

    def tick():
        ticks.append(time.perf_counter())
        if controller.idle() and controller.thumbs_total:
            root.quit()
        else:
            root.after(TICK_MS, tick)

    started = time.perf_counter()
    window.act(controller.open_folder, str(folder))
    root.after(TICK_MS, tick)
    root.mainloop()
    elapsed = time.perf_counter() - started
    made = controller.thumbs_done
    controller.close()
    root.destroy()
    gaps = [(b - a) * 1000 for a, b in zip(ticks, ticks[1:])]
    return elapsed, made, gaps


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        os.environ["HOME"] = str(scratch / "home")  # an empty thumbnail cache, never the real one
        (scratch / "home").mkdir()
        folder = scratch / "photos"
        folder.mkdir()
        make_photos(folder, count)
        spare = scratch / "spare.jpg"
        shutil.copyfile(folder / "photo_0000.jpg", spare)
        started = time.perf_counter()
        library.thumbnail_bytes(str(spare), 160)
        on_loop = (time.perf_counter() - started) * 1000

        if os.environ.get("DISPLAY"):
            display = contextlib.nullcontext(os.environ["DISPLAY"])
        elif xvfb.missing() is None:
            display = xvfb.xvfb()
        else:
            print(f"skipped: no DISPLAY and {xvfb.missing()}")
            return
        with display as name:
            os.environ["DISPLAY"] = name
            elapsed, made, gaps = run(folder)

    longest = max(gaps)
    print(f"{made} thumbnails of 12-megapixel photos in {elapsed:.1f} s ({made / elapsed:.1f} per second)")
    print(f"ticks every {TICK_MS} ms asked: median gap {statistics.median(gaps):.1f} ms, "
          f"99th percentile {sorted(gaps)[int(len(gaps) * 0.99) - 1]:.1f} ms, longest {longest:.1f} ms")
    print(f"longest gap / tick interval: {longest / TICK_MS:.1f}")
    print(f"one thumbnail made on the event loop would block it {on_loop:.0f} ms: "
          f"ratio to the longest gap {on_loop / longest:.1f}")


if __name__ == "__main__":
    main()
