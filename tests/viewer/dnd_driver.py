"""Drag and drop with another program's window, and Open with…, driven in a real window.

    python dnd_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends; the scenario's arguments come from OUTPUT_DIR/args.json.
The other program is dnd_peer.py, in a process of its own on the same X server; the mouse is
moved with xdotool, so the drags are real XDND sessions between two clients.
"""

import json
import os
import subprocess
import sys
import time
import tkinter as tk
from pathlib import Path

from window_driver import Driver

PEER = Path(__file__).with_name("dnd_peer.py")
PEER_AT = (1110, 100)  # right of the viewer's 1100 px wide window


class DndDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.args = json.loads((Path(output) / "args.json").read_text())
        self.peer = None
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()  # the first step runs from a later tick

    def finish(self):
        if self.peer is not None:
            (self.peer_folder / "stop").write_text("")
            self.peer.wait(timeout=10)
        super().finish()

    def seen(self):
        ctl = self.controller
        return {"folder": ctl.model.path, "selection": ctl.model.selection(), "status": ctl.status,
                "opened": ctl.opened.path if ctl.opened is not None else None}

    # The other program

    def start_peer(self, mode):
        self.peer_folder = self.output / f"peer-{mode}"
        self.peer_folder.mkdir()
        self.peer = subprocess.Popen([sys.executable, str(PEER), mode, str(self.peer_folder), *map(str, PEER_AT)])
        ready = self.peer_folder / "ready"
        yield ready.exists
        self.peer_box = json.loads(ready.read_text())

    def peer_centre(self):
        box = self.peer_box
        return box["x"] + box["width"] // 2, box["y"] + box["height"] // 2

    def drag(self, start, end):
        """Button 1 down at start, moved in steps to end, released there."""
        self.xdotool("mousemove", *map(str, start))
        yield self.pause(0.1)
        self.xdotool("mousedown", "1")
        yield self.pause(0.1)
        for step in range(1, 9):
            x = start[0] + (end[0] - start[0]) * step // 8
            y = start[1] + (end[1] - start[1]) * step // 8
            self.xdotool("mousemove", str(x), str(y))
            yield self.pause(0.05)
        self.xdotool("mousemove", *map(str, end))
        yield self.pause(0.2)
        self.xdotool("mouseup", "1")

    def grid_point(self, index=None):
        if index is None:
            left, top, right, bottom = self.window.cell_rect(0)
            return right + 300, bottom + 250  # an empty stretch of the grid
        left, top, right, bottom = self.window.cell_rect(index)
        return (left + right) // 2, (top + bottom) // 2

    # Scenarios

    def drop_in(self):
        """Each list of paths in args["offers"], dragged from the other window onto the grid."""
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        yield from self.start_peer("source")
        for offer in self.args["offers"]:
            (self.peer_folder / "offer.json").write_text(json.dumps(offer))
            ended = self.peer_folder / "ended"
            ended.unlink(missing_ok=True)
            ctl.say("")
            yield from self.drag(self.peer_centre(), self.grid_point())
            yield ended.exists
            yield self.pause(0.3)  # a listing asked for, and the dropped photos selected once it arrives
            yield lambda: ctl.idle() and ctl.listing is None
            yield self.pause(0.1)
            self.report.setdefault("drops", []).append(dict(self.seen(), action=ended.read_text()))

    def drag_out(self):
        """The selection (args["select"] names) dragged from the grid onto the other window."""
        window, ctl, folder = self.window, self.controller, Path(self.controller.model.path)
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        yield from self.start_peer("target")
        (self.peer_folder / "answer").write_text(self.args.get("answer", "copy"))
        self.focus_grid()
        names = self.args["select"]
        first = ctl.model.index_of(str(folder / names[0]))
        window.act(ctl.click, first)
        for name in names[1:]:
            window.act(ctl.click, ctl.model.index_of(str(folder / name)), False, True)
        yield lambda: len(ctl.model.selection()) == len(names)
        received = self.peer_folder / "received.json"
        yield from self.drag(self.grid_point(first), self.peer_centre())
        yield self.until(received.exists)
        yield lambda: window.drag_drop.dragging is None
        yield self.pause(0.3)
        self.report["received"] = json.loads(received.read_text()) if received.exists() else None
        self.report["action"] = window.drag_drop.last_drag_action
        self.report["after"] = sorted(os.listdir(folder))
        self.report.update(self.seen())

    def open_with(self):
        """Ctrl+Enter and the menu entry on args["rounds"]: [{"select", "via", "path", "answer"}]."""
        window, ctl, folder = self.window, self.controller, Path(self.controller.model.path)
        image = window.menus["image"]
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        log = Path(self.args["log"])
        for number, round_ in enumerate(self.args["rounds"]):
            os.environ["PATH"] = round_["path"]
            log.write_text("")
            spans = Path(f"{log}.spans")
            spans.unlink(missing_ok=True)
            names = round_["select"]
            window.act(ctl.click, ctl.model.index_of(str(folder / names[0])))
            for name in names[1:]:
                window.act(ctl.click, ctl.model.index_of(str(folder / name)), False, True)
            yield lambda: len(ctl.model.selection()) == len(names)
            ctl.say("")
            if round_.get("open"):
                self.key("Return")
                yield lambda: ctl.opened is not None and ctl.idle()
            if round_["via"] == "key":
                self.key("ctrl+Return")
            else:
                self.root.after(1, image.invoke, image.index("Open with default program…"))
            question = None
            if "answer" in round_:
                yield self.wait_dialog()
                question = self._confirm_text()
                if round_["answer"] == "yes":
                    yield from self.answer_yes()  # from No to the other button
                else:
                    self.key("Return")
                yield lambda: self.dialog() is None
            ticks, wall_ticks, said = [], [], []
            done = self.until(lambda: ctl.status.startswith(("Opened", "xdg-open could", "Cannot")), patience=2)

            def watched():
                ticks.append(time.monotonic())
                wall_ticks.append(time.time())
                if ctl.status and ctl.status not in said:
                    said.append(ctl.status)
                return done()
            yield watched
            yield self.pause(0.2)
            calls = [json.loads(line) for line in log.read_text().splitlines()]
            gap = max((b - a for a, b in zip(ticks, ticks[1:])), default=0)  # for the eye: a figure, no test
            ran = [json.loads(line) for line in spans.read_text().splitlines()] if spans.exists() else []
            while_running = sum(1 for tick in wall_ticks if any(began < tick < ended for began, ended in ran))
            self.report.setdefault("rounds", []).append({
                "status": ctl.status, "said": said, "calls": calls, "question": question,
                "dialog_left": self.dialog(), "longest_tick_gap": gap, "ticks_while_running": while_running})
            if ctl.opened is not None:
                self.key("Escape")
                yield lambda: ctl.opened is None
        self.report["after"] = sorted(os.listdir(folder))

    def without_tkdnd(self):
        """The window where tkdnd cannot load: it starts, and its keys work."""
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.report["enabled"] = window.drag_drop.enabled
        self.focus_grid()
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.idle()
        self.report["opened"] = ctl.opened.path


if __name__ == "__main__":
    DndDriver(*sys.argv[1:4])
    tk.mainloop()
