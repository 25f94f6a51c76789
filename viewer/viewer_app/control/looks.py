"""What the picture tells, and the bursts of the folder: the histogram, clipping warnings, focus
peaking and shooting data of the photo on show, and the stacks the grid folds bursts into.

`picture_looks` (work/picture_looks.py) makes the looks of the picture on show off the loop; a look
that arrives for a photo the person has moved past is dropped. `burst_looks` (work/burst_looks.py)
makes each photo's hash and focus score in the background; `folding` (work/stacking.py) folds the
stacks from them and the dates taken that `browsing` reads. Which looks are shown, and whether
stacks are, is kept in the settings file.
"""

import time
import weakref
from dataclasses import dataclass

from ..files import settings
from ..media.bursts import BURST_GAP_S
from ..work.picture_looks import REGION
from . import redraw

PICTURE_LOOKS = ("histogram", "clipping", "peaking", "shooting_data")
SETTING = "looks"  # {"histogram": bool, ..., "stacks": bool} in the settings file
SHOWN_AT_FIRST = {"histogram": False, "clipping": False, "peaking": False, "shooting_data": False, "stacks": True}
# The masks are made of the largest copy of the decode within this edge: tens of milliseconds, where
# the whole of a 24-megapixel decode would hold a quarter of a gigabyte of arrays for seconds.
LOOK_EDGE = 2048
KEPT_PICTURES = 3  # the looks of the last few photos on show: paging back shows them at once
# At 100 % and above, peaking is made from the full-resolution pixels of the part on show and this
# much around it on each side (a share of the part's size), so that a small pan needs no new one:
# a screen of a 24-megapixel photo then costs some 60 ms off the loop.
REGION_MARGIN = 0.25
# Looks come in batches twice a second; folding 10,000 again costs 50 ms of Python on the folding
# thread, which shares the interpreter with the event loop, so the stacks found so far are folded at
# most this often until all are in.
RESTACK_S = 2.0


@dataclass
class MadeLooks:
    """The looks made of one decode: known by the decode itself, so that a photo decoded again
    after an edit (a half turn keeps its size) is looked at again."""

    decode: weakref.ref  # to the picture.Opened; a decode given up is not kept alive for its looks
    path: str
    full: bool
    size: tuple  # of the copy looked at
    looks: dict  # name -> value


class Looks:
    def __init__(self, shared, picture, browsing, picture_looks, burst_looks, folding, settings_path=None):
        self.shared, self.model = shared, shared.model
        self.picture, self.browsing = picture, browsing
        self.picture_looks, self.burst_looks, self.folding = picture_looks, burst_looks, folding
        self._settings_path = settings_path
        self.shown = dict(SHOWN_AT_FIRST)
        self._read_settings()
        self._ticket = 0
        self._asked = None  # (decode, level size, names, ticket) last asked of picture_looks
        self._made = []  # MadeLooks of the last KEPT_PICTURES decodes looked at, oldest first
        self.look_problems = {}  # name -> why the look of the picture on show could not be made
        self._region = None  # (decode weakref, box, overlay) of the peaking made at full resolution
        self._region_asked = None  # (decode weakref, box, ticket) on its way
        self._stack_ticket = 0
        self._stacked_photos = None  # the photos last handed to burst_looks
        self._bursts = {}  # path -> bursts.Look with its date taken
        self._looks_coming = False  # looks of the folder on their way
        self._folds_asked = self._folds_taken = 0  # of the folder's stacks, asked of `folding`
        self._waiting_dates = False
        self._restack_due = None  # when the looks that came are to be folded; None: nothing new
        self._loss_said = False  # that the workers could not be had, said once a session

    # Settings

    def _read_settings(self):
        try:
            kept = settings.read(self._settings_path).get(SETTING, {})
        except (OSError, ValueError):  # said by the part that reads the cache limit from the same file
            return
        if isinstance(kept, dict):
            self.shown.update({name: value for name, value in kept.items()
                               if name in self.shown and isinstance(value, bool)})

    def _keep_settings(self):
        try:
            settings.change(SETTING, dict(self.shown), self._settings_path)
        except (OSError, ValueError) as error:
            self.shared.say(f"The choice is not kept for next time: {error}")

    def toggle_look(self, name):
        """Shows or hides one look of the picture (PICTURE_LOOKS); returns whether it is shown now."""
        self.shown[name] = not self.shown[name]
        self._keep_settings()
        self.shared.changed.add(redraw.PICTURE)
        return self.shown[name]

    # The picture on show

    def _look_at_picture(self):
        """The looks shown of the photo on show are asked for, unless they are made or on their way."""
        opened = self.picture.opened
        if self._region is not None and self._region[0]() is not opened:
            self._region = None  # a screen's worth of mask, of a photo moved past
        names = tuple(name for name in PICTURE_LOOKS if self.shown[name])
        if opened is None or opened.picture is None or opened.preview or opened.animated or not names:
            return
        level = level_to_look_at(opened)
        made = next((entry.looks for entry in self._made if entry.decode() is opened and entry.size == level.size), {})
        missing = tuple(name for name in names if name not in made)
        asked = self._asked
        if not missing or asked is not None and asked[0] is opened and asked[1:3] == (level.size, missing):
            return
        self._ticket += 1
        self._asked = (opened, level.size, missing, self._ticket)
        self.look_problems = {}
        self.picture_looks.look(self._ticket, opened.path, level, missing)

    def looks_on_show(self):
        """{name: value} of the looks shown of the decode on show. While those of its exact decode
        are made, the fitted decode's are shown: the same file, at fewer pixels."""
        opened = self.picture.opened
        if opened is None:
            return {}
        own, fitted = {}, {}
        for entry in self._made:
            if entry.decode() is opened:
                own.update(entry.looks)
            elif opened.full and not entry.full and entry.path == opened.path:
                fitted.update(entry.looks)
        merged = {**fitted, **own}
        return {name: merged[name] for name in PICTURE_LOOKS if self.shown[name] and name in merged}

    def layers_on_show(self, cut, scale):
        """The masks to paint over the picture on show, [(RGBA picture, box)] with box the part of
        the picture each covers (fractions left, top, right, bottom), for a view showing its part
        `cut` (fractions; None: all of it) at `scale` against the file.

        At 100 % and above, where the masks made of a smaller copy would mark blocks of pixels,
        peaking is asked for at full resolution for the part on show, and shown once it comes."""
        looks = self.looks_on_show()
        layers = [(looks["clipping"], WHOLE)] if "clipping" in looks else []
        if "peaking" in looks:
            layers.append(self._full_peaking(cut or WHOLE, scale) or (looks["peaking"], WHOLE))
        return layers

    def _full_peaking(self, cut, scale):
        """(overlay, box) of the peaking made of the full decode's pixels around cut, or None while
        it is made or where the masks of the copy looked at are as fine as the screen."""
        opened = self.picture.opened
        if scale < 1 or not opened.full or level_to_look_at(opened) is opened.picture:
            return None
        picture = opened.picture  # the full decode: the pyramid's first level
        width, height = picture.size
        shown = (int(cut[0] * width), int(cut[1] * height), -int(-cut[2] * width), -int(-cut[3] * height))
        for held in (self._region, self._region_asked):
            if held is not None and held[0]() is opened and _within(shown, held[1]):
                if held is self._region:
                    box = held[1]
                    return held[2], (box[0] / width, box[1] / height, box[2] / width, box[3] / height)
                return None  # on its way
        margin_x, margin_y = (shown[2] - shown[0]) * REGION_MARGIN, (shown[3] - shown[1]) * REGION_MARGIN
        box = (max(0, int(shown[0] - margin_x)), max(0, int(shown[1] - margin_y)),
               min(width, int(shown[2] + margin_x)), min(height, int(shown[3] + margin_y)))
        self._ticket += 1
        self._region_asked = (weakref.ref(opened), box, self._ticket)
        self.picture_looks.peak_region(self._ticket, opened.path, picture, box)
        return None

    def take_look(self, ticket, path, size, name, value, problem):
        if name == REGION:
            self._take_region(ticket, value, problem)
            return
        asked = self._asked
        if asked is None or ticket != asked[3] or self.picture.opened is not asked[0]:
            return  # made for a photo the person moved past, or a decode of it since replaced
        opened = asked[0]
        if problem is not None:
            self.look_problems[name] = problem
            self.shared.say(f"No {name.replace('_', ' ')} for this photo: {problem}")
        else:
            entry = next((entry for entry in self._made if entry.decode() is opened and entry.size == size), None)
            if entry is None:
                entry = MadeLooks(weakref.ref(opened), path, opened.full, size, {})
                self._made = [*self._made, entry][-KEPT_PICTURES:]
            entry.looks[name] = value
        if name == asked[2][-1]:
            self._asked = None  # all asked for has come
        self.shared.changed.add(redraw.PICTURE)

    def _take_region(self, ticket, value, problem):
        asked = self._region_asked
        if asked is None or ticket != asked[2] or asked[0]() is not self.picture.opened:
            return  # a part panned away from, or a photo moved past
        self._region_asked = None
        if problem is not None:
            self.shared.say(f"No focus peaking at full size: {problem}")
            return
        self._region = (asked[0], *value)
        self.shared.changed.add(redraw.PICTURE)

    @property
    def stacking(self):
        """True while the folder's bursts are being found (for tests and scripts)."""
        return self._looks_coming or self._waiting_dates or self._folds_taken < self._folds_asked

    @property
    def looking(self):
        """True while a look asked for the picture on show is on its way (for tests and scripts)."""
        return self._asked is not None and self._asked[0] is self.picture.opened

    # Stacks of bursts

    def toggle_stacks(self):
        on = self.shown["stacks"] = not self.shown["stacks"]
        self._keep_settings()
        self.model.set_stacks_folded(on)
        self._stacked_photos = None  # on: the folder's looks asked for at the next pump
        if not on and self._looks_coming:  # off: the looks still to make are not made
            self._stack_ticket += 1
            self.burst_looks.read(self._stack_ticket, [])
            self._looks_coming = self._waiting_dates = False
        self.shared.say("Bursts stacked" if on else "Bursts shown frame by frame")
        self.shared.changed |= {redraw.GRID, redraw.SELECTION, redraw.CURSOR}
        return on

    def keep_up(self):
        """Called at every pump: the picture on show is looked at, a folder listed (again) has its
        dates taken read, and the photos that may be in a burst are handed to burst_looks."""
        self._look_at_picture()
        if self._waiting_dates and not self.browsing.dates_asked:
            self._waiting_dates = False
            self._ask_looks()
        if self._restack_due is not None and time.monotonic() >= self._restack_due:
            self._restack()
        if not self.shown["stacks"] or redraw.FOLDER not in self.shared.changed and self._stacked_photos is not None:
            return
        photos = [(row["path"], row["mtime"], row["size"]) for row in self.model.entries()]
        if photos == self._stacked_photos:
            return
        self._stacked_photos = photos
        self._stack_ticket += 1
        self._bursts = {}
        if self.model.dates_missing():
            self._waiting_dates = True
            self.browsing.read_dates()
        else:
            self._ask_looks()

    def _ask_looks(self):
        """Only a photo taken within a burst's gap of another can be in a burst: the others, and
        photos with no date taken, are never decoded for stacking."""
        taken = self.model.taken
        dated = sorted((taken[photo], photo) for photo in self._stacked_photos or () if taken.get(photo) is not None)
        near = [dated[n][1] + (dated[n][0],) for n in range(len(dated))
                if n > 0 and dated[n][0] - dated[n - 1][0] <= BURST_GAP_S
                or n + 1 < len(dated) and dated[n + 1][0] - dated[n][0] <= BURST_GAP_S]
        self._looks_coming = bool(near)
        if near:
            self.burst_looks.read(self._stack_ticket, near)
        else:
            self._restack()  # none: the stacks of the folder as it was go

    def take_looks(self, ticket, looks):
        if ticket != self._stack_ticket:
            return
        self._bursts.update((look.path, look) for look in looks)
        if self._restack_due is None:
            self._restack_due = time.monotonic() + RESTACK_S

    def take_looks_done(self, ticket):
        if ticket == self._stack_ticket:
            self._looks_coming = False
            self._restack()

    def take_looks_failed(self, ticket, why):
        """The workers that look at photos cannot be had: what came is folded, the other photos
        stand alone, and the person is told once (each folder tries again, silently)."""
        if ticket != self._stack_ticket:
            return
        self._looks_coming = False
        self._restack()
        if not self._loss_said:
            self._loss_said = True
            self.shared.say(f"Bursts are not stacked: {why}")

    def _restack(self):
        self._restack_due = None
        self._folds_asked += 1
        self.folding.fold((self._stack_ticket, self._folds_asked), self._bursts.values())

    def take_stacks(self, ticket, stacks):
        folder_ticket, fold = ticket
        self._folds_taken = max(self._folds_taken, fold)
        if folder_ticket != self._stack_ticket or not self.shown["stacks"] or stacks == self.model.stacks:
            return
        self.model.set_stacks(stacks)
        self.shared.changed |= {redraw.GRID, redraw.SELECTION}

    def stack_at_cursor(self):
        """The frames of the burst at the cursor, the sharpest first, or None where it is no burst."""
        path = self.model.current_path()
        for top, paths in self.model.stacks.items():
            if path == top or path in paths:
                return list(paths)
        return None


WHOLE = (0.0, 0.0, 1.0, 1.0)


def _within(inner, outer):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def level_to_look_at(opened):
    """The copy of the decode on show the looks are made of: the largest within LOOK_EDGE, else the smallest."""
    levels = opened.levels or [opened.picture]
    return next((level for level in levels if max(level.size) <= LOOK_EDGE), levels[-1])
