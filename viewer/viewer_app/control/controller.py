"""The viewer's behaviour without a window: folder, thumbnails, opening and the batch edits.

Every method runs on the caller's thread (the Tk thread in the viewer); workers only post to
`results`, which `pump` drains there. `pump` returns the names of the parts of the window that
changed, and the view redraws those.
"""

import datetime
import os
import queue
import sys
import time
from pathlib import Path

from ..files import copying, trash
from ..files.cache_keeper import CacheKeeper
from ..files.folder_watch import FolderWatch, Settling
from ..files.outcomes import MetadataNotCopied, OriginalKept
from ..files.undo import LastAction, put_back_plan, rename_back_plan
from ..media import formats, forms, grid_thumbnails, lossless_turn, metadata
from ..media.date_taken import DateReader
from ..media.preview_reader import PreviewReader
from ..model.folder import FolderModel
from ..model.messages import Problem, error_text
from ..work.jobs import Batch, BatchRunner, Lister, Opener
from ..work.memory import ByteLRU, return_freed_memory_to_the_system
from ..work.thumbs import ThumbnailPool
from ..work.worker_count import chosen_workers, thumbnail_workers

THUMB_EDGE = 160
# Thumbnail JPEG bytes kept in memory, those on screen always; the module's disk cache serves
# the rest again quickly.
THUMBNAIL_BUDGET = 16 * 2**20
PREVIEW_BUDGET = 4 * 2**20  # the photos' own small pictures, until the module's thumbnails replace them
DEFAULT_BOX = (1280, 800)
SWITCH_INTERVAL = 0.001


class Controller:
    def __init__(self, library, workers=None, thumbnail_maker=None):
        # Thumbnail workers for the cores and memory the machine has (worker_count.py), each handing
        # its thumbnails to a process of its own (thumbs.py): made on threads, Pillow's Python code
        # kept the event loop waiting for the interpreter lock for up to 26 ms a thumbnail.
        workers = workers or chosen_workers() or thumbnail_workers()
        return_freed_memory_to_the_system()  # before the workers' threads take arenas of their own
        # The Tk thread gives up the interpreter lock in every Tcl call and waits for it again
        # behind a busy worker each time: 1 ms a wait, not Python's 5, keeps a redraw's dozens of
        # calls within a frame.
        sys.setswitchinterval(SWITCH_INTERVAL)
        self.library = library
        format_problems = formats.register(library)  # HEIC and RAW, before the first listing
        self.model = FolderModel(library)
        self.results = queue.Queue()
        # HEIC and RAW thumbnails all go to the first worker process: their libraries cost 20 MB a process.
        self.pool = ThumbnailPool(thumbnail_maker or grid_thumbnails.maker_for(library), self.results, THUMB_EDGE,
                                  workers, setup=grid_thumbnails.SET_UP, first_only=formats.needs_own_reader)
        self.batches = BatchRunner(self.results)
        self.opener = Opener(library, self.results)
        self.lister = Lister(self.results)
        self.on_screen = set()  # thumbnail keys of the cells on screen
        self.thumbs = ByteLRU(THUMBNAIL_BUDGET, keep=self.on_screen.__contains__)  # thumb_key(row) -> JPEG
        self.failed = {}  # thumb_key(row) -> reason
        # Bumped for each file the viewer writes: a thumbnail made before is never shown for it,
        # even where the file system keeps the same time for two writes.
        self._writes = {}  # path -> how many times the viewer wrote it
        self.previews = PreviewReader(self.results, THUMB_EDGE)
        self.embedded = ByteLRU(PREVIEW_BUDGET, keep=self.on_screen.__contains__)  # key -> the photo's own JPEG
        self.opened = None  # picture.Opened on show, or None in the grid
        self.opening = None  # path asked for and not yet delivered
        self.box = DEFAULT_BOX  # the size of the picture view, which the decoder aims at
        self._want_full = False
        self._direction = 1  # the way the person last stepped: its neighbour is decoded first
        self._quiet_listing = False
        self.listing = None  # (folder, started) while a folder is listed off the loop
        self._listing_ticket = 0
        self.status = ""
        self.alerts = []  # Problems or texts for a dialog, taken by the view
        self.alerts += [Problem(text) for text in format_problems]
        self.last_batch = None
        self.last_action = None  # undo.LastAction: what Ctrl+Z takes back, or says it cannot
        self._open_after = None  # (listing ticket, path) of a photo to open once its folder is listed
        self.trash_refused = []  # paths the trash could not take: the view offers a permanent delete
        self.trash_refused_converted = False  # those paths are originals whose converted files were written
        self._generation = 0
        self._changed = set()
        self.dates = DateReader(self.results)
        self._dates_ticket = 0
        self._dates_asked = False  # dates taken on their way
        self._order_waiting = None  # (key, descending) to apply once the dates taken are in
        self.watch = FolderWatch(self.results)
        self._settling = Settling()
        self.keeper = CacheKeeper(library.thumb_cache_dir, self.results)
        if self.keeper.problem:  # a setting the viewer could not use: said, and the default kept
            self.alerts.append(Problem(self.keeper.problem))

    def close(self):
        self.batches.cancel_all()
        self.pool.close()
        self.previews.close()
        self.watch.close()
        self.keeper.close()

    # Reporting

    def _say(self, text, alert=False):
        self.status = str(text)
        self._changed.add("status")
        if alert:
            self.alerts.append(text if isinstance(text, Problem) else Problem(str(text)))

    def say(self, text):
        """A line in the status bar, from the window."""
        self._say(text)

    def _fail(self, error, alert=True, verb=None, name=None):
        if verb is None:
            self._say(Problem(error_text(error), f"{type(error).__name__}: {error}"), alert)
        else:
            self._say(Problem.of(verb, name, error), alert)

    # Folder

    def open_folder(self, folder):
        """Lists a folder and queues its thumbnails; a folder that cannot be listed leaves the view as it was."""
        try:
            listing = with_change_times(self.library.list_dir(folder, self.model.show_hidden))
        except Exception as error:
            self._fail(error)
            return False
        self._take_listing(listing)
        return True

    def request_folder(self, folder, quiet=False, then_open=None):
        """Lists a folder off the event loop; the window shows progress until the listing arrives.

        A quiet listing (the folder again after a batch) leaves the status line to the batch.
        `then_open`: a photo of that folder to open once it is listed.
        """
        self._listing_ticket += 1
        self._open_after = (self._listing_ticket, then_open) if then_open else None
        self.listing = (folder, time.monotonic())
        self._quiet_listing = quiet
        hidden = self.model.show_hidden
        self.lister.list(self._listing_ticket, lambda: with_change_times(self.library.list_dir(folder, hidden)))
        if then_open:  # decoded while its folder is listed, before any thumbnail: it shows first
            self.opener.prepare(then_open, self.box)
            self.pool.hold()
        if not quiet:
            self._say(f"Listing {folder}…")
        self._changed.add("progress")

    def _take_listing(self, listing, quiet=False):
        previous, cursor = self.model.path, self.model.current_path()
        try:
            self.model.apply(listing)
        except Exception as error:  # an order the module refuses
            self._fail(error)
            return
        if self.model.path != previous:
            self.opened = self.opening = None
            self._changed.add("moved")
        elif self.model.current_path() != cursor:
            self._changed.add("cursor")  # its photo went: the grid scrolls to the neighbour, else it stays
        self._restart_thumbnails()
        self._changed |= {"folder", "selection", "opened"}
        watched = self.watch.follow(self.model.path)
        if self.model.sort_key == "taken" or self._order_waiting:
            self._ask_dates()
        if not quiet:
            self._say(f"{len(self.model.files)} images, {len(self.model.folders)} folders in {self.model.path}"
                      + ("" if watched else " (not watched for changes: F5 lists it again)"))

    def _open_listed(self, ticket):
        if self._open_after is None or self._open_after[0] != ticket:
            return
        path, self._open_after = self._open_after[1], None
        name = Path(path).name
        index = next((n for n, row in enumerate(self.model.files) if row["name"] == name), None)
        if index is None:
            self._say(f"{name} is not shown in {self.model.path}: it is hidden or not a picture", alert=True)
            return
        self.model.click(index)
        self._changed.add("selection")
        self.open_current()

    def refresh(self):
        """F5: the folder listed again, off the event loop."""
        self.request_folder(self.model.path)
        return True

    def go_up(self):
        if self.model.parent is not None:
            self.request_folder(self.model.parent)
            return True
        return False

    def set_hidden(self, show):
        self.model.show_hidden = bool(show)
        return self.refresh()

    def set_order(self, key, descending):
        if key == "taken" and self.model.dates_missing():
            self._order_waiting = (key, descending)  # the grid keeps its order until the dates are in
            self._ask_dates()
            self._say("Reading the dates taken…")
            return
        self._order_waiting = None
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
            self._fail(error, verb="make the folder", name=name)
            return None
        self._remember(LastAction(f"New folder {Path(created).name}"))
        self.request_folder(self.model.path, quiet=True)
        self._say(f"Created folder {Path(created).name}")
        return created

    def _ask_dates(self):
        missing = self.model.dates_missing()
        if not missing:
            return
        self._dates_ticket += 1
        self._dates_asked = True
        self.dates.read(self._dates_ticket, missing)

    def _take_dates(self, ticket, dates):
        if ticket != self._dates_ticket:
            return
        self._dates_asked = False
        self.model.taken.update(dates)
        if self._order_waiting is not None:
            self.set_order(*self._order_waiting)
            self._say(f"Sorted by date taken: {len(self.model.files)} images")
        elif self.model.sort_key == "taken":
            self.set_order("taken", self.model.descending)

    def _folder_changed(self, folder):
        self.watch.taken()
        if folder == self.model.path:
            self._settling.event()

    def _relist_if_settled(self):
        """Another program changed the folder: listed again once its events have settled."""
        if self._settling.due() and self.listing is None:
            self._settling.done()
            if self.watch.folder == self.model.path:
                self.request_folder(self.model.path, quiet=True)

    def clear_thumbnail_cache(self):
        """Removes every thumbnail the module has cached, off the event loop; shown ones stay in memory."""
        self.keeper.clear()
        self._say("Clearing the thumbnail cache…")

    def _take_tidied(self, done, cleared):
        if done.problem:
            self._say(done.problem, alert=cleared)
        elif cleared:
            self._say(done.text(cleared))

    # Thumbnails

    def set_thumbnail_edge(self, edge):
        """Thumbnails are asked for at this long edge: the grid's cells in the screen's real pixels."""
        self.pool.set_edge(edge)
        self.previews.set_edge(edge)

    def thumb_key(self, row):
        """The file as listed: any change of it, the viewer's own writes included, gives a new key."""
        path = row["path"]
        return path, row.get("mtime_ns", row["mtime"]), row["size"], self._writes.get(path, 0)

    def _restart_thumbnails(self):
        """The whole folder is queued, from its top; what the old folder queued is dropped."""
        missing = [row["path"] for row in self.model.files if self._state(row) == "pending"]
        self._generation = self.pool.reset(missing)
        self._changed.add("progress")

    def _state(self, row):
        key = self.thumb_key(row)
        if key in self.thumbs:
            return "ready"
        if key in self.failed:
            return "failed"
        return "pending"

    def thumbnail(self, index):
        """("ready", bytes), ("failed", reason) or ("pending", the photo's own small JPEG or None) for
        the file at index."""
        key = self.thumb_key(self.model.files[index])
        found = self.thumbs.get(key)
        if found is not None:
            return "ready", found
        if key in self.failed:
            return "failed", self.failed[key]
        return "pending", self.embedded.get(key)

    def show_cells(self, indices):
        """The view tells which cells are on screen: those are made first, then the folder outward from them."""
        files = self.model.files
        indices = [n for n in indices if 0 <= n < len(files)]
        if not indices:
            return
        self.on_screen.clear()
        self.on_screen.update(self.thumb_key(files[n]) for n in indices)
        first, last, count = indices[0], indices[-1], len(indices)
        nearby = list(range(last + 1, min(len(files), last + 1 + 2 * count)))
        nearby += range(max(0, first - count), first)
        wanted = [files[n]["path"] for n in indices + nearby if self._state(files[n]) == "pending"]
        self.pool.forget(wanted)  # made before and dropped from memory since
        on_screen = [files[n]["path"] for n in indices if self._state(files[n]) == "pending"]
        self.pool.show(on_screen, around=(files[first]["path"], files[last]["path"]))
        self.previews.show(self._generation, on_screen)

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
            self.thumbs.put(key, payload, len(payload))
        else:
            self.failed[key] = payload
        self.embedded.pop(key)
        self._changed.add("thumbs")

    def _take_preview(self, generation, path, payload):
        index = self.model.index_of(path) if generation == self._generation else None
        if index is None:
            return
        key = self.thumb_key(self.model.files[index])
        if key not in self.thumbs and key not in self.failed:
            self.embedded.put(key, payload, len(payload))
            self._changed.add("thumbs")

    # Cursor, selection, opening

    def click(self, index, extend=False, toggle=False):
        self.model.click(index, extend, toggle)
        self._changed.add("selection")

    def move(self, step, extend=False):
        self.model.move(step, extend)
        self._changed.add("selection")
        if step:
            self._direction = 1 if step > 0 else -1
        if self.opened is not None or self.opening is not None:
            self.open_current()

    def jump(self, index):
        if self.model.files and 0 <= index < len(self.model.files):
            self.model.move(index - (self.model.cursor or 0))
            self._changed.add("selection")

    def find(self, prefix):
        """Type-to-find: the cursor goes to the first name with this prefix; False when there is none."""
        index = self.model.find(prefix)
        if index is None:
            return False
        self.jump(index)
        return True

    def select_all(self):
        self.model.select_all()
        self._changed.add("selection")

    def neighbours(self):
        """The neighbours of the cursor, the one in the direction of travel first."""
        cursor, files, ahead = self.model.cursor, self.model.files, self._direction
        if cursor is None:
            return []
        return [files[n]["path"] for n in (cursor + ahead, cursor - ahead) if 0 <= n < len(files)]

    def open_current(self, full=False):
        path = self.model.current_path()
        if path is None:
            return False
        kept = self.opener.kept(path, self.box) if not full else None
        if kept is not None:  # prefetched: shown at once
            self.opening = None
            self._show(kept)
            self.opener.open(path, self.box, self.neighbours())  # file_info, and the next neighbours
            return True
        self.opening, self._want_full = path, full
        self.opener.open(path, self.box, self.neighbours(), full)
        self._say(f"Opening {Path(path).name}…")
        return True

    def open_full(self):
        """The exact decode of the picture on show, for zooming past the scale it was decoded at."""
        if self.opened is not None and not self.opened.full and self.opened.problem is None:
            self.opening, self._want_full = self.opened.path, True
            self.opener.open(self.opened.path, self.box, (), True)

    def back(self):
        """Escape: from a picture back to the grid, from the grid up to the parent folder."""
        if self.opened is not None or self.opening is not None:
            self.opened = self.opening = None
            self._changed.add("opened")
            return True
        return self.go_up()

    def _show(self, opened):
        previous = self.opened
        if previous is not None and previous.path == opened.path and opened.info is None:
            opened.info, opened.info_problem = previous.info, previous.info_problem
        self.opened = opened
        self._say(f"{Path(opened.path).name}: {opened.size[0]} × {opened.size[1]}")
        self._changed |= {"opened", "info"}

    def _take_opened(self, opened):
        if not opened.preview:
            self.pool.release()
        if opened.path != self.opening:
            return  # the person moved on before this one was ready
        if opened.preview:
            if self.opened is None or self.opened.path != opened.path:
                self._show(opened)  # the EXIF preview at once; `opening` stays for the real decode
            return
        if self._want_full and not opened.full and opened.problem is None:
            return  # the fitted decode of a picture whose exact decode is on its way
        self.opening, self._want_full = None, False
        if opened.problem is not None:
            self._say(opened.problem, alert=False)
            self.opened = None
            self._changed.add("opened")
        elif self.opened is not None and self.opened.path == opened.path and self.opened.full and not opened.full:
            # The exact decode is on show already: the status line says so rather than "Opening…".
            self._say(f"{Path(opened.path).name}: {self.opened.size[0]} × {self.opened.size[1]}")
        else:
            self._show(opened)

    def _take_info(self, path, info, problem):
        if self.opened is not None and self.opened.path == path:
            self.opened.info, self.opened.info_problem = info, problem
            self._changed.add("info")

    # Batches

    @property
    def busy(self):
        return self.batches.busy

    def start_batch(self, label, step, paths=None, verb="written", action="edit", kept_verb="kept", undo=None,
                    remember=True, renamed=None):
        """Runs step(path) -> written paths for each path (the selection by default) off the event loop.

        A batch asked for while another runs is refused, not queued: the selection it would take
        may be gone by the time the first is done. It becomes the last action, which Undo takes
        back through undo(batch) -> UndoPlan (None: it cannot be undone), unless it changed no
        file. `renamed`: {old path: new path}, filled by a step that renames, which the cursor follows.
        """
        paths = self.model.selection() if paths is None else list(paths)
        if not paths:
            self._say("Nothing selected")
            return None
        if self.refused_while_busy(label):
            return None
        if action in ("rotate", "resize"):
            step = formats.skipping_unwritable(step, action)  # never a JPEG under a RAW's or HEIC's name
        batch = Batch(label, paths, step, verb, action, kept_verb=kept_verb, renamed={} if renamed is None else renamed)
        if remember:
            before = self.last_action
            if before is not None:
                before.before = None  # one action back is all an empty batch gives back: no chain of them all
            self._remember(LastAction(label, batch, undo and (lambda: undo(batch)), before=before))
        self.batches.start(batch)
        self._say(f"{label}: 0 of {len(paths)}")
        self._changed.add("job")
        return batch

    def refused_while_busy(self, label):
        """True, with the reason in the status line, while a batch runs: a second one would act on
        a selection that the first may be changing."""
        running = self.batches.current or next(iter(self.batches.waiting()), None)
        if running is None:
            return False
        self._say(f"{label}: not started, {running.label} is still running (Escape cancels it)")
        return True

    def cancel(self):
        """Cancels the running batch and those queued; a file being written is finished first."""
        if not self.busy:
            return False
        self.batches.cancel_all()
        self._say("Cancelling…")
        return True

    def rotate(self, degrees, keep_original, pixels=False):
        """Turns JPEGs losslessly (their orientation tag), unless pixels; other photos are re-encoded."""
        step = lossless_turn.rotate_step(self.library, degrees, keep_original, pixels)
        return self.start_batch(f"Rotate {degrees}°", step, action="rotate")

    def resize(self, basis, value, width, height, folder, on_conflict, keep_metadata=True, remove_gps=False):
        lib, folder = self.library, folder or None

        def resize_one(path):
            return lib.resize_files([path], basis, value, width, height, folder, on_conflict)

        if keep_metadata:
            resize_one = metadata.keep_metadata_step(resize_one, remove_gps)

        def step(path):
            # Checked again per file: the form can only measure the photos it had time to read.
            size = forms.upright_size(path)
            problem = size and forms.too_large(forms.resized_size(size, basis, value, width, height))
            if problem:
                raise ValueError(f"it would become {problem}")
            return resize_one(path)

        return self.start_batch("Resize", step, action="resize")

    def convert(self, fmt, quality, folder, on_conflict, delete_source, keep_metadata=True, remove_gps=False):
        """Converts; sources are moved to the trash (not unlinked) once their output is written.

        An original the trash cannot take is kept, and its output still counts as written; so is
        one whose metadata could not be copied onto its output.
        """
        lib, folder = self.library, folder or None

        def convert_one(path):
            return lib.convert_files([path], fmt, quality, folder, on_conflict, False)

        if keep_metadata:
            convert_one = metadata.keep_metadata_step(convert_one, remove_gps)

        def step(path):
            try:
                written = convert_one(path)
            except MetadataNotCopied as bare:
                bare.original_kept = delete_source and not any(_same_file(out, path) for out in bare.written)
                raise
            if delete_source and written and not _same_file(written[0], path) and not formats.is_raw(path):
                try:
                    trash.move_to_trash(path)
                except Exception as error:
                    raise OriginalKept(written, error, "move to the trash") from error
            return written

        return self.start_batch(f"Convert to {fmt}", step, action="convert", kept_verb="not moved to the trash")

    def delete(self, paths=None):
        """Moves the selection to the desktop trash; Undo puts it back."""
        paths = self.model.selection() if paths is None else paths

        def step(path):
            trash.move_to_trash(path)
            return [path]

        return self.start_batch("Move to trash", step, paths, "moved to the trash", "move to the trash",
                                undo=lambda batch: put_back_plan(batch.written))

    def delete_permanently(self, paths=None):
        """Removes files for good through the module; the view asks first, with No as the default."""
        lib = self.library
        return self.start_batch("Delete", lambda path: lib.delete_files([path]), paths, "deleted", "delete")

    # Undo

    def _remember(self, action):
        self.last_action = action
        self._changed.add("undo")

    def undo_label(self):
        """The menu's words for Ctrl+Z, or None when the last action cannot be undone."""
        action = self.last_action
        if action is None or not action.undoable:
            return None
        return f"Undo {action.label[:1].lower()}{action.label[1:]}"

    def undo(self):
        """Takes back the last action, and only that one; says so when it cannot be undone."""
        action = self.last_action
        if action is None:
            self._say("Nothing to undo")
            return None
        if action.running:
            self._say(f"Nothing to undo yet: {action.label} is still running")
            return None
        if not action.undoable:
            self._say(f"Nothing to undo: {action.label} cannot be undone")
            return None
        plan = action.plan()
        self._remember(None)  # an undo is not undone in turn
        if not plan.paths:
            self._say(f"Nothing to undo: {action.label} changed no file")
            return None
        return self.start_batch(plan.label, plan.step, plan.paths, plan.verb, plan.action, remember=False,
                                renamed=plan.renamed)

    def copy_to(self, folder, move=False, paths=None):
        """Copies (or moves) the selection into folder, each file whole or not at all.

        A name that holds the same bytes counts as already there; one that holds others is skipped,
        never replaced.
        """
        lib, place = self.library, copying.move_into if move else copying.copy_into

        def step(path):
            os.makedirs(folder, exist_ok=True)
            return [place(lib, path, folder)]

        label = "Move" if move else "Copy"
        return self.start_batch(f"{label} to {Path(folder).name}", step, paths,
                                "moved" if move else "copied", "move" if move else "copy")

    def rename(self, path, new_name):
        """Renames one file; returns the new path, or None with the module's message shown."""
        try:
            renamed = self.library.rename_file(path, new_name)
        except Exception as error:
            self._fail(error, verb="rename", name=Path(path).name)
            return None
        lib = self.library
        self._remember(LastAction("Rename", plan=lambda: rename_back_plan(lib, {path: renamed})))
        self._follow_renames({path: renamed})
        self.request_folder(self.model.path, quiet=True)
        self._say(f"Renamed to {Path(renamed).name}")
        return renamed

    def _follow_renames(self, renamed):
        """The grid, the cursor and the photo on show take the new names at once, before the folder
        is listed again: a key pressed meanwhile acts on the file as it is now named."""
        if not renamed:
            return
        self.model.follow_renames(renamed)
        self._changed |= {"folder", "selection"}
        opened = self.opened
        if opened is not None and opened.path in renamed:
            opened.path = renamed[opened.path]
            opened.info, opened.info_problem = None, None
            self.opener.info(opened.path)
            self._changed |= {"opened", "info"}
        if self.opening in renamed:
            self.opening = None
            self.open_current()

    def shot_text(self, path):
        """The [%PD] text of a file: its modification date, as a camera folder names shots."""
        index = self.model.index_of(path)
        mtime = self.model.files[index]["mtime"] if index is not None else os.stat(path).st_mtime
        return _shot_text(mtime)

    def pattern_preview(self, pattern, start=1, paths=None):
        """[(path, new name or None, problem or None)] for the selection, computed by the module.

        A problem is the module's message, or a name that another file has or that the selection
        would give twice; nothing is renamed while any problem stands.
        """
        return self.pattern_previewer(paths)(pattern, start)

    def pattern_previewer(self, paths=None, pause_every=None):
        """pattern_preview for these paths as a function that any thread may call: what it needs of
        the listing is taken now. `pause_every` photos it gives the interpreter lock away for a
        moment, so that a form checking thousands of names on its own thread never holds up the window."""
        paths = self.model.selection() if paths is None else list(paths)
        folder, library, model = self.model.folder_name(), self.library, self.model
        shown = [model.files[index] for index in map(model.index_of, paths) if index is not None]
        listed = {row["path"]: row["mtime"] for row in shown}

        def preview(pattern, start=1):
            rows, seen = [], {}
            for number, path in enumerate(paths):
                if pause_every and number and number % pause_every == 0:
                    time.sleep(0.001)
                try:
                    mtime = listed[path] if path in listed else os.stat(path).st_mtime
                    name = library.apply_rename_pattern(Path(path).name, pattern, start + number, folder,
                                                        _shot_text(mtime))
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

        return preview

    def pattern_rename(self, pattern, start=1, paths=None, preview=None):
        """`preview`: the rows the form checked off the event loop; else they are made here. The
        module refuses, file by file, a name that another file took since."""
        preview = self.pattern_preview(pattern, start, paths) if preview is None else preview
        problems = [row for row in preview if row[2] is not None]
        if problems:
            path, _, problem = problems[0]
            self._say(f"{Path(path).name}: {problem}", alert=True)
            return None
        names = {path: name for path, name, _ in preview}
        renamed = {}  # old path -> new path, filled by the batch as it goes

        def step(path):
            renamed[path] = self.library.rename_file(path, names[path])
            return [renamed[path]]

        lib = self.library
        return self.start_batch("Rename", step, [path for path, _, _ in preview], "renamed", "rename",
                                undo=lambda batch: rename_back_plan(lib, renamed), renamed=renamed)

    def _take_batch(self, batch):
        self.last_batch = batch
        changed_files = batch.written or batch.kept or batch.bare
        action = self.last_action
        if not changed_files and action is not None and action.batch is batch:
            self._remember(action.before)  # Undo still takes back the last action that changed a file
        for path in set(batch.written) | {path for path, _ in batch.kept + batch.bare}:
            self._writes[path] = self._writes.get(path, 0) + 1
        self._follow_renames(batch.renamed)
        if batch.label == "Move to trash":
            self.trash_refused = [path for path, problem in batch.skipped
                                  if problem.details.startswith("TrashUnavailable")]
            self.trash_refused_converted = False
        elif batch.action == "convert" and batch.kept:
            self.trash_refused = [path for path, problem in batch.kept
                                  if problem.details.startswith("TrashUnavailable")]
            self.trash_refused_converted = True
        if self.listing is None or self.listing[0] == self.model.path:  # never undo a change of folder
            self.request_folder(self.model.path, quiet=True)  # off the loop: the folder may be on a slow disk
        report = batch.report()
        self._say(Problem(report, batch.details()), alert=bool(batch.skipped or batch.kept) and not self.trash_refused)
        self.status = batch.summary()
        self._changed |= {"job", "opened"}
        if self.opened is not None and not os.path.exists(self.opened.path):
            self.opened = None  # the picture on show was renamed, converted away or deleted
        elif self.opened is not None and self.opened.path in batch.paths:
            # The edited picture decoded again as exactly as it was shown: a fitted decode would be
            # taken for a lesser copy of the exact one on show and dropped.
            self.opened.info = self.opened.info_problem = None  # read again, of the file as it is now
            self.open_current(full=self.opened.full)
            self.opener.info(self.opened.path)

    # Event loop side

    def pump(self, budget=0.02):
        """Applies worker results for at most `budget` seconds; returns the parts of the window to redraw."""
        deadline = time.monotonic() + budget
        while True:
            try:
                message = self.results.get_nowait()
            except queue.Empty:
                break
            kind = message[0]
            if kind == "thumb":
                self._take_thumb(*message[1:])
            elif kind == "preview":
                self._take_preview(*message[1:])
            elif kind == "opened":
                self._take_opened(message[1])
            elif kind == "info":
                self._take_info(*message[1:])
            elif kind == "listed":
                ticket, listing, error = message[1:]
                if ticket == self._listing_ticket:
                    self.listing = None
                    self._changed.add("progress")
                    if error is not None:
                        self._fail(error)
                    else:
                        self._take_listing(listing, self._quiet_listing)
                        self._open_listed(ticket)
            elif kind == "batch_progress":
                batch = message[1]
                if batch.label and not batch.finished:
                    self._say(f"{batch.label}: {batch.done} of {len(batch.paths)}")
                self._changed.add("job")
            elif kind == "batch_done":
                self._take_batch(message[1])
            elif kind == "dates":
                self._take_dates(*message[1:])
            elif kind == "folder_changed":
                self._folder_changed(message[1])
            elif kind == "cache_tidied":
                self._take_tidied(*message[1:])
            if time.monotonic() >= deadline:
                break
        self._relist_if_settled()
        changed, self._changed = self._changed, set()
        return changed

    def idle(self):
        """True when no thumbnail, picture, listing or batch is on its way (for tests and scripts)."""
        return (
            self.results.empty()
            and self.pool.pending() == 0
            and self.opening is None
            and self.listing is None
            and not self.busy
            and not self._dates_asked
            and (self.opened is None or self.opened.info is not None or self.opened.info_problem is not None)
        )


def _shot_text(mtime):
    return datetime.datetime.fromtimestamp(mtime).strftime("%Y%m%d_%H%M%S")


def with_change_times(listing, pause_every=500):
    """The listing with each file's st_mtime_ns: the module's whole seconds miss a second write
    within the same second. Run where the listing was made, off the event loop; a pause every
    `pause_every` files, since a thread that only stats takes the interpreter lock back at once
    after each call and would hold the event loop off."""
    for number, row in enumerate(listing["files"]):
        if number and number % pause_every == 0:
            time.sleep(0.001)
        try:
            row["mtime_ns"] = os.stat(row["path"]).st_mtime_ns
        except OSError:  # gone since it was listed: the next listing drops it
            row["mtime_ns"] = None
    return listing


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False
