"""The Tk window over a Controller: it draws the controller's state and forwards what the person does.

Nothing here calls the module except through the controller, and nothing here is called by a worker:
`_poll`, run by `after`, takes the workers' results through `Controller.pump`.
"""

import datetime
import math
import tkinter as tk
from collections import OrderedDict
from io import BytesIO
from pathlib import Path
from tkinter import messagebox, ttk

from PIL import Image, ImageTk

from . import dialogs
from .controller import CONFLICT_POLICIES, RESIZE_BASES, THUMB_EDGE

POLL_MS = 30
CELL_W, CELL_H = THUMB_EDGE + 24, THUMB_EDGE + 40
KEPT_PHOTOS = 600  # Tk images of thumbnails, for the cells on and near the screen
PENDING_FILL, FAILED_FILL, SELECTED_FILL, CURSOR_OUTLINE = "#d8d8d8", "#f0d0d0", "#bcd4f0", "#2a62b8"
BACKGROUND = "#f4f4f4"


def size_text(size):
    """The size in full bytes, then rounded for reading: "1,234,567 bytes (1.2 MB)"."""
    text, value = f"{size:,} bytes", float(size)
    for unit in ("kB", "MB", "GB", "TB"):
        value /= 1000
        if value < 1000 or unit == "TB":
            return text if size < 1000 else f"{text} ({value:.1f} {unit})"


def info_text(info):
    """The information panel for a file_info record; the size is given in full bytes first."""
    lines = [
        info["name"],
        "",
        "Size: " + size_text(info["size"]),
        f"Pixels: {info['width']} × {info['height']}",
        f"Format: {info['format']}",
        f"Modified: {datetime.datetime.fromtimestamp(info['mtime']):%Y-%m-%d %H:%M:%S}",
    ]
    labels = {"make": "Make", "model": "Model", "datetime": "Taken", "exposure": "Exposure",
              "iso": "ISO", "focal": "Focal length"}
    if info["exif"]:
        lines.append("")
        lines += [f"{labels.get(key, key)}: {value}" for key, value in info["exif"].items()]
    lines += ["", info["path"]]
    return "\n".join(lines)


def row_text(row):
    return "\n".join([
        row["name"], "",
        "Size: " + size_text(row["size"]),
        f"Modified: {datetime.datetime.fromtimestamp(row['mtime']):%Y-%m-%d %H:%M:%S}",
        "", "Enter opens it.",
    ])


class ViewerWindow:
    def __init__(self, root, controller, alerts_as_dialogs=True):
        self.root = root
        self.ctl = controller
        self.alerts_as_dialogs = alerts_as_dialogs
        self.photos = OrderedDict()  # thumbnail key -> PhotoImage
        self.fitted = None  # PhotoImage of the opened picture
        self._fitted_for = None
        self.tip = None
        self._alerting = False
        root.title("Image viewer")
        root.geometry("1100x720")
        root.minsize(640, 420)
        self._build_menu()
        self._build_toolbar()
        self._build_body()
        self._build_status()
        self._bind_keys()
        self.root.after(POLL_MS, self._poll)

    # Building

    def _build_menu(self):
        menu = tk.Menu(self.root)
        folder = tk.Menu(menu, tearoff=False)
        folder.add_command(label="Up", accelerator="Backspace", command=self._up)
        folder.add_command(label="New folder…", command=self._new_folder)
        folder.add_command(label="Refresh", accelerator="F5", command=lambda: self.act(self.ctl.refresh))
        self.hidden_var = tk.BooleanVar(value=False)
        folder.add_checkbutton(label="Show hidden", variable=self.hidden_var, command=self._hidden)
        folder.add_separator()
        folder.add_command(label="Quit", accelerator="Ctrl+Q", command=self.root.destroy)
        menu.add_cascade(label="Folder", menu=folder)
        image = tk.Menu(menu, tearoff=False)
        image.add_command(label="Open", accelerator="Enter", command=self._open)
        image.add_command(label="Select all", accelerator="Ctrl+A", command=lambda: self.act(self.ctl.select_all))
        image.add_separator()
        image.add_command(label="Rotate…", command=self._rotate)
        image.add_command(label="Resize…", command=self._resize)
        image.add_command(label="Convert…", command=self._convert)
        image.add_separator()
        image.add_command(label="Rename…", accelerator="F2", command=self._rename)
        image.add_command(label="Rename with pattern…", command=self._pattern_rename)
        image.add_command(label="Delete…", accelerator="Delete", command=self._delete)
        menu.add_cascade(label="Image", menu=image)
        self.root.config(menu=menu)

    def _build_toolbar(self):
        bar = ttk.Frame(self.root, padding=(6, 4))
        bar.pack(side="top", fill="x")
        ttk.Button(bar, text="Up", width=4, command=self._up).pack(side="left")
        self.path_var = tk.StringVar()
        path = ttk.Entry(bar, textvariable=self.path_var)
        path.pack(side="left", fill="x", expand=True, padx=6)
        path.bind("<Return>", lambda _e: self.act(self.ctl.open_folder, self.path_var.get()))
        ttk.Label(bar, text="Sort").pack(side="left")
        self.sort_var = tk.StringVar(value="name")
        sort = ttk.Combobox(bar, textvariable=self.sort_var, values=["name", "size", "date", "type"],
                            state="readonly", width=6)
        sort.pack(side="left", padx=4)
        sort.bind("<<ComboboxSelected>>", lambda _e: self._order())
        self.desc_var = tk.BooleanVar(value=False)
        ttk.Checkbutton(bar, text="Descending", variable=self.desc_var, command=self._order).pack(side="left")
        ttk.Checkbutton(bar, text="Show hidden", variable=self.hidden_var, command=self._hidden).pack(side="left", padx=6)
        ttk.Button(bar, text="New folder…", command=self._new_folder).pack(side="left")

    def _build_body(self):
        body = ttk.PanedWindow(self.root, orient="horizontal")
        body.pack(side="top", fill="both", expand=True)
        left = ttk.Frame(body)
        self.folder_list = tk.Listbox(left, activestyle="dotbox", width=20, exportselection=False)
        self.folder_list.pack(side="left", fill="both", expand=True)
        scroll = ttk.Scrollbar(left, command=self.folder_list.yview)
        scroll.pack(side="right", fill="y")
        self.folder_list.config(yscrollcommand=scroll.set)
        self.folder_list.bind("<Double-Button-1>", lambda _e: self._enter_folder())
        self.folder_list.bind("<Return>", lambda _e: self._enter_folder())
        body.add(left, weight=0)

        self.centre = ttk.Frame(body)
        self.grid_canvas = tk.Canvas(self.centre, background=BACKGROUND, highlightthickness=0, takefocus=1)
        self.grid_scroll = ttk.Scrollbar(self.centre, command=self._scroll)
        self.grid_canvas.config(yscrollcommand=self.grid_scroll.set)
        self.image_canvas = tk.Canvas(self.centre, background="#202020", highlightthickness=0, takefocus=1)
        self._show_grid()
        self.grid_canvas.bind("<Configure>", lambda _e: self.draw_grid())
        self.grid_canvas.bind("<Button-1>", self._click)
        self.grid_canvas.bind("<Shift-Button-1>", lambda e: self._click(e, extend=True))
        self.grid_canvas.bind("<Control-Button-1>", lambda e: self._click(e, toggle=True))
        self.grid_canvas.bind("<Double-Button-1>", lambda _e: self._open())
        self.grid_canvas.bind("<Motion>", self._hover)
        self.grid_canvas.bind("<Leave>", lambda _e: self._hide_tip())
        for widget in (self.grid_canvas, self.image_canvas):
            widget.bind("<Button-4>", lambda _e: self._wheel(-1))
            widget.bind("<Button-5>", lambda _e: self._wheel(1))
            widget.bind("<MouseWheel>", lambda e: self._wheel(-1 if e.delta > 0 else 1))
        self.image_canvas.bind("<Configure>", lambda _e: self.draw_image())
        self.image_canvas.bind("<Double-Button-1>", lambda _e: self._back())
        body.add(self.centre, weight=1)

        right = ttk.Frame(body, padding=8, width=240)
        ttk.Label(right, text="Information", font=("TkDefaultFont", 10, "bold")).pack(anchor="w")
        self.info_var = tk.StringVar(value="")
        self.info_label = ttk.Label(right, textvariable=self.info_var, justify="left", anchor="nw", wraplength=230)
        self.info_label.pack(anchor="nw", fill="both", expand=True)
        body.add(right, weight=0)

    def _build_status(self):
        bar = ttk.Frame(self.root, padding=(6, 2))
        bar.pack(side="bottom", fill="x", before=self.root.pack_slaves()[0])
        self.progress = ttk.Progressbar(bar, length=180, mode="determinate")
        self.progress.pack(side="right")
        self.status_var = tk.StringVar()
        ttk.Label(bar, textvariable=self.status_var, anchor="w").pack(side="left", fill="x", expand=True)

    def _bind_keys(self):
        keys = {
            "<Left>": lambda e: self._move(-1, e), "<Right>": lambda e: self._move(1, e),
            "<Up>": lambda e: self._move(-self.columns(), e), "<Down>": lambda e: self._move(self.columns(), e),
            "<Prior>": lambda e: self._move(-self.columns() * self._visible_rows(), e),
            "<Next>": lambda e: self._move(self.columns() * self._visible_rows(), e),
            "<Home>": lambda e: self._move(-len(self.ctl.model.files), e),
            "<End>": lambda e: self._move(len(self.ctl.model.files), e),
            "<Return>": lambda _e: self._open(), "<KP_Enter>": lambda _e: self._open(),
            "<Escape>": lambda _e: self._back(), "<BackSpace>": lambda _e: self._up(),
            "<Delete>": lambda _e: self._delete(), "<F2>": lambda _e: self._rename(),
            "<F5>": lambda _e: self.act(self.ctl.refresh), "<Control-a>": lambda _e: self.act(self.ctl.select_all),
            "<Control-q>": lambda _e: self.root.destroy(),
        }
        for sequence, handler in keys.items():
            self.root.bind(sequence, lambda event, h=handler: None if self._typing(event) else h(event))

    @staticmethod
    def _typing(event):
        """Keys typed into a text field or list stay there."""
        return isinstance(event.widget, (tk.Entry, ttk.Entry, ttk.Combobox, tk.Listbox, tk.Spinbox))

    # The loop

    def _poll(self):
        # Scheduled first: a dialog opened while redrawing runs a nested loop, and polling goes on.
        self.root.after(POLL_MS, self._poll)
        self.redraw(self.ctl.pump(budget=0.015))

    def act(self, action, *args):
        """Runs a controller action for the person and redraws what it changed."""
        result = action(*args)
        self.redraw(self.ctl.pump(budget=0))
        return result

    def redraw(self, changed):
        if "moved" in changed:
            self.grid_canvas.yview_moveto(0)
        if "folder" in changed:
            self._fill_folders()
            self.path_var.set(self.ctl.model.path or "")
        if changed & {"folder", "thumbs", "selection"}:
            self.draw_grid()
        if "opened" in changed:
            self._show_opened()
        if changed & {"selection", "opened", "folder"}:
            self._fill_info()
        if changed & {"progress", "job"}:
            self._fill_progress()
        if "status" in changed:
            self.status_var.set(self.ctl.status)
        if self.ctl.alerts and not self._alerting:
            self._alerting = True
            self.root.after(1, self._show_alerts)

    def _show_alerts(self):
        if self.alerts_as_dialogs and not self.root.winfo_viewable():
            # A dialog's own loop would keep a window that is not mapped yet from ever mapping.
            self.root.after(50, self._show_alerts)
            return
        try:
            while self.ctl.alerts:
                text = self.ctl.alerts.pop(0)
                if self.alerts_as_dialogs:
                    messagebox.showerror("Image viewer", text, parent=self.root)
        finally:
            self._alerting = False

    # Folder pane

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

    def _enter_folder(self):
        chosen = self.folder_list.curselection()
        if chosen:
            self.act(self.ctl.open_folder, self._folder_paths[chosen[0]])
            self.grid_canvas.focus_set()

    def _up(self):
        self.act(self.ctl.go_up)

    def _hidden(self):
        self.act(self.ctl.set_hidden, self.hidden_var.get())

    def _order(self):
        self.act(self.ctl.set_order, self.sort_var.get(), self.desc_var.get())

    # Grid: only the rows on screen have canvas items, so a folder of any size opens at once.

    def columns(self):
        return max(1, self.grid_canvas.winfo_width() // CELL_W)

    def _visible_rows(self):
        return max(1, self.grid_canvas.winfo_height() // CELL_H)

    def visible_indices(self):
        count = len(self.ctl.model.files)
        top = self.grid_canvas.canvasy(0)
        first = int(top // CELL_H) * self.columns()
        last = int((top + self.grid_canvas.winfo_height()) // CELL_H + 1) * self.columns()
        return range(max(0, first), min(count, last))

    def _margin(self):
        """Left edge of the first column: the columns stand centred in the canvas."""
        return max(0, (self.grid_canvas.winfo_width() - self.columns() * CELL_W) // 2)

    def _cell_origin(self, index):
        columns = self.columns()
        return self._margin() + (index % columns) * CELL_W, (index // columns) * CELL_H

    def draw_grid(self):
        canvas, model = self.grid_canvas, self.ctl.model
        canvas.delete("cell")
        count, columns = len(model.files), self.columns()
        rows = math.ceil(count / columns)
        canvas.config(scrollregion=(0, 0, canvas.winfo_width(), max(rows * CELL_H, canvas.winfo_height())))
        if count == 0:
            canvas.create_text(20, 20, anchor="nw", text="No images in this folder", fill="#777", tags="cell")
            return
        visible = self.visible_indices()
        self.ctl.show_cells(visible)
        for index in visible:
            self._draw_cell(index, model.files[index], model)

    def _draw_cell(self, index, row, model):
        canvas = self.grid_canvas
        x, y = self._cell_origin(index)
        selected = row["path"] in model.selected
        if selected:
            canvas.create_rectangle(x + 2, y + 2, x + CELL_W - 2, y + CELL_H - 2, fill=SELECTED_FILL, width=0, tags="cell")
        if index == model.cursor:
            canvas.create_rectangle(x + 2, y + 2, x + CELL_W - 2, y + CELL_H - 2, outline=CURSOR_OUTLINE, width=2, tags="cell")
        cx, cy = x + CELL_W // 2, y + 12 + THUMB_EDGE // 2
        state, payload = self.ctl.thumbnail(index)
        if state == "ready":
            photo = self._photo(self.ctl.thumb_key(row), payload)
            if photo is not None:
                canvas.create_image(cx, cy, image=photo, tags="cell")
            else:
                state, payload = "failed", "the thumbnail could not be shown"
        if state != "ready":
            half = THUMB_EDGE // 2 - 10
            fill = FAILED_FILL if state == "failed" else PENDING_FILL
            canvas.create_rectangle(cx - half, cy - half, cx + half, cy + half, fill=fill, outline="#b0b0b0",
                                    tags=("cell", f"failed-{index}") if state == "failed" else "cell")
            mark = "no preview\n(hover for why)" if state == "failed" else "…"
            canvas.create_text(cx, cy, text=mark, fill="#804040" if state == "failed" else "#888",
                               justify="center", tags="cell")
        name = row["name"] if len(row["name"]) <= 24 else row["name"][:21] + "…"
        canvas.create_text(cx, y + CELL_H - 18, text=name, tags="cell")

    def _photo(self, key, jpeg):
        photo = self.photos.get(key)
        if photo is None:
            try:
                photo = ImageTk.PhotoImage(Image.open(BytesIO(jpeg)))
            except Exception:  # bytes a decoder refuses are drawn as a failed cell
                return None
            self.photos[key] = photo
            while len(self.photos) > KEPT_PHOTOS:
                self.photos.popitem(last=False)
        else:
            self.photos.move_to_end(key)
        return photo

    def _scroll(self, *args):
        self.grid_canvas.yview(*args)
        self.draw_grid()

    def _wheel(self, direction):
        if self.ctl.opened is not None:
            self._move(direction, None)
        else:
            self.grid_canvas.yview_scroll(direction * 2, "units")
            self.draw_grid()

    def scroll_to_cursor(self):
        cursor = self.ctl.model.cursor
        if cursor is None:
            return
        _, y = self._cell_origin(cursor)
        height = max(1, self.grid_canvas.winfo_height())
        total = max(1, math.ceil(len(self.ctl.model.files) / self.columns()) * CELL_H)
        top = self.grid_canvas.canvasy(0)
        if y < top:
            self.grid_canvas.yview_moveto(y / total)
        elif y + CELL_H > top + height:
            self.grid_canvas.yview_moveto((y + CELL_H - height) / total)
        else:
            return
        self.draw_grid()

    def index_at(self, x, y):
        cx, cy = self.grid_canvas.canvasx(x) - self._margin(), self.grid_canvas.canvasy(y)
        column, row = int(cx // CELL_W), int(cy // CELL_H)
        if cx < 0 or column >= self.columns():
            return None
        index = row * self.columns() + column
        return index if 0 <= index < len(self.ctl.model.files) else None

    def cell_rect(self, index):
        """The screen rectangle of a cell's thumbnail area, for tests and screenshots."""
        x, y = self._cell_origin(index)
        left = self.grid_canvas.winfo_rootx() + x - int(self.grid_canvas.canvasx(0))
        top = self.grid_canvas.winfo_rooty() + y - int(self.grid_canvas.canvasy(0))
        return left, top, left + CELL_W, top + CELL_H

    def _click(self, event, extend=False, toggle=False):
        self.grid_canvas.focus_set()
        index = self.index_at(event.x, event.y)
        if index is not None:
            self.act(self.ctl.click, index, extend, toggle)

    def _move(self, step, event):
        extend = event is not None and bool(event.state & 0x1)  # Shift
        self.act(self.ctl.move, step, extend)
        self.scroll_to_cursor()

    def _hover(self, event):
        index = self.index_at(event.x, event.y)
        if index is None or self.ctl.thumbnail(index)[0] != "failed":
            self._hide_tip()
            return
        reason = self.ctl.thumbnail(index)[1]
        self._hide_tip()
        x, y = self.grid_canvas.canvasx(event.x) + 12, self.grid_canvas.canvasy(event.y) + 12
        text = self.grid_canvas.create_text(x + 4, y + 4, text=reason, anchor="nw", width=320, tags="tip")
        box = self.grid_canvas.bbox(text)
        back = self.grid_canvas.create_rectangle(box[0] - 4, box[1] - 4, box[2] + 4, box[3] + 4,
                                                 fill="#ffffe0", outline="#888", tags="tip")
        self.grid_canvas.tag_raise(text, back)
        self.tip = reason

    def _hide_tip(self):
        self.grid_canvas.delete("tip")
        self.tip = None

    # Picture

    def _show_grid(self):
        self.image_canvas.pack_forget()
        self.grid_scroll.pack(side="right", fill="y")
        self.grid_canvas.pack(side="left", fill="both", expand=True)

    def _show_image(self):
        self.grid_canvas.pack_forget()
        self.grid_scroll.pack_forget()
        self.image_canvas.pack(fill="both", expand=True)

    def _open(self):
        if self.act(self.ctl.open_current):
            self.image_canvas.focus_set()

    def _back(self):
        self.act(self.ctl.back)
        if self.ctl.opened is None:
            self.grid_canvas.focus_set()

    def _show_opened(self):
        if self.ctl.opened is None and self.ctl.opening is None:
            self._show_grid()
            self.fitted = self._fitted_for = None
            self.image_canvas.delete("all")
            self.draw_grid()
            return
        self._show_image()
        self.draw_image()

    def draw_image(self):
        opened = self.ctl.opened
        canvas = self.image_canvas
        width, height = canvas.winfo_width(), canvas.winfo_height()
        if opened is None or width < 2 or height < 2:
            return
        if self._fitted_for != (opened, width, height):
            picture = opened.picture
            scale = min(width / picture.width, height / picture.height)
            size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
            self.fitted = ImageTk.PhotoImage(picture.resize(size, Image.BILINEAR, reducing_gap=2.0))
            self._fitted_for = (opened, width, height)
        canvas.delete("all")
        canvas.create_image(width // 2, height // 2, image=self.fitted)

    def image_rect(self):
        """The screen rectangle of the picture on show, for tests."""
        canvas = self.image_canvas
        left = canvas.winfo_rootx() + canvas.winfo_width() // 2 - self.fitted.width() // 2
        top = canvas.winfo_rooty() + canvas.winfo_height() // 2 - self.fitted.height() // 2
        return left, top, left + self.fitted.width(), top + self.fitted.height()

    def view_rect(self):
        canvas = self.image_canvas
        return (canvas.winfo_rootx(), canvas.winfo_rooty(),
                canvas.winfo_rootx() + canvas.winfo_width(), canvas.winfo_rooty() + canvas.winfo_height())

    def _fill_info(self):
        if self.ctl.opened is not None:
            self.info_var.set(info_text(self.ctl.opened.info))
            return
        row = self.ctl.model.current_row()
        count = len(self.ctl.model.selection())
        text = row_text(row) if row is not None else "No image selected"
        if count > 1:
            text += f"\n\n{count} images selected"
        self.info_var.set(text)

    def _fill_progress(self):
        ctl = self.ctl
        if ctl.busy:
            batch = ctl.batches.current
            self.progress.config(maximum=max(1, len(batch.paths)), value=batch.done)
        else:
            self.progress.config(maximum=max(1, ctl.thumbs_total), value=ctl.thumbs_done)

    # Operations

    def _ask(self, title, fields, **options):
        return dialogs.ask(self.root, title, fields, **options)

    def _rotate(self):
        answer = self._ask("Rotate", [
            ("degrees", "Clockwise by", "choice", "90", ("90", "180", "270")),
            ("keep", "Keep originals", "check", True, None),
        ])
        if answer:
            self.act(self.ctl.rotate, int(answer["degrees"]), answer["keep"])

    def _resize(self):
        answer = self._ask("Resize", [
            ("basis", "Basis", "choice", "long", RESIZE_BASES),
            ("value", "Percent or pixels", "number", "1600", None),
            ("width", "Width (resolution)", "number", "1920", None),
            ("height", "Height (resolution)", "number", "1080", None),
            ("folder", "Output folder (empty: same)", "folder", "", None),
            ("policy", "When the name is taken", "choice", "rename", CONFLICT_POLICIES),
        ])
        if not answer:
            return
        try:
            value = float(answer["value"] or 0)
            width = int(answer["width"]) if answer["width"].strip() else None
            height = int(answer["height"]) if answer["height"].strip() else None
        except ValueError:
            self._say_error("Sizes must be numbers")
            return
        self.act(self.ctl.resize, answer["basis"], value, width, height, answer["folder"], answer["policy"])

    def _convert(self):
        answer = self._ask("Convert", [
            ("fmt", "Format", "choice", "jpg", tuple(self.ctl.library.SAVE_FORMATS)),
            ("quality", "JPEG quality", "number", "90", None),
            ("folder", "Output folder (empty: same)", "folder", "", None),
            ("policy", "When the name is taken", "choice", "rename", CONFLICT_POLICIES),
            ("delete", "Delete originals", "check", False, None),
        ])
        if not answer:
            return
        try:
            quality = int(answer["quality"])
        except ValueError:
            self._say_error("Quality must be a whole number")
            return
        self.act(self.ctl.convert, answer["fmt"], quality, answer["folder"], answer["policy"], answer["delete"])

    def _say_error(self, text):
        self.ctl.status = text
        self.ctl.alerts.append(text)
        self.redraw({"status"})

    def _rename(self):
        path = self.ctl.model.current_path()
        if path is None:
            return
        answer = self._ask("Rename", [("name", "New name", "text", self.ctl.model.current_row()["name"], None)])
        if answer:
            self.act(self.ctl.rename, path, answer["name"])

    def _pattern_rename(self):
        paths = self.ctl.model.selection()
        if not paths:
            return

        def preview_list(form, body, row):
            ttk.Label(body, text="Tokens: [%YYYY] [%MM] [%DD] [%P] folder, [%N] name, [%PD] date taken, ### counter",
                      wraplength=420).grid(row=row, column=0, columnspan=3, sticky="w", pady=(6, 2))
            form.preview = tk.Listbox(body, width=64, height=10)
            form.preview.grid(row=row + 1, column=0, columnspan=3, sticky="nsew")

        def update(form):
            if not hasattr(form, "preview"):
                return
            values = form.values()
            try:
                start = int(values["start"] or 1)
            except ValueError:
                start = 1
            rows = self.ctl.pattern_preview(values["pattern"], start, paths)
            form.preview.delete(0, "end")
            for path, name, problem in rows:
                line = f"{Path(path).name}  →  {name if name is not None else '?'}"
                form.preview.insert("end", line + (f"   ({problem})" if problem else ""))
                if problem:
                    form.preview.itemconfig("end", foreground="#b00000")
            form.ok.config(state="disabled" if any(problem for _, _, problem in rows) else "normal")

        answer = self._ask("Rename with pattern", [
            ("pattern", "Pattern", "text", "[%N]_###", None),
            ("start", "First number", "number", "1", None),
        ], on_change=update, extra=preview_list)
        if answer:
            try:
                start = int(answer["start"] or 1)
            except ValueError:
                start = 1
            self.act(self.ctl.pattern_rename, answer["pattern"], start)

    def _delete(self):
        paths = [self.ctl.opened.path] if self.ctl.opened is not None else self.ctl.model.selection()
        if not paths:
            return
        what = Path(paths[0]).name if len(paths) == 1 else f"{len(paths)} images"
        if messagebox.askyesno("Delete", f"Delete {what}? This cannot be undone.", parent=self.root):
            self.act(self.ctl.delete, paths)

    def _new_folder(self):
        answer = self._ask("New folder", [("name", "Name", "text", "", None)])
        if answer is not None:
            self.act(self.ctl.make_folder, answer["name"])


def run(library, folder=None):
    """Opens the viewer on folder (the module's home_folder when None) and runs until the window closes."""
    from .controller import Controller

    try:
        root = tk.Tk()
    except tk.TclError as error:  # no display: say so, not with a traceback
        raise SystemExit(f"The viewer needs a display: {error}")
    controller = Controller(library)
    window = ViewerWindow(root, controller)
    window.act(controller.open_folder, folder or library.home_folder())
    window.grid_canvas.focus_set()
    try:
        root.mainloop()
    finally:
        controller.close()
