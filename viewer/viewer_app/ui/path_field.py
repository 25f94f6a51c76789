"""The path field of Ctrl+L: a folder or a photo typed in; a photo opens in its folder."""

import os
import tkinter as tk
from tkinter import ttk


def resolve(typed, folder):
    """(folder, photo or None, problem or None) for a typed path.

    `~` is the home folder; a relative path starts from the folder shown. Only the line breaks of a
    pasted path are dropped: a name may begin or end with a space.
    """
    text = typed.strip("\r\n")
    if not text.strip():
        return None, None, "Type a folder or a photo to go to"
    path = os.path.normpath(os.path.join(folder or os.getcwd(), os.path.expanduser(text)))
    if os.path.isdir(path):
        return path, None, None
    if os.path.exists(path):
        return os.path.dirname(path), path, None
    return None, None, f"Not found: {path}"


class PathField:
    """A bar under the toolbar; Enter goes where it names, Escape closes it.

    `shown()` is the folder on screen, where relative paths start; `go(folder, photo)` is called
    with what the text names; `say(problem)` with why it cannot be, and the field stays for the
    text to be put right; `closed()` when it closes.
    """

    def __init__(self, parent, shown, go, say, closed, scale):
        self._shown, self._go, self._say, self._closed = shown, go, say, closed
        self.bar = ttk.Frame(parent, padding=scale((6, 2)))
        ttk.Label(self.bar, text="Go to folder or photo:").pack(side="left")
        self.var = tk.StringVar()
        self.entry = ttk.Entry(self.bar, textvariable=self.var)
        self.entry.pack(side="left", fill="x", expand=True, padx=scale(6))
        for sequence in ("<Return>", "<KP_Enter>"):
            self.entry.bind(sequence, lambda _e: self.submit() or "break")
        self.entry.bind("<Escape>", lambda _e: self.close() or "break")

    def is_open(self):
        return bool(self.bar.winfo_manager())

    def open(self, before):
        """Shows the field with the folder shown, selected so that typing replaces it."""
        if not self.is_open():
            self.bar.pack(side="top", fill="x", before=before)
        current = self._shown()
        self.var.set(os.path.join(current, "") if current else "")
        self.entry.focus_set()
        self.entry.select_range(0, "end")
        self.entry.icursor("end")

    def submit(self):
        folder, photo, problem = resolve(self.var.get(), self._shown())
        if problem:
            self._say(problem)
            return
        self.close()
        self._go(folder, photo)

    def close(self):
        if self.is_open():
            self.bar.pack_forget()
            self._closed()
