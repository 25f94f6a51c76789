"""Sorting by date taken, a folder changed by another program, and clearing the thumbnail cache,
driven in a real window.

    python keeper_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends; the scenario's arguments come from OUTPUT_DIR/args.json
and what it saw goes into report.json.
"""

import json
import os
import subprocess
import sys
import tkinter as tk
from pathlib import Path

from window_driver import Driver  # first: it puts the viewer on the path

from driving import run_scenario  # noqa: E402



def drive(base, folder, scenario, args=None):
    """Runs a scenario of this file in a child process on a private X server, HOME under base.

    Returns (report, home).
    """
    home = base / f"home-{scenario}"
    args = dict(args or {}, cache=str(home / ".tovrel" / "image_viewer" / "thumbs"))
    report = run_scenario(__file__, base, folder, scenario, args, home,
                          env={"XDG_CONFIG_HOME": str(home / ".config")})[1]
    return report, home

class KeeperDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.args = json.loads((Path(output) / "args.json").read_text())
        super().__init__(folder, output, scenario)
        self.listings = []  # each listing the controller asked for: (folder, quiet)
        asked = self.controller.request_folder

        def counted(folder, quiet=False, then_open=None):
            self.listings.append((folder, quiet))
            return asked(folder, quiet, then_open)

        self.controller.request_folder = counted
        self.steps = getattr(self, scenario)()  # the first step runs from a later tick

    def names(self):
        return [row["name"] for row in self.controller.model.files]

    def ready(self):
        window, ctl = self.window, self.controller
        return lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle() and ctl.thumbs.used > 0

    def active_label(self):
        """The label of the entry active in the menu that has the keyboard (Tk posts a clone of it)."""
        call = self.root.tk.call
        focus = str(call("focus"))
        if "menu" not in focus or call(focus, "index", "active") in ("", "none"):
            return None
        return str(call(focus, "entrycget", "active", "-label"))

    def menu(self, cascade, label):
        """F10 opens the menu bar; Right goes to the cascade, Down to the entry; Return picks it."""
        bar = self.root.nametowidget(self.root["menu"])
        cascades = [bar.entrycget(n, "label") for n in range(bar.index("end") + 1) if bar.type(n) == "cascade"]
        self.key("F10")
        yield lambda: self.active_label() is not None
        for _ in range(cascades.index(cascade)):
            self.key("Right")
            yield lambda: True
        for _ in range(40):
            if self.active_label() == label:
                break
            self.key("Down")
            yield lambda: True
        self.report.setdefault("menu_picks", []).append(self.active_label())
        self.key("Return")

    def sort_taken(self):
        """The Sort box set to "taken" with keys: the grid keeps its order until the dates are in."""
        window, ctl, report = self.window, self.controller, self.report
        yield self.ready()
        report["before"] = self.names()
        box = window.sort_box
        yield from self.focus_on(box)
        self.key("Down")  # posts the list of orders
        choices = list(box["values"])
        # Each key once the list has the keyboard and has taken the key before: on a busy machine
        # the list is posted, and takes its grab, a while after the key that posts it.
        listbox = f"{box.tk.call('ttk::combobox::PopdownWindow', box)}.f.l"

        def at(index):
            return lambda: (str(box.tk.call("focus")) == listbox
                            and str(box.tk.call(listbox, "index", "active")) == str(index))

        start = choices.index(box.get())
        yield at(start)
        for index in range(start + 1, choices.index("taken") + 1):
            self.key("Down")
            yield at(index)
        self.key("Return")
        yield lambda: box.get() == "taken"
        report["right_after"] = self.names()
        yield lambda: ctl.idle() and "Sorted by date taken" in ctl.status
        report["after"] = self.names()
        report["status"] = ctl.status
        self.focus_grid()
        self.key("End")
        yield lambda: ctl.model.cursor == len(ctl.model.files) - 1
        report["last"] = Path(ctl.model.current_path()).name

    def other_program(self, script):
        """Runs a script in another process, as a file manager or a copy would change the folder."""
        return subprocess.Popen([sys.executable, "-c", script, self.controller.model.path])

    def watched(self):
        """Another process adds, removes and renames files while the folder is on show."""
        window, ctl, report, args = self.window, self.controller, self.report, self.args
        yield self.ready()
        self.focus_grid()
        self.key("End")
        yield lambda: ctl.model.cursor == len(ctl.model.files) - 1
        yield lambda: ctl.idle()
        report["top_before"] = window.grid_canvas.canvasy(0)
        report["selected_before"] = ctl.model.selection()
        self.listings.clear()
        burst = self.other_program(args["burst"])
        yield lambda: burst.poll() is not None
        yield lambda: len(ctl.model.files) == args["count_after_burst"] and ctl.idle()
        yield self.pause(1.0)  # any late listing of the burst would come now
        report["burst_listings"] = len(self.listings)
        report["names_after_burst"] = self.names()
        report["top_after"] = window.grid_canvas.canvasy(0)
        report["selected_after"] = ctl.model.selection()

        self.listings.clear()
        slow = self.other_program(args["slow_copy"])
        yield lambda: slow.poll() is not None
        name = args["slow_name"]
        yield lambda: ctl.listing is None and ctl.model.index_of(os.path.join(ctl.model.path, name)) is not None
        yield lambda: ctl.idle() and not ctl._settling.first
        row = ctl.model.files[ctl.model.index_of(os.path.join(ctl.model.path, name))]
        ctl.show_cells([ctl.model.index_of(row["path"])])
        yield lambda: ctl.thumbnail(ctl.model.index_of(row["path"]))[0] != "pending"
        report["slow_row_size"] = row["size"]
        report["slow_thumbnail"] = ctl.thumbnail(ctl.model.index_of(row["path"]))[0]
        report["slow_listings"] = len(self.listings)

        # Up to the parent: the watch follows, and the folder left is no longer watched.
        left = ctl.model.path
        self.key("BackSpace")
        yield lambda: ctl.model.path != left and ctl.idle()
        report["watching"] = ctl.watch.folder
        self.listings.clear()
        Path(left, "after_leaving.jpg").write_bytes(Path(left, name).read_bytes())
        Path(ctl.model.path, "in_parent.jpg").write_bytes(Path(left, name).read_bytes())
        yield lambda: "in_parent.jpg" in self.names() and ctl.idle()
        yield self.pause(0.8)
        report["parent_names"] = self.names()
        report["parent_listings"] = [folder for folder, _ in self.listings]

    def clear_cache(self):
        """View → Clear thumbnail cache, through the menu bar with keys."""
        window, ctl, report = self.window, self.controller, self.report
        yield self.ready()
        yield lambda: ctl.thumbs.used > 0 and ctl.pool.pending() == 0 and not ctl.keeper.busy
        cache = Path(self.args["cache"])
        report["cache_before"] = sorted(os.listdir(cache))
        self.focus_grid()
        yield from self.menu("View", "Clear thumbnail cache")
        yield lambda: "Thumbnail cache cleared" in ctl.status and not ctl.keeper.busy
        report["status"] = ctl.status
        report["dialog"] = self.dialog()
        report["cache_after"] = sorted(os.listdir(cache))
        report["drawn_after"] = sum(ctl.thumbnail(n)[0] == "ready" for n in range(len(ctl.model.files)))


if __name__ == "__main__":
    KeeperDriver(*sys.argv[1:4])
    tk.mainloop()
