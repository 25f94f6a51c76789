"""The picture view's side of the controller: which photo is decoded, for what box, and what
arrives on show."""

import enum
import os
from pathlib import Path

from ..media import formats
from ..media.raw_development import FULL
from . import redraw

DEFAULT_BOX = (1280, 800)


def not_raw(name):
    """What D says of a photo that is no RAW file."""
    return f"{name} is no RAW file: there is no sensor data to develop"


def developing_text(name):
    return f"Developing {name} from its sensor data, half size first…"


def developed_text(name, size):
    return f"{name}: developed, {size[0]} × {size[1]}"


class Posted(enum.Enum):
    """What a decode the opener posted means for the view."""

    MOVED_ON = "a photo the person has moved past: dropped"
    PREVIEW = "the EXIF preview of a photo not on show yet: shown, the wait goes on"
    LATE_PREVIEW = "an EXIF preview of the photo on show already: dropped"
    FITTED_BEFORE_EXACT = "a fitted decode while the exact one asked for is on its way: dropped"
    PROBLEM = "the photo cannot be shown: said, the wait ends"
    FITTED_AFTER_EXACT = "a fitted decode of the photo whose exact one is on show: kept as it is, the wait ends"
    PICTURE = "the picture asked for: shown, the wait ends"


def judge(opened, asked, want_full, on_show):
    """Posted for `opened`, given the path `asked` for (or None), whether its exact decode was
    wanted and the picture `on_show` (or None). The order of the tests is the rule."""
    same_on_show = on_show is not None and on_show.path == opened.path
    if opened.path != asked:
        return Posted.MOVED_ON
    if opened.preview:
        return Posted.LATE_PREVIEW if same_on_show else Posted.PREVIEW
    if want_full and not opened.full and opened.problem is None:
        return Posted.FITTED_BEFORE_EXACT
    if opened.problem is not None:
        return Posted.PROBLEM
    if same_on_show and on_show.full and not opened.full:
        return Posted.FITTED_AFTER_EXACT
    return Posted.PICTURE


class PictureOpening:
    """Opening the photo at the cursor and its neighbours: `opener` decodes them (work/jobs.py),
    `pool` holds a thumbnail worker back while a photo named on the command line is decoded."""

    def __init__(self, shared, opener, pool):
        self.shared, self.model = shared, shared.model
        self.opener, self.pool = opener, pool
        self.opened = None  # picture.Opened on show, or None in the grid
        self.opening = None  # path asked for and not yet delivered
        self.box = DEFAULT_BOX  # the size of the picture view, which the decoder aims at
        self._want_full = False
        self.developing = None  # the RAW on show while its sensor data is developed
        self._direction = 1  # the way the person last stepped: its neighbour is decoded first

    @property
    def showing(self):
        """A picture is on show or on its way: the window is in the picture view."""
        return self.opened is not None or self.opening is not None

    def neighbours(self):
        """The neighbours of the cursor, the one in the direction of travel first."""
        cursor, files, ahead = self.model.cursor, self.model.files, self._direction
        if cursor is None:
            return []
        return [files[n]["path"] for n in (cursor + ahead, cursor - ahead) if 0 <= n < len(files)]

    def prepare(self, path):
        """Decodes path before it is asked for, ahead of any thumbnail: a photo to open once its
        folder is listed."""
        self.opener.prepare(path, self.box)
        self.pool.hold()

    def follow_cursor(self, step):
        """The cursor moved by step: the picture view shows the photo now at it."""
        if step:
            self._direction = 1 if step > 0 else -1
        if self.showing:
            self.open_current()

    def open_current(self, full=False):
        path = self.model.current_path()
        if path is None:
            return False
        self.developing = None
        full = full and not formats.is_raw(path)  # a RAW's exact picture is its development (develop)
        kept = self.opener.kept(path, self.box) if not full else None
        if kept is not None:  # prefetched: shown at once
            self.opening = None
            self._show(kept)
            self.opener.open(path, self.box, self.neighbours())  # file_info, and the next neighbours
            return True
        self.opening, self._want_full = path, full
        self.opener.open(path, self.box, self.neighbours(), full)
        self.shared.say(f"Opening {Path(path).name}…")
        return True

    def open_full(self):
        """The exact decode of the picture on show, for zooming past the scale it was decoded at;
        a RAW's is developed from its sensor data."""
        opened = self.opened
        if opened is None or opened.full or opened.problem is not None:
            return
        if formats.is_raw(opened.path):
            self.develop()
        else:
            self.opening, self._want_full = opened.path, True
            self.opener.open(opened.path, self.box, (), True)

    def develop(self):
        """The RAW on show developed from its sensor data rather than shown from the camera's
        preview: half size first, then in full, off the event loop. Any other photo is left as it
        is, and the status line says why. True when a development started."""
        opened = self.opened
        if opened is None:
            self.shared.say("Open a RAW photo to develop it")
            return False
        name = Path(opened.path).name
        if not formats.is_raw(opened.path):
            self.shared.say(not_raw(name))
            return False
        if self.developing == opened.path:
            return False  # under way: a key pressed twice, or a zoom step after 100 %
        if opened.full:
            self.shared.say(f"{name} is developed: {opened.size[0]} × {opened.size[1]}")
            return False
        self.developing = opened.path
        self.opener.develop(opened.path)
        self.shared.say(developing_text(name))
        return True

    def take_developed(self, path, size, developed, problem):
        opened = self.opened
        if self.developing != path or opened is None or opened.path != path:
            return  # the person moved on to another photo
        name = Path(path).name
        if problem is not None:
            self.developing = None
            self.shared.say(problem)
            return
        # The development replaces the preview, which stood for the sensor's size: zoom and place
        # are fractions of that size and stay as they were.
        developed.info, developed.info_problem = opened.info, opened.info_problem
        self.opened = developed
        self.shared.changed |= {redraw.OPENED, redraw.PICTURE}
        if size == FULL:
            self.developing = None
            self.shared.say(developed_text(name, developed.size))
        else:
            self.shared.say(f"Developing {name} in full…")

    def leave(self):
        """Back to the grid; False when it was on show already."""
        if not self.showing:
            return False
        self.opened = self.opening = self.developing = None
        self.shared.changed.add(redraw.OPENED)
        return True

    def _show(self, opened):
        previous = self.opened
        if previous is not None and previous.path == opened.path and opened.info is None:
            opened.info, opened.info_problem = previous.info, previous.info_problem
        self.opened = opened
        self.shared.say(f"{Path(opened.path).name}: {opened.size[0]} × {opened.size[1]}")
        self.shared.changed |= {redraw.OPENED, redraw.INFO}

    def _end_wait(self):
        self.opening, self._want_full = None, False

    def take_opened(self, opened):
        if not opened.preview:
            self.pool.release()  # a real decode frees the thumbnail worker held back for it
        match judge(opened, self.opening, self._want_full, self.opened):
            case Posted.MOVED_ON | Posted.LATE_PREVIEW | Posted.FITTED_BEFORE_EXACT:
                pass
            case Posted.PREVIEW:
                self._show(opened)  # `opening` stays for the real decode
            case Posted.PROBLEM:
                self._end_wait()
                self.shared.say(opened.problem, alert=False)
                self.opened = None
                self.shared.changed.add(redraw.OPENED)
            case Posted.FITTED_AFTER_EXACT:
                self._end_wait()  # the status line says what is on show rather than "Opening…"
                self.shared.say(f"{Path(opened.path).name}: {self.opened.size[0]} × {self.opened.size[1]}")
            case Posted.PICTURE:
                self._end_wait()
                self._show(opened)

    def take_info(self, path, info, problem):
        if self.opened is not None and self.opened.path == path:
            self.opened.info, self.opened.info_problem = info, problem
            self.shared.changed.add(redraw.INFO)

    def follow_renames(self, renamed):
        """The photo on show and the one on its way take their new names."""
        opened = self.opened
        if opened is not None and opened.path in renamed:
            opened.path = renamed[opened.path]
            opened.info, opened.info_problem = None, None
            self.opener.info(opened.path)
            self.shared.changed |= {redraw.OPENED, redraw.INFO}
        if self.opening in renamed:
            self.opening = None
            self.open_current()

    def after_batch(self, paths):
        """A batch changed these files: the picture on show is dropped if it went, else read again."""
        if self.opened is not None and not os.path.exists(self.opened.path):
            self.opened = None  # the picture on show was renamed, converted away or deleted
        elif self.opened is not None and self.opened.path in paths:
            # The edited picture decoded again as exactly as it was shown: a fitted decode would be
            # taken for a lesser copy of the exact one on show and dropped.
            self.opened.info = self.opened.info_problem = None  # read again, of the file as it is now
            self.open_current(full=self.opened.full)
            self.opener.info(self.opened.path)
