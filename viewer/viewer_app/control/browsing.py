"""Browsing: the folder listed off the loop, its order and dates taken, changes made by other
programs, and moving the cursor and the selection."""

import os
import time
from pathlib import Path

from ..files.undo import LastAction
from . import redraw


class Browsing:
    """The folder on show and the way round it; a part of Controller, sharing its state."""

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
        self._changed.add(redraw.PROGRESS)

    def _take_listing(self, listing, quiet=False):
        previous, cursor = self.model.path, self.model.current_path()
        try:
            self.model.apply(listing)
        except Exception as error:  # an order the module refuses
            self._fail(error)
            return
        if self.model.path != previous:
            self.opened = self.opening = None
            self._changed.add(redraw.MOVED)
        elif self.model.current_path() != cursor:
            self._changed.add(redraw.CURSOR)  # its photo went: the grid scrolls to the neighbour, else it stays
        self._restart_thumbnails()
        self._changed |= {redraw.FOLDER, redraw.SELECTION, redraw.OPENED}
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
        self._changed.add(redraw.SELECTION)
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
        self._changed |= {redraw.FOLDER, redraw.SELECTION}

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

    def click(self, index, extend=False, toggle=False):
        self.model.click(index, extend, toggle)
        self._changed.add(redraw.SELECTION)

    def move(self, step, extend=False):
        self.model.move(step, extend)
        self._changed.add(redraw.SELECTION)
        if step:
            self._direction = 1 if step > 0 else -1
        if self.opened is not None or self.opening is not None:
            self.open_current()

    def jump(self, index):
        if self.model.files and 0 <= index < len(self.model.files):
            self.model.move(index - (self.model.cursor or 0))
            self._changed.add(redraw.SELECTION)

    def find(self, prefix):
        """Type-to-find: the cursor goes to the first name with this prefix; False when there is none."""
        index = self.model.find(prefix)
        if index is None:
            return False
        self.jump(index)
        return True

    def select_all(self):
        self.model.select_all()
        self._changed.add(redraw.SELECTION)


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
