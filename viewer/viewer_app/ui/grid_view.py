"""The grid of thumbnails: only the rows on screen have canvas items, so a folder of any size opens at once."""

import math
import tkinter as tk
from io import BytesIO
from tkinter import ttk

from PIL import Image, ImageTk

from ..control import redraw
from ..control.controller import THUMB_EDGE
from .scaling import Scale

CELL_W, CELL_H = THUMB_EDGE + 24, THUMB_EDGE + 40  # at a 96-dpi screen; `GridView` scales them
PENDING_FILL, FAILED_FILL, SELECTED_FILL, CURSOR_OUTLINE = "#d8d8d8", "#f0d0d0", "#bcd4f0", "#2a62b8"
UNFOCUSED_OUTLINE = "#8a8a8a"  # the cursor of a grid without the keyboard
BACKGROUND = "#f4f4f4"
STACK_FILL, STACK_TEXT, STACK_EDGE = "#2a62b8", "#ffffff", "#9a9a9a"  # a burst's count, and the frames behind


class GridView:
    def __init__(self, parent, controller, on_change, scale=None):
        self.ctl = controller
        self.px = scale or Scale()
        # Thumbnails are made at the cell's real pixel size, so that they are sharp on a HiDPI screen.
        self.edge = self.px(THUMB_EDGE)
        self.cell_w, self.cell_h = self.edge + self.px(24), self.edge + self.px(40)
        self._on_change = on_change  # asks the window for one redraw at the next frame
        self.frame = ttk.Frame(parent)
        self.canvas = tk.Canvas(self.frame, background=BACKGROUND, highlightthickness=0, takefocus=1)
        self.scroll = ttk.Scrollbar(self.frame, command=self._scroll)
        self.canvas.config(yscrollcommand=self.scroll.set)
        self.scroll.pack(side="right", fill="y")
        self.canvas.pack(side="left", fill="both", expand=True)
        self._focused = False
        self.photos = {}  # thumbnail key -> PhotoImage, of the cells on screen
        self.tip = None
        canvas = self.canvas
        canvas.bind("<Configure>", lambda _e: self._on_change(redraw.GRID))
        canvas.bind("<Motion>", self._hover)
        canvas.bind("<Leave>", lambda _e: self.hide_tip())
        canvas.bind("<FocusIn>", lambda _e: self._on_change(redraw.GRID))
        canvas.bind("<FocusOut>", lambda _e: self._on_change(redraw.GRID))

    # Geometry

    def columns(self):
        return max(1, self.canvas.winfo_width() // self.cell_w)

    def visible_rows(self):
        return max(1, self.canvas.winfo_height() // self.cell_h)

    def visible_indices(self):
        count = len(self.ctl.model.files)
        top = self.canvas.canvasy(0)
        first = int(top // self.cell_h) * self.columns()
        last = int((top + self.canvas.winfo_height()) // self.cell_h + 1) * self.columns()
        return range(max(0, first), min(count, last))

    def _margin(self):
        """Left edge of the first column: the columns stand centred in the canvas."""
        return max(0, (self.canvas.winfo_width() - self.columns() * self.cell_w) // 2)

    def cell_origin(self, index):
        columns = self.columns()
        return self._margin() + (index % columns) * self.cell_w, (index // columns) * self.cell_h

    def index_at(self, x, y):
        cx, cy = self.canvas.canvasx(x) - self._margin(), self.canvas.canvasy(y)
        column, row = int(cx // self.cell_w), int(cy // self.cell_h)
        if cx < 0 or column >= self.columns():
            return None
        index = row * self.columns() + column
        return index if 0 <= index < len(self.ctl.model.files) else None

    def cell_rect(self, index):
        """The screen rectangle of a cell, for tests and screenshots."""
        x, y = self.cell_origin(index)
        left = self.canvas.winfo_rootx() + x - int(self.canvas.canvasx(0))
        top = self.canvas.winfo_rooty() + y - int(self.canvas.canvasy(0))
        return left, top, left + self.cell_w, top + self.cell_h

    # Drawing

    def draw(self):
        canvas, model = self.canvas, self.ctl.model
        canvas.delete("cell")
        # By name: while a menu is posted Tk's focus is its clone, which tkinter cannot name a widget.
        self._focused = str(canvas.tk.call("focus", "-displayof", canvas)) == str(canvas)
        count, columns = len(model.files), self.columns()
        rows = math.ceil(count / columns)
        canvas.config(scrollregion=(0, 0, canvas.winfo_width(), max(rows * self.cell_h, canvas.winfo_height())))
        if count == 0:
            text = "Listing the folder…" if self.ctl.listing else "No images in this folder"
            canvas.create_text(self.px(20), self.px(20), anchor="nw", text=text, fill="#777", tags="cell")
            return
        visible = self.visible_indices()
        self.ctl.show_cells(list(visible))
        shown = {}
        # Asked of Tk once per frame, not once per cell: each call waits for the interpreter lock
        # behind the thumbnail workers.
        margin = max(0, (canvas.winfo_width() - columns * self.cell_w) // 2)
        for index in visible:
            origin = (margin + (index % columns) * self.cell_w, (index // columns) * self.cell_h)
            self._draw_cell(index, model.files[index], model, shown, origin)
        self.photos = shown  # Tk images only for the cells on screen: the JPEG bytes make them again

    def _draw_cell(self, index, row, model, shown, origin):
        canvas = self.canvas
        x, y = origin
        inset, px = self.px(2), self.px
        if row["path"] in model.selected:
            canvas.create_rectangle(x + inset, y + inset, x + self.cell_w - inset, y + self.cell_h - inset,
                                    fill=SELECTED_FILL, width=0, tags="cell")
        if index == model.cursor:
            outline = CURSOR_OUTLINE if self._focused else UNFOCUSED_OUTLINE
            canvas.create_rectangle(x + inset, y + inset, x + self.cell_w - inset, y + self.cell_h - inset,
                                    outline=outline, width=px(2), dash=() if self._focused else (4, 3), tags="cell")
        cx, cy = x + self.cell_w // 2, y + px(12) + self.edge // 2
        if "stack" in row:
            self._draw_stack_behind(cx, cy)
        state, payload = self.ctl.thumbnail(index)
        if payload is not None and state in ("ready", "pending"):  # pending: the photo's own, until the module's
            key = self.ctl.thumb_key(row) if state == "ready" else ("embedded", self.ctl.thumb_key(row))
            photo = shown[key] = self._photo(key, payload)
            if photo is not None:
                canvas.create_image(cx, cy, image=photo, tags="cell")
                state = "ready"
            elif state == "ready":
                state, payload = "failed", "the thumbnail could not be shown"
        if state != "ready":
            half = self.edge // 2 - px(10)
            fill = FAILED_FILL if state == "failed" else PENDING_FILL
            canvas.create_rectangle(cx - half, cy - half, cx + half, cy + half, fill=fill, outline="#b0b0b0",
                                    tags="cell")
            mark = "no preview\n(hover for why)" if state == "failed" else "…"
            canvas.create_text(cx, cy, text=mark, fill="#804040" if state == "failed" else "#888",
                               justify="center", tags="cell")
        name = row["name"] if len(row["name"]) <= 24 else row["name"][:21] + "…"
        canvas.create_text(cx, y + self.cell_h - px(18), text=name, tags="cell")
        if "stack" in row:
            self._draw_stack_count(x + self.cell_w - px(8), y + px(6), len(row["stack"]))

    def _draw_stack_behind(self, cx, cy):
        """Two frames' edges behind the top one: a burst reads as a pile at a glance."""
        px, half = self.px, self.edge // 2 - self.px(6)
        for step in (2, 1):
            shift = px(4) * step
            self.canvas.create_rectangle(cx - half + shift, cy - half - shift, cx + half + shift, cy + half - shift,
                                         outline=STACK_EDGE, width=px(1), tags="cell")

    def _draw_stack_count(self, right, top, count):
        px = self.px
        text = self.canvas.create_text(right - px(6), top + px(3), text=str(count), anchor="ne", fill=STACK_TEXT,
                                       tags=("cell", "stack_count"))
        left, upper, end, lower = self.canvas.bbox(text)
        back = self.canvas.create_rectangle(left - px(5), upper - px(2), end + px(5), lower + px(2), fill=STACK_FILL,
                                            width=0, tags="cell")
        self.canvas.tag_raise(text, back)

    def _photo(self, key, jpeg):
        photo = self.photos.get(key)
        if photo is None:
            try:
                photo = ImageTk.PhotoImage(Image.open(BytesIO(jpeg)))
            except Exception:  # bytes a decoder refuses are drawn as a failed cell
                return None
        return photo

    # Scrolling

    def _scroll(self, *args):
        self.canvas.yview(*args)
        self._on_change(redraw.GRID)

    def wheel(self, direction):
        self.canvas.yview_scroll(direction * 2, "units")
        self._on_change(redraw.GRID)

    def top(self):
        self.canvas.yview_moveto(0)

    def scroll_to_cursor(self):
        cursor = self.ctl.model.cursor
        if cursor is None:
            return
        _, y = self.cell_origin(cursor)
        height = max(1, self.canvas.winfo_height())
        total = max(1, math.ceil(len(self.ctl.model.files) / self.columns()) * self.cell_h)
        top = self.canvas.canvasy(0)
        if y < top:
            self.canvas.yview_moveto(y / total)
        elif y + self.cell_h > top + height:
            self.canvas.yview_moveto((y + self.cell_h - height) / total)
        else:
            return
        self._on_change(redraw.GRID)

    # The reason of a failed thumbnail, under the pointer

    def _hover(self, event):
        index = self.index_at(event.x, event.y)
        if index is None or self.ctl.thumbnail(index)[0] != "failed":
            self.hide_tip()
            return
        reason = self.ctl.thumbnail(index)[1]
        self.hide_tip()
        px = self.px
        x, y = self.canvas.canvasx(event.x) + px(12), self.canvas.canvasy(event.y) + px(12)
        text = self.canvas.create_text(x + px(4), y + px(4), text=reason, anchor="nw", width=px(320), tags="tip")
        box = self.canvas.bbox(text)
        back = self.canvas.create_rectangle(box[0] - px(4), box[1] - px(4), box[2] + px(4), box[3] + px(4),
                                            fill="#ffffe0", outline="#888", tags="tip")
        self.canvas.tag_raise(text, back)
        self.tip = reason

    def hide_tip(self):
        self.canvas.delete("tip")
        self.tip = None
