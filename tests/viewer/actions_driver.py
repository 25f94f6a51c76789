"""Actions on the photos the person sees, driven in a real window with real keys.

    python actions_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends.
"""

import os
import subprocess
import sys
import threading
import time
import tkinter as tk
from io import BytesIO
from pathlib import Path

from PIL import Image, ImageGrab

from window_driver import Driver
from viewer_app.control import opening
from viewer_app.ui.xvfb import plain_environment

ODD_NAME = os.fsdecode(b"a\xff.jpg")  # a name that is not UTF-8


def left_and_right(jpeg):
    with Image.open(BytesIO(jpeg)) as picture:
        picture = picture.convert("RGB")
        y = picture.height // 2
        return picture.getpixel((picture.width // 8, y)), picture.getpixel((picture.width * 7 // 8, y))


class ActionsDriver(Driver):
    def __init__(self, folder, output, scenario):
        super().__init__(folder, output, scenario)
        self.report["alerts_at_start"] = [str(alert) for alert in self.controller.alerts]
        self.steps = getattr(self, scenario)()

    def done(self):
        """The batch asked for has finished and the folder is listed again."""
        ctl = self.controller
        return not ctl.busy and ctl.idle() and ctl.listing is None

    def trashed(self):
        return sorted(os.listdir(Path(os.environ["XDG_DATA_HOME"]) / "Trash" / "files"))

    def name(self):
        return Path(self.controller.model.current_path()).name

    def actions(self):
        window, ctl, report = self.window, self.controller, self.report
        folder = Path(ctl.model.path)
        yield from self.ready_grid()

        # Delete pressed twice on a photo far down the grid, the second press before the first is
        # done: only that photo goes; the cursor goes to its neighbour, on screen.
        self.key("End")
        yield lambda: ctl.model.current_path() == str(folder / "turn.jpg")
        for _ in range(3):
            self.key("Left")
        yield lambda: self.name() == "n45.jpg"
        report["first_visible_before"] = min(window.visible_indices())
        self.keyboard_to_dialog()
        self.xdotool("key", "Delete", "Delete")
        yield lambda: not (folder / "n45.jpg").exists() and self.done()
        yield self.pause(0.3)  # a second press that was still on its way
        yield self.done
        report["trash_after_two_presses"] = self.trashed()
        report["cursor_after"] = self.name()
        report["cursor_on_screen"] = ctl.model.cursor in window.visible_indices()
        # The second press changed no file: Ctrl+Z still takes back the first.
        self.key("ctrl+z")
        yield self.until(lambda: (folder / "n45.jpg").exists() and self.done())
        report["undo_after_two_presses"] = [ctl.status, self.trashed()]
        yield lambda: self.name() == "n46.jpg"
        self.key("Delete")
        yield lambda: not (folder / "n46.jpg").exists() and self.done()
        report["trash_after_third_press"] = self.trashed()

        # Undo brings back a photo whose name is not UTF-8.
        self.key("Home")
        yield lambda: self.name() == ODD_NAME
        self.key("Delete")
        yield lambda: not (folder / ODD_NAME).exists() and self.done()
        self.key("ctrl+z")
        yield self.until(lambda: (folder / ODD_NAME).exists() and self.done())
        report["odd_back"] = (folder / ODD_NAME).exists()
        report["odd_undo_status"] = ctl.status

        # F2 on the photo on show, then Delete: the renamed file goes, under its new name.
        self.key("Home")
        yield lambda: self.name() == ODD_NAME
        self.key("Right")
        yield lambda: self.name() == "n00.jpg"
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("n00.jpg") and ctl.idle()
        yield from self.rename_to("renamed")
        yield lambda: self.dialog() is None and (folder / "renamed.jpg").exists() and self.done()
        yield lambda: ctl.opened.info is not None
        report["title_after_rename"] = self.root.title()
        report["info_after_rename"] = window.info.text().splitlines()[0]
        self.key("Delete")
        yield lambda: not (folder / "renamed.jpg").exists() and self.done()
        report["trash_after_rename"] = self.trashed()
        report["status_after_rename"] = ctl.status

        # Two lossless turns one after the other: the grid shows the second.
        self.focus_grid()
        self.key("End")
        yield lambda: self.name() == "turn.jpg"
        finished = []
        for _ in range(2):
            self.key("ctrl+r")
            yield self.wait_dialog()
            self.key("Return")
            yield lambda: self.dialog() is None and self.done()
            finished.append(time.monotonic())
        report["between_turns"] = finished[1] - finished[0]
        index = ctl.model.cursor
        yield lambda: ctl.thumbnail(index)[0] == "ready"
        report["thumbnail_after_turns"] = left_and_right(ctl.thumbnail(index)[1])
        window.draw_grid()
        yield self.pause(0.2)
        left, top, right, _ = window.cell_rect(index)
        shot = ImageGrab.grab(xdisplay=self.display).convert("RGB")
        centre, middle = (left + right) // 2, top + 12 + 80
        report["cell_after_turns"] = [shot.getpixel((centre - 50, middle)), shot.getpixel((centre + 50, middle))]

        # A turn of the photo on show, at 100 %, redraws it turned within the time of a next-photo step.
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opening is None and window.fitted is not None
        self.key("Left")
        stepped = time.monotonic()
        yield lambda: ctl.opened.path.endswith("n47.jpg") and ctl.opening is None
        report["next_photo_step"] = time.monotonic() - stepped
        self.key("Right")
        yield lambda: ctl.opened.path.endswith("turn.jpg") and ctl.opening is None
        self.key("z")  # 100 %: the exact decode is on show, which a fitted one of the turned file must replace
        yield lambda: ctl.opened.full and ctl.opening is None
        # How each decode of it posted meanwhile is judged: the turned one must be shown at once,
        # not dropped for the exact decode of the file as it was.
        posted, judge, shown = [], opening.judge, ctl.opened.path

        def judged(opened, *args):
            verdict = judge(opened, *args)
            if opened.path == shown:
                posted.append(verdict.name)
            return verdict

        # Watched from before the turn: on a busy machine its decode can be posted and shown in
        # the same frame as the batch's end.
        opening.judge = judged
        self.key("ctrl+r")
        yield self.wait_dialog()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy
        turned = time.monotonic()
        yield self.until(lambda: ctl.opened is not None and ctl.opened.size == (800, 1600) and ctl.opening is None,
                         patience=20)
        opening.judge = judge
        report["redrawn_after"] = time.monotonic() - turned  # for the eye: a figure, no test
        report["posted_after_turn"] = posted
        report["opened_size_after_turn"] = list(ctl.opened.size) if ctl.opened is not None else None
        report["status_after_turn"] = ctl.status
        window.draw_grid()
        yield self.pause(0.2)
        left, top, right, bottom = window.image_rect()
        report["image_rect_after_turn"] = [left, top, right, bottom]

    def pattern_gap(self):
        """Typing a rename pattern for every photo of a big folder: the longest pause of the loop."""
        window, ctl, report = self.window, self.controller, self.report
        yield from self.ready_grid()
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        self.key("shift+F2")
        yield self.wait_dialog()
        yield lambda: self.form().settled and self.form().preview.size() == len(ctl.model.files)
        ticks, running = [], [True]

        def tick():
            ticks.append(time.monotonic())
            if running[0]:
                self.root.after(2, tick)

        typed = "shot_####"
        form = self.form()
        # Where each per-photo check runs: never on the event loop's own thread.
        checks, slow_check = [], form._slow_check
        form._slow_check = lambda values: (checks.append(threading.current_thread() is threading.main_thread()),
                                           slow_check(values))[1]
        self.keyboard_to_dialog()
        self.root.tk.call("winfo", "pointerxy", ".")  # as Driver.xdotool: the focus is the server's now
        # Slower than the form's pause before a check: every key is checked against every photo.
        # Typed from a process left running, so that the loop measured is never the one waiting on it.
        typist = subprocess.Popen(["xdotool", "type", "--delay", "160", typed], env=plain_environment())
        tick()
        yield lambda: typist.poll() is not None and form.vars["pattern"].get() == typed and form.settled
        running[0] = False
        report["longest_gap"] = max(b - a for a, b in zip(ticks, ticks[1:]))  # for the eye: a figure, no test
        report["checks_on_the_loop"] = [on_loop for on_loop in checks if on_loop]
        report["checks"] = len(checks)
        report["ticks"] = len(ticks)
        report["rows"] = form.preview.size()
        report["first_row"] = form.preview.get(0)
        report["form_error"] = form.error_var.get()
        self.key("Escape")
        yield lambda: self.dialog() is None

    def starting(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.report["photos"] = len(ctl.model.files)


if __name__ == "__main__":
    ActionsDriver(*sys.argv[1:4])
    tk.mainloop()
