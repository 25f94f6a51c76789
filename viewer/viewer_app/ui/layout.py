"""The window's surfaces as built: menu, toolbar, the folder pane, grid, picture and information
panes, the status bar, and Tab going round the panes."""

import tkinter as tk
from tkinter import ttk

from ..model.folder import SORT_KEYS
from .grid_view import GridView
from .info_panel import InfoPanel
from .picture_view import PictureView
from .theme import FOCUS, LIGHT


class Layout:
    """Builds the window's widgets and the focus ring; a part of ViewerWindow, sharing its state."""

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
        view.add_command(label="Fit", accelerator="Z", command=self.fit)
        view.add_command(label="100 %", accelerator="Z", command=self.actual)
        view.add_command(label="Zoom in", accelerator="+", command=lambda: self.picture.zoom_by(1.25))
        view.add_command(label="Zoom out", accelerator="-", command=lambda: self.picture.zoom_by(0.8))
        view.add_command(label="Full screen", accelerator="F11", command=self.fullscreen)
        view.add_separator()
        view.add_command(label="Slideshow", accelerator="F9", command=self.slideshow)
        view.add_command(label="Slideshow interval…", command=self._slideshow_interval)
        view.add_separator()
        self.light_var = tk.BooleanVar(value=self.theme.name == LIGHT)
        view.add_checkbutton(label="Light theme", accelerator="Ctrl+T", variable=self.light_var,
                             command=self._theme_from_menu)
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
                                      highlightthickness=self.px(2), highlightcolor=FOCUS)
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
        self.grid = GridView(self.centre, self.ctl, self.changed, self.px, self.theme)
        self.ctl.set_thumbnail_edge(self.grid.edge)
        self.picture = PictureView(self.centre, self.ctl, self.changed, self.theme)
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

        self.info = InfoPanel(body, self.px, self.theme)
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

    def _theme_from_menu(self):
        """The menu's check mark has already flipped: the theme follows it."""
        if (self.theme.name == LIGHT) != self.light_var.get():
            self.toggle_theme()
