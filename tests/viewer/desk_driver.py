"""The window at the screen's scaling, and the keyboard reaching every pane, driven in a real window.

    python desk_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends; the scenario's arguments come from OUTPUT_DIR/args.json.
What a scenario measured goes into report.json, its screenshots beside it.
"""

import json
import os
import sys
import tkinter as tk
from pathlib import Path
from tkinter import font as tkfont
from tkinter import ttk

from PIL import ImageGrab

from window_driver import Driver  # puts the viewer's package on the path
from viewer_app.ui import dialogs  # noqa: E402  (after the path is set)

FOCUS_COLOUR = (0x2A, 0x62, 0xB8)


def labels(widget):
    """Every label under widget, mapped and with text."""
    found = []
    for child in widget.winfo_children():
        if isinstance(child, ttk.Label) and child.winfo_ismapped() and str(child.cget("text") or ""):
            found.append(child)
        found.extend(labels(child))
    return found


class DeskDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.args = json.loads((Path(output) / "args.json").read_text())
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()  # the first step runs from a later tick

    def ready(self):
        window, ctl = self.window, self.controller
        return lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle() and window.grid.photos

    def pixel(self, x, y):
        self.root.update_idletasks()
        self.root.update()
        return ImageGrab.grab(xdisplay=self.display).getpixel((x, y))[:3]

    def panel_fit(self):
        """Labels of the information panel that stick out of it or got less room than their text needs."""
        ring = self.window.info.ring
        self.root.update_idletasks()
        right, bottom = ring.winfo_rootx() + ring.winfo_width(), ring.winfo_rooty() + ring.winfo_height()
        cut = []
        for label in labels(ring):
            if (label.winfo_rootx() + label.winfo_width() > right or label.winfo_rooty() + label.winfo_height() > bottom
                    or label.winfo_width() < label.winfo_reqwidth() or label.winfo_height() < label.winfo_reqheight()):
                cut.append([str(label.cget("text")), label.winfo_width(), label.winfo_reqwidth()])
        return {"labels": len(labels(ring)), "cut": cut}

    def scaled(self):
        """Sizes at the screen's scaling: window, cells, thumbnails, fonts, panel; screenshots of each view."""
        window, ctl, report = self.window, self.controller, self.report
        yield self.ready()
        self.focus_grid()
        yield lambda: True
        report["factor"] = window.px.factor
        report["window"] = [self.root.winfo_width(), self.root.winfo_height()]
        report["screen"] = [self.root.winfo_screenwidth(), self.root.winfo_screenheight()]
        report["cell"] = window.cell_rect(0)
        report["columns"] = window.columns()
        report["thumbs"] = sorted({(photo.width(), photo.height()) for photo in window.grid.photos.values()})
        report["linespace"] = tkfont.nametofont("TkDefaultFont").metrics("linespace")
        report["panel_width"] = window.info.frame.winfo_width()
        report["grid_panel"] = self.panel_fit()
        self.grab("grid.png")
        yield self.select_first()
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.info is not None and window.fitted is not None
        yield lambda: True
        report["open_panel"] = self.panel_fit()
        report["open_panel_text"] = window.info.text()
        self.grab("open.png")
        self.key("Escape")
        yield lambda: ctl.opened is None
        self.key("F1")
        yield lambda: window.help_window is not None and window.help_window.winfo_ismapped()
        yield lambda: True
        help_window = window.help_window
        report["help"] = [help_window.winfo_rooty() + help_window.winfo_height(), help_window.winfo_height()]
        self.grab("help.png")
        self.key("Escape")
        yield lambda: not window.help_window.winfo_exists()
        yield from self.resize_form()

    def resize_form(self):
        """The resize form over the window: where it opens, where its notes wrap, its check boxes,
        and the values it gives (the resize itself is only recorded)."""
        window, ctl, report = self.window, self.controller, self.report
        given = {}
        run = dialogs.Form.run

        def recorded(form):
            given["values"] = run(form)
            return given["values"]

        dialogs.Form.run = recorded
        ctl.resize = lambda *args: given.setdefault("resize", list(args))
        self.focus_grid()
        yield self.select_first()
        self.key("ctrl+e")
        yield self.wait_dialog()
        form = self.form()
        yield lambda: form.settled
        self.root.update_idletasks()
        report["form"] = {
            "window": [self.root.winfo_rootx(), self.root.winfo_rooty(), self.root.winfo_width(),
                       self.root.winfo_height()],
            "form": [form.winfo_rootx(), form.winfo_rooty(), form.winfo_width(), form.winfo_height()],
            "wraps": [label.cget("wraplength") for label in form.notes_frame.winfo_children()]
            + [form.error_label.cget("wraplength")],
            "checks": {key: [widget.winfo_reqwidth(), widget.winfo_reqheight()] for key, widget in form.widgets.items()
                       if isinstance(widget, ttk.Checkbutton)},
            "dont_enlarge": form.vars["dont_enlarge"].get(),
        }
        self.grab("resize-form.png")
        self.key("Return")
        yield lambda: self.dialog() is None and "resize" in given
        report["form"]["values"] = {key: given["values"][key] for key in ("dont_enlarge", "basis", "value")}

    def looks(self):
        """The theme's name, a pixel of the grid's ground, the toolbar, the folder pane and the
        status line, and what the next action would act on."""
        window, ctl = self.window, self.controller
        grid, folders, bar = window.grid_canvas, window.folder_list, window.toolbar
        return {"theme": window.theme.name,
                "grid": self.pixel(grid.winfo_rootx() + 3, grid.winfo_rooty() + 3),
                "toolbar": self.pixel(bar.winfo_rootx() + 1, bar.winfo_rooty() + 1),
                "folders": self.pixel(folders.winfo_rootx() + folders.winfo_width() // 2,
                                      folders.winfo_rooty() + folders.winfo_height() - window.px(8)),
                "cursor": ctl.model.cursor, "selected": sorted(ctl.model.selected), "status": ctl.status}

    def surround(self):
        canvas = self.window.image_canvas
        return self.pixel(canvas.winfo_rootx() + 2, canvas.winfo_rooty() + 2)

    def themes(self):
        """The theme at start, Ctrl+T in the grid and over an opened photo, and the settings file after."""
        window, ctl, report = self.window, self.controller, self.report
        yield self.ready()
        self.focus_grid()
        yield self.select_first()
        self.key("Right")
        yield lambda: ctl.model.cursor == 1
        yield lambda: True
        seen = report["seen"] = [self.looks()]
        started = window.theme.name
        self.key("ctrl+t")
        yield lambda: window.theme.name != started
        yield lambda: True
        seen.append(self.looks())
        self.grab("switched.png")
        self.key("Return")
        yield lambda: ctl.opened is not None and window.fitted is not None
        yield lambda: True
        report["surrounds"] = [[window.theme.name, self.surround()]]
        self.key("ctrl+t")
        yield lambda: window.theme.name == started
        yield lambda: True
        report["surrounds"].append([window.theme.name, self.surround()])
        report["opened"] = Path(ctl.opened.path).name
        self.key("Escape")
        yield lambda: ctl.opened is None
        config = Path(os.environ["XDG_CONFIG_HOME"])
        report["config"] = sorted(str(path.relative_to(config)) for path in config.rglob("*"))

    def focus_name(self):
        window = self.window
        focused = self.root.focus_get()
        names = {window.folder_list: "folders", window.grid_canvas: "grid", window.image_canvas: "photo",
                 window.info.ring: "info", window.path_field.entry: "path field"}
        return names.get(focused, str(focused))

    def ring_pixels(self):
        """A pixel of each pane's focus mark: the folder pane's and the panel's rings, the grid's cursor."""
        window = self.window
        folders, ring = window.folder_list, window.info.ring
        left, top, _, bottom = window.cell_rect(self.controller.model.cursor or 0)
        return {"folders": self.pixel(folders.winfo_rootx() + 1, folders.winfo_rooty() + folders.winfo_height() // 2),
                "info": self.pixel(ring.winfo_rootx() + 1, ring.winfo_rooty() + ring.winfo_height() // 2),
                "grid": self.pixel(left + window.px(2), top + window.px(2))}

    def path_typed(self, text):
        """Ctrl+L, the text typed over the folder shown, Enter."""
        window, ctl = self.window, self.controller
        self.key("ctrl+l")
        yield lambda: self.focus_name() == "path field"
        self.type(text)
        yield lambda: window.path_field.var.get() == text
        self.key("Return")
        yield lambda: (window.path_field.is_open() and "Not found" in ctl.status) or (
            not window.path_field.is_open() and ctl.listing is None and ctl.idle()
            and (ctl.opened is not None and window.fitted is not None or not text.endswith(".jpg")))
        yield self.focus_at_rest()  # the keyboard moves to a widget once it is mapped, later on a busy machine

    def keyboard(self):
        """Tab round the panes, folders walked with arrows and Enter, the path field, slips of the keyboard."""
        window, ctl, report = self.window, self.controller, self.report
        top = Path(ctl.model.path)
        yield self.ready()
        self.focus_grid()
        yield self.select_first()
        report["rings"] = {"grid": self.ring_pixels()}
        turn = []
        for name in ("Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "Tab"):
            self.key(name)
            yield lambda: True
            turn.append(self.focus_name())
            if turn[-1] in ("folders", "info") and turn[-1] not in report["rings"]:
                report["rings"][turn[-1]] = self.ring_pixels()
                self.grab(f"{turn[-1]}-focused.png")
        report["turn"] = turn  # ends in the folder pane

        # Folders by keyboard: the first row is the parent; Down, Enter, BackSpace, Alt+Up.
        walked = []

        def step(key, until):
            self.key(key)
            yield until
            yield lambda: True
            chosen = window.folder_list.curselection()
            walked.append([key, ctl.model.path, window.folder_list.get(chosen[0]) if chosen else None,
                           self.focus_name()])

        yield from step("Down", lambda: True)
        yield from step("Return", lambda: ctl.model.path == str(top / "Trips") and ctl.listing is None)
        yield from step("Down", lambda: True)
        yield from step("Return", lambda: ctl.model.path == str(top / "Trips" / "Day 1") and ctl.listing is None)
        yield from step("BackSpace", lambda: ctl.model.path == str(top / "Trips") and ctl.listing is None)
        yield from step("alt+Up", lambda: ctl.model.path == str(top) and ctl.listing is None)
        report["walked"] = walked

        # Keys that act on photos do nothing from the folder pane, nor from the path field.
        names = sorted(os.listdir(top))
        cursor = ctl.model.cursor
        for name in ("Delete", "F2", "r", "ctrl+r"):
            self.key(name)
        yield self.pause(0.5)
        report["pane_slips"] = {"dialog": self.dialog(), "names": sorted(os.listdir(top)) == names,
                                "cursor": ctl.model.cursor == cursor, "focus": self.focus_name()}
        self.key("ctrl+l")
        yield lambda: self.focus_name() == "path field"
        report["field_start"] = [window.path_field.var.get(), window.path_field.entry.selection_present()]
        self.grab("path-field.png")
        self.type("bad")
        for name in ("Delete", "F2", "shift+Delete", "ctrl+r", "Home", "Delete"):
            self.key(name)
        self.type("r")
        yield self.pause(0.5)
        report["field_slips"] = {"dialog": self.dialog(), "names": sorted(os.listdir(top)) == names,
                                 "cursor": ctl.model.cursor == cursor, "text": window.path_field.var.get()}
        self.key("Escape")
        yield lambda: not window.path_field.is_open()
        report["escaped"] = [self.focus_name(), ctl.model.path]

        # The path field's cases, each typed over the folder shown.
        reached = []
        for text in self.args["typed"]:
            yield from self.path_typed(text)
            reached.append({"typed": text, "folder": ctl.model.path, "status": ctl.status,
                            "open": window.path_field.is_open(), "focus": self.focus_name(),
                            "opened": ctl.opened.path if ctl.opened is not None else None})
            if window.path_field.is_open():
                report.setdefault("kept", window.path_field.var.get())
                self.key("Escape")
                yield lambda: not window.path_field.is_open()
            if ctl.opened is not None:
                self.key("Escape")
                yield lambda: ctl.opened is None
        report["reached"] = reached

        # A form keeps its keys too: Delete and F2 inside the rename form touch no photo.
        window.act(ctl.jump, 0)
        self.focus_grid()
        self.key("F2")
        yield self.wait_dialog()
        for name in ("Delete", "F2", "r", "Delete"):
            self.key(name)
        yield self.pause(0.3)
        report["form_slips"] = {"dialogs": len([1 for name in self.root.tk.splitlist(
            self.root.tk.call("winfo", "children", ".")) if self.root.tk.call("winfo", "toplevel", name) == name
            and self.root.tk.call("winfo", "ismapped", name)])}
        self.key("Escape")
        yield lambda: self.dialog() is None
        report["form_slips"]["names"] = sorted(os.listdir(ctl.model.path))

        self.key("F1")
        yield lambda: window.help_window is not None and window.help_window.winfo_ismapped()
        report["help"] = self.help_text()
        self.grab("help.png")

    def help_text(self):
        texts = [child for child in self.window.help_window.winfo_children() if isinstance(child, tk.Text)]
        return texts[0].get("1.0", "end")


if __name__ == "__main__":
    DeskDriver(*sys.argv[1:4])
    tk.mainloop()
