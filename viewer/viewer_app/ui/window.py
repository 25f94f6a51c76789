"""The Tk window over a Controller: it puts its parts together (layout.py, browsing.py,
picture_screen.py, file_operations.py, marks_view.py), binds the key map and redraws.

Nothing here calls the module except through the controller, and nothing here is called by a
worker: `_poll`, run by `after`, takes the workers' results through `Controller.pump` (and at once
when the picture asked for is posted: `wakeup`). Every change asks for a redraw with `changed`;
the redraws of one frame are made once, by `_poll`.
"""

import tkinter as tk
from pathlib import Path
from tkinter import ttk

from ..control import redraw
from ..control.start import started_controller
from ..files import settings
from ..model.activity import activity
from . import dialogs, keys, scaling, theme
from .browsing import FolderBrowsing
from .compare_view import CompareView
from .drag_drop import DragAndDrop
from .file_operations import FileOperations
from .filter_bar import FilterBar
from .find_field import FindField
from .layout import Layout
from .marks_view import MarksView
from .open_with import OpenWith
from .overlays import PictureLooksScreen
from .path_field import PathField
from .picture_screen import PictureScreen
from .wakeup import LoopWaker

FRAME_MS = 16  # one redraw per frame at most
# Actions in keys.py that read which key of theirs was pressed; every other action is a method.
KEY_KINDS = {"arrow", "page", "ends", "zoom", "copy_move", "quit"}
# Keys of the grid and the picture screen that the compare screen leaves alone: its panes bind
# their own moving and zooming (keys.IN_COMPARE), and the cursor stays where the compare began.
NOT_IN_COMPARE = {"arrow", "page", "ends", "zoom", "actual", "fit", "open", "slideshow"}
QUIT_POLL_MS = 50  # how often a quit asked for during a batch looks whether the file in hand is done


class ViewerWindow(Layout, FolderBrowsing, MarksView, PictureScreen, FileOperations, PictureLooksScreen):
    def __init__(self, root, controller, alerts_as_dialogs=True, scale=None):
        self.root = root
        # Sizes in pixels follow the screen's scaling (a factor asked for, else Tk's own).
        px = self.px = scaling.Scale(scaling.apply(root, scale))
        self.ctl = controller
        self.alerts_as_dialogs = alerts_as_dialogs
        self._alerting = False
        self._dirty = set()
        self.slideshow_seconds = 3.0
        self._slideshow = None
        self.help_window = None
        self._shown_path = None
        self._folder_paths, self._came_from = [], None  # the folder pane's rows; the folder just left
        self.is_fullscreen = False  # kept here: without a window manager Tk cannot report it
        self._asking_quit = self.quitting = False
        root.title("Image viewer")
        width, height = min(px(1100), root.winfo_screenwidth()), min(px(720), root.winfo_screenheight())
        root.geometry(f"{width}x{height}")
        root.minsize(min(px(640), width), min(px(420), height))
        self.theme = theme.Theme(root, self._chosen_theme())
        self._build_menu()
        self._build_marks_menu()
        self._build_toolbar()
        self._build_body()
        self.compare_view = CompareView(self.centre, controller, self.changed, px, self.theme)
        self._build_status()
        self.info.on_mark = self._mark_from_panel
        self._build_looks()
        self._bind_keys()
        self._bind_focus_keys()
        self.path_field = PathField(root, lambda: self.ctl.model.path, self._go_typed, self._say,
                                    self._path_field_closed, px)
        self.find_field = FindField(root, self._find, self._say, self._path_field_closed, px)
        self.filters = FilterBar(root, self._filter, self.ctl.suffixes, self._path_field_closed, px)
        self.drag_drop = DragAndDrop(self)
        self.open_with_program = OpenWith(self)
        root.protocol("WM_DELETE_WINDOW", self.quit)
        self.root.after(FRAME_MS, self._poll)
        # A decoded picture is drawn as soon as it is posted, not up to a frame later.
        self._waker = LoopWaker(root, self._pump)
        controller.opener.wake = self._waker.wake
        root.bind("<Destroy>", lambda event: event.widget is root and self._waker.close(), add="+")

    def _bind_keys(self):
        actions = {action for _, action in keys.bindings()}
        unknown = sorted(action for action in actions - KEY_KINDS if not callable(getattr(self, action, None)))
        if unknown:  # a misspelt action in keys.py fails here, not when its key is pressed
            raise LookupError(f"keys.py names actions the window does not have: {', '.join(unknown)}")
        for sequence, action in keys.bindings():
            self.root.bind(sequence, lambda event, a=action, s=sequence: None if self._typing(event, s)
                           else self.key(a, event))

    # The theme: dark unless the settings say light; Ctrl+T switches it and keeps the choice.

    def _chosen_theme(self):
        try:
            return theme.chosen_name(settings.read())
        except (OSError, ValueError):  # a settings file that cannot be read: said when the theme is changed
            return theme.DEFAULT

    def toggle_theme(self):
        name = self.theme.toggle()
        self.light_var.set(name == theme.LIGHT)
        try:
            settings.change(theme.SETTING, name)
        except (OSError, ValueError) as error:
            self.ctl.say(f"The {name} theme is kept for this session only: the settings could not be "
                         f"written ({error})")
        else:
            self.ctl.say(f"The {name} theme")
        self.changed(redraw.STATUS, redraw.GRID, redraw.PICTURE)

    @staticmethod
    def _typing(event, sequence=None):
        """Keys typed into a text field, a list or a dialog stay there.

        Only the few keys that never touch a photo (keys.ANYWHERE) leave the main window's fields.
        """
        widget = event.widget
        if isinstance(widget, tk.Misc) and widget.winfo_toplevel() is not widget._root():
            return True
        if isinstance(widget, (tk.Entry, ttk.Entry, ttk.Combobox, tk.Listbox, tk.Spinbox, tk.Text)):
            return sequence not in keys.ANYWHERE
        return False

    # Keys

    def key(self, action, event):
        """Runs a key's action: one of KEY_KINDS, which read the key pressed, else the window's method
        of that name (checked to be there when the keys are bound)."""
        activity.key_pressed()  # the folder's readers rest while it is answered
        shift = bool(event.state & 0x1)
        picture = self.ctl.opened is not None or self.ctl.opening is not None
        if self.ctl.comparing and action in NOT_IN_COMPARE:
            return None
        if action == "arrow":
            if picture and event.keysym in ("Left", "Right"):
                return self._move(-1 if event.keysym == "Left" else 1, False)
            steps = {"Left": -1, "Right": 1, "Up": -self.grid.columns(), "Down": self.grid.columns()}
            return self._move(steps[event.keysym], shift)
        if action == "page":
            screen = self.grid.columns() * self.grid.visible_rows()
            return self._move(-screen if event.keysym == "Prior" else screen, shift)
        if action == "ends":
            count = len(self.ctl.model.files)
            return self._move(-count if event.keysym == "Home" else count, shift)
        if action in keys.TAKES_KEY:
            return getattr(self, action)(event.keysym)
        if action == "zoom":
            if picture:
                self.picture.zoom_by(1.25 if event.keysym in ("plus", "KP_Add", "equal") else 0.8)
            return None
        if action == "copy_move":
            return self.copy_move(event.keysym == "F8")
        if action == "quit":
            return self.quit()
        return getattr(self, action)()

    # The loop: workers' results and the window's own changes are drawn once per frame.

    def changed(self, *parts):
        self._dirty.update(parts)

    def _poll(self):
        # Scheduled first: a dialog opened while redrawing runs a nested loop, and polling goes on.
        self.root.after(FRAME_MS, self._poll)
        self._pump()

    def _pump(self):
        self._dirty |= self.ctl.pump(budget=0.008)
        if self._dirty:
            dirty, self._dirty = self._dirty, set()
            self.redraw(dirty)

    def act(self, action, *args):
        """Runs a controller action for the person; its changes are drawn with the next frame."""
        result = action(*args)
        self._dirty |= self.ctl.pump(budget=0)
        return result

    def redraw(self, changed):
        if redraw.MOVED in changed:
            self.grid.top()
        elif redraw.CURSOR in changed:  # the photo at the cursor went: its neighbour is shown
            self.grid.scroll_to_cursor()
        if redraw.FOLDER in changed:
            self._fill_folders()
            self.path_var.set(self.ctl.model.path or "")
        if redraw.OPENED in changed:
            self._show_opened()
        if self.ctl.comparing and redraw.FOLDER in changed:
            self.ctl.keep_compared()  # a pane's photo may have gone
        if redraw.COMPARE in changed:
            self._show_compare()
        if changed & {redraw.FOLDER, redraw.THUMBS, redraw.SELECTION, redraw.GRID} and self.ctl.opened is None:
            self.grid.draw()
        if changed & {redraw.PICTURE, redraw.OPENED, redraw.COMPARE}:
            self.picture.draw()
            self.draw_looks()
            view = self.compare_view.active_view() if self.ctl.comparing else self.picture
            shown = view is not None and view.ctl.opened is not None
            self.zoom_var.set(f"{view.scale() * 100:.0f} %" if shown else "")
        if changed & {redraw.SELECTION, redraw.OPENED, redraw.FOLDER, redraw.INFO, redraw.COMPARE}:
            self._fill_info()
            self._title()
        elif redraw.MARKS in changed:
            self._draw_marks(changed)
        if changed & {redraw.PROGRESS, redraw.JOB, redraw.STATUS}:
            self._fill_progress()
        if redraw.STATUS in changed:
            self.status_var.set(self.ctl.status)
        if redraw.UNDO in changed:
            self._label_undo()
        if self.ctl.trash_refused and not self._alerting:
            self._alerting = True
            self.root.after(1, self._offer_permanent)
        elif self.ctl.alerts and not self._alerting:
            self._alerting = True
            self.root.after(1, self._show_alerts)

    def _show_alerts(self):
        if self.alerts_as_dialogs and not self.root.winfo_viewable():
            # A dialog's own loop would keep a window that is not mapped yet from ever mapping.
            self.root.after(50, self._show_alerts)
            return
        try:
            while self.ctl.alerts:
                problem = self.ctl.alerts.pop(0)
                if self.alerts_as_dialogs:
                    dialogs.show_problem(self.root, problem)
        finally:
            self._alerting = False

    def _offer_permanent(self):
        paths, self.ctl.trash_refused = self.ctl.trash_refused, []
        try:
            count = len(paths)
            what = Path(paths[0]).name if count == 1 else f"{count} images"
            question = f"Delete {'it' if count == 1 else 'them'} permanently instead? "
            if self.ctl.trash_refused_converted:  # originals whose converted files were written
                what = f"the original {what}" if count == 1 else f"{count} originals"
                question = (f"The converted file{' was' if count == 1 else 's were'} written. "
                            f"Delete the original{'' if count == 1 else 's'} permanently instead? ")
            if dialogs.confirm(self.root, "Trash unavailable",
                               f"The trash is not available for {what} (another disk, or no trash folder). "
                               f"{question}This cannot be undone.", yes="Delete permanently"):
                self.act(self.ctl.delete_permanently, paths)
        finally:
            self._alerting = False

    def _title(self):
        model = self.ctl.model
        if self.ctl.opened is not None and model.cursor is not None:
            name = Path(self.ctl.opened.path).name
            self.root.title(f"{name} — {model.cursor + 1} of {len(model.files)}")
        elif model.path:
            self.root.title(f"{model.folder_name()} — Image viewer")

    # Information and progress

    def _fill_progress(self):
        ctl = self.ctl
        batch = ctl.batches.current
        if ctl.busy:
            if not self.cancel_button.winfo_ismapped():
                self.cancel_button.pack(side="right", padx=6, before=self.progress)
            self.progress.config(mode="determinate")
            if batch is not None:
                self.progress.config(maximum=max(1, len(batch.paths)), value=batch.done)
            return
        if self.cancel_button.winfo_ismapped():
            self.cancel_button.pack_forget()
        if ctl.listing is not None:
            self.progress.config(mode="indeterminate")
            self.progress.start(50)
        else:
            self.progress.stop()
            self.progress.config(mode="determinate", value=0)

    # Quitting

    def quit(self):
        """Closes the window; during a batch it asks first, and waits for the file in hand."""
        if self._asking_quit or self.quitting:
            return
        if not self.ctl.busy:
            self.root.destroy()
            return
        self._asking_quit = True
        try:
            asked = dialogs.confirm(self.root, "Quit", f"An edit is running ({self._running_text()}). Quit when "
                                    "the photo in hand is finished? The rest is not done.", yes="Quit")
        finally:
            self._asking_quit = False
        if asked:
            self.quitting = True
            self.act(self.ctl.cancel)
            self.ctl.say("Quitting when the photo in hand is finished…")
            self.changed(redraw.STATUS)
            self._quit_when_done()

    def _running_text(self):
        batch = self.ctl.batches.current
        waiting = self.ctl.batches.waiting()
        if batch is None and waiting:
            batch, waiting = waiting[0], waiting[1:]
        text = f"{batch.label}: {batch.done} of {len(batch.paths)} done" if batch is not None else "finishing"
        if waiting:
            text += f", {len(waiting)} more queued"
        return text

    def _quit_when_done(self):
        if self.ctl.busy:
            self.ctl.batches.cancel_all()  # an edit started meanwhile is not done either
            self.root.after(QUIT_POLL_MS, self._quit_when_done)
        else:
            self.root.destroy()



def start(window, folder):
    """Lists the folder started_controller left for the window, if any; what the controller was
    asked for before the window was there is drawn with its first frame."""
    if folder is not None:
        window.act(window.ctl.request_folder, folder)
    else:
        window.act(lambda: None)


def run(library, target=None, scale=None, started=None):
    """Opens the viewer on a folder or a photo (the module's home_folder when None); runs until it closes.

    `scale`: the window's scaling factor as text ("2"), else $VIEWER_SCALING, else the screen's.
    `started`: what control/start.py's started_controller gave for target, else it is asked here.
    """
    if scale is not None:
        try:
            scaling.parse(scale)
        except ValueError as error:
            if started is not None:
                started[0].close()
            raise SystemExit(f"--scaling: {error}")
    controller, folder = started or started_controller(library, target)
    try:
        root = tk.Tk()
    except tk.TclError as error:  # no display: say so, not with a traceback
        controller.close()
        raise SystemExit(f"The viewer needs a display: {error}")
    window = ViewerWindow(root, controller, scale=scale)
    start(window, folder)
    window.grid.canvas.focus_set()
    try:
        root.mainloop()
    finally:
        controller.close()
