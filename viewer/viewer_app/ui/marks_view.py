"""Culling in the window: the keys that rate and mark, the keyword form, the filter bar, pairs
and the marks in the information panel; a part of ViewerWindow, sharing its state."""

import tkinter as tk

from ..control import redraw
from ..control.marking import marks_text
from ..media.forms import Checked
from ..model.marks import LABEL_KEYS, LABELS, PICK, REJECT
from . import dialogs


class MarksView:
    """Every mark acts on `_targets()`: the photo on show (or the compared pane's), else the selection."""

    def _build_marks_menu(self):
        menu = tk.Menu(self.menus["image"], tearoff=False)
        self.auto_advance_var = tk.BooleanVar(value=self.ctl.auto_advance)
        self.marks_in_file_var = tk.BooleanVar(value=self.ctl.marks_in_file)
        self.both_files_var = tk.BooleanVar(value=not self.ctl.model.pairs_folded)
        menu.add_command(label="Keywords…", accelerator="K", command=self.keywords)
        menu.add_command(label="Filter…", accelerator="Ctrl+F", command=self.filter_bar)
        menu.add_checkbutton(label="Next photo after a rating", accelerator="Shift+A", variable=self.auto_advance_var,
                             command=self.auto_advance)
        menu.add_checkbutton(label="Both files of RAW+JPEG pairs", accelerator="Ctrl+B", variable=self.both_files_var,
                             command=self.both_files)
        menu.add_checkbutton(label="Marks of JPEGs in the photo itself (else a sidecar; RAWs always one)",
                             variable=self.marks_in_file_var, command=self._marks_in_file)
        menu.add_separator()
        for label in LABELS:
            menu.add_command(label=f"Label {label}", command=lambda chosen=label: self.act(
                self.ctl.label, chosen, self._targets()))
        self.menus["image"].add_separator()
        self.menus["image"].add_cascade(label="Marks", menu=menu)
        self.menus["marks"] = menu

    def _mark_from_panel(self, kind, value):
        """The panel's buttons: the same as the keys."""
        (self.rate if kind == "rate" else self.flag_key)(str(value))

    def rate(self, keysym):
        self.act(self.ctl.rate, int(keysym), self._targets())

    def label_key(self, keysym):
        self.act(self.ctl.label, LABEL_KEYS[keysym], self._targets())

    def flag_key(self, keysym):
        self.act(self.ctl.flag, PICK if keysym.lower() == "p" else REJECT, self._targets())

    def keywords(self):
        paths = self._targets()
        if not paths:
            return
        values = dialogs.Form(self.root, "Keywords", [("words", "Keywords (commas between them)", "text",
                                                       self.ctl.keywords_of(paths), None)],
                              lambda values: Checked(dict(values))).run()
        if values is not None:
            self.act(self.ctl.set_keywords, values["words"], paths)

    def filter_bar(self):
        self.filters.open(before=self.body)

    def _filter(self, mark_filter):
        self.act(self.ctl.set_filter, mark_filter)
        self._show_filter_count()

    def _show_filter_count(self):
        """The bar says how many the filter shows, and while the folder's marks are still being
        read, that the grid takes in each photo as its marks come."""
        self.filters.shown_var.set(self.ctl.filter_text() if self.ctl.model.mark_filter.active else "")

    def auto_advance(self):
        self.act(self.ctl.set_auto_advance, not self.ctl.auto_advance)
        self.auto_advance_var.set(self.ctl.auto_advance)

    def both_files(self):
        self.act(self.ctl.set_pairs_folded, not self.ctl.model.pairs_folded)
        self.both_files_var.set(not self.ctl.model.pairs_folded)

    def _marks_in_file(self):
        self.act(self.ctl.set_marks_in_file, self.marks_in_file_var.get())

    def zoom_toggle(self):
        """Z: every pixel, or the whole picture fitted to the window."""
        if self.ctl.opened is not None or self.ctl.opening is not None:
            self.picture.set_zoom(None if self.picture.zoom == 1.0 else 1.0)

    def back(self):
        """Escape on the grid shows every photo again before it goes up a folder."""
        if self.ctl.opened is None and not self.ctl.busy and self.ctl.model.mark_filter.active:
            self.filters.clear()
            return
        super().back()

    def _fill_info(self):
        super()._fill_info()
        self._show_marks()

    def _show_marks(self):
        path = self.ctl.opened.path if self.ctl.opened is not None else self.ctl.model.current_path()
        self.info.show_marks(marks_text(self.ctl.model.marks_of(path)) if path is not None else "")
        self._show_filter_count()

    def _draw_marks(self, changed):
        """Marks given or read: the cells' and the panel's, unless the grid is drawn whole anyway."""
        if self.ctl.opened is None and not changed & {redraw.FOLDER, redraw.THUMBS, redraw.SELECTION, redraw.GRID}:
            self.grid.draw_marks()
        self._show_marks()
