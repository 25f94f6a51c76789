"""The information panel: name, labelled values in one format, and the path elided in the middle."""

import tkinter as tk
from tkinter import font as tkfont
from tkinter import ttk

from ..media.describe import elide_middle, info_lines, row_lines
from .scaling import Scale

WIDTH = 280  # at a 96-dpi screen
RING = 2  # the ring that shows the panel has the keyboard


class InfoPanel:
    def __init__(self, parent, scale, theme):
        px = self.px = scale or Scale()
        self.width = px(WIDTH)
        self.frame = ttk.Frame(parent, padding=px(8) - px(RING), width=self.width)
        self.frame.pack_propagate(False)  # the panel keeps its width; long values are elided, not wrapped
        # A plain frame inside, for Tk's own focus ring: Tab reaches the panel and shows that it did.
        self.ring = tk.Frame(self.frame, takefocus=1, highlightthickness=px(RING))
        theme.paint(self.ring)
        self.ring.pack(fill="both", expand=True)
        inner = self.ring
        ttk.Label(inner, text="Information", font=("TkDefaultFont", 10, "bold")).pack(anchor="w")
        self.name_var, self.body_var, self.path_var = tk.StringVar(), tk.StringVar(), tk.StringVar()
        ttk.Label(inner, textvariable=self.name_var, font=("TkDefaultFont", 10, "bold"),
                  wraplength=self.width - px(16) - 2 * px(RING)).pack(anchor="w", pady=px((6, 4)))
        self.marks_var = tk.StringVar()  # stars, label, pick or reject, keywords
        ttk.Label(inner, textvariable=self.marks_var, wraplength=self.width - px(16) - 2 * px(RING),
                  justify="left").pack(anchor="w", pady=px((0, 4)))
        # Marks by the pointer, as the keys give them: on_mark(kind, value) is the window's.
        self.on_mark = None
        self.mark_buttons = {}
        for row in ([("rate", stars, f"{stars}★") for stars in range(6)], [("flag", "p", "Pick"), ("flag", "x", "Reject")]):
            buttons = ttk.Frame(inner)
            buttons.pack(anchor="w", pady=px((0, 2)))
            for kind, value, text in row:
                button = ttk.Button(buttons, text=text, width=len(text) + 1, takefocus=0,
                                    command=lambda k=kind, v=value: self.on_mark and self.on_mark(k, v))
                button.pack(side="left")
                self.mark_buttons[kind, value] = button
        self.table = ttk.Frame(inner)
        self.table.pack(anchor="nw", fill="x")
        self.note = ttk.Label(inner, justify="left", wraplength=self.width - px(20) - 2 * px(RING))
        self.note.pack(anchor="nw", pady=px((6, 0)))
        self.path_label = ttk.Label(inner, textvariable=self.path_var, style="Muted.TLabel")
        self.path_label.pack(anchor="w", pady=px((8, 0)))
        self.font = tkfont.nametofont("TkDefaultFont")
        self.path = ""
        # The table's rows, kept and given new texts: made and destroyed at every photo, their
        # widgets cost a culling key tens of milliseconds of Tk calls.
        self._rows = []  # [label widget, value widget, (label, value, wrap) shown, shown at all]
        self._measured = {}  # a row label -> its width in the panel's font
        self._shown = {}  # what each of name, body, note, path shows, as last set
        self.frame.bind("<Configure>", lambda _e: self._elide())

    def text(self):
        """Everything the panel shows, for tests."""
        return "\n".join([self.name_var.get(), self.marks_var.get(), self.body_var.get(), self.path_var.get()])

    def show_marks(self, text):
        self._set("marks", self.marks_var, text)

    def _set(self, what, var, text):
        """Sets a text only where it changed: each set is a Tk call and a redisplay."""
        if self._shown.get(what) != text:
            self._shown[what] = text
            var.set(text)

    def _measure(self, text):
        if text not in self._measured:
            self._measured[text] = self.font.measure(text)
        return self._measured[text]

    def show(self, name, lines, path="", note=""):
        self._set("name", self.name_var, name)
        gap = self.px(8)
        # Values wrap in what the widest label leaves, never past the panel's edge.
        labels = max((self._measure(label + ":") for label, _ in lines), default=0)
        room = max(self.px(40), self.width - self.px(20) - 2 * self.px(RING) - labels - gap)
        while len(self._rows) < len(lines):
            number = len(self._rows)
            key = ttk.Label(self.table, style="Muted.TLabel")
            value = ttk.Label(self.table)
            key.grid(row=number, column=0, sticky="nw", padx=(0, gap))
            value.grid(row=number, column=1, sticky="w")
            self._rows.append([key, value, None, True])
        for row, line in zip(self._rows, lines + [None] * (len(self._rows) - len(lines))):
            key, value, shown, mapped = row
            if line is None:
                if mapped:
                    key.grid_remove()
                    value.grid_remove()
                    row[3] = False
                continue
            wanted = (line[0], line[1], room)
            if wanted != shown:
                if shown is None or shown[0] != line[0]:
                    key.config(text=line[0] + ":")
                if shown is None or shown[1:] != wanted[1:]:
                    value.config(text=line[1], wraplength=room)
                row[2] = wanted
            if not mapped:
                key.grid()
                value.grid()
                row[3] = True
        if self._shown.get("note") != note:
            self._shown["note"] = note
            self.note.config(text=note)
        text = "\n".join(f"{label}: {value}" for label, value in lines)
        self._set("body", self.body_var, text + (f"\n\n{note}" if note else ""))
        self.path = path
        self._elide()

    def _elide(self):
        room = max(self.width, self.frame.winfo_width()) - self.px(20) - 2 * self.px(RING)
        if self._shown.get("elided") != (self.path, room):
            self._shown["elided"] = (self.path, room)
            self.path_var.set(elide_middle(self.path, lambda text: self.font.measure(text) <= room))

    def show_opened(self, opened):
        name = opened.path.rsplit("/", 1)[-1]
        if opened.info is not None:
            self.show(opened.info["name"], info_lines(opened.info), opened.info["path"])
        elif opened.info_problem is not None:
            self.show(name, [("Pixels", f"{opened.size[0]} × {opened.size[1]}")], opened.path, str(opened.info_problem))
        else:
            self.show(name, [("Pixels", f"{opened.size[0]} × {opened.size[1]}")], opened.path, "Reading details…")

    def show_row(self, row, selected):
        note = "Enter opens it." + (f"\n\n{selected} images selected" if selected > 1 else "")
        self.show(row["name"], row_lines(row), row["path"], note)
