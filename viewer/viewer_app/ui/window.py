"""The Tk window over a Controller: it puts the surfaces together, binds the key map and redraws.

Nothing here calls the module except through the controller, and nothing here is called by a
worker: `_poll`, run by `after`, takes the workers' results through `Controller.pump` (and at once
when the picture asked for is posted: `wakeup`). Every change asks for a redraw with `changed`;
the redraws of one frame are made once, by `_poll`.
"""

import os
import time
import tkinter as tk
from pathlib import Path
from tkinter import ttk

from ..media.forms import Checked, check_interval
from ..model.folder import SORT_KEYS
from . import dialogs, edit_dialogs, keys, scaling
from .drag_drop import DragAndDrop
from .grid_view import GridView
from .info_panel import InfoPanel
from .open_with import OpenWith
from .path_field import PathField
from .picture_view import PictureView
from .wakeup import LoopWaker

FRAME_MS = 16  # one redraw per frame at most
FIND_PAUSE = 1.0  # seconds between letters after which type-to-find starts a new prefix
QUIT_POLL_MS = 50  # how often a quit asked for during a batch looks whether the file in hand is done
FOCUS_COLOUR = "#2a62b8"  # the ring of the pane that has the keyboard


class ViewerWindow:
    def __init__(self, root, controller, alerts_as_dialogs=True, scale=None):
        self.root = root
        # Sizes in pixels follow the screen's scaling (a factor asked for, else Tk's own).
        px = self.px = scaling.Scale(scaling.apply(root, scale))
        self.ctl = controller
        self.alerts_as_dialogs = alerts_as_dialogs
        self._alerting = False
        self._dirty = set()
        self._typed, self._typed_at = "", 0.0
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
        self._scale_theme()
        self._build_menu()
        self._build_toolbar()
        self._build_body()
        self._build_status()
        self._bind_keys()
        self._bind_focus_keys()
        self.path_field = PathField(root, lambda: self.ctl.model.path, self._go_typed, self._say,
                                    self._path_field_closed, px)
        self.drag_drop = DragAndDrop(self)
        self.open_with_program = OpenWith(self)
        root.protocol("WM_DELETE_WINDOW", self.quit)
        self.root.after(FRAME_MS, self._poll)
        # A decoded picture is drawn as soon as it is posted, not up to a frame later.
        self._waker = LoopWaker(root, self._pump)
        controller.opener.wake = self._waker.wake
        root.bind("<Destroy>", lambda event: event.widget is root and self._waker.close(), add="+")

    # Building

    def _build_menu(self):
        menu = tk.Menu(self.root)
        self.menus = {}
        folder = tk.Menu(menu, tearoff=False)
        folder.add_command(label="Up", accelerator="Backspace", command=self.up)
        folder.add_command(label="Go to…", accelerator="Ctrl+L", command=self.go_to)
        folder.add_command(label="New folder…", command=self._new_folder)
        folder.add_command(label="Refresh", accelerator="F5", command=self.refresh)
        self.hidden_var = tk.BooleanVar(value=False)
        folder.add_checkbutton(label="Show hidden", variable=self.hidden_var, command=self._hidden)
        folder.add_separator()
        folder.add_command(label="Quit", accelerator="Ctrl+Q", command=self.quit)
        menu.add_cascade(label="Folder", menu=folder)
        image = tk.Menu(menu, tearoff=False)
        image.add_command(label="Open", accelerator="Enter", command=self.open)
        image.add_command(label="Open with default program…", accelerator="Ctrl+Enter", command=self.open_with)
        image.add_command(label="Select all", accelerator="Ctrl+A", command=self.select_all)
        image.add_separator()
        image.add_command(label="Rotate…", accelerator="Ctrl+R", command=self.rotate)
        image.add_command(label="Resize…", accelerator="Ctrl+E", command=self.resize)
        image.add_command(label="Convert…", accelerator="Ctrl+K", command=self.convert)
        image.add_separator()
        image.add_command(label="Rename…", accelerator="F2", command=self.rename)
        image.add_command(label="Rename with pattern…", accelerator="Shift+F2", command=self.pattern)
        image.add_command(label="Copy to…", accelerator="F7", command=lambda: self.copy_move(False))
        image.add_command(label="Move to…", accelerator="F8", command=lambda: self.copy_move(True))
        image.add_separator()
        image.add_command(label="Move to trash", accelerator="Delete", command=self.delete)
        image.add_command(label="Undo", accelerator="Ctrl+Z", command=self.undo, state="disabled")
        self.undo_entry = image.index("end")
        image.add_command(label="Delete permanently…", accelerator="Shift+Delete", command=self.delete_permanently)
        image.add_separator()
        image.add_command(label="Cancel running edit", accelerator="Escape", command=self.cancel)
        menu.add_cascade(label="Image", menu=image)
        view = tk.Menu(menu, tearoff=False)
        view.add_command(label="Fit", accelerator="0", command=self.fit)
        view.add_command(label="100 %", accelerator="1", command=self.actual)
        view.add_command(label="Zoom in", accelerator="+", command=lambda: self.picture.zoom_by(1.25))
        view.add_command(label="Zoom out", accelerator="-", command=lambda: self.picture.zoom_by(0.8))
        view.add_command(label="Full screen", accelerator="F11", command=self.fullscreen)
        view.add_separator()
        view.add_command(label="Slideshow", accelerator="F9", command=self.slideshow)
        view.add_command(label="Slideshow interval…", command=self._slideshow_interval)
        view.add_separator()
        view.add_command(label="Clear thumbnail cache", command=self.clear_thumbnail_cache)
        menu.add_cascade(label="View", menu=view)
        helps = tk.Menu(menu, tearoff=False)
        helps.add_command(label="Keyboard help", accelerator="F1", command=self.help)
        menu.add_cascade(label="Help", menu=helps)
        self.menus.update(folder=folder, image=image, view=view)
        self.root.config(menu=menu)

    def _build_toolbar(self):
        bar = ttk.Frame(self.root, padding=self.px((6, 4)))
        bar.pack(side="top", fill="x")
        self.toolbar = bar
        ttk.Button(bar, text="Up", width=4, command=self.up).pack(side="left")
        self.path_var = tk.StringVar()
        path = ttk.Entry(bar, textvariable=self.path_var)
        path.pack(side="left", fill="x", expand=True, padx=self.px(6))
        path.bind("<Return>", lambda _e: self.go(self.path_var.get()))
        ttk.Label(bar, text="Sort").pack(side="left")
        self.sort_var = tk.StringVar(value="name")
        self.sort_box = ttk.Combobox(bar, textvariable=self.sort_var, values=list(SORT_KEYS), state="readonly",
                                     width=8)
        self.sort_box.pack(side="left", padx=4)
        self.sort_box.bind("<<ComboboxSelected>>", lambda _e: self._order())
        self.desc_var = tk.BooleanVar(value=False)
        ttk.Checkbutton(bar, text="Descending", variable=self.desc_var, command=self._order).pack(side="left")
        ttk.Checkbutton(bar, text="Show hidden", variable=self.hidden_var, command=self._hidden).pack(side="left",
                                                                                                    padx=6)
        ttk.Button(bar, text="New folder…", command=self._new_folder).pack(side="left")

    def _build_body(self):
        body = ttk.PanedWindow(self.root, orient="horizontal")
        body.pack(side="top", fill="both", expand=True)
        self.body = body
        left = ttk.Frame(body)
        self.folder_list = tk.Listbox(left, activestyle="dotbox", width=20, exportselection=False,
                                      highlightthickness=self.px(2), highlightcolor=FOCUS_COLOUR)
        self.folder_list.pack(side="left", fill="both", expand=True)
        scroll = ttk.Scrollbar(left, command=self.folder_list.yview)
        scroll.pack(side="right", fill="y")
        self.folder_list.config(yscrollcommand=scroll.set)
        self.folder_list.bind("<Double-Button-1>", lambda _e: self._enter_folder())
        for sequence in ("<Return>", "<KP_Enter>"):
            self.folder_list.bind(sequence, lambda _e: self._enter_folder(keep_keyboard=True))
        for sequence in ("<BackSpace>", "<Alt-Up>"):
            self.folder_list.bind(sequence, lambda _e: self._up_from_pane() or "break")
        body.add(left, weight=0)
        self.left = left

        self.centre = ttk.Frame(body)
        self.grid = GridView(self.centre, self.ctl, self.changed, self.px)
        self.ctl.set_thumbnail_edge(self.grid.edge)
        self.picture = PictureView(self.centre, self.ctl, self.changed)
        self.grid_canvas, self.image_canvas = self.grid.canvas, self.picture.canvas
        self._show_grid()
        canvas = self.grid.canvas
        canvas.bind("<Button-1>", self._click)
        canvas.bind("<Shift-Button-1>", lambda e: self._click(e, extend=True))
        canvas.bind("<Control-Button-1>", lambda e: self._click(e, toggle=True))
        canvas.bind("<Double-Button-1>", lambda _e: self.open())
        for widget in (self.grid.canvas, self.picture.canvas):
            widget.bind("<Button-4>", lambda _e: self._wheel(-1))
            widget.bind("<Button-5>", lambda _e: self._wheel(1))
            widget.bind("<MouseWheel>", lambda e: self._wheel(-1 if e.delta > 0 else 1))
        self.picture.canvas.bind("<Double-Button-1>", lambda _e: self.back())
        body.add(self.centre, weight=1)

        self.info = InfoPanel(body, self.px)
        body.add(self.info.frame, weight=0)

    def _build_status(self):
        bar = ttk.Frame(self.root, padding=self.px((6, 2)))
        bar.pack(side="bottom", fill="x", before=self.root.pack_slaves()[0])
        self.status_bar = bar
        self.cancel_button = ttk.Button(bar, text="Cancel", command=self.cancel)
        self.progress = ttk.Progressbar(bar, length=self.px(180), mode="determinate")
        self.progress.pack(side="right")
        self.zoom_var = tk.StringVar()
        ttk.Label(bar, textvariable=self.zoom_var, width=8, anchor="e").pack(side="right", padx=6)
        self.status_var = tk.StringVar()
        ttk.Label(bar, textvariable=self.status_var, anchor="w").pack(side="left", fill="x", expand=True)

    def _bind_keys(self):
        for sequence, action in keys.bindings():
            self.root.bind(sequence, lambda event, a=action, s=sequence: None if self._typing(event, s)
                           else self.key(a, event))
        self.root.bind("<Key>", lambda event: None if self._typing(event) else self._find(event))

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

    def _bind_focus_keys(self):
        """Tab and Shift+Tab go round the panes shown: folders, grid or photo, information."""
        for widget in (self.folder_list, self.grid.canvas, self.picture.canvas, self.info.ring):
            widget.bind("<Tab>", lambda event: self._next_pane(event.widget, 1))
            widget.bind("<Shift-Tab>", lambda event: self._next_pane(event.widget, -1))
            try:
                widget.bind("<ISO_Left_Tab>", lambda event: self._next_pane(event.widget, -1))  # Shift+Tab on X11
            except tk.TclError:  # a windowing system without that key name
                pass

    def _panes_in_turn(self):
        shown = self._panes()
        turn = [self.folder_list] if str(self.left) in shown else []
        turn.append(self.picture.canvas if self.picture.canvas.winfo_ismapped() else self.grid.canvas)
        if str(self.info.frame) in shown:
            turn.append(self.info.ring)
        return turn

    def _next_pane(self, here, step):
        turn = self._panes_in_turn()
        index = turn.index(here) if here in turn else (0 if step > 0 else 1)
        chosen = turn[(index + step) % len(turn)]
        chosen.focus_set()
        if chosen is self.folder_list and not self.folder_list.curselection() and self._folder_paths:
            self._choose_folder_row(0)
        return "break"

    def _scale_theme(self):
        """Theme parts drawn in pixels (scroll bars, check boxes) grow with the window."""
        if self.px.factor == 1:
            return
        style = ttk.Style(self.root)
        for name, option, size in (("TScrollbar", "arrowsize", 14), ("TCheckbutton", "indicatordiameter", 10),
                                   ("TCombobox", "arrowsize", 14)):
            style.configure(name, **{option: self.px(size)})

    # Keys

    def key(self, action, event):
        shift = bool(event.state & 0x1)
        picture = self.ctl.opened is not None or self.ctl.opening is not None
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
        if action in ("actual", "fit") and not picture:
            return self._find(event)
        if action == "zoom":
            if picture:
                self.picture.zoom_by(1.25 if event.keysym in ("plus", "KP_Add", "equal") else 0.8)
            return None
        if action == "copy_move":
            return self.copy_move(event.keysym == "F8")
        if action == "quit":
            return self.quit()
        return getattr(self, action)()

    def _find(self, event):
        char = event.char
        if not char or not char.isprintable() or event.state & 0x4 or char in "?+-=":
            return
        now = time.monotonic()
        self._typed = (self._typed if now - self._typed_at < FIND_PAUSE else "") + char
        self._typed_at = now
        if not self.ctl.find(self._typed):
            self.ctl.say(f"No name starts with “{self._typed}”")
        self.grid.scroll_to_cursor()
        self.changed("grid")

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
        if "moved" in changed:
            self.grid.top()
        elif "cursor" in changed:  # the photo at the cursor went: its neighbour is shown
            self.grid.scroll_to_cursor()
        if "folder" in changed:
            self._fill_folders()
            self.path_var.set(self.ctl.model.path or "")
        if "opened" in changed:
            self._show_opened()
        if changed & {"folder", "thumbs", "selection", "grid"} and self.ctl.opened is None:
            self.grid.draw()
        if changed & {"picture", "opened"}:
            self.picture.draw()
            self.zoom_var.set(f"{self.picture.scale() * 100:.0f} %" if self.ctl.opened is not None else "")
        if changed & {"selection", "opened", "folder", "info"}:
            self._fill_info()
            self._title()
        if changed & {"progress", "job", "status"}:
            self._fill_progress()
        if "status" in changed:
            self.status_var.set(self.ctl.status)
        if "undo" in changed:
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

    # Folder pane

    def go(self, folder):
        self.act(self.ctl.request_folder, folder)

    def _fill_folders(self):
        model = self.ctl.model
        self.folder_list.delete(0, "end")
        self._folder_paths = []
        if model.parent is not None:
            self.folder_list.insert("end", "⬑ ..")
            self._folder_paths.append(model.parent)
        for row in model.folders:
            self.folder_list.insert("end", "▸ " + row["name"])
            self._folder_paths.append(row["path"])
        if self.root.focus_get() is self.folder_list and self._folder_paths:
            # Walking the folders by keyboard: the one just left stays chosen, else the first.
            came_from = self._came_from
            self._choose_folder_row(self._folder_paths.index(came_from) if came_from in self._folder_paths else 0)
        self._came_from = None

    def _choose_folder_row(self, row):
        self.folder_list.selection_clear(0, "end")
        self.folder_list.selection_set(row)
        self.folder_list.activate(row)
        self.folder_list.see(row)

    def _enter_folder(self, keep_keyboard=False):
        chosen = self.folder_list.curselection()
        if chosen:
            path = self._folder_paths[chosen[0]]
            self._came_from = self.ctl.model.path if path == self.ctl.model.parent else None
            self.go(path)
            if not keep_keyboard:
                self.grid.canvas.focus_set()
        return "break"

    def _up_from_pane(self):
        self._came_from = self.ctl.model.path
        self.up()

    # The path field (Ctrl+L)

    def go_to(self):
        self.path_field.open(before=self.body)

    def _go_typed(self, folder, photo):
        if photo is not None and self.ctl.opened is None:
            self.ctl.box = self._picture_box()  # the photo opens at the grid's size, as Enter opens it
        self.act(self.ctl.request_folder, folder, False, photo)

    def _say(self, text):
        self.ctl.say(text)
        self.changed("status")

    def _path_field_closed(self):
        (self.picture.canvas if self.picture.canvas.winfo_ismapped() else self.grid.canvas).focus_set()

    def up(self):
        if self.ctl.model.parent is not None:
            self.go(self.ctl.model.parent)

    def refresh(self):
        self.act(self.ctl.refresh)

    def _hidden(self):
        self.act(self.ctl.set_hidden, self.hidden_var.get())

    def _order(self):
        self.act(self.ctl.set_order, self.sort_var.get(), self.desc_var.get())
        self.grid.canvas.focus_set()  # keys go on moving in the grid

    def select_all(self):
        self.act(self.ctl.select_all)

    # Grid

    def columns(self):
        return self.grid.columns()

    def visible_indices(self):
        return self.grid.visible_indices()

    def cell_rect(self, index):
        return self.grid.cell_rect(index)

    def draw_grid(self):
        self.grid.draw()

    @property
    def tip(self):
        return self.grid.tip

    def _click(self, event, extend=False, toggle=False):
        self.grid.canvas.focus_set()
        index = self.grid.index_at(event.x, event.y)
        if index is not None:
            self.act(self.ctl.click, index, extend, toggle)

    def _move(self, step, extend):
        self.act(self.ctl.move, step, extend)
        self.grid.scroll_to_cursor()
        self.changed("grid")

    def _wheel(self, direction):
        if self.ctl.opened is not None:
            self._move(direction, False)
        else:
            self.grid.wheel(direction)

    # Picture

    def _show_grid(self):
        self.picture.canvas.pack_forget()
        self.grid.frame.pack(fill="both", expand=True)

    def _show_image(self):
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
            if self.ctl.opened is None:
                self.grid.canvas.focus_set()

    def _show_opened(self):
        opened = self.ctl.opened
        if opened is None and self.ctl.opening is None:
            self._shown_path = None
            self.picture.reset()
            self.picture.canvas.delete("all")
            self._show_grid()
            self.changed("grid")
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
        self.changed("picture", "grid")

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
            self.changed("status")
            return
        if self.ctl.opened is None:
            self.open()
        self.ctl.say(f"Slideshow: every {self.slideshow_seconds:g} s (F9 or Escape stops it)")
        self.changed("status")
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

    # Information and progress

    def _fill_info(self):
        if self.ctl.opened is not None:
            self.info.show_opened(self.ctl.opened)
            return
        row = self.ctl.model.current_row()
        if row is None:
            self.info.show("No image selected", [])
        else:
            self.info.show_row(row, len(self.ctl.model.selection()))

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

    # Operations

    def _targets(self):
        return [self.ctl.opened.path] if self.ctl.opened is not None else self.ctl.model.selection()

    def open_with(self):
        self.open_with_program.open(self._targets())

    def _edit(self, dialog, label):
        paths = self._targets()
        if not paths or self.act(self.ctl.refused_while_busy, label):  # before the form: no settings typed in vain
            return None
        batch = dialog(self.root, self.ctl, paths)
        self._dirty |= self.ctl.pump(budget=0)
        return batch

    def rotate(self):
        return self._edit(edit_dialogs.rotate, "Rotate")

    def resize(self):
        return self._edit(edit_dialogs.resize, "Resize")

    def convert(self):
        return self._edit(edit_dialogs.convert, "Convert")

    def pattern(self):
        return self._edit(edit_dialogs.pattern_rename, "Rename")

    def copy_move(self, move):
        return self._edit(lambda parent, ctl, paths: edit_dialogs.copy_or_move(parent, ctl, paths, move),
                          "Move" if move else "Copy")

    def rename(self):
        path = self.ctl.opened.path if self.ctl.opened is not None else self.ctl.model.current_path()
        if path is not None:
            edit_dialogs.rename(self.root, self.ctl, path)
            self._dirty |= self.ctl.pump(budget=0)

    def cancel(self):
        self.act(self.ctl.cancel)

    def delete(self):
        paths = self._targets()
        if paths:
            self.act(self.ctl.delete, paths)

    def undo(self):
        self.act(self.ctl.undo)

    def _label_undo(self):
        label = self.ctl.undo_label()
        self.menus["image"].entryconfigure(self.undo_entry, label=label or "Undo",
                                           state="normal" if label else "disabled")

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
            self.changed("status")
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

    def delete_permanently(self):
        paths = self._targets()
        if not paths:
            return
        what = Path(paths[0]).name if len(paths) == 1 else f"{len(paths)} images"
        if dialogs.confirm(self.root, "Delete permanently",
                           f"Delete {what} permanently? They do not go to the trash and cannot be recovered.",
                           yes="Delete permanently"):
            self.act(self.ctl.delete_permanently, paths)

    def clear_thumbnail_cache(self):
        """Not asked first: it loses nothing but the time to make the thumbnails again."""
        self.act(self.ctl.clear_thumbnail_cache)

    def _new_folder(self):
        values = dialogs.Form(self.root, "New folder", [("name", "Name", "text", "", None)],
                              Checked).run()  # the module itself judges a new folder's name
        if values is not None:
            self.act(self.ctl.make_folder, values["name"])


def where_to_start(target, home):
    """(folder, photo or None, problem or None) for what the command line names.

    A folder opens as it is; a file opens in its folder; a missing path is said, and home opens.
    """
    if not target:
        return home(), None, None
    path = os.path.abspath(os.path.expanduser(target))
    if os.path.isdir(path):
        return path, None, None
    if os.path.exists(path):
        return os.path.dirname(path), path, None
    return home(), None, f"Not found: {path}"


def start(window, library, target):
    """Opens what the command line names in the window."""
    folder, photo, problem = where_to_start(target, library.home_folder)
    if problem:
        window.ctl.alerts.append(problem)
    window.act(window.ctl.request_folder, folder, False, photo)


def run(library, target=None, scale=None):
    """Opens the viewer on a folder or a photo (the module's home_folder when None); runs until it closes.

    `scale`: the window's scaling factor as text ("2"), else $VIEWER_SCALING, else the screen's.
    """
    from ..control.controller import Controller

    if scale is not None:
        try:
            scaling.parse(scale)
        except ValueError as error:
            raise SystemExit(f"--scaling: {error}")
    controller = Controller(library)
    photo = where_to_start(target, library.home_folder)[1]
    if photo is not None:  # decoded while the window is built
        controller.opener.prepare(photo, controller.box)
    try:
        root = tk.Tk()
    except tk.TclError as error:  # no display: say so, not with a traceback
        controller.close()
        raise SystemExit(f"The viewer needs a display: {error}")
    window = ViewerWindow(root, controller, scale=scale)
    start(window, library, target)
    window.grid.canvas.focus_set()
    try:
        root.mainloop()
    finally:
        controller.close()
