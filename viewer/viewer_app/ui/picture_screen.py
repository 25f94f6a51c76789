"""The picture on show: opening it and going back to the grid, fit and 100 %, a RAW developed,
photos compared side by side, full screen, the slideshow, the information panel and the help
screen."""

from ..control import redraw
from ..media.forms import check_interval
from . import dialogs, keys
from .compare_view import arrangement


class PictureScreen:
    """The picture view and what goes with it; a part of ViewerWindow, sharing its state."""

    def _show_grid(self):
        self.picture.canvas.pack_forget()
        self.grid.frame.pack(fill="both", expand=True)

    def _show_image(self):
        if self.ctl.comparing:
            return  # shown on leaving the compare screen
        grid_had_keyboard = self.root.focus_get() is self.grid.canvas
        self.grid.frame.pack_forget()
        self.picture.canvas.pack(fill="both", expand=True)
        if grid_had_keyboard:  # a photo opened from the path field or the command line
            self.picture.canvas.focus_set()

    def open(self):
        self.ctl.box = self.picture.box() if self.picture.canvas.winfo_ismapped() else self._picture_box()
        if self.act(self.ctl.open_current):
            self.picture.canvas.focus_set()

    def _picture_box(self):
        return max(2, self.grid.canvas.winfo_width()), max(2, self.grid.canvas.winfo_height())

    def back(self):
        if self.ctl.busy:
            self.cancel()
        elif self.is_fullscreen:
            self.fullscreen()
        elif self._slideshow is not None:
            self.slideshow()
        else:
            self.act(self.ctl.back)
            (self.grid.canvas if self.ctl.opened is None else self.picture.canvas).focus_set()

    def compare(self):
        """The selected photos side by side (the one on show and those selected with it); with one
        photo selected that is a stack of a burst, its sharpest frames."""
        paths = self.ctl.model.selection()
        frames = self.ctl.stack_at_cursor() if len(paths) == 1 else None
        if frames and len(frames) > 1:
            paths = frames[:4]
        centre = max(2, self.centre.winfo_width()), max(2, self.centre.winfo_height())
        box = arrangement(len(paths), centre)[2] if len(paths) in (2, 3, 4) else centre
        self.act(self.ctl.compare, paths, box)

    def _show_compare(self):
        view = self.compare_view
        if self.ctl.comparing:
            if view.frame.winfo_manager() != "pack":
                self.grid.frame.pack_forget()
                self.picture.canvas.pack_forget()
                view.frame.pack(fill="both", expand=True)
                view.draw()
                view.focus()  # once, on opening: a pane's picture arriving later never takes the keyboard
            view.draw()
        elif view.frame.winfo_manager() == "pack":
            view.frame.pack_forget()
            self._show_opened()
            self.changed(redraw.PICTURE)

    def develop(self):
        self.act(self.ctl.develop_compared if self.ctl.comparing else self.ctl.develop)

    def _show_opened(self):
        if self.ctl.comparing:
            return
        opened = self.ctl.opened
        if opened is None and self.ctl.opening is None:
            self._shown_path = None
            self.picture.reset()
            self.picture.canvas.delete("all")
            self._show_grid()
            self.changed(redraw.GRID)
            return
        if opened is not None and opened.path != self._shown_path:
            self._shown_path = opened.path
            self.picture.reset()
        self._show_image()

    @property
    def fitted(self):
        return self.picture.photo

    def image_rect(self):
        return self.picture.image_rect()

    def view_rect(self):
        return self.picture.view_rect()

    def fit(self):
        self.picture.set_zoom(None)

    def actual(self):
        self.picture.set_zoom(1.0)

    def _panes(self):
        return [str(pane) for pane in self.body.panes()]

    def fullscreen(self):
        """The picture alone on the screen; the panes that were shown come back on leaving."""
        on = self.is_fullscreen = not self.is_fullscreen
        self.root.attributes("-fullscreen", on)
        if on:
            self._panes_before = [pane for pane in (self.left, self.info.frame) if str(pane) in self._panes()]
            for pane in self._panes_before:
                self.body.forget(pane)
            self.toolbar.pack_forget()
            self.status_bar.pack_forget()
        else:
            self.toolbar.pack(side="top", fill="x", before=self.body)
            self.status_bar.pack(side="bottom", fill="x", before=self.body)
            if self.left in self._panes_before:
                self.body.insert(0, self.left, weight=0)
            if self.info.frame in self._panes_before:
                self.body.add(self.info.frame, weight=0)
        self.changed(redraw.PICTURE, redraw.GRID)

    def toggle_info(self):
        if str(self.info.frame) in self._panes():
            self.body.forget(self.info.frame)
        else:
            self.body.add(self.info.frame, weight=0)

    def slideshow(self):
        if self._slideshow is not None:
            self.root.after_cancel(self._slideshow)
            self._slideshow = None
            self.ctl.say("Slideshow stopped")
            self.changed(redraw.STATUS)
            return
        if self.ctl.opened is None:
            self.open()
        self.ctl.say(f"Slideshow: every {self.slideshow_seconds:g} s (F9 or Escape stops it)")
        self.changed(redraw.STATUS)
        self._slideshow = self.root.after(int(self.slideshow_seconds * 1000), self._next_slide)

    def _next_slide(self):
        model = self.ctl.model
        if model.cursor is not None and model.cursor + 1 < len(model.files):
            self.act(self.ctl.move, 1)
        else:
            self.act(self.ctl.jump, 0)
            self.act(self.ctl.open_current)
        self._slideshow = self.root.after(int(self.slideshow_seconds * 1000), self._next_slide)

    def _slideshow_interval(self):
        values = dialogs.Form(self.root, "Slideshow interval",
                              [("seconds", "Seconds per photo", "number", f"{self.slideshow_seconds:g}", None)],
                              check_interval).run()
        if values:
            self.slideshow_seconds = values["seconds"]

    def help(self):
        if self.help_window is not None and self.help_window.winfo_exists():
            self.help_window.destroy()
            self.help_window = None
            return
        self.help_window = dialogs.show_help(self.root, keys.help_rows())

    def _fill_info(self):
        view = self.compare_view.active_view() if self.ctl.comparing else None
        if view is not None and view.ctl.opened is not None:
            self.info.show_opened(view.ctl.opened)
            return
        if self.ctl.opened is not None:
            self.info.show_opened(self.ctl.opened)
            return
        row = self.ctl.model.current_row()
        if row is None:
            self.info.show("No image selected", [])
        else:
            self.info.show_row(row, len(self.ctl.model.selection()))
