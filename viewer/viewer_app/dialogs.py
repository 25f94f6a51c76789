"""Small modal forms for the batch edits and names. They return plain values to the view."""

import tkinter as tk
from tkinter import filedialog, ttk


class Form(tk.Toplevel):
    """A modal form built from fields (key, label, kind, default, choices); `result` is a dict or None.

    Kinds: "choice" (a read-only list), "text", "number", "check" and "folder" (text with a Browse button).
    """

    def __init__(self, parent, title, fields, on_change=None, extra=None):
        super().__init__(parent)
        self.title(title)
        self.transient(parent)
        self.result = None
        self.vars = {}
        body = ttk.Frame(self, padding=10)
        body.pack(fill="both", expand=True)
        for row, (key, label, kind, default, choices) in enumerate(fields):
            ttk.Label(body, text=label).grid(row=row, column=0, sticky="w", padx=(0, 8), pady=2)
            if kind == "check":
                var = tk.BooleanVar(value=bool(default))
                widget = ttk.Checkbutton(body, variable=var)
            elif kind == "choice":
                var = tk.StringVar(value=default)
                widget = ttk.Combobox(body, textvariable=var, values=list(choices), state="readonly", width=14)
            else:
                var = tk.StringVar(value="" if default is None else str(default))
                widget = ttk.Entry(body, textvariable=var, width=32 if kind in ("text", "folder") else 10)
            widget.grid(row=row, column=1, sticky="we", pady=2)
            if kind == "folder":
                ttk.Button(body, text="Browse…", command=lambda v=var: self._browse(v)).grid(row=row, column=2)
            if on_change is not None:
                var.trace_add("write", lambda *_: on_change(self))
            self.vars[key] = var
        self.extra_row = len(fields)
        self.body = body
        if extra is not None:
            extra(self, body, self.extra_row)
        buttons = ttk.Frame(self, padding=(10, 0, 10, 10))
        buttons.pack(fill="x")
        self.ok = ttk.Button(buttons, text="OK", command=self._accept)
        self.ok.pack(side="right")
        ttk.Button(buttons, text="Cancel", command=self.destroy).pack(side="right", padx=6)
        self.bind("<Return>", lambda _e: self._accept())
        self.bind("<Escape>", lambda _e: self.destroy())
        if on_change is not None:
            on_change(self)
        self.wait_visibility()
        self.grab_set()
        first = body.grid_slaves(row=0, column=1)
        if first:
            first[0].focus_set()
            if isinstance(first[0], ttk.Entry):
                first[0].select_range(0, "end")  # typing replaces the proposed text

    def _browse(self, var):
        chosen = filedialog.askdirectory(parent=self, initialdir=var.get() or None)
        if chosen:
            var.set(chosen)

    def values(self):
        return {key: var.get() for key, var in self.vars.items()}

    def _accept(self):
        if str(self.ok["state"]) == "disabled":
            return
        self.result = self.values()
        self.destroy()

    def run(self):
        self.wait_window()
        return self.result


def ask(parent, title, fields, **options):
    return Form(parent, title, fields, **options).run()
