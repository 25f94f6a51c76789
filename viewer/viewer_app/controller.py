"""The viewer's behaviour without a window: folder, thumbnails, opening and the batch edits.

Every method runs on the caller's thread (the Tk thread in the viewer); workers only post to
`results`, which `pump` drains there. `pump` returns the names of the parts of the window that
changed, and the view redraws those.
"""

import datetime
import os
import queue
import time
from collections import OrderedDict
from pathlib import Path

from .jobs import Batch, BatchRunner, Opener
from .messages import error_text
from .model import FolderModel
from .thumbs import ThumbnailPool

THUMB_EDGE = 160
CONFLICT_POLICIES = ("rename", "overwrite", "skip")
RESIZE_BASES = ("percent", "long", "short", "width", "height", "resolution")
# Thumbnail bytes kept in memory; the module's disk cache serves the rest again quickly.
KEPT_THUMBNAILS = 4000


class Controller:
    def __init__(self, library, workers=None, thumbnail_maker=None):
        # Four workers fill a folder about three times faster than one; more make the event loop
        # wait longer for the interpreter lock (bench/bench_viewer_responsiveness.py).
        workers = workers or max(1, min(4, os.cpu_count() or 1))
        self.library = library
        self.model = FolderModel(library)
        self.results = queue.Queue()
        self.pool = ThumbnailPool(thumbnail_maker or library.thumbnail_bytes, self.results, THUMB_EDGE, workers)
        self.batches = BatchRunner(self.results)
        self.opener = Opener(library, self.results)
        self.thumbs = OrderedDict()  # (path, mtime, size) -> JPEG bytes
        self.failed = {}  # (path, mtime, size) -> reason
        self.thumbs_done = 0
        self.thumbs_total = 0
        self.opened = None  # jobs.Opened of the picture on show, or None in the grid
        self.opening = None  # path asked for and not yet delivered
        self.status = ""
        self.alerts = []  # messages for a dialog, taken by the view
        self.last_batch = None
        self._generation = 0
        self._delivered = set()  # paths of this generation whose thumbnail has arrived
        self._asked_again = set()  # of those, evicted ones queued once more
        self._changed = set()

    def close(self):
        self.pool.close()

    # Reporting

    def _say(self, text, alert=False):
        self.status = text
        self._changed.add("status")
        if alert:
            self.alerts.append(text)

    def _fail(self, error, alert=True):
        self._say(error_text(error), alert)

    # Folder

    def open_folder(self, folder):
        """Lists a folder and queues its thumbnails; a folder that cannot be listed leaves the view as it was."""
        previous = self.model.path
        try:
            self.model.load(folder)
        except Exception as error:
            self._fail(error)
            return False
        if self.model.path != previous:
            self.opened = self.opening = None
            self._changed.add("moved")
        self._restart_thumbnails()
        self._changed |= {"folder", "selection", "opened"}
        self._say(f"{len(self.model.files)} images, {len(self.model.folders)} folders in {self.model.path}")
        return True

    def refresh(self):
        return self.open_folder(self.model.path)

    def go_up(self):
        if self.model.parent is not None:
            return self.open_folder(self.model.parent)
        return False

    def set_hidden(self, show):
        self.model.show_hidden = bool(show)
        return self.refresh()

    def set_order(self, key, descending):
        try:
            self.model.set_order(key, descending)
        except Exception as error:
            self._fail(error)
            return
        self._restart_thumbnails()
        self._changed |= {"folder", "selection"}

    def make_folder(self, name):
        """Creates a folder in the current one; a refused name is reported with the module's message."""
        try:
            created = self.library.make_folder(self.model.path, name)
        except Exception as error:
            self._fail(error)
            return None
        self.refresh()
        self._say(f"Created folder {Path(created).name}")
        return created

    # Thumbnails

    @staticmethod
    def thumb_key(row):
        return row["path"], row["mtime"], row["size"]

    def _restart_thumbnails(self):
        """Queues every file without a thumbnail in display order; what the old folder queued is dropped."""
        missing = [row["path"] for row in self.model.files if self._state(row) == "pending"]
        self._generation = self.pool.reset(missing)
        self._delivered, self._asked_again = set(), set()
        self.thumbs_total = len(self.model.files)
        self.thumbs_done = self.thumbs_total - len(missing)
        self._changed.add("progress")

    def _state(self, row):
        key = self.thumb_key(row)
        if key in self.thumbs:
            return "ready"
        if key in self.failed:
            return "failed"
        return "pending"

    def thumbnail(self, index):
        """("ready", bytes), ("failed", reason) or ("pending", None) for the file at index."""
        key = self.thumb_key(self.model.files[index])
        if key in self.thumbs:
            self.thumbs.move_to_end(key)
            return "ready", self.thumbs[key]
        if key in self.failed:
            return "failed", self.failed[key]
        return "pending", None

    def show_cells(self, indices):
        """The view tells which cells are on screen; those are made first, and made again if evicted."""
        rows = [self.model.files[n] for n in indices if 0 <= n < len(self.model.files)]
        pending = [row["path"] for row in rows if self._state(row) == "pending"]
        evicted = [path for path in pending if path in self._delivered and path not in self._asked_again]
        if evicted:
            self._asked_again.update(evicted)
            self.pool.request(evicted)
        if pending:
            self.pool.prioritise(pending)

    def _take_thumb(self, generation, path, ok, payload):
        if generation != self._generation:
            return  # a result from a folder or order left meanwhile
        index = self.model.index_of(path)
        if index is None:
            return
        key = self.thumb_key(self.model.files[index])
        if key in self.thumbs or key in self.failed:
            return
        if ok:
            self.thumbs[key] = payload
            while len(self.thumbs) > KEPT_THUMBNAILS:
                self.thumbs.popitem(last=False)
        else:
            self.failed[key] = payload
        self._asked_again.discard(path)
        if path not in self._delivered:
            self._delivered.add(path)
            self.thumbs_done = min(self.thumbs_total, self.thumbs_done + 1)
        self._changed |= {"thumbs", "progress"}

    # Cursor, selection, opening

    def click(self, index, extend=False, toggle=False):
        self.model.click(index, extend, toggle)
        self._changed.add("selection")

    def move(self, step, extend=False):
        self.model.move(step, extend)
        self._changed.add("selection")
        if self.opened is not None:
            self.open_current()

    def select_all(self):
        self.model.select_all()
        self._changed.add("selection")

    def open_current(self):
        path = self.model.current_path()
        if path is None:
            return False
        self.opening = path
        self.opener.open(path)
        self._say(f"Opening {Path(path).name}…")
        return True

    def back(self):
        """Escape: from a picture back to the grid, from the grid up to the parent folder."""
        if self.opened is not None or self.opening is not None:
            self.opened = self.opening = None
            self._changed.add("opened")
            return True
        return self.go_up()

    def _take_opened(self, opened):
        if opened.path != self.opening:
            return  # the person moved on before this one was ready
        self.opening = None
        if opened.error is not None:
            self._say(opened.error, alert=False)
            self.opened = None
        else:
            self.opened = opened
            self._say(f"{Path(opened.path).name}: {opened.info['width']} × {opened.info['height']}")
        self._changed.add("opened")

    # Batches

    @property
    def busy(self):
        return self.batches.busy

    def start_batch(self, label, step, paths=None, verb="written"):
        """Runs step(path) -> written paths for each path (the selection by default) off the event loop."""
        paths = self.model.selection() if paths is None else paths
        if self.busy:
            self._say(f"Wait for {self.batches.current.label.lower()} to finish", alert=True)
            return None
        if not paths:
            self._say("Nothing selected")
            return None
        batch = Batch(label, paths, step, verb)
        self.batches.start(batch)
        self._say(f"{label}: 0 of {len(paths)}")
        self._changed.add("job")
        return batch

    def rotate(self, degrees, keep_original):
        lib = self.library
        return self.start_batch(f"Rotate {degrees}°", lambda path: lib.rotate_files([path], degrees, keep_original))

    def resize(self, basis, value, width, height, folder, on_conflict):
        lib, folder = self.library, folder or None
        return self.start_batch(
            "Resize", lambda path: lib.resize_files([path], basis, value, width, height, folder, on_conflict)
        )

    def convert(self, fmt, quality, folder, on_conflict, delete_source):
        lib, folder = self.library, folder or None
        return self.start_batch(
            f"Convert to {fmt}",
            lambda path: lib.convert_files([path], fmt, quality, folder, on_conflict, delete_source),
        )

    def delete(self, paths=None):
        """Deletes the selection; the view asks the person first."""
        return self.start_batch("Delete", lambda path: self.library.delete_files([path]), paths, "deleted")

    def rename(self, path, new_name):
        """Renames one file; returns the new path, or None with the module's message shown."""
        try:
            renamed = self.library.rename_file(path, new_name)
        except Exception as error:
            self._fail(error)
            return None
        self.refresh()
        index = self.model.index_of(renamed)
        if index is not None:
            self.model.click(index)
        self._say(f"Renamed to {Path(renamed).name}")
        return renamed

    def shot_text(self, path):
        """The [%PD] text of a file: its modification date, as a camera folder names shots."""
        index = self.model.index_of(path)
        mtime = self.model.files[index]["mtime"] if index is not None else os.stat(path).st_mtime
        return datetime.datetime.fromtimestamp(mtime).strftime("%Y%m%d_%H%M%S")

    def pattern_preview(self, pattern, start=1, paths=None):
        """[(path, new name or None, problem or None)] for the selection, computed by the module.

        A problem is the module's message, or a name that another file has or that the selection
        would give twice; nothing is renamed while any problem stands.
        """
        paths = self.model.selection() if paths is None else paths
        folder = self.model.folder_name()
        rows, seen = [], {}
        for number, path in enumerate(paths):
            try:
                name = self.library.apply_rename_pattern(
                    Path(path).name, pattern, start + number, folder, self.shot_text(path)
                )
            except Exception as error:
                rows.append((path, None, error_text(error)))
                continue
            problem = None
            target = os.path.join(os.path.dirname(path), name)
            if name in seen:
                problem = f"same name as {Path(paths[seen[name]]).name}"
            elif os.path.lexists(target) and os.path.realpath(target) != os.path.realpath(path):
                problem = "name taken"
            seen.setdefault(name, number)
            rows.append((path, name, problem))
        return rows

    def pattern_rename(self, pattern, start=1):
        preview = self.pattern_preview(pattern, start)
        problems = [row for row in preview if row[2] is not None]
        if problems:
            path, _, problem = problems[0]
            self._say(f"{Path(path).name}: {problem}", alert=True)
            return None
        names = {path: name for path, name, _ in preview}
        return self.start_batch(
            "Rename", lambda path: [self.library.rename_file(path, names[path])], [path for path, _, _ in preview],
            "renamed",
        )

    def _take_batch(self, batch, done, written, error, failed):
        batch.done, batch.written, batch.error, batch.failed = done, written, error, failed
        batch.finished = True
        self.last_batch = batch
        self.refresh()
        self._say(batch.summary(), alert=error is not None)
        self._changed |= {"job", "opened"}
        if self.opened is not None and not os.path.exists(self.opened.path):
            self.opened = None  # the picture on show was renamed, converted away or deleted
        elif self.opened is not None and self.opened.path in batch.paths:
            self.open_current()  # show the edited picture

    # Event loop side

    def pump(self, budget=0.02):
        """Applies worker results for at most `budget` seconds; returns the parts of the window to redraw."""
        deadline = time.monotonic() + budget
        while time.monotonic() < deadline:
            try:
                message = self.results.get_nowait()
            except queue.Empty:
                break
            kind = message[0]
            if kind == "thumb":
                self._take_thumb(*message[1:])
            elif kind == "opened":
                self._take_opened(message[1])
            elif kind == "batch_progress":
                batch, done, written = message[1:]
                batch.done, batch.written = done, written
                self._say(f"{batch.label}: {done} of {len(batch.paths)}")
                self._changed.add("job")
            elif kind == "batch_done":
                self._take_batch(*message[1:])
        changed, self._changed = self._changed, set()
        return changed

    def idle(self):
        """True when no thumbnail, picture or batch is on its way (used by tests and the screenshot script)."""
        return (
            self.results.empty()
            and self.thumbs_done >= self.thumbs_total
            and self.opening is None
            and not self.busy
        )
