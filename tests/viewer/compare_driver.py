"""The compare screen and a RAW developed on demand, driven in a real window.

    python compare_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends: keys go to the window as a person types them.
"""

import os
import sys
import tkinter as tk
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "viewer"))

from window_driver import Driver  # noqa: E402


class CompareDriver(Driver):
    def __init__(self, folder, output, scenario):
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()

    def panes(self):
        """What the compare screen shows: each pane's photo name, zoom and centre."""
        views = self.window.compare_view.views
        return [{"name": Path(pane.path).name, "zoom": view.zoom, "centre": list(view.centre),
                 "scale": view.scale(), "full": pane.opened is not None and pane.opened.full,
                 "mapped": bool(view.canvas.winfo_ismapped())}
                for pane, view in zip(self.controller.panes, views)]

    def shown(self, count):
        """Waits until count panes are built and each shows its decode."""
        ctl, view = self.controller, self.window.compare_view
        return lambda: (len(view.views) == count and all(pane.opened is not None for pane in ctl.panes)
                        and all(pane.shown_rect for pane in view.views) and not ctl.comparison.waiting())

    def select(self, count):
        """The first `count` photos selected, the cursor on the first."""
        yield self.select_first()
        for _ in range(count - 1):
            self.key("shift+Right")
        yield lambda: len(self.controller.model.selection()) == count

    def comparing(self):
        window, ctl, report = self.window, self.controller, self.report
        yield from self.ready_grid()
        for count in (2, 3, 4):
            yield from self.select(count)
            report["cursor_before"] = ctl.model.cursor
            self.key("c")
            yield self.shown(count)
            yield self.pause(0.2)
            report[f"panes_{count}"] = self.panes()
            self.grab(f"compare_{count}.png")
            report[f"pane_widths_{count}"] = [view.canvas.winfo_width() for view in window.compare_view.views]
            report[f"centre_width_{count}"] = window.centre.winfo_width()
            report[f"frame_mapped_{count}"] = bool(window.compare_view.frame.winfo_ismapped())
            report[f"grid_mapped_{count}"] = bool(window.grid.frame.winfo_ismapped())
            if count < 4:
                self.key("Escape")
                yield lambda: not ctl.comparing
                yield lambda: window.grid.frame.winfo_ismapped()
                report[f"back_to_grid_{count}"] = not window.compare_view.frame.winfo_ismapped()
        # Four panes: zoom, 100 %, pan, in step; the active pane is what the actions take.
        self.key("plus")
        yield lambda: all(view.zoom is not None for view in window.compare_view.views)
        report["zoomed_in"] = self.panes()
        self.key("z")
        yield lambda: all(view.zoom == 1.0 for view in window.compare_view.views)
        yield lambda: all(pane.opened.full for pane in ctl.panes) and not ctl.comparison.waiting()
        yield self.pause(0.2)
        report["actual"] = self.panes()
        view = window.compare_view.views[0]
        left, top, right, bottom = view.image_rect()
        x, y = (left + right) // 2, (top + bottom) // 2
        before = list(view.centre)
        self.xdotool("mousemove", str(x), str(y), "mousedown", "1", "mousemove", str(x - 60), str(y - 40),
                     "mouseup", "1")
        yield lambda: list(window.compare_view.views[0].centre) != before
        yield self.pause(0.2)
        report["panned"] = self.panes()
        report["pan_before"] = before
        report["active_after_click"] = ctl.active
        report["targets"] = []
        for key in ("Right", "Right", "Tab", "shift+Tab", "Left"):
            self.key(key)
            yield lambda: True
            yield self.pause(0.1)
            report["targets"].append([ctl.active, [Path(path).name for path in window._targets()],
                                      self.root.focus_get() is window.compare_view.views[ctl.active].canvas])
        report["outline"] = [border.cget("background") for border in window.compare_view._borders]
        report["cursor_kept"] = ctl.model.cursor
        # F2 names the active pane's photo (the second, after Left), not the one at the grid's cursor.
        self.key("F2")
        yield self.wait_dialog()
        report["rename_asks"] = self.form().vars["name"].get()
        self.key("Escape")
        yield lambda: self.dialog() is None
        yield self.focus_at_rest()
        report["keys_back_to_pane"] = self.root.focus_get() is window.compare_view.views[ctl.active].canvas
        # Ctrl+R turns the active pane's photo alone, not the photos selected in the grid.
        self.key("ctrl+r")
        yield self.wait_dialog()
        report["rotate_asks_for"] = self.root.focus_get().winfo_toplevel().title()
        self.key("Return")
        yield lambda: self.dialog() is None and ctl.last_batch is not None and not ctl.busy and ctl.idle()
        report["rotated"] = [Path(path).name for path in ctl.last_batch.paths]
        yield self.focus_at_rest()
        # Delete takes the active pane's photo to the trash; its pane goes.
        trashed = ctl.panes[1].path
        self.key("Delete")
        yield lambda: not os.path.exists(trashed) and len(ctl.panes) == 3 and ctl.idle()
        yield self.pause(0.2)
        report["after_delete"] = [Path(pane.path).name for pane in ctl.panes]
        report["trashed"] = Path(trashed).name
        self.key("z")
        yield lambda: all(view.zoom is None for view in window.compare_view.views)
        report["fitted_again"] = True
        self.key("Escape")
        yield lambda: not ctl.comparing and window.grid.frame.winfo_ismapped()
        # One photo is not enough: the status line says so and nothing opens.
        yield self.select_first()
        self.key("c")
        yield lambda: "Compare takes" in ctl.status
        report["one_selected"] = [ctl.status, ctl.comparing]
        # From the picture screen, Escape goes back to it.
        yield from self.select(2)
        self.key("Return")
        yield lambda: ctl.opened is not None and window.picture.canvas.winfo_ismapped()
        self.key("c")
        yield self.shown(2)
        report["from_picture"] = [Path(pane.path).name for pane in ctl.panes]
        self.key("Escape")
        yield lambda: not ctl.comparing
        yield lambda: window.picture.canvas.winfo_ismapped()
        report["back_to_picture"] = [ctl.opened is not None, bool(window.picture.canvas.winfo_ismapped()),
                                     not window.compare_view.frame.winfo_ismapped()]

    def developing(self):
        window, ctl, report = self.window, self.controller, self.report
        yield from self.ready_grid()
        names = [row["name"] for row in ctl.model.files]
        self.key("Return")  # the RAW, first by name
        yield lambda: ctl.opened is not None and window.fitted is not None and ctl.idle()
        yield self.pause(0.2)
        report["names"] = names
        report["preview"] = {"size": list(ctl.opened.size), "picture": list(ctl.opened.picture.size),
                             "full": ctl.opened.full, "rect": window.image_rect(), "zoom": window.picture.zoom}
        said, say = [], ctl.shared.say
        ctl.shared.say = lambda text, alert=False: (said.append(str(text)), say(text, alert))[1]
        self.key("d")
        yield lambda: ctl.opened.full and ctl.developing is None and ctl.idle()
        report["said"] = list(said)
        yield self.pause(0.2)
        self.root.update()
        report["developed"] = {"size": list(ctl.opened.size), "picture": list(ctl.opened.picture.size),
                               "full": ctl.opened.full, "rect": window.image_rect(), "zoom": window.picture.zoom,
                               "status": ctl.status, "info": ctl.opened.info is not None}
        # The next RAW: zooming past its preview's pixels develops it too.
        self.key("Right")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith(names[1]) and ctl.idle()
        yield self.pause(0.2)
        report["second_preview"] = [list(ctl.opened.picture.size), ctl.opened.full]
        self.key("plus")
        yield lambda: ctl.opened.full and ctl.idle()
        report["zoomed_developed"] = [list(ctl.opened.picture.size), window.picture.zoom]
        # A JPEG is left as it is.
        self.key("Right")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith(names[2]) and ctl.idle()
        shown = ctl.opened
        self.key("d")
        yield lambda: "no RAW" in ctl.status
        report["jpeg"] = [ctl.status, ctl.opened is shown]
        # Compared, D develops the active pane's RAW, and 100 % develops the others'.
        self.key("Escape")
        yield lambda: ctl.opened is None
        yield from self.select(2)
        self.key("c")
        yield self.shown(2)
        panes = ctl.panes
        report["compared_previews"] = [[list(pane.opened.picture.size), pane.opened.full] for pane in panes]
        self.key("d")
        yield lambda: panes[0].opened.full and not ctl.comparison.waiting()
        report["compared_d"] = [[list(pane.opened.picture.size), pane.opened.full] for pane in panes]
        self.key("z")
        yield lambda: all(pane.opened.full for pane in panes) and not ctl.comparison.waiting()
        report["compared_z"] = [[list(pane.opened.picture.size), view.zoom]
                                for pane, view in zip(panes, window.compare_view.views)]


if __name__ == "__main__":
    CompareDriver(*sys.argv[1:4])
    tk.mainloop()
