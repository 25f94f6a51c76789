"""The grid of thumbnails: only the rows on screen have canvas items, so a folder of any size opens at once."""

import math
import tkinter as tk
from io import BytesIO
from tkinter import ttk

from PIL import Image, ImageTk

from ..control import redraw
from ..control.controller import THUMB_EDGE
from ..model.marks import PICK
from .scaling import Scale
from .theme import FOCUS

CELL_W, CELL_H = THUMB_EDGE + 24, THUMB_EDGE + 40  # at a 96-dpi screen; `GridView` scales them
CELL, MARK_TAGS = "cell", ("cell", "marks")  # every item of a cell; the marks drawn again on their own
# Marks as drawn on a cell: the colour labels as the common tools show them, stars, pick and reject.
STACK_FILL, STACK_TEXT, STACK_EDGE = FOCUS, "#ffffff", "#9a9a9a"  # a burst's count, and the frames behind
MARK_COLOURS = {"Red": "#d43c3c", "Yellow": "#e0b400", "Green": "#3aa04a", "Blue": "#3c6ad4", "Purple": "#9040b0",
                "other": "#808080", "stars": "#c08000", "pick": "#2a8a3a", "reject": "#c03030"}


def cell_tag(index):
    """The tag of every canvas item of one cell."""
    return f"cell{index}"


class GridView:
    def __init__(self, parent, controller, on_change, scale, theme):
        self.ctl = controller
        self.theme = theme
        self.px = scale or Scale()
        # Thumbnails are made at the cell's real pixel size, so that they are sharp on a HiDPI screen.
        self.edge = self.px(THUMB_EDGE)
        self.cell_w, self.cell_h = self.edge + self.px(24), self.edge + self.px(40)
        self._on_change = on_change  # asks the window for one redraw at the next frame
        self.frame = ttk.Frame(parent)
        self.canvas = tk.Canvas(self.frame, highlightthickness=0, takefocus=1)
        theme.paint(self.canvas, "grid")
        theme.on_change(lambda _colours: self._on_change(redraw.GRID))
        self.scroll = ttk.Scrollbar(self.frame, command=self._scroll)
        self.canvas.config(yscrollcommand=self.scroll.set)
        self.scroll.pack(side="right", fill="y")
        self.canvas.pack(side="left", fill="both", expand=True)
        self._focused = False
        self.photos = {}  # thumbnail key -> PhotoImage, of the cells on screen
        self._drawn = {}  # index -> (its look, the keys of its images): the cells on the canvas now
        self._layout = None  # what every cell's place and colours depend on, when they were drawn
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
        """Draws the cells on screen, each only where it looks other than when it was last drawn: a
        cursor step or a thumbnail's arrival redraws one or two cells, not the screen."""
        canvas, model = self.canvas, self.ctl.model
        # By name: while a menu is posted Tk's focus is its clone, which tkinter cannot name a widget.
        self._focused = str(canvas.tk.call("focus", "-displayof", canvas)) == str(canvas)
        count, columns = len(model.files), self.columns()
        rows = math.ceil(count / columns)
        width = canvas.winfo_width()
        canvas.config(scrollregion=(0, 0, width, max(rows * self.cell_h, canvas.winfo_height())))
        layout = (width, columns, self._focused, self.theme.name, count == 0)
        if layout != self._layout:  # every cell moves or changes its colours: all are drawn again
            canvas.delete(CELL)
            self._drawn, self._layout = {}, layout
        if count == 0:
            canvas.delete(CELL)
            self._drawn = {}
            text = "Listing the folder…" if self.ctl.listing else "No images in this folder"
            canvas.create_text(self.px(20), self.px(20), anchor="nw", text=text, fill=self.theme.colours.muted,
                               tags=CELL)
            return
        visible = self.visible_indices()
        self.ctl.show_cells(list(visible))
        shown, drawn, before = {}, {}, self._drawn
        for index, origin in self._origins(visible):
            row = model.files[index]
            thumbnail = self.ctl.thumbnail(index)
            look = self._look(index, row, model, thumbnail, origin)
            kept = before.pop(index, None)
            if kept is not None and kept[0] == look:
                for key in kept[1]:
                    shown[key] = self.photos[key]
                drawn[index] = kept
                continue
            if kept is not None:
                canvas.delete(cell_tag(index))
            drawn[index] = (look, self._draw_cell(index, row, model, shown, origin, thumbnail))
        for index in before:  # scrolled off the screen
            canvas.delete(cell_tag(index))
        canvas.tag_raise("tip")  # a failed thumbnail's reason stays above a cell drawn again under it
        self._drawn = drawn
        self.photos = shown  # Tk images only for the cells on screen: the JPEG bytes make them again

    def _look(self, index, row, model, thumbnail, origin):
        """All that a cell's drawing depends on: a cell whose look is unchanged is not drawn again."""
        state, payload = thumbnail
        made = None if payload is None else (self.ctl.thumb_key(row), payload if state == "failed" else len(payload))
        return (row["path"], row["name"], origin, row["path"] in model.selected, index == model.cursor, state, made,
                model.marks_of(row["path"]), "pair" in row, len(row.get("stack") or ()))

    def _origins(self, visible):
        """(index, cell origin) of the cells on screen. The canvas's width is asked of Tk once per
        frame, not once per cell: each call waits for the interpreter lock behind the thumbnail workers."""
        columns = self.columns()
        margin = max(0, (self.canvas.winfo_width() - columns * self.cell_w) // 2)
        return [(index, (margin + (index % columns) * self.cell_w, (index // columns) * self.cell_h))
                for index in visible]

    def draw_marks(self):
        """The marks of the cells on screen alone, drawn again: a rating costs no redraw of the thumbnails."""
        self.canvas.delete("marks")
        files, model = self.ctl.model.files, self.ctl.model
        for index, (x, y) in self._origins(self.visible_indices()):
            self._draw_marks(index, files[index], model.marks_of(files[index]["path"]), x, y)
            if index in self._drawn:  # drawn as they are now: the next draw need not draw the cell again
                look, keys = self._drawn[index]
                self._drawn[index] = (look[:7] + (model.marks_of(files[index]["path"]),) + look[8:], keys)

    def _draw_cell(self, index, row, model, shown, origin, thumbnail):
        """Draws one cell, its items tagged as the cell's; returns the keys of the Tk images it shows."""
        canvas, colours = self.canvas, self.theme.colours
        tags = (CELL, cell_tag(index))
        x, y = origin
        inset, px = self.px(2), self.px
        keys = []
        if row["path"] in model.selected:
            canvas.create_rectangle(x + inset, y + inset, x + self.cell_w - inset, y + self.cell_h - inset,
                                    fill=colours.selected, width=0, tags=tags)
        if index == model.cursor:
            outline = FOCUS if self._focused else colours.unfocused_cursor
            canvas.create_rectangle(x + inset, y + inset, x + self.cell_w - inset, y + self.cell_h - inset,
                                    outline=outline, width=px(2), dash=() if self._focused else px((4, 3)),
                                    tags=tags)
        cx, cy = x + self.cell_w // 2, y + px(12) + self.edge // 2
        if "stack" in row:
            self._draw_stack_behind(cx, cy, tags)
        state, payload = thumbnail
        if payload is not None and state in ("ready", "pending"):  # pending: the photo's own, until the module's
            key = self.ctl.thumb_key(row) if state == "ready" else ("embedded", self.ctl.thumb_key(row))
            photo = shown[key] = self._photo(key, payload)
            keys.append(key)
            if photo is not None:
                canvas.create_image(cx, cy, image=photo, tags=tags)
                state = "ready"
            elif state == "ready":
                state, payload = "failed", "the thumbnail could not be shown"
        if state != "ready":
            half = self.edge // 2 - px(10)
            fill = colours.failed if state == "failed" else colours.pending
            canvas.create_rectangle(cx - half, cy - half, cx + half, cy + half, fill=fill,
                                    outline=colours.placeholder_line, tags=tags)
            mark = "no preview\n(hover for why)" if state == "failed" else "…"
            canvas.create_text(cx, cy, text=mark, fill=colours.failed_text if state == "failed" else colours.muted,
                               justify="center", tags=tags)
        name = row["name"] if len(row["name"]) <= 24 else row["name"][:21] + "…"
        canvas.create_text(cx, y + self.cell_h - px(18), text=name, fill=colours.text, tags=tags)
        if "stack" in row:
            self._draw_stack_count(x + self.cell_w - px(8), y + px(6), len(row["stack"]), tags)
        self._draw_marks(index, row, model.marks_of(row["path"]), x, y)
        return keys

    def _draw_marks(self, index, row, marks, x, y):
        """Stars under the name, the label as a dot and pick or reject as a sign at the top corners,
        and a pair said as such."""
        canvas, px = self.canvas, self.px
        tags = (*MARK_TAGS, cell_tag(index))
        if marks.rating:
            canvas.create_text(x + self.cell_w // 2, y + self.cell_h - px(6), text="★" * marks.rating,
                               fill=MARK_COLOURS["stars"], font=("TkDefaultFont", 7), tags=tags)
        if marks.label:
            radius, cx, cy = px(6), x + self.cell_w - px(12), y + px(12)
            canvas.create_oval(cx - radius, cy - radius, cx + radius, cy + radius, width=0, tags=tags,
                               fill=MARK_COLOURS.get(marks.label, MARK_COLOURS["other"]))
        if marks.flag:
            sign, colour = ("✔", MARK_COLOURS["pick"]) if marks.flag == PICK else ("✖", MARK_COLOURS["reject"])
            canvas.create_text(x + px(12), y + px(12), text=sign, fill=colour, font=("TkDefaultFont", 11, "bold"),
                               tags=tags)
        if "pair" in row:
            canvas.create_text(x + self.cell_w - px(6), y + self.cell_h - px(6), anchor="se", text="+RAW",
                               fill=self.theme.colours.muted, font=("TkDefaultFont", 7), tags=tags)

    def _draw_stack_behind(self, cx, cy, tags):
        """Two frames' edges behind the top one: a burst reads as a pile at a glance."""
        px, half = self.px, self.edge // 2 - self.px(6)
        for step in (2, 1):
            shift = px(4) * step
            self.canvas.create_rectangle(cx - half + shift, cy - half - shift, cx + half + shift, cy + half - shift,
                                         outline=STACK_EDGE, width=px(1), tags=tags)

    def _draw_stack_count(self, right, top, count, tags):
        px = self.px
        text = self.canvas.create_text(right - px(6), top + px(3), text=str(count), anchor="ne", fill=STACK_TEXT,
                                       tags=(*tags, "stack_count"))
        left, upper, end, lower = self.canvas.bbox(text)
        back = self.canvas.create_rectangle(left - px(5), upper - px(2), end + px(5), lower + px(2), fill=STACK_FILL,
                                            width=0, tags=tags)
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
        colours = self.theme.colours
        text = self.canvas.create_text(x + px(4), y + px(4), text=reason, anchor="nw", width=px(320),
                                       fill=colours.text, tags="tip")
        box = self.canvas.bbox(text)
        back = self.canvas.create_rectangle(box[0] - px(4), box[1] - px(4), box[2] + px(4), box[3] + px(4),
                                            fill=colours.tip, outline=colours.tip_line, tags="tip")
        self.canvas.tag_raise(text, back)
        self.tip = reason

    def hide_tip(self):
        self.canvas.delete("tip")
        self.tip = None
