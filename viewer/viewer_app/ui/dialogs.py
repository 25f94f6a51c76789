"""Small modal windows: a form checked as it is typed, a confirmation whose default is No, an
error with its technical text one click away, and the keyboard help."""

import queue
import threading
import tkinter as tk
from tkinter import filedialog, ttk
from tkinter import font as tkfont

from . import scaling

CHECKING = "checking…"
NOTE_WIDTH, QUESTION_WIDTH = 460, 420  # where their text wraps, at a 96-dpi screen
# Typing pauses this long before the slow check starts, so a burst of keys is checked once.
SLOW_CHECK_DELAY_MS = 120
SLOW_CHECK_POLL_MS = 20


def _keyboard_owner(parent):
    """The widget that has the keyboard before a dialog takes it."""
    try:
        return parent.focus_get()
    except (KeyError, tk.TclError):  # focus in a widget Tk no longer knows
        return None


def centre_over(window, parent):
    """Places a dialog centred over the window it belongs to (kept on the screen), before it is
    mapped: a window manager that places new windows itself, or none at all, would put it at the
    screen's corner."""
    window.withdraw()
    window.update_idletasks()
    owner = parent.winfo_toplevel()
    width, height = window.winfo_reqwidth(), window.winfo_reqheight()
    x = owner.winfo_rootx() + (owner.winfo_width() - width) // 2
    y = owner.winfo_rooty() + (owner.winfo_height() - height) // 2
    x = max(0, min(x, window.winfo_screenwidth() - width))
    y = max(0, min(y, window.winfo_screenheight() - height))
    window.geometry(f"+{x}+{y}")
    window.deiconify()


def _give_keyboard_back(widget):
    """Back to where the keys went before the dialog, so that the next key is not lost: without a
    window manager (or with one that focuses no window) a destroyed dialog leaves the focus nowhere."""
    try:
        if widget is not None and widget.winfo_exists():
            widget.focus_force()
    except tk.TclError:  # the whole window is closing
        pass


def _take_keyboard(window, widget):
    """Makes a just-centred dialog modal with the keyboard on `widget`.

    The dialog's own window is mapped before what it holds: its geometry managers map the fields and
    buttons at the next idle moment, and a focus given to a widget not mapped yet waits for it to be
    visible, the keyboard staying meanwhile on the window behind the dialog. Keys typed in that gap
    (a busy machine makes it long) would go there: a letter rates or marks a photo in the grid.
    Mapping the contents first makes the focus take at once."""
    window.wait_visibility()
    window.update_idletasks()
    window.grab_set()
    widget.focus_set()


class Form(tk.Toplevel):
    """A modal form built from fields (key, label, kind, default, choices); `result` is checked values or None.

    Kinds: "choice" (a read-only list), "text", "number", "check" and "folder" (text with a Browse
    button). `check(values)` returns a forms.Checked: its error is shown under the fields and OK
    stays disabled until there is none. `notes` are lines shown above the buttons.

    Work that reads files never runs on the event loop: `prepare()`, run once on a thread of the
    form's own, returns further notes; `slow_check(values)`, run there too once `check` passes,
    returns the Checked that counts. Meanwhile the form says "checking…" and OK stays disabled;
    a result for values typed over since is dropped, and Enter pressed meanwhile accepts once the
    check of the current values passes. `on_checked(form, checked)` is called with each result shown.
    """

    def __init__(self, parent, title, fields, check, notes=(), on_change=None, extra=None, select=None,
                 slow_check=None, prepare=None, on_checked=None):
        self._keyboard_owner = _keyboard_owner(parent)
        super().__init__(parent)
        self.title(title)
        self.transient(parent)
        self.result = None
        self.vars, self.widgets, self.labels = {}, {}, {}
        self._check, self._on_change = check, on_change
        self._slow_check, self._prepare, self._on_checked = slow_check, prepare, on_checked
        self._ticket = 0  # the values the latest slow check is for
        self._slow_pending = False  # a slow check for the current values has not answered yet
        self._accept_when_checked = False
        self._debounce = None
        self._slow_results = queue.Queue()
        self._slow_wanted = None  # (ticket, values) for the worker
        self._slow_lock = threading.Condition()
        self._closed = False
        px = self.px = scaling.of(parent)
        body = ttk.Frame(self, padding=px(10))
        body.pack(fill="both", expand=True)
        for row, (key, label, kind, default, choices) in enumerate(fields):
            self.labels[key] = ttk.Label(body, text=label)
            self.labels[key].grid(row=row, column=0, sticky="w", padx=px((0, 8)), pady=px(2))
            if kind == "check":
                var = tk.BooleanVar(value=bool(default))
                widget = ttk.Checkbutton(body, variable=var)
            elif kind == "choice":
                var = tk.StringVar(value=default)
                widget = ttk.Combobox(body, textvariable=var, values=list(choices), state="readonly", width=14)
            else:
                var = tk.StringVar(value="" if default is None else str(default))
                widget = ttk.Entry(body, textvariable=var, width=40 if kind in ("text", "folder") else 10)
            widget.grid(row=row, column=1, sticky="we", pady=px(2))
            if kind == "folder":
                ttk.Button(body, text="Browse…", command=lambda v=var: self._browse(v)).grid(row=row, column=2)
            var.trace_add("write", lambda *_: self.revalidate())
            self.vars[key], self.widgets[key] = var, widget
        self.body = body
        if extra is not None:
            extra(self, body, len(fields))
        self.notes_frame = ttk.Frame(self)
        self.notes_frame.pack(anchor="w", fill="x")
        for line in notes:
            self.add_note(line)
        self.error_var = tk.StringVar()
        self.error_label = ttk.Label(self, textvariable=self.error_var, style="Error.TLabel",
                                     wraplength=px(NOTE_WIDTH), padding=px((10, 4)))
        self.error_label.pack(anchor="w")
        buttons = ttk.Frame(self, padding=px((10, 0, 10, 10)))
        buttons.pack(fill="x")
        self.ok = ttk.Button(buttons, text="OK", command=self._accept)
        self.ok.pack(side="right")
        ttk.Button(buttons, text="Cancel", command=self.destroy).pack(side="right", padx=px(6))
        self.bind("<Return>", self._enter)
        self.bind("<KP_Enter>", self._enter)
        self.bind("<Escape>", lambda _e: self.destroy())
        self.bind("<Destroy>", self._destroyed, add="+")
        self.checked = None
        self._prepared = prepare is None
        if slow_check is not None or prepare is not None:
            threading.Thread(target=self._slow_work, name="form-check", daemon=True).start()
            self.after(SLOW_CHECK_POLL_MS, self._poll_slow)
        self.revalidate()
        centre_over(self, parent)
        first = body.grid_slaves(row=0, column=1)
        _take_keyboard(self, first[0] if first else self)
        if first:
            if isinstance(first[0], ttk.Entry):
                first[0].select_range(0, select if select is not None else "end")  # typing replaces it
                first[0].icursor(select if select is not None else "end")

    def _enter(self, event):
        if isinstance(event.widget, ttk.Button):
            event.widget.invoke()  # Enter on Cancel or Browse… does what the button says
        else:
            self._accept()

    def _browse(self, var):
        chosen = filedialog.askdirectory(parent=self, initialdir=var.get() or None)
        if chosen:
            var.set(chosen)

    def values(self):
        return {key: var.get() for key, var in self.vars.items()}

    def add_note(self, line):
        ttk.Label(self.notes_frame, text=line, wraplength=self.px(NOTE_WIDTH), justify="left",
                  padding=self.px((10, 0))).pack(anchor="w")

    def notes(self):
        return [child.cget("text") for child in self.notes_frame.winfo_children()]

    @property
    def settled(self):
        """True once the notes are complete and the current values are checked (for tests)."""
        return self._prepared and not self._slow_pending

    def revalidate(self):
        if self._on_change is not None:
            self._on_change(self)
        values = self.values()
        self.checked = self._check(values)
        self._ticket += 1
        self._accept_when_checked = False
        if self._debounce is not None:
            self.after_cancel(self._debounce)
            self._debounce = None
        self._slow_pending = self._slow_check is not None and self.checked.ok
        if self._slow_pending:
            ticket = self._ticket
            self._debounce = self.after(SLOW_CHECK_DELAY_MS, lambda: self._start_slow(ticket, values))
            self.error_var.set(CHECKING)
            self.error_label.config(style="TLabel")
            self.ok.config(state="disabled")
        else:
            self._show_checked()

    def _show_checked(self):
        self.error_var.set(self.checked.error or "")
        self.error_label.config(style="Error.TLabel")
        self.ok.config(state="normal" if self.checked.ok else "disabled")
        if self._on_checked is not None:
            self._on_checked(self, self.checked)

    def _start_slow(self, ticket, values):
        self._debounce = None
        with self._slow_lock:
            self._slow_wanted = (ticket, values)
            self._slow_lock.notify()

    def _slow_work(self):
        if self._prepare is not None:
            try:
                notes = list(self._prepare())
            except Exception:  # the notes are advice: a failed look at the files leaves them out
                notes = []
            self._slow_results.put(("notes", notes))
        while True:
            with self._slow_lock:
                while self._slow_wanted is None and not self._closed:
                    self._slow_lock.wait()
                if self._closed:
                    return
                (ticket, values), self._slow_wanted = self._slow_wanted, None
            try:
                checked = self._slow_check(values)
            except Exception as error:  # reported in the form, never raised in a thread
                checked = type(self.checked)(error=f"Could not check the files: {error}")
            self._slow_results.put(("checked", ticket, checked))

    def _poll_slow(self):
        if self._closed:
            return
        while True:
            try:
                message = self._slow_results.get_nowait()
            except queue.Empty:
                break
            if message[0] == "notes":
                for line in message[1]:
                    self.add_note(line)
                self._prepared = True
            elif message[1] == self._ticket and self._slow_pending:  # older values' results are dropped
                self.checked, self._slow_pending = message[2], False
                self._show_checked()
                if self._accept_when_checked and self.checked.ok:
                    self._finish()
                    return
        self.after(SLOW_CHECK_POLL_MS, self._poll_slow)

    def _destroyed(self, event):
        if event.widget is self:
            with self._slow_lock:
                self._closed = True
                self._slow_lock.notify()

    def _accept(self):
        if self._slow_check is None:
            self.revalidate()
        if self._slow_pending:
            self._accept_when_checked = True  # once the current values are checked
            return
        if not self.checked.ok:
            return
        self._finish()

    def _finish(self):
        self.result = self.checked.values
        self.destroy()

    def run(self):
        self.wait_window()
        _give_keyboard_back(self._keyboard_owner)
        return self.result


def confirm(parent, title, text, yes="Yes", no="No"):
    """Asks a question whose default answer, on Enter or Escape, is No."""
    owner = _keyboard_owner(parent)
    window = tk.Toplevel(parent)
    window.title(title)
    window.transient(parent)
    answer = {"yes": False}
    px = scaling.of(parent)
    ttk.Label(window, text=text, wraplength=px(QUESTION_WIDTH), justify="left", padding=px(14)).pack(anchor="w")
    buttons = ttk.Frame(window, padding=px((10, 0, 10, 10)))
    buttons.pack(fill="x")

    def say_yes():
        answer["yes"] = True
        window.destroy()

    no_button = ttk.Button(buttons, text=no, command=window.destroy, default="active")
    no_button.pack(side="right")
    window.no_button = no_button
    ttk.Button(buttons, text=yes, command=say_yes).pack(side="right", padx=px(6))
    window.bind("<Return>", lambda e: e.widget.invoke() if isinstance(e.widget, ttk.Button) else window.destroy())
    window.bind("<Escape>", lambda _e: window.destroy())
    centre_over(window, parent)
    _take_keyboard(window, no_button)
    window.wait_window()
    _give_keyboard_back(owner)
    return answer["yes"]


def show_problem(parent, problem, title="Image viewer"):
    """The plain text, with a Details button that shows the technical text."""
    owner = _keyboard_owner(parent)
    window = tk.Toplevel(parent)
    window.title(title)
    window.transient(parent)
    px = scaling.of(parent)
    ttk.Label(window, text=str(problem), wraplength=px(NOTE_WIDTH), justify="left", padding=px(14)).pack(anchor="w")
    details = getattr(problem, "details", "")
    text = tk.Text(window, height=6, width=70, wrap="word")
    text.insert("1.0", details)
    text.config(state="disabled")
    buttons = ttk.Frame(window, padding=px((10, 0, 10, 10)))
    buttons.pack(fill="x", side="bottom")
    close = ttk.Button(buttons, text="Close", command=window.destroy, default="active")
    close.pack(side="right")
    window.details_text = text
    if details:
        window.details_button = ttk.Button(buttons, text="Details",
                                           command=lambda: text.pack(fill="both", padx=px(10), pady=px((0, 6))))
        window.details_button.pack(side="right", padx=px(6))
    window.bind("<Return>", lambda _e: window.destroy())
    window.bind("<Escape>", lambda _e: window.destroy())
    window.message = str(problem)
    centre_over(window, parent)
    _take_keyboard(window, close)
    window.wait_window()
    _give_keyboard_back(owner)


def show_help(parent, keys):
    """Every key of the key map, grouped as the map groups them."""
    owner = _keyboard_owner(parent)
    window = tk.Toplevel(parent)
    window.title("Keyboard help")
    window.transient(parent)
    column = max(len(label) for _, entries in keys for label, _ in entries) + 2
    lines = [f"  {label:<{column}}{what}" for _, entries in keys for label, what in entries]
    # Every line on screen at once where the screen has room: the help is read, not scrolled.
    font = "TkFixedFont"  # the named font itself: a list naming it as a family falls back to a proportional one
    room = int(parent.winfo_screenheight() * 0.8) // max(1, tkfont.nametofont(font, root=parent).metrics("linespace"))
    text = tk.Text(window, width=max(len(line) for line in lines) + 1,
                   height=min(room, len(lines) + 2 * len(keys)), wrap="none", font=font)
    scroll = ttk.Scrollbar(window, command=text.yview)
    text.config(yscrollcommand=scroll.set)
    px = scaling.of(parent)
    scroll.pack(side="right", fill="y", pady=px(8))
    for group, entries in keys:
        text.insert("end", f"{group}\n", "group")
        for label, what in entries:
            text.insert("end", f"  {label:<{column}}{what}\n")
        text.insert("end", "\n")
    text.tag_config("group", font="TkHeadingFont")
    text.config(state="disabled")
    text.pack(fill="both", expand=True, padx=px(8), pady=px(8))
    window.bind("<Escape>", lambda _e: window.destroy())
    window.bind("<Return>", lambda _e: window.destroy())
    window.bind("<F1>", lambda _e: window.destroy())
    window.bind("<Destroy>", lambda event: _give_keyboard_back(owner) if event.widget is window else None)
    centre_over(window, parent)
    window.focus_set()
    return window
