"""Drives the viewer in a real window, as a person would, and reports what it saw.

    python window_driver.py FOLDER OUTPUT_DIR [tour|big]

Run by test_viewer_window.py in a child process with DISPLAY set to a private Xvfb, so a Tk crash
cannot take pytest down. Writes OUTPUT_DIR/report.json and the screenshots grid.png and open.png.
Keys go through xdotool (real X key events) when it is installed, else through Tk's event_generate.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import tkinter as tk
from tkinter import ttk
from pathlib import Path

from PIL import ImageGrab

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "viewer"))

import tovrel_image_viewer.library as library  # noqa: E402
from viewer_app.controller import Controller  # noqa: E402
from viewer_app.view import ViewerWindow  # noqa: E402
from viewer_app.xvfb import plain_environment  # noqa: E402

TIMEOUT = 60


class Driver:
    def __init__(self, folder, output, scenario="tour"):
        self.output = Path(output)
        self.display = os.environ["DISPLAY"]
        self.root = tk.Tk()
        self.controller = Controller(library)
        self.window = ViewerWindow(self.root, self.controller, alerts_as_dialogs=False)
        self.window.act(self.controller.open_folder, folder)
        self.report = {"keys": "xdotool" if shutil.which("xdotool") else "event_generate"}
        self.started = time.monotonic()
        self.steps = self.big() if scenario == "big" else self.tour()
        self.waiting = None
        self.deadline = time.monotonic() + TIMEOUT
        self.root.after(200, self.tick)

    def tick(self):
        try:
            if time.monotonic() > self.deadline:
                raise TimeoutError(f"gave up waiting; status {self.controller.status!r}")
            if self.waiting is None or self.waiting():
                self.waiting = next(self.steps)
            self.root.after(20, self.tick)
        except StopIteration:
            self.finish()
        except Exception as error:
            self.report["error"] = f"{type(error).__name__}: {error}"
            self.finish()

    def finish(self):
        (self.output / "report.json").write_text(json.dumps(self.report, indent=1))
        self.controller.close()
        self.root.destroy()

    @staticmethod
    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True, env=plain_environment())

    def key(self, name):
        if self.report["keys"] == "xdotool":
            self.xdotool("key", "--clearmodifiers", name)
        else:
            self._generate(f"<{name}>")

    def type(self, text):
        if self.report["keys"] == "xdotool":
            self.xdotool("type", "--delay", "20", text)
        else:
            for char in text:
                self._generate("<Key>", "-keysym", {".": "period", "_": "underscore"}.get(char, char))

    def _generate(self, sequence, *options):
        # Through Tcl, since Tk's own message box is no widget that tkinter knows.
        call = self.root.tk.call
        target = call("focus") or "."
        call("event", "generate", target, sequence, *options, "-when", "tail")

    def dialog(self):
        """The name of the open dialog window, if any: a Form, or Tk's own confirmation box."""
        call = self.root.tk.call
        for name in self.root.tk.splitlist(call("winfo", "children", ".")):
            if call("winfo", "toplevel", name) == name and call("winfo", "ismapped", name):
                return name
        return None

    def focus_grid(self):
        """Real keyboard focus: the pointer in the grid (no window manager under Xvfb) and Tk's focus."""
        window = self.window
        self.root.focus_force()
        window.grid_canvas.focus_set()
        if self.report["keys"] == "xdotool":
            left, top, _, _ = window.cell_rect(0)
            self.xdotool("mousemove", str(left + 5), str(top + 5))

    def grab(self, name):
        self.root.update_idletasks()
        self.root.update()
        ImageGrab.grab(xdisplay=self.display).save(self.output / name)

    def tour(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        window.draw_grid()
        yield lambda: True
        self.grab("grid.png")
        self.report["columns"] = window.columns()
        self.report["cells"] = {
            row["name"]: window.cell_rect(index)
            for index, row in enumerate(ctl.model.files)
            if index in window.visible_indices()
        }
        self.report["states"] = {row["name"]: ctl.thumbnail(n)[0] for n, row in enumerate(ctl.model.files)}

        # The pointer over a failed thumbnail shows the module's reason.
        broken = ctl.model.index_of(str(Path(ctl.model.path) / "zz_broken.jpg"))
        left, top, right, bottom = window.cell_rect(broken)
        x, y = (left + right) // 2, (top + bottom) // 2
        if self.report["keys"] == "xdotool":
            self.xdotool("mousemove", str(x), str(y))
        else:
            canvas = window.grid_canvas
            canvas.event_generate("<Motion>", x=x - canvas.winfo_rootx(), y=y - canvas.winfo_rooty(), when="tail")
        yield lambda: window.tip is not None
        self.report["tip"] = window.tip

        for name in ("Right", "Right", "Down", "Left"):
            self.key(name)
        expected = 1 + window.columns()
        yield lambda: ctl.model.cursor == expected
        self.report["cursor"] = ctl.model.current_row()["name"]

        self.key("Return")
        yield lambda: ctl.opened is not None
        yield lambda: window.fitted is not None
        self.grab("open.png")
        self.report["opened"] = Path(ctl.opened.path).name
        self.report["image_rect"] = window.image_rect()
        self.report["view_rect"] = window.view_rect()
        self.report["info"] = window.info_var.get()

        self.key("Escape")
        yield lambda: ctl.opened is None
        self.report["back_in_grid"] = window.grid_canvas.winfo_ismapped() == 1

        # Through the controller: a batch runs while the window keeps drawing, then the grid refreshes.
        ctl.model.click(0)
        window.act(ctl.rotate, 90, False)
        yield lambda: not ctl.busy and ctl.idle()
        self.report["after_rotate"] = ctl.status

        # F2 on the first photo: the stem is selected, typing replaces it and the extension stays.
        self.key("F2")
        yield lambda: self.dialog() is not None and isinstance(self.root.focus_get(), ttk.Entry)
        self.type("renamed")
        self.key("Return")
        yield lambda: self.dialog() is None and "Renamed" in ctl.status
        self.report["after_rename"] = [row["name"] for row in ctl.model.files]

        # A refused folder name comes up in a dialog in plain words; Enter closes it.
        window.alerts_as_dialogs = True
        window.act(ctl.make_folder, "")
        yield lambda: self.dialog() is not None
        self.report["alert"] = self.root.nametowidget(self.dialog()).message
        self.key("Return")
        yield lambda: self.dialog() is None

    def big(self):
        """A folder far larger than the screen: only the cells on screen become canvas items."""
        window, ctl = self.window, self.controller
        self.report["listed_after"] = time.monotonic() - self.started
        self.report["files"] = len(ctl.model.files)
        yield lambda: window.grid_canvas.winfo_width() > 100
        self.report["shown_after"] = time.monotonic() - self.started
        self.report["items_at_top"] = len(window.grid_canvas.find_all())
        self.focus_grid()
        yield lambda: True
        self.key("End")
        yield lambda: ctl.model.cursor == len(ctl.model.files) - 1
        yield lambda: ctl.thumbnail(ctl.model.cursor)[0] != "pending"
        self.report["items_at_end"] = len(window.grid_canvas.find_all())
        self.report["last_visible"] = ctl.model.cursor in window.visible_indices()


if __name__ == "__main__":
    Driver(*sys.argv[1:4])
    tk.mainloop()
