"""The compare screen: 2 to 4 photos side by side, each in a pane of its own (a PictureView over
the controller's compare pane), zoomed and panned in step: a zoom, a pan or 100 % in one pane is
the same zoom at the same point of the picture in every pane. The active pane is outlined."""

import tkinter as tk
from pathlib import Path
from tkinter import ttk

from ..control import redraw
from . import keys
from .picture_view import ZOOM_STEP, PictureView
from .theme import FOCUS
OUTLINE = 3  # pixels at a scaling of 1
ROWS = {2: (1, 2), 3: (1, 3), 4: (2, 2)}  # panes: (rows, columns)


def arrangement(count, box):
    """(rows, columns, the box of each pane) for count panes in box."""
    rows, columns = ROWS[count]
    return rows, columns, (max(2, box[0] // columns), max(2, box[1] // rows))


class CompareView:
    """A part of the window's centre, shown in place of the grid or the picture."""

    def __init__(self, parent, controller, on_change, px, theme):
        self.ctl = controller
        self.theme = theme
        # Outlines in the focus ring's colour for the active pane, the picture's surround for the others.
        theme.on_change(lambda _colours: self._on_change(redraw.COMPARE))
        self._on_change = on_change
        self._px = px
        self.frame = ttk.Frame(parent)
        self.views = []  # [PictureView], one per pane
        self._borders = []  # the frame around each pane, in the colour of its outline
        self._shown_panes = []
        self._following = False

    def build(self):
        """Panes for the photos the controller compares now."""
        for border in self._borders:
            border.destroy()
        panes = self.ctl.panes
        rows, columns, _ = arrangement(len(panes), (2, 2))
        for index in range(max(columns for _, columns in ROWS.values())):  # a column of a compare before goes
            used = index < columns
            self.frame.columnconfigure(index, weight=int(used), uniform="pane" if used else "")
        for index in range(max(rows for rows, _ in ROWS.values())):
            used = index < rows
            self.frame.rowconfigure(index, weight=int(used), uniform="pane" if used else "")
        self.views, self._borders = [], []
        for index, pane in enumerate(panes):
            border = tk.Frame(self.frame, background=self.theme.colours.picture)
            border.grid(row=index // columns, column=index % columns, sticky="nsew")
            view = PictureView(border, self.ctl, lambda _part, i=index: self._followed(i), self.theme, shown=pane)
            # Which photo is which: the name under each pane, since the active one is what the keys take.
            ttk.Label(border, text=f"{index + 1}  {Path(pane.path).name}", anchor="w").pack(
                side="bottom", fill="x", padx=self._px(OUTLINE), pady=(0, self._px(OUTLINE)))
            view.canvas.pack(fill="both", expand=True, padx=self._px(OUTLINE), pady=self._px(OUTLINE))
            self._borders.append(border)
            view.canvas.bind("<ButtonPress-1>", lambda _e, i=index: self._choose(i), add="+")
            for _, _, sequences, action in keys.IN_COMPARE:
                for sequence in sequences:
                    try:
                        view.canvas.bind(sequence, lambda event, a=action: self._key(a, event))
                    except tk.TclError:  # a windowing system without that key name (ISO_Left_Tab)
                        pass
            self.views.append(view)
        self._shown_panes = list(panes)

    def focus(self):
        if self.views:
            self.views[self.ctl.active].canvas.focus_set()

    def active_view(self):
        return self.views[self.ctl.active] if self.views else None

    # In step: what one pane's view did, every pane does.

    def _followed(self, index):
        """A pane's view changed its zoom or place (a drag, a wheel, a resize): the others follow."""
        if self._following or index >= len(self.views):
            return
        self._set(self.views[index].zoom, self.views[index].centre)

    def _set(self, zoom, centre):
        self._following = True
        try:
            for view in self.views:
                view.centre = centre
                view.set_zoom(zoom)  # asks a pane for its full decode when the zoom passes its pixels
        finally:
            self._following = False
        self._on_change(redraw.COMPARE)

    def zoom_by(self, factor):
        view = self.active_view()
        if view is not None:
            self._set(view.scale() * factor, view.centre)

    def actual_or_fit(self):
        """100 % in every pane at the point the active pane shows; fitted again when it is there."""
        view = self.active_view()
        if view is not None:
            self._set(None if all(other.zoom == 1.0 for other in self.views) else 1.0, view.centre)

    def _choose(self, index):
        self.ctl.choose_pane(index)
        self.views[index].canvas.focus_set()
        self._on_change(redraw.COMPARE)

    def _key(self, action, event):
        if action == "compare_pane":
            step = -1 if event.keysym in ("Left", "ISO_Left_Tab") or event.state & 0x1 else 1
            self.ctl.step_pane(step)
            self.focus()
        elif action == "compare_zoom":
            self.zoom_by(ZOOM_STEP if event.keysym in ("plus", "KP_Add", "equal") else 1 / ZOOM_STEP)
        elif action == "compare_actual":
            self.actual_or_fit()
        self._on_change(redraw.COMPARE)
        return "break"  # the window's own binding of the key (the picture's zoom, the grid's arrows) is not run

    # Drawing

    def draw(self):
        if self._shown_panes != self.ctl.panes:
            self.build()
        for index, (view, border) in enumerate(zip(self.views, self._borders)):
            colour = FOCUS if index == self.ctl.active else self.theme.colours.picture
            if border.cget("background") != colour:
                border.config(background=colour)
            opened = view.ctl.opened
            if opened is not None and opened.problem is not None:
                self._say_problem(view, opened.problem.text)
            else:
                view.draw()

    @staticmethod
    def _say_problem(view, text):
        canvas = view.canvas
        width, height = canvas.winfo_width(), canvas.winfo_height()
        canvas.delete("all")
        canvas.create_text(width // 2, height // 2, text=text, fill=self.theme.colours.text, width=max(40, width - 40),
                           justify="center")
