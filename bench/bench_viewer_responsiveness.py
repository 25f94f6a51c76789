"""How well the viewer keeps answering on a big cold folder of distinct photos, and the memory it holds.

    python bench/bench_viewer_responsiveness.py [COUNT]

Builds a folder of COUNT distinct photos (default 10,000; every file has its own bytes): JPEGs
of 2 to 24 megapixels, baseline and progressive, in every EXIF orientation, some carrying an EXIF
preview and some a large ICC block, with a run of 24-megapixel photos for the photo view; one in
50 is a HEIC and one in 50 a RAW (a DNG with the camera's full-size JPEG preview). The folder is
kept under /tmp, named by its parameters, so that a second run does not make it again.
Before each cold measurement the page cache is dropped where the benchmark may (as root), and it
says so where it may not.

Under a private Xvfb (or DISPLAY) it drives the viewer's real window with generated events and
measures, from the cold folder, the time to the first picture in a cell and to a first screen
of the module's thumbnails, and the thumbnails made per second with the folder left alone (until
every photo has one, or a minute); then, from a cold thumbnail cache again, the longest gap
between two turns of the event loop while paging the whole grid and
holding Page Down, while opening Ctrl+E with 500 and with every photo selected and typing in it,
and while zooming a 24-megapixel photo with Ctrl+wheel; the time from the key to the next photo
drawn as a person flipping through sees it (each press once the photo shown has settled and a
second has passed, the page cache dropped before it), the worst time from a key to a screen that
has caught up with it when the keys come faster than photos decode, and a photo opened with
nothing decoded before (no prefetch, page cache dropped) against Pillow's own draft decode of that
file; and the resident memory of the viewer and its worker processes after paging and after 100
next-photo steps; and culling on the cold folder (a rating, a colour label and the next photo
from the keyboard, a key each CULL_KEY_MS, the marks of the folder read meanwhile): the longest
gap after each kind of key. `--culling` measures the listing and culling alone. Prints each
figure beside its goal, with the machine's load;
asserts nothing. HOME points at a temporary folder, so the real thumbnail cache is never touched.
"""

import contextlib
import gc
import io
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool
from pathlib import Path

from PIL import Image, ImageCms, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "viewer"))

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "viewer"))

import tovrel_image_viewer.library as library  # noqa: E402
from viewer_app.ui import xvfb  # noqa: E402

FOLDER_VERSION = 2  # raise when the photos made change, so that an old cached folder is not used
OTHER_FORMATS = {23: ".heic", 41: ".dng"}  # one photo in 50 is a HEIC, one a RAW (not among the 24 MP)
BIG = (6000, 4000)  # 24 megapixels
SIZES = [(1732, 1155)] * 4 + [(2449, 1633), (3464, 2309), (4243, 2828)]  # 2, 4, 8 and 12 MP
BIG_RUN = 130  # 24-megapixel photos in a row: the next-photo steps go through them
BIG_EVERY = 97  # and one among the others now and then
WINDOW = "1280x800+0+0"
GRID_KEY_MS = 100  # paging the whole grid: a key each 100 ms
HOLD_KEY_MS = 33  # holding Page Down: the keyboard's repeat
HOLD_KEYS = 100
TYPE_KEY_MS = 80
COLD_STEPS = 15
PACE_S = 1.0  # a person flipping through: a press a second at the quickest, once the photo is shown
PACED_STEPS = 15
FAST_KEY_MS = 100  # keys quicker than a 24-megapixel decode
FAST_KEYS = 10
FAST_BURSTS = 4
NEXT_STEPS = 100
FILL_S = 60  # the longest the cold folder is left alone to fill its grid
CULL_STEPS = 40  # photos rated, labelled and left for the next one
CULL_KEY_MS = 150  # a photographer's pace through a shoot

GOALS = {"gap": 50, "next_median": 0.28, "next_worst": 0.35, "vs_pillow": 1.5, "rss_grid": 150, "rss_filled": 150,
         "rss_next": 300, "cull_gap": 16}
CULL_GAPS = (("rating", "<Key-3>", "a rating (3)"), ("labelling", "<Key-6>", "a colour label (6)"),
             ("next_in_grid", "<Right>", "the next photo (Right)"))


# The folder

def _noise_tile():
    return Image.merge("RGB", [Image.effect_noise((256, 256), sigma) for sigma in (40, 50, 60)])


def _exif(orientation, preview=None):
    """EXIF bytes with an orientation and, if given, a JPEG preview in IFD1 (Pillow writes no IFD1)."""
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHIHH", 274, 3, 1, orientation, 0)  # one SHORT entry
    ifd1_offset = 8 + len(ifd0) + 4 if preview else 0
    tiff = b"II*\x00" + struct.pack("<I", 8) + ifd0 + struct.pack("<I", ifd1_offset)
    if preview:
        data_offset = ifd1_offset + 2 + 2 * 12 + 4
        tiff += struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, data_offset)
        tiff += struct.pack("<HHII", 0x0202, 4, 1, len(preview)) + struct.pack("<I", 0) + preview
    return b"Exif\x00\x00" + tiff


def _big_icc():
    """An sRGB profile padded to 300 KB, the size some editors embed."""
    profile = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
    profile += bytes(300_000 - len(profile))
    profile[0:4] = struct.pack(">I", len(profile))
    return bytes(profile)


def plan(count):
    """(name, size, progressive, orientation, preview, icc) for each photo, in the folder's order."""
    big_start = count // 3
    photos = []
    for n in range(count):
        if big_start <= n < big_start + BIG_RUN or n % BIG_EVERY == BIG_EVERY - 1:
            size = BIG
        else:
            size = SIZES[n % len(SIZES)]
        suffix = ".jpg" if size == BIG else OTHER_FORMATS.get(n % 50, ".jpg")
        photos.append((f"photo_{n:05d}{suffix}", size, n % 3 == 1, n % 8 + 1, n % 4 == 0, n % 50 == 7))
    return photos, big_start


def _make(args):
    folder, (name, size, progressive, orientation, preview, icc), seed = args
    earlier = _earlier_version(folder) / name
    if earlier.exists():  # the JPEGs are made as the folder's previous version made them
        os.link(earlier, folder / name)
        return
    tile = _make.tile = getattr(_make, "tile", None) or _noise_tile()
    picture = Image.linear_gradient("L").resize(size).convert("RGB")
    tone = Image.new("RGB", size, ((seed * 37) % 256, (seed * 91) % 256, (seed * 53) % 256))
    picture = Image.blend(picture, tone, 0.5)
    noise = Image.new("RGB", size)
    for x in range(0, size[0], 256):
        for y in range(0, size[1], 256):
            noise.paste(tile, (x, y))
    # Camera-like grain, so that a decode costs what a photo's costs; lighter in the smaller photos,
    # which keeps the folder of 10,000 within a few gigabytes.
    picture = Image.blend(picture, noise, 0.25 if size == BIG else 0.1)
    draw = ImageDraw.Draw(picture)
    for k in range(12):  # shapes placed by the seed: no two files alike
        x, y = (seed * 7919 + k * 104729) % size[0], (seed * 6271 + k * 1299709) % size[1]
        draw.ellipse([x, y, x + size[0] // 6, y + size[1] // 6], fill=((seed + k * 40) % 256, k * 20, 255 - k * 20))
    draw.text((20, 20), name, fill=(255, 255, 255))
    # Imported by the processes that make the folder only: the viewer's own process, which is
    # measured, loads its readers (and numpy) with the first file that needs them.
    if name.endswith(".heic"):  # a phone's photo, upright as phones write them
        import pillow_heif

        pillow_heif.from_pillow(picture).save(str(folder / name), quality=90)
        return
    if name.endswith(".dng"):  # a camera's RAW: the viewer shows its embedded full-size JPEG preview
        import format_samples  # the tests' RAW maker: a DNG with a camera's JPEG preview

        format_samples.dng(folder / name, flip=orientation, picture=picture)
        return
    options = {"quality": 90, "progressive": progressive}
    small = picture.copy()
    small.thumbnail((160, 160))
    jpeg = io.BytesIO()
    small.save(jpeg, "JPEG", quality=80)
    options["exif"] = _exif(orientation, jpeg.getvalue() if preview else None)
    if icc:
        options["icc_profile"] = _big_icc()
    picture.save(folder / name, "JPEG", **options)


def _earlier_version(folder):
    return folder.with_name(folder.name.replace(f"-v{FOLDER_VERSION}-", "-v1-"))


def folder_for(count):
    """The benchmark's folder of count photos, made once and kept under /tmp."""
    folder = Path(tempfile.gettempdir()) / f"viewer-bench-v{FOLDER_VERSION}-{count}"
    photos, big_start = plan(count)
    done = folder / ".complete"
    if not done.exists():
        folder.mkdir(exist_ok=True)
        todo = [(folder, photo, n) for n, photo in enumerate(photos) if not (folder / photo[0]).exists()]
        print(f"making {len(todo)} photos in {folder} …", flush=True)
        started = time.monotonic()
        with Pool(max(1, (os.cpu_count() or 2) - 1)) as pool:
            pool.map(_make, todo, chunksize=8)
        done.write_text("")
        print(f"made in {time.monotonic() - started:.0f} s", flush=True)
    return folder, photos, big_start


# Measuring

def drop_caches():
    """Drops the page cache; the reason when it may not."""
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as knob:
            knob.write("3\n")
        return None
    except OSError as error:
        return f"page cache not dropped ({error.strerror}): cold figures are warm ones"


def rss_mb(workers):
    """(RSS, PSS, processes, RSS of each) of the viewer and its worker processes (the X server not
    counted): RSS counts pages shared between them once in each."""
    each, pss = [], 0
    pids = [os.getpid(), *workers]
    for pid in pids:
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
        except OSError:
            continue
        for line in rollup:
            if line.startswith("Rss:"):
                each.append(int(line.split()[1]) / 1024)
            elif line.startswith("Pss:"):
                pss += int(line.split()[1])
    return sum(each), pss / 1024, len(pids), each


def pillow_draft(path, box):
    """Pillow's own reduced decode of the file for the window's size."""
    started = time.perf_counter()
    with Image.open(path) as picture:
        picture.draft("RGB", box)
        picture.load()
    return time.perf_counter() - started


class Bench:
    """Runs the steps of `script` from the Tk loop (the forms open nested loops of their own) and
    keeps the longest gap between two turns of the loop for each figure."""

    def __init__(self, folder, photos, big_start, culling_only=False):
        import tkinter as tk

        from viewer_app.control.controller import Controller
        from viewer_app.ui.window import ViewerWindow

        self.folder, self.photos, self.big_start = folder, photos, big_start
        self.culling_only = culling_only
        self.root = tk.Tk()
        self.root.geometry(WINDOW)
        self.ctl = Controller(library)
        self.window = ViewerWindow(self.root, self.ctl, alerts_as_dialogs=False)
        self.figures, self.notes = {}, []
        self._gap_name, self._last = None, time.perf_counter()
        self._waiting, self._steps = None, self.script()
        self.root.after(1, self._tick)
        self.root.after(50, self._step)
        self._collecting = None
        gc.callbacks.append(self._collected)

    def _collected(self, phase, info):
        """The longest pause of Python's garbage collector, on whichever thread."""
        if phase == "start":
            self._collecting = time.perf_counter()
        elif self._collecting is not None:
            pause = (time.perf_counter() - self._collecting) * 1000
            self.figures["gc"] = max(self.figures.get("gc", 0), pause)

    def _tick(self):
        now = time.perf_counter()
        if self._gap_name is not None:
            self.figures[self._gap_name] = max(self.figures.get(self._gap_name, 0), (now - self._last) * 1000)
        self._last = now
        self.root.after(1, self._tick)

    def gaps(self, name):
        """Longest event-loop gaps count towards `name` from now on (None: towards nothing)."""
        self._gap_name, self._last = name, time.perf_counter()

    def _step(self):
        try:
            if self._waiting is None or self._waiting():
                self._waiting = next(self._steps)
        except StopIteration:
            self.root.quit()
            return
        except Exception:
            self.root.quit()
            raise
        self.root.after(2, self._step)

    def run(self):
        self.root.mainloop()
        self.ctl.close()
        self.root.destroy()
        return self.figures, self.notes

    # Helpers for the script: each returns a condition to wait for

    def pause(self, seconds):
        until = time.perf_counter() + seconds
        return lambda: time.perf_counter() >= until

    def key(self, widget, sequence, **options):
        widget.focus_force()
        widget.event_generate(sequence, when="tail", **options)

    def drawn(self, path, real=True):
        ctl, picture = self.ctl, self.window.picture
        return (lambda: ctl.opened is not None and ctl.opened.path == path and (not real or not ctl.opened.preview)
                and picture._drawn_for is not None and picture._drawn_for[0] == id(ctl.opened))

    def form(self):
        from viewer_app.ui.dialogs import Form

        return next((child for child in self.root.winfo_children() if isinstance(child, Form)), None)

    def grid_filled(self):
        grid, ctl = self.window.grid, self.ctl
        visible = grid.visible_indices()
        return len(visible) > 0 and all(ctl.thumbnail(n)[0] != "pending" for n in visible)

    def screen_state(self):
        """(any cell on screen shows a picture, every cell on screen shows the module's thumbnail)."""
        ctl, visible = self.ctl, self.window.grid.visible_indices()
        states = [ctl.thumbnail(n) for n in visible]
        drawn = any(state == "ready" or payload is not None for state, payload in states)
        return drawn, len(states) > 0 and all(state != "pending" for state, _ in states)

    def thumbnails_made(self):
        """The module's thumbnail files in its cache: one a photo, whoever asked for it."""
        try:
            return sum(1 for entry in os.scandir(library.thumb_cache_dir()) if entry.name.endswith(".jpg"))
        except FileNotFoundError:
            return 0

    def first_screen_and_fill(self, started):
        """From a cold folder's listing on: the first picture in a cell and the full first screen,
        then the folder left alone until every photo has a thumbnail or FILL_S has passed."""
        figures = self.figures
        while "first_full" not in figures and time.perf_counter() - started < FILL_S:
            drawn, full = self.screen_state()
            now = time.perf_counter() - started
            if drawn and "first_picture" not in figures:
                figures["first_picture"] = now
            if full:
                figures["first_full"] = now
            yield lambda: True
        count, made = len(self.photos), 0
        while time.perf_counter() - started < FILL_S:
            made = self.thumbnails_made()
            if made >= count:
                break
            yield self.pause(0.25)
        figures["fill"] = made, time.perf_counter() - started

    def forget_thumbnails(self):
        """Clears the module's cache and the viewer's thumbnails in memory, for a cold grid again."""
        ctl = self.ctl
        ctl.keeper.clear()
        yield lambda: not ctl.keeper.busy
        for kept in (ctl.thumbs, getattr(ctl, "embedded", None)):
            if kept is not None:
                kept.clear()
        ctl.failed.clear()
        ctl.refresh()
        self.cold()

    def culling(self):
        """Rating, labelling and the next photo from the grid's keys on the cold folder, the folder's
        marks being read meanwhile; then over the same photos again, their thumbnails made (what the
        keys cost without the cold grid's thumbnails arriving). The sidecars written are removed
        after, so the folder stays as made."""
        ctl, grid = self.ctl, self.window.grid.canvas
        figures = self.figures
        for warm in (False, True):
            self.key(grid, "<Home>")
            yield self.pause(0.3)
            if warm:
                yield lambda: not ctl.busy and not ctl.marking.reading and ctl.pool.pending() == 0
            else:
                self.cold()
                figures["marks_read_at_start"] = len(ctl.model.marks)
            for _ in range(CULL_STEPS):
                for name, sequence, _what in CULL_GAPS:
                    self.gaps(name + ("_warm" if warm else ""))
                    self.key(grid, sequence)
                    yield self.pause(CULL_KEY_MS / 1000)
            self.gaps(None)
        yield lambda: not ctl.busy and not ctl.marking.reading
        figures["marked"] = sum(1 for marks in ctl.model.marks.values() if marks.rating == 3)
        for sidecar in self.folder.glob("*.xmp"):
            sidecar.unlink()

    def cold(self):
        """Forgets every decode and drops the page cache."""
        self.ctl.opener.forget()
        problem = drop_caches()
        if problem and problem not in self.notes:
            self.notes.append(problem)

    def _catch_up(self, keys, waits):
        """Records, for each key whose photo (or a later one) is on screen now, how long it waited;
        True when every key has been caught up with."""
        ctl, picture = self.ctl, self.window.picture
        opened = ctl.opened
        if (opened is not None and not opened.preview and picture._drawn_for is not None
                and picture._drawn_for[0] == id(opened)):
            shown = ctl.model.index_of(opened.path)
            now = time.perf_counter()
            while keys and shown is not None and shown >= keys[0][1]:
                waits.append(now - keys.pop(0)[0])
        return not keys

    def kind(self, path):
        """How a photo was made, in short: p for progressive, o and its orientation, e with a preview."""
        name = Path(path).name
        _, _, progressive, orientation, preview, icc = next(photo for photo in self.photos if photo[0] == name)
        return f"{'p' if progressive else 'b'}o{orientation}{'e' if preview else ''}{'i' if icc else ''}"

    def script(self):
        ctl, window, root, figures = self.ctl, self.window, self.root, self.figures
        grid = window.grid.canvas
        count = len(self.photos)
        self.cold()
        started = time.perf_counter()
        self.gaps("listing")
        window.go(str(self.folder))
        yield lambda: len(ctl.model.files) == count and grid.winfo_width() > 100
        figures["listed"] = time.perf_counter() - started
        if self.culling_only:
            yield from self.culling()
            return
        self.gaps("fill_gap")
        yield from self.first_screen_and_fill(started)
        self.gaps(None)
        yield from self.forget_thumbnails()
        yield self.pause(0.5)

        # The whole grid, a page each GRID_KEY_MS, from a cold page cache and thumbnail cache.
        yield self.pause(0.3)
        self.gaps("grid_paging")
        started, pressed = time.perf_counter(), 0
        while ctl.model.cursor is None or ctl.model.cursor < count - 1:
            self.key(grid, "<Next>")
            pressed += 1
            yield self.pause(GRID_KEY_MS / 1000)
        yield self.grid_filled
        figures["grid_pages"], figures["grid_time"] = pressed, time.perf_counter() - started
        yield self.pause(1.0)
        self.gaps(None)
        figures["rss_grid"] = rss_mb(ctl.pool.worker_pids())
        yield lambda: ctl.pool.pending() == 0
        yield self.pause(4.0)  # the workers there for a folder's first fill end once it is done
        figures["rss_filled"] = rss_mb(ctl.pool.worker_pids())

        # Holding Page Down from the top: the keyboard's repeat rate.
        self.key(grid, "<Home>")
        yield self.pause(0.5)
        self.gaps("grid_holding")
        for _ in range(HOLD_KEYS):
            self.key(grid, "<Next>")
            yield self.pause(HOLD_KEY_MS / 1000)
        yield self.grid_filled
        self.gaps(None)

        # Ctrl+E with 500 and with every photo selected, then typing a size.
        for selected in (500, count):
            self.key(grid, "<Home>")
            yield self.pause(0.2)
            ctl.click(0)
            ctl.click(min(selected, count) - 1, extend=True)
            window.changed("selection")
            yield self.pause(0.3)
            self.cold()
            name = f"form_{selected}"
            self.gaps(name)
            started = time.perf_counter()
            self.key(grid, "<Control-e>")
            yield lambda: self.form() is not None and self.form().settled
            figures[f"{name}_checked"] = time.perf_counter() - started
            form = self.form()
            entry = form.widgets["value"]
            entry.focus_force()
            entry.select_range(0, "end")
            for char in "2400":
                entry.event_generate("<Key>", keysym=char, when="tail")
                yield self.pause(TYPE_KEY_MS / 1000)
            yield lambda: form.vars["value"].get() == "2400" and form.settled
            figures[f"{name}_typed_checked"] = time.perf_counter() - started
            self.gaps(None)
            form.destroy()
            yield self.pause(0.3)

        yield from self.culling()

        # A cold 24-megapixel photo, then Ctrl+wheel in and out at the pointer.
        first_big = self.big_start
        ctl.click(first_big)
        window.grid.scroll_to_cursor()
        yield self.pause(0.3)
        self.cold()
        path = ctl.model.files[first_big]["path"]
        self.key(grid, "<Return>")
        yield self.drawn(path)
        yield self.pause(0.5)
        canvas = window.picture.canvas
        x, y = canvas.winfo_width() // 2, canvas.winfo_height() // 2
        self.gaps("zoom")
        for button in ["<Control-Button-4>"] * 8 + ["<Control-Button-5>"] * 12:
            canvas.event_generate(button, x=x, y=y, when="tail")
            yield self.pause(0.08)
        yield lambda: ctl.opening is None
        yield self.pause(0.3)
        self.gaps(None)
        self.window.fit()
        yield self.pause(0.3)

        # A photo opened with nothing decoded before: no decode kept, no prefetch, the page cache
        # dropped; against Pillow's draft decode of the same file, cold too.
        box = ctl.box
        steps, firsts, ratios, kinds = [], [], [], []
        for _ in range(COLD_STEPS):
            yield lambda: ctl.opening is None and ctl.idle() and ctl.opener.idle()  # the neighbours too
            target = ctl.model.cursor + 1
            path = ctl.model.files[target]["path"]
            self.cold()
            preview = {}
            started = time.perf_counter()
            self.key(canvas, "<Right>")
            shown_preview = self.drawn(path, real=False)
            shown = self.drawn(path)

            def real_or_preview():
                if "at" not in preview and shown_preview():
                    preview["at"] = time.perf_counter()
                return shown()

            yield real_or_preview
            steps.append(time.perf_counter() - started)
            kinds.append(self.kind(path))
            firsts.append(preview.get("at", time.perf_counter()) - started)
            # Pillow's decode is timed alone, as the viewer's was: not beside its prefetch and file information.
            yield lambda: ctl.idle() and ctl.opener.idle()
            self.cold()
            ratios.append(steps[-1] / pillow_draft(path, box))
        figures["cold_open"], figures["first_view"], figures["vs_pillow"] = steps, firsts, ratios
        figures["cold_kinds"] = kinds

        # Next photo as a person flipping through sees it: each press once the photo shown has
        # settled and PACE_S has passed; the page cache dropped before each press, the viewer's own
        # decodes (its prefetch of the neighbours) kept.
        paced, kinds, pressed = [], [], time.perf_counter()
        path = ctl.model.files[ctl.model.cursor + 1]["path"]
        self.key(canvas, "<Right>")  # the last cold step forgot what had been prefetched
        yield self.drawn(path)
        for _ in range(PACED_STEPS):
            yield lambda: ctl.opening is None and ctl.idle() and ctl.opener.idle()
            yield lambda: time.perf_counter() >= pressed + PACE_S
            path = ctl.model.files[ctl.model.cursor + 1]["path"]
            problem = drop_caches()
            if problem and problem not in self.notes:
                self.notes.append(problem)
            pressed = time.perf_counter()
            self.key(canvas, "<Right>")
            yield self.drawn(path)
            paced.append(time.perf_counter() - pressed)
            kinds.append(self.kind(path))
        figures["next_paced"], figures["paced_kinds"] = paced, kinds

        # Keys faster than photos decode, from cold: for each key, the time until the screen shows
        # its photo or a later one (the photos passed over are never decoded for nothing).
        bursts = []
        for _ in range(FAST_BURSTS):
            yield lambda: ctl.opening is None and ctl.idle() and ctl.opener.idle()
            self.cold()
            keys, waits = [], []  # (pressed at, index asked for); seconds each key waited
            bursts.append(waits)
            for _ in range(FAST_KEYS):
                keys.append((time.perf_counter(), ctl.model.cursor + 1))
                self.key(canvas, "<Right>")

                def watch(until=time.perf_counter() + FAST_KEY_MS / 1000):
                    self._catch_up(keys, waits)
                    return time.perf_counter() >= until

                yield watch
            yield lambda: self._catch_up(keys, waits)
        figures["fast_waits"] = bursts

        # 100 next-photo steps, each waiting for its photo; then the memory held.
        for _ in range(NEXT_STEPS):
            target = min(count - 1, ctl.model.cursor + 1)
            path = ctl.model.files[target]["path"]
            self.key(canvas, "<Right>")
            yield self.drawn(path)
        yield lambda: ctl.idle()
        yield self.pause(1.0)
        figures["rss_next"] = rss_mb(ctl.pool.worker_pids())
        figures["kept_next"] = ctl.opener.kept_bytes() / 2**20


def line(label, value, goal, unit, lower=True):
    met = value <= goal if lower else value >= goal
    return f"  {label:<58} {value:>8.{0 if unit == 'ms' or unit == 'MB' else 2}f} {unit:<3} goal ≤ {goal} {unit}  " \
           f"{'met' if met else 'NOT MET'}"


@contextlib.contextmanager
def on_a_display():
    """A temporary HOME (an empty thumbnail cache, never the real one) and DISPLAY, else a private
    Xvfb; yields False, having said why, where there is neither."""
    with tempfile.TemporaryDirectory() as scratch:
        os.environ["HOME"] = str(Path(scratch) / "home")
        os.environ["XDG_CACHE_HOME"] = str(Path(scratch) / "home" / ".cache")
        os.environ["XDG_CONFIG_HOME"] = str(Path(scratch) / "home" / ".config")  # marks in sidecars, as by default
        Path(os.environ["HOME"]).mkdir()
        if os.environ.get("DISPLAY"):
            display = contextlib.nullcontext(os.environ["DISPLAY"])
        elif xvfb.missing() is None:
            display = xvfb.xvfb()
        else:
            print(f"skipped: no DISPLAY and {xvfb.missing()}")
            yield False
            return
        with display as name:
            os.environ["DISPLAY"] = name
            yield True


def main():
    arguments = [argument for argument in sys.argv[1:] if argument != "--culling"]
    culling_only = "--culling" in sys.argv[1:]
    count = int(arguments[0]) if arguments else 10_000
    load_before = os.getloadavg()
    folder, photos, big_start = folder_for(count)
    with on_a_display() as shown:
        if not shown:
            return
        load_start = os.getloadavg()
        figures, notes = Bench(folder, photos, big_start, culling_only).run()
    load_end = os.getloadavg()
    big = sum(1 for photo in photos if photo[1] == BIG)
    heic, raw = (sum(1 for photo in photos if photo[0].endswith(suffix)) for suffix in (".heic", ".dng"))
    print(f"{count} distinct photos ({big} of 24 MP, the rest 2-12 MP; baseline and progressive, orientations 1-8, "
          f"a quarter with an EXIF preview; {heic} HEIC and {raw} RAW among them), "
          f"window {WINDOW.split('+')[0]}, {os.cpu_count()} cores")
    print(f"load average (1, 5, 15 min): before the folder {load_before[0]:.2f} {load_before[1]:.2f} "
          f"{load_before[2]:.2f}; at the start {load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f}; "
          f"at the end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f}")
    for note in notes:
        print(f"  note: {note}")
    if not notes:
        print("  page cache dropped before each cold measurement")
    print(f"  longest pause of Python's garbage collector: {figures.get('gc', 0):.0f} ms")
    print(f"  listed and shown in {figures['listed']:.2f} s (longest event-loop gap {figures['listing']:.0f} ms)")
    print(f"  culling, {CULL_STEPS} photos from the cold folder, a key each {CULL_KEY_MS} ms "
          f"({figures['marks_read_at_start']} of {count} photos' marks read when it began; "
          f"{figures['marked']} rated 3 once written):")
    for name, _sequence, what in CULL_GAPS:
        print(line(f"  after {what}: longest gap", figures[name], GOALS["cull_gap"], "ms"))
    print("    again over the same photos, their thumbnails made:")
    for name, _sequence, what in CULL_GAPS:
        print(line(f"  after {what}: longest gap", figures[name + "_warm"], GOALS["cull_gap"], "ms"))
    if culling_only:
        return
    first = figures.get("first_picture")
    print(f"  first screen from the cold folder: first picture in a cell "
          f"{'none' if first is None else f'{first:.2f} s'}, every cell on screen with the module's thumbnail "
          f"{figures['first_full']:.2f} s" if "first_full" in figures else "  first screen: not full in time")
    made, took = figures["fill"]
    print(f"  the cold folder left alone: {made} of {count} thumbnails in {took:.1f} s, "
          f"{made / took:.1f} a second (longest event-loop gap {figures.get('fill_gap', 0):.0f} ms)")
    gap = GOALS["gap"]
    print(line(f"paging the whole grid ({figures['grid_pages']} × Page Down): longest gap", figures["grid_paging"],
               gap, "ms"))
    print(line(f"holding Page Down ({HOLD_KEYS} keys, {HOLD_KEY_MS} ms apart): longest gap", figures["grid_holding"],
               gap, "ms"))
    for selected in (500, count):
        name = f"form_{selected}"
        print(line(f"Ctrl+E with {min(selected, count)} selected, opening and typing: longest gap", figures[name], gap, "ms")
              + f"  (checked {figures[name + '_checked']:.2f} s after the key)")
    print(line("Ctrl+wheel zoom on 24 MP, 8 steps in and 12 out: longest gap", figures["zoom"], gap, "ms"))
    paced = figures["next_paced"]
    print(line(f"next photo, 24 MP, a press a second at most, page cache dropped: median of {len(paced)}",
               statistics.median(paced), GOALS["next_median"], "s"))
    print(line("next photo, 24 MP, a press a second at most, page cache dropped: worst", max(paced),
               GOALS["next_worst"], "s"))
    bursts = figures["fast_waits"]
    waits, last = [wait for burst in bursts for wait in burst], [burst[-1] for burst in bursts]
    print(f"  keys {FAST_KEY_MS} ms apart, cold, {FAST_BURSTS} runs of {FAST_KEYS} (no goal: quicker than decodes):")
    print(f"    the photo stopped on, from the last key: median {statistics.median(last):.2f} s, "
          f"worst {max(last):.2f} s")
    print(f"    any key to a screen showing its photo or a later one: median {statistics.median(waits):.2f} s, "
          f"worst {max(waits):.2f} s (the photos passed over are not shown)")
    print("    each key's wait (ms): " + " | ".join(", ".join(f"{wait * 1000:.0f}" for wait in burst)
                                                   for burst in bursts))
    steps = figures["cold_open"]
    print(f"  a photo opened with nothing decoded before (24 MP, cold, no prefetch): median "
          f"{statistics.median(steps):.2f} s, worst {max(steps):.2f} s")
    ratios = figures["vs_pillow"]
    print(line("  that photo against Pillow's cold draft decode: median ratio", statistics.median(ratios),
               GOALS["vs_pillow"], "×"))
    print(line("  that photo against Pillow's cold draft decode: worst ratio", max(ratios), GOALS["vs_pillow"], "×"))
    kinds = figures["cold_kinds"]
    print("  each cold open (ms, ratio, file): " + ", ".join(
        f"{step * 1000:.0f}/{ratio:.2f}/{kind}" for step, ratio, kind in zip(steps, ratios, kinds)))
    print("  each paced step (ms, file): " + ", ".join(
        f"{step * 1000:.0f}/{kind}" for step, kind in zip(paced, figures["paced_kinds"])))
    with_preview = [first for first, step in zip(figures["first_view"], steps) if first < step - 0.001]
    if with_preview:
        print(f"  first view from the EXIF preview: median {statistics.median(with_preview) * 1000:.0f} ms, "
              f"worst {max(with_preview) * 1000:.0f} ms ({len(with_preview)} of {len(steps)} photos had one)")
    for name, what in (("rss_grid", f"paging {count} photos"), ("rss_filled", "the folder filled, 4 s after"),
                       ("rss_next", f"{NEXT_STEPS} next-photo steps")):
        rss, pss, processes, each = figures[name]
        running = f"the viewer and {processes - 1} worker processes" if processes > 1 else "the viewer, no worker"
        print(line(f"RSS after {what}: {running}", rss, GOALS[name], "MB")
              + f"  (PSS {pss:.0f} MB; each: {' + '.join(f'{one:.0f}' for one in each)})")
    print(f"    of which decoded pictures kept by the viewer: {figures['kept_next']:.0f} MB")


if __name__ == "__main__":
    main()
