"""How well the viewer's window keeps answering on a big folder of camera photos, and how fast it opens them.

    python bench/bench_viewer_responsiveness.py [COUNT]

Makes eight 12-megapixel JPEGs, one for each EXIF orientation, and links them under COUNT names
(default 10,000), so that every name is a thumbnail of its own for the cache. Under a private Xvfb
(or DISPLAY) it opens the viewer's window on the folder and:

- presses Page Down 100 times, 30 ms apart, with an empty thumbnail cache (cold), then again after
  the cache holds those thumbnails (warm), and reports the longest gap between two turns of the
  event loop and how long the cells where paging stopped took to fill;
- opens an upright and a turned photo cold, against plain Pillow's decode of the same file;
- goes to the next and previous photo once the neighbours are prefetched.

Prints the figures and ratios; asserts nothing. HOME points at a temporary folder, so the real
thumbnail cache is never touched.
"""

import contextlib
import os
import statistics
import sys
import tempfile
import time
from multiprocessing import Pool
from pathlib import Path

from PIL import Image, ImageDraw, ImageOps

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))

import tovrel_image_viewer.library as library  # noqa: E402
from viewer_app import xvfb  # noqa: E402

SIZE = (4000, 3000)  # 12 megapixels
PAGES = 100
KEY_MS = 30


def make_photos(folder, count):
    """Eight camera-sized JPEGs with detail, orientations 1 to 8, linked under count names."""
    picture = Image.radial_gradient("L").resize(SIZE).convert("RGB")
    draw = ImageDraw.Draw(picture)
    for n in range(0, SIZE[0], 40):
        draw.line([(n, 0), (SIZE[0] - n, SIZE[1])], fill=(n % 255, 90, 200 - n % 200), width=5)
    sources = []
    for orientation in range(1, 9):
        exif = Image.Exif()
        exif[274] = orientation
        path = folder.parent / f"source_{orientation}.jpg"
        picture.save(path, quality=90, exif=exif.tobytes())
        sources.append(path)
    for n in range(count):
        os.link(sources[n % 8], folder / f"photo_{n:05d}.jpg")
    return sources


def _thumbnail(path):
    library.thumbnail_bytes(path, 160)


def pump_until(root, until, timeout=120):
    """Turns the event loop until `until()`; returns the longest turn in ms."""
    longest, deadline = 0.0, time.monotonic() + timeout
    while not until() and time.monotonic() < deadline:
        started = time.perf_counter()
        root.update()
        longest = max(longest, (time.perf_counter() - started) * 1000)
        time.sleep(0.001)
    return longest


def page_down(root, window, controller):
    """100 Page Downs from the top; (longest gap ms, seconds until the cells where it stopped are filled)."""
    window.grid.top()
    controller.jump(0)
    window.changed("grid")
    pump_until(root, lambda: False, timeout=0.3)
    gaps, last, pressed = [], time.perf_counter(), 0
    next_key = time.perf_counter()
    while pressed < PAGES:
        now = time.perf_counter()
        if now >= next_key:
            window.grid.canvas.event_generate("<Next>", when="tail")
            pressed += 1
            next_key = now + KEY_MS / 1000
        root.update()
        now = time.perf_counter()
        gaps.append((now - last) * 1000)
        last = now
        time.sleep(0.001)
    stopped = time.perf_counter()

    def filled():
        visible = window.grid.visible_indices()
        return len(visible) > 0 and all(controller.thumbnail(n)[0] != "pending" for n in visible)

    gaps.append(pump_until(root, filled))
    return max(gaps), time.perf_counter() - stopped, controller.model.cursor


def plain_decode(path):
    started = time.perf_counter()
    with Image.open(path) as picture:
        ImageOps.exif_transpose(picture).load()
    return time.perf_counter() - started


def open_time(root, window, controller, index, wait_neighbours=False):
    """Seconds from the request to the picture drawn on the canvas."""
    started = time.perf_counter()
    controller.jump(index)
    window.open()
    path = controller.model.current_path()
    pump_until(root, lambda: controller.opened is not None and controller.opened.path == path
               and window.picture.photo is not None and window.picture._drawn_for is not None
               and window.picture._drawn_for[0] == id(controller.opened))
    return time.perf_counter() - started


def run(folder, sources, count):
    import tkinter as tk

    from viewer_app.controller import Controller
    from viewer_app.view import ViewerWindow

    root = tk.Tk()
    root.geometry("1280x800+0+0")
    controller = Controller(library)
    window = ViewerWindow(root, controller, alerts_as_dialogs=False)
    started = time.perf_counter()
    window.go(str(folder))
    listing_gap = pump_until(root, lambda: len(controller.model.files) == count)
    listed = time.perf_counter() - started
    window.grid.canvas.focus_force()
    pump_until(root, lambda: False, timeout=0.5)
    figures = {"listed": listed, "listing_gap": listing_gap}
    figures["cold"] = page_down(root, window, controller)
    cells = window.grid.columns() * window.grid.visible_rows()
    # Warm: the thumbnails of every page passed are in the module's cache now.
    with Pool(min(12, os.cpu_count() or 1)) as pool:
        pool.map(_thumbnail, [str(folder / f"photo_{n:05d}.jpg") for n in range(min(count, (PAGES + 2) * cells))])
    controller.thumbs.clear()
    window.grid.photos.clear()
    figures["warm"] = page_down(root, window, controller)

    window.grid.canvas.event_generate("<Escape>")
    upright = 8 * (count // 16)  # orientation 1, far from where paging went
    turned = upright + 5  # orientation 6
    figures["pillow_upright"] = statistics.median(plain_decode(sources[0]) for _ in range(3))
    figures["pillow_turned"] = statistics.median(plain_decode(sources[5]) for _ in range(3))
    figures["open_upright"] = open_time(root, window, controller, upright)
    controller.back()
    pump_until(root, lambda: False, timeout=0.3)
    figures["open_turned"] = open_time(root, window, controller, turned)
    steps = []
    for step in (1, 1, -1, 1, -1, -1):
        pump_until(root, lambda: False, timeout=1.5)  # the neighbours are decoded meanwhile
        started = time.perf_counter()
        target = controller.model.cursor + step
        window._move(step, False)
        pump_until(root, lambda: controller.opened is not None and controller.opened.path
                   == controller.model.files[target]["path"] and window.picture._drawn_for is not None
                   and window.picture._drawn_for[0] == id(controller.opened))
        steps.append(time.perf_counter() - started)
    figures["steps"] = steps
    controller.close()
    root.destroy()
    return figures


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        os.environ["HOME"] = str(scratch / "home")  # an empty thumbnail cache, never the real one
        (scratch / "home").mkdir()
        folder = scratch / "photos"
        folder.mkdir()
        sources = make_photos(folder, count)
        if os.environ.get("DISPLAY"):
            display = contextlib.nullcontext(os.environ["DISPLAY"])
        elif xvfb.missing() is None:
            display = xvfb.xvfb()
        else:
            print(f"skipped: no DISPLAY and {xvfb.missing()}")
            return
        with display as name:
            os.environ["DISPLAY"] = name
            figures = run(folder, sources, count)

    print(f"{count} photos of 12 megapixels (eight orientations), listed and shown in {figures['listed']:.2f} s; "
          f"longest event-loop turn meanwhile {figures['listing_gap']:.0f} ms")
    for kind in ("cold", "warm"):
        gap, fill, cursor = figures[kind]
        print(f"{PAGES} × Page Down, {kind} cache: longest event-loop gap {gap:.0f} ms "
              f"(goal 100 ms: ratio {gap / 100:.2f}); cells where paging stopped (photo {cursor}) "
              f"filled {fill:.2f} s after the last key")
    for kind in ("upright", "turned"):
        viewer, pillow = figures[f"open_{kind}"], figures[f"pillow_{kind}"]
        print(f"first open, {kind}: {viewer * 1000:.0f} ms against plain Pillow's decode {pillow * 1000:.0f} ms "
              f"(ratio {viewer / pillow:.2f}; goal 1.5)")
    steps = figures["steps"]
    print(f"next/previous with prefetch: median {statistics.median(steps) * 1000:.0f} ms, "
          f"longest {max(steps) * 1000:.0f} ms (goal 150 ms: ratio {max(steps) / 0.150:.2f})")


if __name__ == "__main__":
    main()
