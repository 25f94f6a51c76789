"""The information panel: name, labelled values in one format, and the path elided in the middle."""

import tkinter as tk
from tkinter import font as tkfont
from tkinter import ttk

from .describe import elide_middle, info_lines, row_lines

WIDTH = 280


class InfoPanel:
    def __init__(self, parent):
        self.frame = ttk.Frame(parent, padding=8, width=WIDTH)
        self.frame.pack_propagate(False)  # the panel keeps its width; long values are elided, not wrapped
        ttk.Label(self.frame, text="Information", font=("TkDefaultFont", 10, "bold")).pack(anchor="w")
        self.name_var, self.body_var, self.path_var = tk.StringVar(), tk.StringVar(), tk.StringVar()
        ttk.Label(self.frame, textvariable=self.name_var, font=("TkDefaultFont", 10, "bold"),
                  wraplength=WIDTH - 16).pack(anchor="w", pady=(6, 4))
        self.table = ttk.Frame(self.frame)
        self.table.pack(anchor="nw", fill="x")
        self.note = ttk.Label(self.frame, justify="left", wraplength=WIDTH - 20)
        self.note.pack(anchor="nw", pady=(6, 0))
        self.path_label = ttk.Label(self.frame, textvariable=self.path_var, foreground="#555")
        self.path_label.pack(anchor="w", pady=(8, 0))
        self.font = tkfont.nametofont("TkDefaultFont")
        self.path = ""
        self.frame.bind("<Configure>", lambda _e: self._elide())

    def text(self):
        """Everything the panel shows, for tests."""
        return "\n".join([self.name_var.get(), self.body_var.get(), self.path_var.get()])

    def show(self, name, lines, path="", note=""):
        self.name_var.set(name)
        for child in self.table.winfo_children():
            child.destroy()
        for row, (label, value) in enumerate(lines):
            ttk.Label(self.table, text=label + ":", foreground="#555").grid(row=row, column=0, sticky="w", padx=(0, 8))
            ttk.Label(self.table, text=value).grid(row=row, column=1, sticky="w")
        self.note.config(text=note)
        text = "\n".join(f"{label}: {value}" for label, value in lines)
        self.body_var.set(text + (f"\n\n{note}" if note else ""))
        self.path = path
        self._elide()

    def _elide(self):
        room = max(WIDTH, self.frame.winfo_width()) - 20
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
