"""How well the viewer keeps answering while it sorts by date taken, follows a folder changed by
another program and tidies a large thumbnail cache.

    python bench/bench_viewer_folder_changes.py [COUNT]

Makes COUNT small JPEGs (default 10,000), each with its own DateTimeOriginal, under /tmp (kept for a
second run, so the headers are read from disk only the first time), and a thumbnail cache of COUNT
files under a temporary HOME. Under a private Xvfb (or DISPLAY) it runs the viewer's real window and measures the longest gap between two turns of the
event loop while: the Sort box goes to "taken" (every header read, then sorted); another
process adds 1,000 files to the folder (and how many listings that gave); the cache is tidied and
cleared. Prints each figure beside its goal as a ratio; asserts nothing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import tkinter as tk
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))

from viewer_app.ui import xvfb  # noqa: E402

GOAL_GAP_MS = 50
GOAL_BURST_LISTINGS = 5


def folder_for(count):
    folder = Path(tempfile.gettempdir()) / f"viewer-bench-taken-{count}"
    done = folder / ".complete"
    if not done.exists():
        folder.mkdir(exist_ok=True)
        picture = Image.new("RGB", (320, 240), (120, 90, 60))
        for n in range(count):
            exif = Image.Exif()
            taken = f"20{n % 25:02}:{n % 12 + 1:02}:{n % 28 + 1:02} {n % 24:02}:{n % 60:02}:{(n * 7) % 60:02}"
            exif.get_ifd(0x8769)[36867] = taken
            picture.save(folder / f"taken_{n:05}.jpg", exif=exif.tobytes(), quality=70)
        done.write_text("")
    return folder


class Gaps:
    """The longest time between two turns of the Tk event loop, from a 1 ms `after` chain."""

    def __init__(self, root):
        self.root, self.longest, self.last = root, 0.0, time.perf_counter()
        root.after(1, self._tick)

    def _tick(self):
        now = time.perf_counter()
        self.longest, self.last = max(self.longest, now - self.last), now
        self.root.after(1, self._tick)

    def reset(self):
        self.longest, self.last = 0.0, time.perf_counter()


def wait(root, until, timeout=600):
    deadline = time.monotonic() + timeout
    while not until():
        if time.monotonic() > deadline:
            raise TimeoutError("the window did not get there")
        root.update()
        time.sleep(0.002)


def run(count):
    import tovrel_image_viewer.library as library
    from viewer_app.control.controller import Controller
    from viewer_app.files import cache_keeper
    from viewer_app.ui.window import ViewerWindow

    folder = folder_for(count)
    cache = library.thumb_cache_dir()
    for n in range(count):  # a cache of COUNT old thumbnails, a third of them unused for 40 days
        path = cache / f"{n:040x}.jpg"
        path.write_bytes(b"\xff\xd8" + bytes(2000))
        if n % 3 == 0:
            moment = time.time() - 40 * cache_keeper.DAY
            os.utime(path, (moment, moment))
    root = tk.Tk()
    ctl = Controller(library)
    window = ViewerWindow(root, ctl, alerts_as_dialogs=False)
    root.geometry("1280x800+0+0")
    gaps = Gaps(root)
    window.go(str(folder))
    wait(root, lambda: ctl.idle() and not ctl.keeper.busy and ctl.model.files)
    gap = gaps.longest * 1000
    print(f"start: listing {count} photos and tidying {count} cache files: longest gap {gap:.0f} ms, "
          f"ratio {gap / GOAL_GAP_MS:.2f}")
    gaps.reset()
    ctl.request_folder(ctl.model.path, quiet=True)
    wait(root, lambda: ctl.idle() and not ctl.listing)
    gap = gaps.longest * 1000
    print(f"for comparison, the folder listed again off the loop as after an edit: longest gap {gap:.0f} ms, "
          f"ratio {gap / GOAL_GAP_MS:.2f}")

    gaps.reset()
    started = time.perf_counter()
    window.sort_var.set("taken")
    window._order()
    wait(root, lambda: ctl.model.sort_key == "taken" and ctl.idle())
    took, gap = time.perf_counter() - started, gaps.longest * 1000
    print(f"sort by date taken, {count} photos never read before: {took:.1f} s; longest gap {gap:.0f} ms, "
          f"ratio to the {GOAL_GAP_MS} ms goal {gap / GOAL_GAP_MS:.2f}")

    listings, asked = [], ctl.request_folder
    ctl.request_folder = lambda *args, **kwargs: listings.append(args) or asked(*args, **kwargs)
    gaps.reset()
    burst = folder / "burst"
    burst.mkdir(exist_ok=True)
    script = ("import shutil, sys, os\n"
              "for n in range(1000): shutil.copyfile(sys.argv[1], os.path.join(sys.argv[2], f'new_{n:04}.jpg'))")
    other = subprocess.Popen([sys.executable, "-c", script, str(folder / "taken_00000.jpg"), str(folder)])
    wait(root, lambda: other.poll() is not None)
    wait(root, lambda: len(ctl.model.files) == count + 1000 and ctl.idle())
    root.after(1500, lambda: None)
    wait(root, lambda: time.perf_counter() - gaps.last < 0.01 and ctl.idle() and not ctl._settling.first)
    gap = gaps.longest * 1000
    print(f"1,000 files added by another process: {len(listings)} listing(s) (goal at most {GOAL_BURST_LISTINGS}); "
          f"longest gap {gap:.0f} ms, ratio {gap / GOAL_GAP_MS:.2f}")
    for n in range(1000):
        os.unlink(folder / f"new_{n:04}.jpg")
    shutil.rmtree(burst)

    gaps.reset()
    window.clear_thumbnail_cache()
    wait(root, lambda: "cleared" in ctl.status and not ctl.keeper.busy)
    gap = gaps.longest * 1000
    print(f"clear thumbnail cache: {ctl.status}; longest gap {gap:.0f} ms, ratio {gap / GOAL_GAP_MS:.2f}")
    wait(root, ctl.idle)
    ctl.close()
    root.destroy()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    home = tempfile.mkdtemp(prefix="viewer-bench-home-")
    os.environ["HOME"] = home  # never the real thumbnail cache
    os.environ["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    try:
        if os.environ.get("DISPLAY"):
            run(count)
        else:
            with xvfb.xvfb() as display:
                os.environ["DISPLAY"] = display
                run(count)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
