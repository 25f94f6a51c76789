"""Comparing 2 to 4 photos side by side: which photos, which pane is active (what the marks and
file actions take), and each pane's decode, made by an opener of its own so that the panes'
photos decode beside one another rather than one after another."""

import os
from pathlib import Path

from ..media import formats
from ..media.raw_development import FULL
from . import redraw
from .opening import Posted, developed_text, developing_text, judge, not_raw

FEWEST, MOST = 2, 4


class Pane:
    """One compared photo: what is on show and what is on its way, judged as the picture view's
    are (opening.judge). The pane's view reads `opened` and `box` and calls `open_full`."""

    def __init__(self, path, opener, box):
        self.path, self.opener, self.box = path, opener, tuple(box)
        self.opened = None
        self.opening = path  # asked for and not yet delivered
        self.want_full = False
        self.developing = False

    def open(self):
        kept = self.opener.kept(self.path, self.box)
        if kept is not None:
            self.opened, self.opening = kept, None
        self.opener.open(self.path, self.box)

    def open_full(self):
        """The exact decode for a zoom past the decode on show; a RAW's is its development."""
        opened = self.opened
        if opened is None or opened.full or opened.problem is not None or self.opening or self.developing:
            return
        if formats.is_raw(self.path):
            self.develop()
            return
        self.opening, self.want_full = self.path, True
        self.opener.open(self.path, self.box, (), True)

    def develop(self):
        """The RAW's sensor data developed, half size first; False where there is none to develop
        or it is under way or done."""
        opened = self.opened
        if not formats.is_raw(self.path) or opened is None or opened.problem is not None:
            return False
        if opened.full or self.developing:
            return False
        self.developing = True
        self.opener.develop(self.path)
        return True

    @property
    def waiting(self):
        return self.opening is not None or self.developing

    def take(self, opened):
        """A decode posted for this pane's photo; True when what is on show changed."""
        match judge(opened, self.opening, self.want_full, self.opened):
            case Posted.MOVED_ON | Posted.LATE_PREVIEW | Posted.FITTED_BEFORE_EXACT:
                return False
            case Posted.PREVIEW:
                self.opened = opened  # the wait goes on for the real decode
            case Posted.FITTED_AFTER_EXACT:
                self.opening, self.want_full = None, False
                return False
            case Posted.PROBLEM | Posted.PICTURE:
                self.opening, self.want_full = None, False
                self.opened = opened
        return True


class Comparing:
    """The compare screen's side of the controller. `make_opener` makes an Opener posting as
    "compared"; one is made per pane the first time so many are compared, and kept."""

    def __init__(self, shared, make_opener):
        self.shared = shared
        self._make_opener = make_opener
        self._openers = []
        self.panes = []  # [Pane], in the order the photos were chosen
        self.active = 0  # the index of the pane the marks and file actions take
        self._folder = None  # the folder on show when the compare began

    @property
    def comparing(self):
        return bool(self.panes)

    def compare(self, paths, box):
        """Shows paths side by side, each pane `box` in size; 2 to 4 of them, else the status line
        says why nothing happens. True when the compare screen opened."""
        count = len(paths)
        if not FEWEST <= count <= MOST:
            what = "one photo is" if count == 1 else f"{count} photos are"
            self.shared.say(f"Compare takes {FEWEST} to {MOST} photos: {what} selected")
            return False
        while len(self._openers) < count:
            self._openers.append(self._make_opener())
        self._folder = self.shared.model.path
        self.panes = [Pane(path, opener, box) for path, opener in zip(paths, self._openers)]
        for pane in self.panes:
            pane.open()
        self.active = 0
        self.shared.say(f"Comparing {count} photos: Left/Right or Tab for the active pane, Z for 100 %, "
                        "Escape to go back")
        self.shared.changed.add(redraw.COMPARE)
        return True

    def compared_path(self):
        """The active pane's photo, or None when not comparing."""
        return self.panes[self.active].path if self.panes else None

    def develop_compared(self):
        """D while comparing: the active pane's RAW developed; any other photo is left as it is."""
        if not self.panes:
            return False
        pane = self.panes[self.active]
        name = Path(pane.path).name
        if not formats.is_raw(pane.path):
            self.shared.say(not_raw(name))
            return False
        if pane.develop():
            self.shared.say(developing_text(name))
            return True
        return False

    def step_pane(self, step):
        if self.panes:
            self.choose_pane((self.active + step) % len(self.panes))

    def choose_pane(self, index):
        if 0 <= index < len(self.panes):
            self.active = index
            self.shared.say(f"{Path(self.panes[index].path).name} ({index + 1} of {len(self.panes)})")
            self.shared.changed |= {redraw.COMPARE, redraw.INFO}

    def leave(self):
        """Back to the screen the compare was opened from; False when not comparing."""
        if not self.panes:
            return False
        self.panes = []
        for opener in self._openers:
            opener.forget()  # full decodes for 100 % are large: the memory goes back at once
        self.shared.changed.add(redraw.COMPARE)
        return True

    def keep_compared(self):
        """After the folder changed: drops the panes whose photo is gone (trashed, moved or renamed
        away); with none left, or another folder on show, the compare screen closes. A photo marked
        out of the grid's filter stays, so that a reject can be seen beside the keeper."""
        if self.shared.model.path != self._folder:
            self.leave()
            return
        kept = [pane for pane in self.panes if os.path.exists(pane.path)]
        if len(kept) == len(self.panes):
            return
        active = self.panes[self.active]
        self.panes = kept
        self.active = kept.index(active) if active in kept else min(self.active, max(0, len(kept) - 1))
        if not kept:
            self.leave()
        self.shared.changed.add(redraw.COMPARE)

    def waiting(self):
        return any(pane.waiting for pane in self.panes)

    def _pane_of(self, path):
        return next((pane for pane in self.panes if pane.path == path), None)

    def take_opened(self, opened):
        pane = self._pane_of(opened.path)
        if pane is not None and pane.take(opened):
            self.shared.changed |= {redraw.COMPARE, redraw.INFO}

    def take_info(self, path, info, problem):
        pane = self._pane_of(path)
        if pane is not None and pane.opened is not None and pane.opened.info is None:
            pane.opened.info, pane.opened.info_problem = info, problem
            self.shared.changed.add(redraw.INFO)

    def take_developed(self, path, size, developed, problem):
        pane = self._pane_of(path)
        if pane is None or not pane.developing:
            return
        if problem is not None:
            pane.developing = False
            self.shared.say(problem)
            return
        developed.info, developed.info_problem = pane.opened.info, pane.opened.info_problem
        pane.opened = developed
        pane.developing = size != FULL
        if not pane.developing:
            self.shared.say(developed_text(Path(path).name, developed.size))
        self.shared.changed |= {redraw.COMPARE, redraw.INFO}
