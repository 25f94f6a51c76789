"""How long the compare screen takes to show four cold 24-megapixel photos, against one.

    python bench/bench_viewer_compare.py [RUNS]

Makes four distinct 24-megapixel camera-like JPEGs (as bench_viewer_responsiveness.py makes its
photos; kept under /tmp), then in the viewer's real window under a private Xvfb (or DISPLAY),
RUNS times (default 5), each from a dropped page cache and nothing decoded: the time from the
key to one photo drawn on the picture screen, and from C to all four drawn side by side, each
pane from its real decode (not an EXIF preview). Prints the median and worst of each and their
ratio beside the goal (four within twice one), with the machine's load; asserts nothing. HOME
points at a temporary folder, so the real thumbnail cache is never touched.
"""

import os
import statistics
import sys
import tempfile
import time
import tkinter as tk
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "viewer"))

from bench_viewer_responsiveness import BIG, WINDOW, _make, drop_caches, on_a_display  # noqa: E402

import tovrel_image_viewer.library as library  # noqa: E402

GOAL = 2.0  # four photos within twice the time of one
PHOTOS = 4
FOLDER_VERSION = 1


def folder():
    """Four 24-megapixel photos, made once: baseline JPEGs, upright, no EXIF preview, so that each
    pane waits for its real decode."""
    made = Path(tempfile.gettempdir()) / f"viewer-bench-compare-v{FOLDER_VERSION}"
    made.mkdir(exist_ok=True)
    for n in range(PHOTOS):
        if not (made / f"big_{n}.jpg").exists():
            _make((made, (f"big_{n}.jpg", BIG, False, 1, False, False), 1000 + n))
    return made


def settle(root, done, timeout=60):
    """Runs the Tk loop until done(); the seconds it took."""
    started = time.perf_counter()
    while not done():
        root.update()
        if time.perf_counter() - started > timeout:
            raise TimeoutError("the window did not show the photos within a minute")
        time.sleep(0.001)
    return time.perf_counter() - started


def cold(controller):
    """Nothing decoded kept, and the page cache dropped (the reason when it cannot be)."""
    controller.opener.forget()
    for opener in controller.comparison._openers:
        opener.forget()
    return drop_caches()


def measure(runs):
    from viewer_app.control.controller import Controller
    from viewer_app.ui.window import ViewerWindow

    root = tk.Tk()
    controller = Controller(library)
    window = ViewerWindow(root, controller, alerts_as_dialogs=False)
    root.geometry(WINDOW)
    window.act(controller.open_folder, str(folder()))
    settle(root, lambda: controller.idle() and len(controller.model.files) == PHOTOS
           and window.grid_canvas.winfo_width() > 100)
    figures, notes = {"one": [], "four": [], "one_100": [], "four_100": []}, set()

    def drawn(view, opened, full=False):
        return (opened is not None and not opened.preview and (opened.full or not full)
                and view.shown_rect is not None and view._drawn_for is not None and view._drawn_for[0] == id(opened))

    def one_drawn(full=False):
        return drawn(window.picture, controller.opened, full)

    def four_drawn(full=False):
        views = window.compare_view.views
        return (len(views) == PHOTOS and not controller.comparison.waiting()
                and all(drawn(view, pane.opened, full) for view, pane in zip(views, controller.panes)))

    def quiet():
        """Nothing decoding: the neighbours prefetched after a photo would take the disk and cores."""
        settle(root, lambda: controller.idle() and controller.opener.idle())

    def timed(name, start, done):
        quiet()
        notes.add(cold(controller))
        started = time.perf_counter()
        start()
        settle(root, done)
        figures[name].append(time.perf_counter() - started)

    for run in range(runs):
        photo = run % PHOTOS
        controller.jump(photo)
        settle(root, controller.idle)
        timed("one", window.open, one_drawn)
        timed("one_100", window.actual, lambda: one_drawn(full=True))  # the decode on show dropped: from disk
        window.back()
        settle(root, lambda: controller.opened is None and controller.idle())

        window.select_all()
        settle(root, controller.idle)
        timed("four", window.compare, four_drawn)
        timed("four_100", window.compare_view.actual_or_fit, lambda: four_drawn(full=True))
        window.back()
        settle(root, lambda: not controller.comparing and controller.idle())
    controller.close()
    root.destroy()
    return figures, sorted(note for note in notes if note)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    load_before = os.getloadavg()
    with on_a_display() as shown:
        if not shown:
            return
        figures, notes = measure(runs)
    load_after = os.getloadavg()
    print(f"{PHOTOS} distinct 24-megapixel JPEGs, window {WINDOW.split('+')[0]}, {os.cpu_count()} cores, {runs} runs")
    print(f"load average (1, 5, 15 min): before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}; "
          f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")
    for note in notes:
        print(f"  note: {note}")
    if not notes:
        print("  page cache dropped before each cold measurement")
    for suffix, what in (("", "fitted"), ("_100", "then 100 % (Z), each in full")):
        ones, fours = figures["one" + suffix], figures["four" + suffix]
        print(f"  {what}, cold: one photo median {statistics.median(ones):.2f} s (worst {max(ones):.2f} s), "
              f"{PHOTOS} compared median {statistics.median(fours):.2f} s (worst {max(fours):.2f} s)")
        ratio = statistics.median(fours) / statistics.median(ones)
        print(f"    four against one: median ratio {ratio:.2f} ×  goal ≤ {GOAL} ×  {'met' if ratio <= GOAL else 'NOT MET'}"
              + ("" if suffix else "  (the goal's figure)"))
        print("    each run (one s / four s): " + ", ".join(f"{one:.2f}/{four:.2f}" for one, four in zip(ones, fours)))


if __name__ == "__main__":
    main()
