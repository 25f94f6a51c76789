"""Find by name, behind `/`: letters and digits typed on the grid mark photos, so a name is typed
into a field of its own, where no key reaches a command."""

import tkinter as tk
from tkinter import ttk


class FindField:
    """A bar under the toolbar; each key typed jumps to the first name starting with the text.
    Enter or Escape closes it and gives the keyboard back.

    `find(prefix)` is False when no name starts so; `say(text)` says so; `closed()` when it closes.
    """

    def __init__(self, parent, find, say, closed, scale):
        self._find, self._say, self._closed = find, say, closed
        self.bar = ttk.Frame(parent, padding=scale((6, 2)))
        ttk.Label(self.bar, text="Find name:").pack(side="left")
        self.var = tk.StringVar()
        self.entry = ttk.Entry(self.bar, textvariable=self.var, width=30)
        self.entry.pack(side="left", padx=scale(6))
        self.var.trace_add("write", lambda *_: self._typed())
        for sequence in ("<Return>", "<KP_Enter>", "<Escape>"):
            self.entry.bind(sequence, lambda _e: self.close() or "break")

    def is_open(self):
        return bool(self.bar.winfo_manager())

    def open(self, before):
        if not self.is_open():
            self.bar.pack(side="top", fill="x", before=before)
        self.var.set("")
        self.entry.focus_set()

    def _typed(self):
        text = self.var.get()
        if text and not self._find(text):
            self._say(f"No name starts with “{text}”")

    def close(self):
        if self.is_open():
            self.bar.pack_forget()
            self._closed()
