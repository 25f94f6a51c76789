"""Browsing: the folder listed off the loop, its order and dates taken, changes made by other
programs, and moving the cursor and the selection."""

import gc
import os
import time
from pathlib import Path

from ..files.folder_watch import Settling
from ..files.undo import LastAction
from . import redraw


class Browsing:
    """The folder on show and the way round it.

    `lister` lists folders off the loop, `dates` reads the dates taken, `watch` follows the folder
    for changes made by other programs; `thumbnails` are made again for each listing, and the
    `picture` view follows the cursor.
    """

    def __init__(self, shared, lister, dates, watch, thumbnails, picture):
        self.shared, self.model, self.library = shared, shared.model, shared.library
        self.lister, self.dates, self.watch = lister, dates, watch
        self.thumbnails, self.picture = thumbnails, picture
        self.listing = None  # (folder, started) while a folder is listed off the loop
        self._listing_ticket = 0
        self._quiet_listing = False
        self._open_after = None  # (listing ticket, path) of a photo to open once its folder is listed
        self.dates_asked = False  # dates taken on their way
        self._dates_ticket = 0
        self._order_waiting = None  # (key, descending) to apply once the dates taken are in
        self._settling = Settling()

    def open_folder(self, folder):
        """Lists a folder and queues its thumbnails; a folder that cannot be listed leaves the view as it was."""
        try:
            listing = with_change_times(self.library.list_dir(folder, self.model.show_hidden))
        except Exception as error:
            self.shared.fail(error)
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
            self.picture.prepare(then_open)
        if not quiet:
            self.shared.say(f"Listing {folder}…")
        self.shared.changed.add(redraw.PROGRESS)

    def take_listed(self, ticket, listing, error):
        if ticket != self._listing_ticket:
            return  # a folder left before its listing came
        self.listing = None
        self.shared.changed.add(redraw.PROGRESS)
        if error is not None:
            self.shared.fail(error)
        else:
            self._take_listing(listing, self._quiet_listing)
            self._open_listed(ticket)

    def relist_after_batch(self):
        """The folder again, off the loop (it may be on a slow disk), unless another is being listed:
        a batch never undoes a change of folder."""
        if self.listing is None or self.listing[0] == self.model.path:
            self.request_folder(self.model.path, quiet=True)

    def _take_listing(self, listing, quiet=False):
        previous, cursor = self.model.path, self.model.current_path()
        try:
            self.model.apply(listing)
        except Exception as error:  # an order the module refuses
            self.shared.fail(error)
            return
        if self.model.path != previous:
            self.picture.leave()
            self.shared.changed.add(redraw.MOVED)
        elif self.model.current_path() != cursor:
            self.shared.changed.add(redraw.CURSOR)  # its photo went: the grid scrolls to the neighbour, else it stays
        self.thumbnails.restart()
        self.shared.changed |= {redraw.FOLDER, redraw.SELECTION, redraw.OPENED}
        _freeze_what_lasts()
        watched = self.watch.follow(self.model.path)
        if self.model.sort_key == "taken" or self._order_waiting:
            self._ask_dates()
        if not quiet:
            self.shared.say(f"{len(self.model.files)} images, {len(self.model.folders)} folders in {self.model.path}"
                            + ("" if watched else " (not watched for changes: F5 lists it again)"))

    def _open_listed(self, ticket):
        if self._open_after is None or self._open_after[0] != ticket:
            return
        path, self._open_after = self._open_after[1], None
        name = Path(path).name
        index = next((n for n, row in enumerate(self.model.files) if row["name"] == name), None)
        if index is None:
            self.shared.say(f"{name} is not shown in {self.model.path}: it is hidden or not a picture", alert=True)
            return
        self.model.click(index)
        self.shared.changed.add(redraw.SELECTION)
        self.picture.open_current()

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
            self.shared.say("Reading the dates taken…")
            return
        self._order_waiting = None
        newly_taken = key == "taken" and self.model.sort_key != "taken"
        try:
            self.model.set_order(key, descending)
        except Exception as error:
            self.shared.fail(error)
            return
        self.thumbnails.restart()
        self.shared.changed |= {redraw.FOLDER, redraw.SELECTION}
        if newly_taken:  # whether its dates were read for it or already, for the stacks of bursts
            self.shared.say(f"Sorted by date taken: {len(self.model.files)} images")

    def make_folder(self, name):
        """Creates a folder in the current one; a refused name is reported with the module's message."""
        try:
            created = self.library.make_folder(self.model.path, name)
        except Exception as error:
            self.shared.fail(error, verb="make the folder", name=name)
            return None
        self.shared.remember(LastAction(f"New folder {Path(created).name}"))
        self.request_folder(self.model.path, quiet=True)
        self.shared.say(f"Created folder {Path(created).name}")
        return created

    def read_dates(self):
        """The dates taken of the photos not read yet, read off the loop (for the stacks of bursts)."""
        self._ask_dates()

    def _ask_dates(self):
        missing = self.model.dates_missing()
        if not missing:
            return
        self._dates_ticket += 1
        self.dates_asked = True
        self.dates.read(self._dates_ticket, missing)

    def take_dates(self, ticket, dates, done=True):  # the date reader posts a folder whole
        if ticket != self._dates_ticket:
            return
        self.dates_asked = False
        self.model.taken.update(dates)
        if self._order_waiting is not None:
            self.set_order(*self._order_waiting)
        elif self.model.sort_key == "taken":
            self.set_order("taken", self.model.descending)

    def folder_changed(self, folder):
        self.watch.taken()
        if folder == self.model.path:
            self._settling.event()

    def relist_if_settled(self):
        """Another program changed the folder: listed again once its events have settled."""
        if self._settling.due() and self.listing is None:
            self._settling.done()
            if self.watch.folder == self.model.path:
                self.request_folder(self.model.path, quiet=True)

    def follow_renames(self, renamed):
        """The grid, the cursor and the photo on show take the new names at once, before the folder
        is listed again: a key pressed meanwhile acts on the file as it is now named."""
        if not renamed:
            return
        self.model.follow_renames(renamed)
        self.shared.changed |= {redraw.FOLDER, redraw.SELECTION}
        self.picture.follow_renames(renamed)

    def click(self, index, extend=False, toggle=False):
        self.model.click(index, extend, toggle)
        self.shared.changed.add(redraw.SELECTION)

    def move(self, step, extend=False):
        self.model.move(step, extend)
        self.shared.changed.add(redraw.SELECTION)
        self.picture.follow_cursor(step)

    def jump(self, index):
        if self.model.files and 0 <= index < len(self.model.files):
            self.model.move(index - (self.model.cursor or 0))
            self.shared.changed.add(redraw.SELECTION)

    def find(self, prefix):
        """Type-to-find: the cursor goes to the first name with this prefix; False when there is none."""
        index = self.model.find(prefix)
        if index is None:
            return False
        self.jump(index)
        return True

    def select_all(self):
        self.model.select_all()
        self.shared.changed.add(redraw.SELECTION)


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


_frozen = []


def _freeze_what_lasts():
    """Once, at the first listing: what the viewer made to start (its modules, Tk's widgets, the
    first folder's rows) is left out of the collector's full passes, which walked all of it while
    every thread waited: 40 to 90 ms at a time on a folder of 10,000, taken by whichever thread
    happened to start it. Freed as ever when no longer referred to; only a cycle among those
    objects is never collected, and those made at start-up live as long as the viewer."""
    if not _frozen:
        _frozen.append(True)
        gc.freeze()
