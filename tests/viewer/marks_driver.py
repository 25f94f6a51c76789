"""Culling in a real window with real keys: marks, the keyword form, the filter bar, a RAW+JPEG pair
moved and undone as one, and the undo of a copy refused once the copy was changed.

    python marks_driver.py FOLDER OUTPUT_DIR culling

As window_driver.py, whose Driver it extends.
"""

import os
from pathlib import Path

from window_driver import Driver


class MarksDriver(Driver):
    def __init__(self, folder, output, scenario):
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()

    def settled(self):
        ctl = self.controller
        return self.dialog() is None and not ctl.busy and ctl.idle() and ctl.listing is None

    def name(self):
        return Path(self.controller.model.current_path()).name

    def shown(self):
        return [row["name"] for row in self.controller.model.files]

    def go_to(self, name):
        """Home, then Right until the cursor is on name."""
        self.key("Home")
        yield lambda: self.controller.model.cursor == 0
        for _ in range(self.shown().index(name)):
            self.key("Right")
        yield lambda: self.name() == name

    def place(self, key, target):
        """F7 or F8, the folder typed into the form, Enter."""
        self.key(key)
        yield self.wait_dialog()
        self.type(target)
        yield lambda: self.typing is None and self.form().vars["folder"].get() == target
        self.key("Return")

    def culling(self):
        window, ctl, report = self.window, self.controller, self.report
        folder = Path(ctl.model.path)
        yield from self.ready_grid()
        report["entries"] = self.shown()

        # Stars, a label, a pick and a reject, each key on the photo at the cursor.
        for name, key in [("c01.jpg", "3"), ("c01.jpg", "6"), ("c02.jpg", "p"), ("c03.jpg", "x"),
                          ("c02.jpg", "4")]:
            yield from self.go_to(name)
            self.key(key)
            yield self.settled
        yield from self.go_to("c00.jpg")
        window.info.mark_buttons["rate", 1].invoke()  # the panel's buttons give what the keys give
        yield self.settled
        report["grid_marks"] = {name: repr(ctl.model.marks_of(str(folder / name))) for name in self.shown()}
        report["info_marks"] = window.info.marks_var.get()
        report["sidecars"] = sorted(path.name for path in folder.glob("*.xmp"))

        # Keywords through their form, typed.
        yield from self.go_to("c05.jpg")
        self.key("k")
        yield self.wait_dialog()
        self.type("harbour, boats")
        yield lambda: self.typing is None and self.form().vars["words"].get() == "harbour, boats"
        self.key("Return")
        yield self.settled
        report["keywords"] = list(ctl.model.marks_of(str(folder / "c05.jpg")).keywords)

        # Auto-advance: a rating moves on to the next photo.
        self.key("shift+a")
        yield lambda: ctl.auto_advance
        yield from self.go_to("c04.jpg")
        self.key("5")
        yield self.settled
        report["after_advance"] = self.name()
        self.key("shift+a")
        yield lambda: not ctl.auto_advance

        # The filter bar: three stars or more, then a keyword typed; Escape shows every photo again.
        self.key("ctrl+f")
        yield lambda: window.filters.is_open() and self.root.focus_get() is window.filters.widgets["stars"]
        window.filters.vars["stars"].set("≥ 3")  # a read-only list: chosen as its keys would choose it
        yield lambda: True
        report["at_least_three"] = self.shown()
        window.filters.vars["stars"].set("= 3")
        yield lambda: True
        report["exactly_three"] = self.shown()
        window.filters.vars["stars"].set("any")
        window.filters.widgets["keywords"].focus_set()
        self.type("harbour")
        yield lambda: self.typing is None and window.filters.vars["keywords"].get() == "harbour"
        report["keyword_shown"] = self.shown()
        self.key("Escape")
        yield lambda: not window.filters.is_open()
        report["after_escape"] = self.shown()
        self.focus_grid()

        # Ctrl+Z takes back the last mark, the five stars: the sidecar they made goes.
        yield from self.go_to("c04.jpg")
        self.key("ctrl+z")
        yield lambda: self.settled() and ctl.model.marks_of(str(folder / "c04.jpg")).rating == 0
        report["c04_sidecar_after_undo"] = (folder / "c04.jpg.xmp").exists()

        # The pair, rated and moved as one with its sidecars, then moved back by Ctrl+Z.
        yield from self.go_to("IMG_9.JPG")
        self.key("2")
        yield self.settled
        report["pair_sidecars"] = sorted(path.name for path in folder.glob("IMG_9*.xmp"))
        target = str(folder.parent / "keepers")
        yield from self.place("F8", target)
        yield lambda: self.settled() and not (folder / "IMG_9.JPG").exists()
        report["keepers"] = sorted(os.listdir(target))
        report["left_after_move"] = sorted(path.name for path in folder.glob("IMG_9*"))
        self.key("ctrl+z")
        yield lambda: self.settled() and (folder / "IMG_9.JPG").exists()
        report["back_after_undo"] = sorted(path.name for path in folder.glob("IMG_9*"))
        report["keepers_after_undo"] = os.path.exists(target)

        # Ctrl+B: both files of the pair, each on its own.
        self.key("ctrl+b")
        yield lambda: len(self.shown()) == len(report["entries"]) + 1
        report["both_files"] = self.shown()
        self.key("ctrl+b")
        yield lambda: len(self.shown()) == len(report["entries"])

        # A copy changed meanwhile is left where it is, and the refusal names it.
        yield from self.go_to("c00.jpg")
        copies = str(folder.parent / "copies")
        yield from self.place("F7", copies)
        yield lambda: self.settled() and os.path.exists(os.path.join(copies, "c00.jpg"))
        with open(os.path.join(copies, "c00.jpg"), "ab") as out:
            out.write(b"edited meanwhile")
        self.key("ctrl+z")
        yield lambda: self.settled() and ctl.last_batch.label == "Undo copy"
        report["refusal"] = ctl.last_batch.report()
        report["copies_after_refusal"] = sorted(os.listdir(copies))

        # On the picture screen the keys mark the photo shown, and auto-advance shows the next one.
        yield from self.go_to("c00.jpg")
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("c00.jpg") and window.fitted is not None
        self.key("4")
        yield self.settled
        report["shown_marked"] = ctl.model.marks_of(str(folder / "c00.jpg")).rating
        report["shown_panel"] = window.info.marks_var.get()
        self.key("shift+a")
        yield lambda: ctl.auto_advance
        self.key("2")
        yield lambda: self.settled() and ctl.opened is not None and ctl.opened.path.endswith("c01.jpg")
        report["advanced_to"] = Path(ctl.opened.path).name
        report["advanced_from_rating"] = ctl.model.marks_of(str(folder / "c00.jpg")).rating
        self.key("Escape")
        yield lambda: ctl.opened is None


if __name__ == "__main__":
    import sys

    MarksDriver(*sys.argv[1:4])
    import tkinter

    tkinter.mainloop()
