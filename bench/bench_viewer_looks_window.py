"""How well the window keeps answering while what the picture tells follows fast paging, and while
a big folder's bursts are stacked in the background.

    python bench/bench_viewer_looks_window.py [COUNT]

On the responsiveness benchmark's cold folder of COUNT distinct photos (default 10,000, made once
under /tmp by bench_viewer_responsiveness.py's folder_for), under a private Xvfb (or DISPLAY), it
drives the real window with generated events and measures the longest gap between two turns of the
event loop:
- paging the grid a page each 100 ms from the top, with the stacks off, then again from a cold
  page cache with the stacks on, so that the burst looks are made in the background all along
  (and how many were made meanwhile): the photos given dates taken half a second apart, the worst
  case, in which every photo may be in a burst;
- pressing Right each 150 ms through the run of 24-megapixel photos with nothing over the
  picture, then through the next ones with the histogram, clipping and focus peaking shown.
Each is measured twice in turn and the worse kept; each pair is printed as a ratio, with the
machine's load average; asserts nothing. HOME points at a temporary folder, so neither the real
thumbnail cache nor the real settings are touched.
"""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))

from bench_viewer_responsiveness import WINDOW, Bench, folder_for, on_a_display  # noqa: E402

PAGE_KEY_MS = 100
PAGES = 80
NEXT_KEY_MS = 150
NEXT_KEYS = 30  # twice with and twice without, within the folder's run of 130 24-megapixel photos
GOAL_MS = 16


class LooksBench(Bench):
    """The responsiveness benchmark's loop and helpers, with a script of its own."""

    def page_grid(self, name):
        grid = self.window.grid.canvas
        self.key(grid, "<Home>")
        yield self.pause(0.5)
        self.cold()
        self.gaps(name)
        for _ in range(PAGES):
            self.key(grid, "<Next>")
            yield self.pause(PAGE_KEY_MS / 1000)
        self.gaps(None)

    def flip(self, name, start):
        ctl, window = self.ctl, self.window
        ctl.model.click(ctl.model.index_of(str(self.folder / self.photos[start][0])))
        window.open()
        yield lambda: ctl.opened is not None and not ctl.opened.preview
        yield self.pause(1.0)
        self.cold()
        self.gaps(name)
        for _ in range(NEXT_KEYS):
            self.key(window.picture.canvas, "<Right>")
            yield self.pause(NEXT_KEY_MS / 1000)
        yield lambda: ctl.opening is None and not ctl.looking
        self.gaps(None)
        window.back()
        yield lambda: ctl.opened is None

    def script(self):
        ctl, window, figures = self.ctl, self.window, self.figures
        count = len(self.photos)
        window.stacks()  # off while the folder is listed and paged the first time
        window.go(str(self.folder))
        yield lambda: len(ctl.model.files) == count and window.grid.canvas.winfo_width() > 100
        # The folder's photos carry no date taken; stacking's worst case is given them instead: a
        # frame every half second, so that every photo may be in a burst and has its looks made.
        ctl.model.taken.update({(row["path"], row["mtime"], row["size"]): number * 0.5
                                for number, row in enumerate(ctl.model.entries())})
        # Each figure twice, with and without the work beside it in turn, so that a spell of load
        # from other programs on the machine does not fall on one side only.
        for turn in range(2):
            yield from self.page_grid(f"paging {turn}")
            yield lambda: ctl.pool.pending() == 0
            window.stacks()  # on: the burst looks of the whole folder are made from now on
            yield self.pause(0.2)
            made, started = len(ctl.looks._bursts), time.perf_counter()
            yield from self.page_grid(f"paging_stacking {turn}")
            figures[f"looks_made {turn}"] = len(ctl.looks._bursts) - made
            figures[f"looks_time {turn}"] = time.perf_counter() - started
            window.stacks()  # off again, and the rest of the folder's looks are not made
            yield lambda: ctl.pool.pending() == 0
        start = self.big_start
        for turn in range(2):
            yield from self.flip(f"flipping {turn}", start)
            for name in ("histogram", "clipping", "peaking"):
                window._toggle_look(name)
            yield from self.flip(f"flipping_looks {turn}", start + NEXT_KEYS + 2)
            for name in ("histogram", "clipping", "peaking"):
                window._toggle_look(name)
            start += 2 * (NEXT_KEYS + 2)
        for name in ("paging", "paging_stacking", "flipping", "flipping_looks"):
            figures[name] = max(figures[f"{name} {turn}"] for turn in range(2))
        figures["looks_made"] = sum(figures[f"looks_made {turn}"] for turn in range(2))
        figures["looks_time"] = sum(figures[f"looks_time {turn}"] for turn in range(2))

def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    folder, photos, big_start = folder_for(count)
    load_start = os.getloadavg()
    with on_a_display() as shown:
        if not shown:
            return
        figures, notes = LooksBench(folder, photos, big_start).run()
    load_end = os.getloadavg()
    print(f"{count} distinct photos, window {WINDOW.split('+')[0]}, {os.cpu_count()} cores")
    print(f"load average (1, 5, 15 min): at the start {load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f}; "
          f"at the end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f}")
    for note in notes:
        print(f"  note: {note}")
    for label, alone, beside, extra in (
            (f"paging the grid ({PAGES} × Page Down, {PAGE_KEY_MS} ms apart)", "paging", "paging_stacking",
             f"; {figures['looks_made']} more burst looks in hand after {figures['looks_time']:.1f} s"),
            (f"Right through 24 MP photos ({NEXT_KEYS} keys, {NEXT_KEY_MS} ms apart)", "flipping", "flipping_looks",
             " (histogram, clipping and focus peaking following)")):
        ratio = figures[beside] / max(1.0, figures[alone])
        print(f"  {label}: longest gap {figures[alone]:.0f} ms alone, {figures[beside]:.0f} ms with the work "
              f"beside it{extra}: ratio {ratio:.2f} (goal {GOAL_MS} ms: "
              f"{'met' if figures[beside] <= GOAL_MS else 'NOT MET'})")


if __name__ == "__main__":
    main()
