"""The viewer's behaviour without a window, composed of one part per use case: browsing
(browsing.py), the grid's cells (thumbnails.py), the picture view (opening.py), batch edits
(edits.py), file actions with undo (file_actions.py), photos compared side by side
(compare.py), culling's marks (marking.py) and what the picture tells with the bursts stacked
(looks.py). Each part is given `Shared` (shared.py)
and the workers and other parts it uses; here they are made, wired and pumped.

Every method runs on the caller's thread (the Tk thread in the viewer); workers only post to
`results`, which `pump` drains there. `pump` returns the names of the parts of the window that
changed, and the view redraws those.
"""

import queue
import sys
import time

from ..files.cache_keeper import CacheKeeper
from ..files.folder_watch import FolderWatch
from ..media import formats, grid_thumbnails
from ..media.date_taken import DateReader
from ..media.preview_reader import PreviewReader
from ..media.xmp_marks import PAIR_RULE, MarksReader
from ..model.folder import FolderModel
from ..model.messages import Problem
from ..work.burst_looks import BurstLooks
from ..work.jobs import BatchRunner, Lister, Opener
from ..work.memory import return_freed_memory_to_the_system
from ..work.picture_looks import PictureLooks
from ..work.stacking import Stacking
from ..work.thumbs import ThumbnailPool
from ..work.worker_count import chosen_workers, thumbnail_workers
from . import redraw
from .browsing import Browsing
from .compare import Comparing
from .edits import Edits
from .file_actions import FileActions
from .forwarded import check, forward
from .looks import Looks
from .marking import Marking
from .opening import PictureOpening
from .shared import Shared
from .thumbnails import Thumbnails

THUMB_EDGE = 160
SWITCH_INTERVAL = 0.001

# What the window, the tests and scripts use of the controller, by the part that holds it.
SURFACE = {
    "shared": ("library", "model", "status", "alerts", "last_action", "say"),
    "browsing": ("open_folder", "request_folder", "refresh", "go_up", "set_hidden", "set_order", "make_folder",
                 "click", "move", "jump", "find", "select_all", "listing", "watch",
                 "_settling"),  # read by the tests and benchmark of changes made by other programs
    "thumbnails": ("clear_thumbnail_cache", "set_thumbnail_edge", "thumb_key", "thumbnail",
                   "thumbs", "failed", "embedded", "on_screen"),
    "picture": ("open_current", "open_full", "neighbours", "opened", "opening", "box", "develop", "developing"),
    "comparison": ("compare", "comparing", "panes", "active", "compared_path", "step_pane", "choose_pane",
                   "keep_compared", "develop_compared"),
    "edits": ("busy", "start_batch", "refused_while_busy", "cancel", "rotate", "resize", "convert", "shot_text",
              "pattern_preview", "pattern_previewer", "pattern_rename", "last_batch", "trash_refused",
              "trash_refused_converted"),
    "file_actions": ("delete", "delete_permanently", "undo_label", "undo", "copy_to", "rename"),
    "marking": ("rate", "label", "flag", "set_keywords", "keywords_of", "set_auto_advance", "auto_advance",
                "set_marks_in_file", "marks_in_file", "set_filter", "clear_filter", "set_pairs_folded", "suffixes",
                "marks_asked", "marks_progress", "filter_text"),
    "looks": ("toggle_look", "looks_on_show", "layers_on_show", "looking", "look_problems", "toggle_stacks",
              "stack_at_cursor", "stacking"),
}


@forward(SURFACE)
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
        format_problems = formats.register(library)  # HEIC and RAW, before the first listing
        self.shared = shared = Shared(library, FolderModel(library))
        shared.model.pair_rule = PAIR_RULE  # RAW+JPEG pairs are one photo
        self.results = queue.Queue()
        # HEIC and RAW thumbnails all go to the first worker process: their libraries cost 20 MB a process.
        self.pool = ThumbnailPool(thumbnail_maker or grid_thumbnails.maker_for(library), self.results, THUMB_EDGE,
                                  workers, setup=grid_thumbnails.SET_UP, first_only=formats.needs_own_reader)
        self.batches = BatchRunner(self.results)
        self.opener = Opener(library, self.results)
        self.lister = Lister(self.results)
        self.previews = PreviewReader(self.results, THUMB_EDGE)
        self.dates = DateReader(self.results)
        shared.alerts += [Problem(text) for text in format_problems]
        self.keeper = CacheKeeper(library.thumb_cache_dir, self.results)
        if self.keeper.problem:  # a setting the viewer could not use: said, and the default kept
            shared.alerts.append(Problem(self.keeper.problem))

        self.thumbnails = Thumbnails(shared, self.pool, self.previews, self.keeper)
        self.picture = PictureOpening(shared, self.opener, self.pool)
        self.browsing = Browsing(shared, self.lister, self.dates, FolderWatch(self.results), self.thumbnails,
                                 self.picture)
        self.edits = Edits(shared, self.batches, self.thumbnails, self.browsing, self.picture)
        self.file_actions = FileActions(shared, self.edits, self.browsing)
        self.comparison = Comparing(shared, lambda: Opener(library, self.results, kind="compared"))
        # A development is taken by the view whose opener made it.
        developed = {"opened": self.picture.take_developed, "compared": self.comparison.take_developed}
        self.marking = Marking(shared, self.edits, self.browsing, MarksReader(self.results), MarksReader(self.results))
        self.looks = Looks(shared, self.picture, self.browsing, PictureLooks(self.results), BurstLooks(self.results),
                           Stacking(self.results))
        # Each kind of message the workers post, and the part that takes it.
        self._takers = {
            "thumb": self.thumbnails.take_thumb,
            "preview": self.thumbnails.take_preview,
            "opened": self.picture.take_opened,
            "compared": self.comparison.take_opened,
            "developed": lambda kind, *message: developed[kind](*message),
            "info": self._take_info,
            "listed": self.browsing.take_listed,
            "batch_progress": self.edits.take_progress,
            "batch_done": self._take_batch,
            "marks": self.marking.take_marks,
            "dates": self.browsing.take_dates,
            "folder_changed": self.browsing.folder_changed,
            "cache_tidied": self.thumbnails.take_tidied,
            "picture_look": self.looks.take_look,
            "looks": self.looks.take_looks,
            "looks done": self.looks.take_looks_done,
            "looks failed": self.looks.take_looks_failed,
            "stacks": self.looks.take_stacks,
        }
        check(self, SURFACE)

    def _take_info(self, path, info, problem):
        """File information read by an opener: the picture on show or a compared photo takes it."""
        self.picture.take_info(path, info, problem)
        self.comparison.take_info(path, info, problem)

    def close(self):
        self.batches.cancel_all()
        self.pool.close()
        self.previews.close()
        self.dates.close()
        self.browsing.watch.close()
        self.keeper.close()
        self.looks.picture_looks.close()
        self.looks.burst_looks.close()
        self.looks.folding.close()
        self.marking.reader.close()
        self.marking.rereader.close()

    def _take_batch(self, batch):
        self.edits.take_batch(batch)
        self.marking.after_batch(batch)

    def show_cells(self, indices):
        """The cells on screen: their thumbnails and their marks are made and read first."""
        self.thumbnails.show_cells(indices)
        self.marking.show_cells(indices)

    def back(self):
        """Escape: from the compare screen back to where it was opened from, from a picture back to
        the grid, from the grid up to the parent folder."""
        return self.comparison.leave() or self.picture.leave() or self.browsing.go_up()

    # Event loop side

    def pump(self, budget=0.02):
        """Applies worker results for at most `budget` seconds; returns the parts of the window to redraw."""
        deadline = time.monotonic() + budget
        while True:
            try:
                kind, *message = self.results.get_nowait()
            except queue.Empty:
                break
            self._takers[kind](*message)
            if time.monotonic() >= deadline:
                break
        self.browsing.relist_if_settled()
        if redraw.FOLDER in self.shared.changed:  # listed (again): marks of the photos new to it are read
            self.marking.folder_listed()
        self.looks.keep_up()
        changed, self.shared.changed = self.shared.changed, set()
        return changed

    def idle(self):
        """True when no thumbnail, picture, listing or batch is on its way (for tests and scripts)."""
        opened = self.picture.opened
        return (
            self.results.empty()
            and self.pool.pending() == 0
            and self.picture.opening is None
            and self.picture.developing is None
            and not self.comparison.waiting()
            and self.browsing.listing is None
            and not self.edits.busy
            and not self.browsing.dates_asked
            and not self.marking.reading
            and (opened is None or opened.info is not None or opened.info_problem is not None)
        )
