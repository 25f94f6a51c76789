"""What the picture tells, and bursts stacked, driven in a real window through their keys.

    python looks_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py: what the scenario saw goes into OUTPUT_DIR/report.json. Colours on screen are
read from a grab of the X server's screen, so they are what a person would see.
"""

import sys
from pathlib import Path

from PIL import ImageGrab

from window_driver import Driver
from viewer_app.media.focus import PEAKING_COLOUR  # noqa: E402  (window_driver puts the viewer on the path)

RED = (255, 0, 0)


def share_near(pixels, colour, tolerance=40):
    """The share of pixels within tolerance of colour in every channel."""
    near = [pixel for pixel in pixels if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))]
    return len(near) / max(1, len(pixels))


class LooksDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.scenarios = {"picture_looks": self.picture_looks, "stacks": self.stacks_scenario,
                          "peaking_at_full_size": self.peaking_at_full_size}
        super().__init__(folder, output, scenario)
        self.steps = self.scenarios[scenario]()

    def ready(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        yield self.select_first()

    def region(self, fractions):
        """The screen's pixels over a part of the picture on show, given as fractions of it."""
        self.root.update_idletasks()
        left, top, right, bottom = self.window.image_rect()
        width, height = right - left, bottom - top
        box = (int(left + fractions[0] * width), int(top + fractions[1] * height),
               int(left + fractions[2] * width), int(top + fractions[3] * height))
        return list(ImageGrab.grab(bbox=box, xdisplay=self.display).convert("RGB").getdata())

    def shown(self, name=None):
        """The photo (named, or any) decoded and drawn on screen."""
        ctl, picture = self.controller, self.window.picture
        return (ctl.opened is not None and ctl.idle() and (name is None or Path(ctl.opened.path).name == name)
                and picture._drawn_for is not None and picture._drawn_for[0] == id(ctl.opened))

    def looks_settled(self, *names):
        window, ctl = self.window, self.controller
        return lambda: (self.shown() and not ctl.looking and all(name in window.looks_drawn for name in names))

    def seen(self, step):
        """What is on screen over the blown corner, the grey middle and the sharp pattern."""
        drawn = self.window.looks_drawn
        histogram = drawn.get("histogram")
        self.report[step] = {
            "photo": Path(self.controller.opened.path).name,
            "drawn": sorted(drawn),
            "blown_red": share_near(self.region((0.05, 0.05, 0.4, 0.4)), RED),
            "grey_red": share_near(self.region((0.55, 0.05, 0.95, 0.4)), RED),
            "pattern_red": share_near(self.region((0.55, 0.6, 0.95, 0.95)), RED, tolerance=60),
            "white_share": None if histogram is None else histogram.share_at(255),
            "pixels": None if histogram is None else histogram.pixels,
            "shooting_data": drawn.get("shooting_data"),
        }

    def picture_looks(self):
        """The first photo opened; H, J, F and S each shown and hidden; the next photo's looks
        replace the first's."""
        yield from self.ready()
        self.key("Return")
        yield lambda: self.shown("a_blown.jpg")
        self.seen("plain")
        for key, name in (("h", "histogram"), ("j", "clipping")):
            self.key(key)
            yield self.looks_settled(name)
        self.seen("histogram_clipping")
        self.grab("histogram_clipping.png")
        self.key("j")
        yield lambda: "clipping" not in self.window.looks_drawn
        self.key("f")
        yield self.looks_settled("peaking")
        self.key("s")
        yield self.looks_settled("peaking", "shooting_data")
        self.seen("peaking_shooting")
        self.grab("peaking_shooting.png")
        self.key("Right")
        yield lambda: self.shown("b_soft.jpg")
        yield self.looks_settled("histogram", "peaking", "shooting_data")
        self.seen("next")
        for key in "hfs":
            self.key(key)
        yield lambda: not self.window.looks_drawn and not self.window.picture.canvas.find_withtag("looks")
        self.seen("hidden")

    def peaking_at_full_size(self):
        """F, then Z for 100 %: which columns of the photo the screen paints red once the peaking
        of the part on show has come, against the photo's own columns there."""
        yield from self.ready()
        self.key("Return")
        yield lambda: self.shown()
        self.key("f")
        yield self.looks_settled("peaking")
        self.key("z")
        window, ctl = self.window, self.controller

        def fine_peaking_drawn():
            drawn = window.picture._drawn_for
            return (ctl.opened.full and self.shown() and window.picture.zoom == 1.0
                    and any(box != (0.0, 0.0, 1.0, 1.0) and id(layer) in drawn[-1] for layer, box in window.layers_drawn))

        yield fine_peaking_drawn
        self.root.update_idletasks()
        left, top, right, bottom = window.picture.image_rect()
        shown = ImageGrab.grab(bbox=(left, top, right, bottom), xdisplay=self.display).convert("RGB")
        cut = window.picture.shown_cut
        self.report["first_column"] = round(cut[0] * ctl.opened.size[0])
        # A column is red where most of its pixels are (a row of the photo is the same all along).
        pixels = shown.load()
        self.report["red_columns"] = [x for x in range(shown.width)
                                      if sum(pixels[x, y] == PEAKING_COLOUR for y in range(0, shown.height, 4))
                                      * 4 > shown.height // 2]
        self.report["width"] = shown.width

    def cell_names(self):
        return [row["name"] for row in self.controller.model.files]

    def stacks_scenario(self):
        """A burst folds into one cell with its count; G unfolds it and folds it again; Enter on
        the stack opens its top frame; the frames under the cursor are there for compare."""
        ctl, window = self.controller, self.window
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle() and not ctl.stacking and ctl.model.stacks
        self.focus_grid()
        yield self.select_first()
        canvas = window.grid.canvas
        self.report["folded"] = self.cell_names()
        self.grab("stacks.png")
        self.report["counts"] = [canvas.itemcget(item, "text") for item in canvas.find_withtag("stack_count")]
        self.report["at_cursor"] = [Path(path).name for path in ctl.stack_at_cursor() or []]
        self.key("g")
        yield lambda: len(ctl.model.files) > len(self.report["folded"])
        self.report["unfolded"] = self.cell_names()
        self.report["at_cursor_unfolded"] = [Path(path).name for path in ctl.stack_at_cursor() or []]
        self.key("g")
        yield lambda: self.cell_names() == self.report["folded"]
        self.key("Home")
        yield lambda: ctl.model.cursor == 0
        self.key("c")  # the stack at the cursor: its sharpest frames side by side
        yield lambda: ctl.comparing and ctl.idle()
        self.report["compared"] = [Path(pane.path).name for pane in ctl.panes]
        self.key("Escape")
        yield lambda: not ctl.comparing
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.idle()
        self.report["opened"] = Path(ctl.opened.path).name


if __name__ == "__main__":
    LooksDriver(*sys.argv[1:4])
    import tkinter
    tkinter.mainloop()
