"""The picture view's side of the controller: which photo is decoded, for what box, and what
arrives on show."""

from pathlib import Path

from . import redraw


class PictureOpening:
    """Opening the photo at the cursor and its neighbours; a part of Controller, sharing its state."""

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
            self._changed.add(redraw.OPENED)
            return True
        return self.go_up()

    def _show(self, opened):
        previous = self.opened
        if previous is not None and previous.path == opened.path and opened.info is None:
            opened.info, opened.info_problem = previous.info, previous.info_problem
        self.opened = opened
        self._say(f"{Path(opened.path).name}: {opened.size[0]} × {opened.size[1]}")
        self._changed |= {redraw.OPENED, redraw.INFO}

    def _take_opened(self, opened):
        """A decode the opener posted, judged in this order: a real decode frees the thumbnail worker
        held back for it; one of a photo the person has moved past is dropped; an EXIF preview is
        shown unless its photo is on show already, and the wait goes on; a fitted decode is dropped
        while the exact one asked for is on its way. Anything else ends the wait: a problem is
        said, a fitted decode never replaces the exact one on show, the rest is shown."""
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
            self._changed.add(redraw.OPENED)
        elif self.opened is not None and self.opened.path == opened.path and self.opened.full and not opened.full:
            # The exact decode is on show already: the status line says so rather than "Opening…".
            self._say(f"{Path(opened.path).name}: {self.opened.size[0]} × {self.opened.size[1]}")
        else:
            self._show(opened)

    def _take_info(self, path, info, problem):
        if self.opened is not None and self.opened.path == path:
            self.opened.info, self.opened.info_problem = info, problem
            self._changed.add(redraw.INFO)
