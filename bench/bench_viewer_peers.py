"""The reference viewer beside two desktop viewers from Debian, on one cold folder of distinct photos.

    python bench/bench_viewer_peers.py [COUNT] [--left-alone SECONDS] [--programs NAME ...]

The peers come from Debian's packages, installed once as root (the benchmark installs nothing):

    apt-get install -y gthumb qimgv

A peer that is not installed or does not open a window is named and left out; the others run.

On the responsiveness benchmark's folder of COUNT distinct photos (default 3,000: JPEGs of 2 to 24
megapixels in every orientation, a run of 24-megapixel ones, one in 50 a HEIC and one a RAW; kept
under /tmp by its parameters, its files dated in name order so that a viewer sorting by date
takes them in the same order as one sorting by name), each program runs in a private 1280x800
Xvfb, its window moved to fill the screen, with a fresh HOME and XDG folders (so no thumbnail
cache is warm), the page cache dropped before each cold start and each paced key (as root; where
it may not, the benchmark says so and the cold figures are warm ones). The screen is read from
Xvfb's framebuffer file every 10 ms and keys are pressed through XTEST. For each program:

- the folder left alone for 60 s (--left-alone): thumbnails written to its cache folder per
  second over the first half of that (at most 30 s), or over the time until the last of them was
  made where that filled the folder (95 % of it or more: a quick program fills 3,000 photos well
  within 30 s, and a rate over the whole window would be the folder's size, not its speed); when
  the last of those was made (a program that makes only what is on screen stops early), and in
  all; the CPU its process tree used over that same time, in cores; the first screen, the time
  from the start until the screen last differed by 2 % or more from its state 20 s in (a cell of the grid is about 1 %, a fading notice less;
  that state is saved as a PNG to look at: it should show the grid filled); then Page Down 200
  times, 100 ms apart (most of the folder in each program), and the resident memory of its
  process tree;
- a 24-megapixel photo given on the command line: the time from the start to a screen within 10 %
  of the picture it settles on (a rough first picture counts), three times from a fresh start;
- the next photo, 20 presses of its next key once the screen has settled and a second has passed,
  the page cache dropped before each: the time from the key to the first change of 10 % of the
  screen, and to the last change before 0.3 s without one (the screen settled), median and worst;
  then 100 next-photo steps, each waiting for its change, and the resident memory again.

Prints a table of each figure for each program and ours against the best peer (ours / best: above
1 is better for a rate, below 1 for a time or memory), with the load average; asserts nothing.
"""

import argparse
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_viewer_responsiveness as responsiveness  # noqa: E402  (puts viewer/ on the path too)
import screen_file  # noqa: E402
from PIL import Image  # noqa: E402

POLL_S = 0.01
WINDOW_WAIT_S = 30
RATE_WINDOW_S = 30
FILLED = 0.95  # of the folder's photos: a program that made as many has filled the grid
REFERENCE_AT_S = 20  # the first screen is judged against the screen at this time, left alone
FIRST_SCREEN_CHANGE = 0.02  # a fading notice stays under it; most cells must be drawn
PAGE_KEYS, PAGE_KEY_S = 200, 0.1
COLD_OPENS = 3
PICTURE_NEAR = 0.10
SETTLE_S, SETTLE_LIMIT_S = 1.0, 15  # a cold start has settled after a second without change
NEXT_PRESSES, PACE_S = 20, 1.0
NEXT_STEPS = 100
BIG_CHANGE = 0.10
QUIET_S, QUIET_LIMIT_S = 0.3, 5
TINY_CHANGE = 0.0004  # a blinking cursor or a spinner, not a change a person waits for
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


@dataclass
class Program:
    name: str
    command: list  # the target (folder or photo) is added at the end
    cache: str  # its thumbnail cache, under the fresh HOME
    suffix: str  # of a finished thumbnail in it
    next_key: str = "Right"
    window_name: str = None  # where the window sets no _NET_WM_PID, its title is searched for
    env: dict = field(default_factory=dict)
    package: str = None

    def missing(self):
        if shutil.which(self.command[0]) is None:
            return f"not installed (apt-get install -y {self.package})"
        return None


PROGRAMS = [
    Program("ours", [sys.executable, str(ROOT / "viewer" / "main.py")], ".tovrel/image_viewer/thumbs", ".jpg",
            window_name="Image viewer"),
    # Settings in memory: without a session bus there is no dconf to write to, and the defaults hold.
    # Its Right and space go to the viewer's strip of thumbnails, not to the photo; Page Down turns it.
    Program("gthumb", ["gthumb"], ".cache/thumbnails", ".png", next_key="Page_Down",
            env={"GSETTINGS_BACKEND": "memory"}, package="gthumb"),
    Program("qimgv", ["qimgv"], ".cache/qimgv/thumbnails", ".png", package="qimgv"),
]


# The process tree

def tree(root):
    """The pid and the pids of its living descendants."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def cpu_seconds(root):
    """User and system time of the tree, with that of the children it has reaped."""
    total = 0
    for pid in tree(root):
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(value) for value in fields[11:15])  # utime, stime, cutime, cstime
    return total / CLOCK_TICKS


def rss_mb(root):
    """Resident memory of the tree (pages shared between its processes counted in each)."""
    total, pids = 0, tree(root)
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024, len(pids)


# One start of a program

def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout.split()


class Run:
    """A program started on a target in its own Xvfb and home; its window fills the screen."""

    def __init__(self, program, target, scratch, notes):
        self.program, self.scratch, self.notes = program, scratch, notes
        self.home = scratch / "home"
        for sub in ("", ".cache", ".config", ".local/share", ".local/state", "runtime"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        (self.home / "runtime").chmod(0o700)
        self.target = target

    @contextlib.contextmanager
    def started(self):
        fb = self.scratch / "fb"
        fb.mkdir()
        with screen_file.screen(fb) as (display, screen):
            self.display, self.recorder = display, screen_file.Recorder(screen, POLL_S)
            env = {key: value for key, value in responsiveness.xvfb.plain_environment().items()
                   if not key.startswith(("XDG_", "DBUS_"))}
            env.update(HOME=str(self.home), XDG_CACHE_HOME=str(self.home / ".cache"),
                       XDG_CONFIG_HOME=str(self.home / ".config"), XDG_DATA_HOME=str(self.home / ".local/share"),
                       XDG_STATE_HOME=str(self.home / ".local/state"), XDG_RUNTIME_DIR=str(self.home / "runtime"),
                       DISPLAY=display, NO_AT_BRIDGE="1", **self.program.env)
            cache = self.home / self.program.cache
            if cache.exists() and any(cache.rglob("*")):
                self.notes.append(f"{self.program.name}: its thumbnail cache was not empty at the start")
            note = responsiveness.drop_caches()
            if note and note not in self.notes:
                self.notes.append(note)
            log = open(self.scratch / "log.txt", "w")
            self.t0 = time.monotonic()
            self.process = subprocess.Popen([*self.program.command, str(self.target)], env=env, cwd=ROOT,
                                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            self.keyboard = screen_file.Keyboard(display)
            try:
                self.window = self._fill_screen()
                yield self
            finally:
                self._stop()
                self.keyboard.close()
                log.close()

    def _fill_screen(self):
        """Waits for the program's window, then moves it to fill the screen and gives it the keyboard."""
        program, display = self.program, self.display
        search = ["--name", program.window_name] if program.window_name else ["--pid", str(self.process.pid)]
        while time.monotonic() < self.t0 + WINDOW_WAIT_S:
            self.recorder.poll()
            windows = xdotool(display, "search", "--onlyvisible", *search)
            if windows:
                window = windows[0]
                xdotool(display, "windowmove", window, "0", "0", "windowsize", window, "1280", "800")
                xdotool(display, "windowfocus", window)
                xdotool(display, "mousemove", "1279", "799")  # out of the way: no hover on a cell or picture
                return window
            if self.process.poll() is not None:
                break
            time.sleep(POLL_S)
        raise RuntimeError(f"{program.name} showed no window (exit status {self.process.poll()}; "
                           f"its output: {(self.scratch / 'log.txt').read_text()[-300:]!r})")

    def _stop(self):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
        with contextlib.suppress(ProcessLookupError):  # what outlived the polite end, its helpers too
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def key(self, name):
        self.keyboard.press(name)  # to the focused window: some toolkits drop events sent to a window

    def thumbnails(self):
        cache = self.home / self.program.cache
        return sum(1 for path in cache.rglob(f"*{self.program.suffix}") if path.is_file()) if cache.exists() else 0

    def settle(self, quiet, limit):
        """Polls until the screen has not changed for `quiet` seconds (or `limit` passed); the time of
        the last change."""
        recorder = self.recorder
        start = time.monotonic()
        last_change, last = start, recorder.last()
        while time.monotonic() < start + limit:
            frame = recorder.poll()
            now = time.monotonic()
            if screen_file.changed(frame, last) > TINY_CHANGE:
                last_change, last = now, frame
            elif now - last_change >= quiet:
                break
            time.sleep(POLL_S)
        return last_change

    def shot(self, path):
        frame = self.recorder.last()
        pixels = frame.view("uint8").reshape(*frame.shape, 4)[..., 2::-1]
        Image.fromarray(pixels.copy()).save(path)


# The measurements

def browse(program, folder, scratch, notes, left_alone, shots):
    """The folder left alone, then paged: thumbnails, CPU, first screen and memory."""
    figures = {"load": [os.getloadavg()[0]]}
    photos = sum(1 for path in folder.iterdir() if not path.name.startswith("."))
    with Run(program, folder, scratch, notes).started() as run:
        recorder, t0 = run.recorder, run.t0
        rate_window = min(RATE_WINDOW_S, left_alone / 2)
        reference_at = min(REFERENCE_AT_S, rate_window)
        counted, last_made, cpu_until = 0.0, 0, 0.0
        while time.monotonic() < t0 + left_alone:
            now = time.monotonic()
            if now < t0 + reference_at:
                recorder.poll()
            elif "first_screen" not in figures:
                recorder.poll()
                frames = recorder.frames
                recorder.forget()
                figures["first_screen"] = first_screen(frames, frames[-1][1]) - t0
                run.shot(shots / f"{program.name}-first-screen.png")
            if now >= counted + 0.5:
                counted = now
                made = run.thumbnails()
                if now < t0 + rate_window:
                    if made > last_made:
                        last_made, figures["made_until"] = made, now - t0
                        cpu_until = cpu_seconds(run.process.pid)
                elif "made_rate" not in figures:
                    if last_made >= FILLED * photos:
                        figures["made_rate"] = last_made / figures["made_until"]
                        figures["cores"] = cpu_until / figures["made_until"]
                    else:
                        figures["made_rate"] = made / (now - t0)
                        figures["cores"] = cpu_seconds(run.process.pid) / (now - t0)
            time.sleep(POLL_S)
        figures["made_all"] = run.thumbnails()
        for _ in range(PAGE_KEYS):
            run.key("Next")
            time.sleep(PAGE_KEY_S)
        time.sleep(2.0)
        figures["rss_grid"] = rss_mb(run.process.pid)
        figures["made_paged"] = run.thumbnails()
        recorder.poll()
        run.shot(shots / f"{program.name}-paged.png")
    figures["load"].append(os.getloadavg()[0])
    return figures


def first_screen(frames, reference):
    """The time the screen came to the state it keeps when left alone: after its last frame that
    still differed from `reference` by FIRST_SCREEN_CHANGE or more."""
    for n in range(len(frames) - 1, -1, -1):
        if screen_file.changed(frames[n][1], reference) >= FIRST_SCREEN_CHANGE:
            return frames[n + 1][0] if n + 1 < len(frames) else frames[n][0]
    return frames[0][0]


def cold_open(run):
    """From the start to a screen within PICTURE_NEAR of the one the start settles on."""
    run.settle(SETTLE_S, SETTLE_LIMIT_S)
    final = run.recorder.frames[-1][1]
    shown = next(t for t, frame in run.recorder.frames if screen_file.near(frame, final) < PICTURE_NEAR)
    run.recorder.forget()
    return shown - run.t0


def next_photos(program, photo, scratch, notes, shots, steps):
    """A cold open, then paced next-photo presses from cold, then `steps` quick steps and the memory."""
    figures = {"load": [os.getloadavg()[0]]}
    with Run(program, photo, scratch, notes).started() as run:
        figures["cold_open"] = cold_open(run)
        run.shot(shots / f"{program.name}-photo.png")
        firsts, settled, pressed = [], [], time.monotonic()
        for _ in range(NEXT_PRESSES):
            note = responsiveness.drop_caches()
            if note and note not in notes:
                notes.append(note)
            time.sleep(max(0.0, pressed + PACE_S - time.monotonic()))
            before = run.recorder.poll()
            pressed = time.monotonic()
            run.key(program.next_key)
            big = wait_for_change(run, before, QUIET_LIMIT_S)
            last = run.settle(QUIET_S, QUIET_LIMIT_S)
            firsts.append(big - pressed if big else None)
            settled.append(max(last, big or last) - pressed)
            run.recorder.forget()
        figures["next_first"], figures["next_settled"] = firsts, settled
        run.shot(shots / f"{program.name}-next.png")
        unanswered = 0
        for _ in range(steps):
            before = run.recorder.poll()
            run.key(program.next_key)
            unanswered = 0 if wait_for_change(run, before, 2.0) else unanswered + 1
            run.recorder.forget()
            if unanswered == 3:
                notes.append(f"{program.name}: {program.next_key} changed nothing three times: steps stopped")
                break
        time.sleep(1.0)
        figures["rss_next"] = rss_mb(run.process.pid)
    figures["load"].append(os.getloadavg()[0])
    return figures


def wait_for_change(run, before, limit):
    """The time of the first frame differing from `before` by BIG_CHANGE, or None within `limit`."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        frame = run.recorder.poll()
        if screen_file.changed(frame, before) >= BIG_CHANGE:
            return run.recorder.frames[-1][0]
        time.sleep(POLL_S)
    return None


def cold_opens(program, photos, scratch, notes):
    times = []
    for n, photo in enumerate(photos):
        with Run(program, photo, scratch / f"cold{n}", notes).started() as run:
            times.append(cold_open(run))
    return times


# The folder and the table

def dated_in_name_order(folder):
    """Gives the photos modification times in name order, once: gthumb lists by date by default."""
    names = sorted(path.name for path in folder.iterdir() if not path.name.startswith("."))
    base = 1_600_000_000
    if names and os.stat(folder / names[-1]).st_mtime == base + len(names) - 1:
        return
    for n, name in enumerate(names):
        os.utime(folder / name, (base + n, base + n))


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def worst(values):
    return None if not values or any(value is None for value in values) else max(values)


ROWS = [  # label, unit, better (1 higher, -1 lower), how to read it from a program's figures
    ("thumbnails per second, to filled or {rate:.0f} s", "/s", 1, lambda f: f["browse"].get("made_rate")),
    ("… the last of them made after", "s", 0, lambda f: f["browse"].get("made_until")),
    ("thumbnails made in {left:.0f} s left alone", "", 1, lambda f: f["browse"].get("made_all")),
    ("CPU over the same time", "cores", 0, lambda f: f["browse"].get("cores")),
    ("thumbnails made after paging", "", 1, lambda f: f["browse"].get("made_paged")),
    ("first screen", "s", -1, lambda f: f["browse"].get("first_screen")),
    ("next photo, first big change: median", "s", -1, lambda f: median(f["next"]["next_first"])),
    ("next photo, first big change: worst", "s", -1, lambda f: worst(f["next"]["next_first"])),
    ("next photo, settled: median", "s", -1, lambda f: median(f["next"]["next_settled"])),
    ("next photo, settled: worst", "s", -1, lambda f: worst(f["next"]["next_settled"])),
    ("cold open: median of {cold}", "s", -1, lambda f: median(f["cold"])),
    ("RSS after paging the grid", "MB", -1, lambda f: f["browse"]["rss_grid"][0]),
    ("RSS after {steps} next-photo steps", "MB", -1, lambda f: f["next"]["rss_next"][0]),
]


def table(results, names, context):
    peers = [name for name in names if name != "ours" and name in results]
    width = 44
    head = f"  {'figure':<{width}} {'unit':<5}" + "".join(f"{name:>10}" for name in names) + "  ours/best peer"
    print(head)
    for label, unit, better, read in ROWS:
        values = {}
        for name in names:
            try:
                values[name] = read(results[name]) if name in results else None
            except (KeyError, TypeError):
                values[name] = None
        cells = "".join(f"{format_value(values[name]):>10}" for name in names)
        ratio = ""
        peer_values = [values[name] for name in peers if values[name] is not None]
        if better and values.get("ours") is not None and peer_values:
            best = max(peer_values) if better > 0 else min(peer_values)
            if best:
                ratio = f"{values['ours'] / best:.2f}× ({'higher' if better > 0 else 'lower'} is better)"
        print(f"  {label.format(**context):<{width}} {unit:<5}{cells}  {ratio}")
    loads = "".join(f"{results[name]['load'][0]:.1f}–{results[name]['load'][-1]:.1f}".rjust(10) if name in results
                    else " " * 10 for name in names)
    print(f"  {'load average (1 min), its first to last run':<{width}} {'':<5}{loads}")


def format_value(value):
    if value is None:
        return "—"
    if isinstance(value, int):
        return f"{value}"
    return f"{value:.3f}" if value < 10 else f"{value:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("count", nargs="?", type=int, default=3000, help="photos in the folder (default 3000)")
    parser.add_argument("--left-alone", type=float, default=60, help="seconds the folder is left alone (default 60)")
    parser.add_argument("--programs", nargs="+", default=[program.name for program in PROGRAMS],
                        help="which programs to run (default: all)")
    arguments = parser.parse_args()
    load_start = os.getloadavg()
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is missing (apt-get install -y {tool.lower()})")
            return
    folder, photos, big_start = responsiveness.folder_for(arguments.count)
    dated_in_name_order(folder)
    big = [folder / photos[n][0] for n in range(big_start, min(len(photos), big_start + responsiveness.BIG_RUN))]
    steps = max(0, min(NEXT_STEPS, len(big) - NEXT_PRESSES - COLD_OPENS - 1))
    shots = Path(tempfile.gettempdir()) / "viewer-peers-screens"
    shots.mkdir(exist_ok=True)
    results, notes = {}, []
    programs = [program for program in PROGRAMS if program.name in arguments.programs]
    for program in programs:
        problem = program.missing()
        if problem:
            notes.append(f"{program.name}: {problem}")
            continue
        print(f"== {program.name}", flush=True)
        with tempfile.TemporaryDirectory(prefix=f"peers-{program.name}-") as scratch:
            scratch = Path(scratch)
            try:
                figures = {"browse": browse(program, folder, scratch / "browse", notes, arguments.left_alone, shots)}
                figures["next"] = next_photos(program, big[0], scratch / "next", notes, shots, steps)
                figures["cold"] = [figures["next"]["cold_open"]]
                figures["cold"] += cold_opens(program, big[-COLD_OPENS + 1:], scratch, notes)
                figures["load"] = figures["browse"]["load"] + figures["next"]["load"][1:]
                results[program.name] = figures
            except RuntimeError as error:
                notes.append(str(error))
    load_end = os.getloadavg()
    print(f"{arguments.count} distinct photos in {folder} (24 MP photos for the photo view), screen 1280x800, "
          f"{os.cpu_count()} cores; load average (1, 5, 15 min) at the start {load_start[0]:.2f} {load_start[1]:.2f} "
          f"{load_start[2]:.2f}, at the end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f}")
    for note in notes:
        print(f"  note: {note}")
    if not any("page cache" in note for note in notes):
        print("  page cache dropped before each cold start and each paced key")
    names = [program.name for program in programs]
    table(results, names, {"rate": min(RATE_WINDOW_S, arguments.left_alone / 2), "left": arguments.left_alone,
                           "cold": COLD_OPENS, "steps": steps})
    for name, figures in results.items():
        firsts, settled = figures["next"]["next_first"], figures["next"]["next_settled"]
        presses = ", ".join(f"{'—' if first is None else round(first * 1000)}/{round(last * 1000)}"
                            for first, last in zip(firsts, settled))
        print(f"  {name}: next photo, each press, first change / settled (ms): {presses}")
        print(f"  {name}: cold opens (s): " + ", ".join(f"{value:.3f}" for value in figures["cold"])
              + f"; processes in its tree: {figures['browse']['rss_grid'][1]} paging, "
              f"{figures['next']['rss_next'][1]} after the steps")
    print(f"  screens to look at: {shots}")


if __name__ == "__main__":
    main()
