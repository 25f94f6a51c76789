"""The filter bar of Ctrl+F: which photos the grid shows, by their marks and their file type."""

import tkinter as tk
from tkinter import ttk

from ..model.marks import LABELS, PICK, REJECT, MarkFilter, keywords_from

ANY = "any"
STARS = (ANY, *(f"≥ {stars}" for stars in range(1, 6)), *(f"= {stars}" for stars in range(0, 6)))
NO_LABEL = "none"
LABEL_CHOICES = (ANY, NO_LABEL, *LABELS)
FLAG_CHOICES = {ANY: frozenset(), "picked": frozenset({PICK}), "rejected": frozenset({REJECT}),
                "unflagged": frozenset({""}), "not rejected": frozenset({PICK, ""})}


def mark_filter(stars=ANY, label=ANY, flag=ANY, keywords="", suffix=ANY):
    """The MarkFilter the bar's choices stand for; each left at "any" lets every photo through."""
    rating, exact = (0, False) if stars == ANY else (int(stars[-1]), stars.startswith("="))
    labels = frozenset() if label == ANY else frozenset({"" if label == NO_LABEL else label})
    suffixes = frozenset() if suffix == ANY else frozenset({suffix})
    return MarkFilter(rating, exact, labels, FLAG_CHOICES[flag], keywords_from(keywords), suffixes)


class FilterBar:
    """A bar under the toolbar. Each choice filters the grid at once; Enter gives the keyboard back
    to the grid with the filter kept; Escape or All shows every photo again and closes the bar.

    `on_filter(MarkFilter)` applies a filter, `suffixes()` are the folder's file types, `closed()`
    is called when the bar closes.
    """

    def __init__(self, parent, on_filter, suffixes, closed, scale):
        self._on_filter, self._suffixes, self._closed = on_filter, suffixes, closed
        self.bar = ttk.Frame(parent, padding=scale((6, 2)))
        self.vars = {name: tk.StringVar(value=ANY) for name in ("stars", "label", "flag", "suffix")}
        self.vars["keywords"] = tk.StringVar()
        self.widgets = {}
        for name, text, choices, width in (("stars", "Stars", STARS, 5), ("label", "Label", LABEL_CHOICES, 7),
                                           ("flag", "Flag", tuple(FLAG_CHOICES), 11)):
            ttk.Label(self.bar, text=text).pack(side="left", padx=scale((6, 2)))
            box = self.widgets[name] = ttk.Combobox(self.bar, textvariable=self.vars[name], values=list(choices),
                                                    state="readonly", width=width)
            box.pack(side="left")
        ttk.Label(self.bar, text="Keyword").pack(side="left", padx=scale((6, 2)))
        self.widgets["keywords"] = ttk.Entry(self.bar, textvariable=self.vars["keywords"], width=16)
        self.widgets["keywords"].pack(side="left")
        ttk.Label(self.bar, text="Type").pack(side="left", padx=scale((6, 2)))
        self.widgets["suffix"] = ttk.Combobox(self.bar, textvariable=self.vars["suffix"], state="readonly", width=6)
        self.widgets["suffix"].pack(side="left")
        self.all_button = ttk.Button(self.bar, text="All", command=self.clear)
        self.all_button.pack(side="left", padx=scale(6))
        self.shown_var = tk.StringVar()
        ttk.Label(self.bar, textvariable=self.shown_var).pack(side="left")
        for var in self.vars.values():
            var.trace_add("write", lambda *_: self.apply())
        for widget in (*self.widgets.values(), self.all_button):
            widget.bind("<Escape>", lambda _e: self.clear() or "break")
            for sequence in ("<Return>", "<KP_Enter>"):
                widget.bind(sequence, lambda _e: self.close() or "break")

    def is_open(self):
        return bool(self.bar.winfo_manager())

    def open(self, before):
        if not self.is_open():
            self.bar.pack(side="top", fill="x", before=before)
        self.widgets["suffix"].config(values=[ANY, *self._suffixes()])
        self.widgets["stars"].focus_set()

    def filter(self):
        return mark_filter(*(self.vars[name].get() for name in ("stars", "label", "flag", "keywords", "suffix")))

    def apply(self):
        self._on_filter(self.filter())

    def clear(self):
        """Every photo shown again, and the bar closed."""
        for name, var in self.vars.items():
            var.set("" if name == "keywords" else ANY)
        self._on_filter(MarkFilter())
        self.close()

    def close(self):
        if self.is_open():
            self.bar.pack_forget()
            self._closed()
