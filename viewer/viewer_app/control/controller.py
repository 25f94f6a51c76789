"""The viewer's behaviour without a window, put together from its parts: browsing (browsing.py),
the grid's cells (thumbnails.py), the picture view (opening.py), batch edits (edits.py) and file
actions with undo (file_actions.py). Here: their shared state, reporting and the results pump.

Every method runs on the caller's thread (the Tk thread in the viewer); workers only post to
`results`, which `pump` drains there. `pump` returns the names of the parts of the window that
changed, and the view redraws those.
"""

import queue
import sys
import time

from ..files.cache_keeper import CacheKeeper
from ..files.folder_watch import FolderWatch, Settling
from ..media import formats, grid_thumbnails
from ..media.date_taken import DateReader
from ..media.preview_reader import PreviewReader
from ..model.folder import FolderModel
from ..model.messages import Problem, error_text
from ..work.jobs import BatchRunner, Lister, Opener
from ..work.memory import ByteLRU, return_freed_memory_to_the_system
from ..work.thumbs import ThumbnailPool
from ..work.worker_count import chosen_workers, thumbnail_workers
from . import redraw
from .browsing import Browsing
from .edits import Edits
from .file_actions import FileActions
from .opening import PictureOpening
from .thumbnails import Thumbnails

THUMB_EDGE = 160
# Thumbnail JPEG bytes kept in memory, those on screen always; the module's disk cache serves
# the rest again quickly.
THUMBNAIL_BUDGET = 16 * 2**20
PREVIEW_BUDGET = 4 * 2**20  # the photos' own small pictures, until the module's thumbnails replace them
DEFAULT_BOX = (1280, 800)
SWITCH_INTERVAL = 0.001


class Controller(Browsing, Thumbnails, PictureOpening, Edits, FileActions):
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
        self._changed.add(redraw.STATUS)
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
                    self._changed.add(redraw.PROGRESS)
                    if error is not None:
                        self._fail(error)
                    else:
                        self._take_listing(listing, self._quiet_listing)
                        self._open_listed(ticket)
            elif kind == "batch_progress":
                batch = message[1]
                if batch.label and not batch.finished:
                    self._say(f"{batch.label}: {batch.done} of {len(batch.paths)}")
                self._changed.add(redraw.JOB)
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

