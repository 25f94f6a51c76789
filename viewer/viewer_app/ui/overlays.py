"""What the picture tells, drawn over it: the histogram panel, clipping warnings and focus peaking
painted on the picture, the shooting data line; and the keys that show and hide each, and stacks.

The looks are made off the loop by the controller (control/looks.py); this only draws what has
arrived for the photo on show, and draws nothing of a photo the person has moved past. Every colour
drawn by hand here is in CANVAS_COLOURS, which a theme may replace.
"""

from ..control import redraw

# Canvas colours drawn by hand, by role.
CANVAS_COLOURS = {
    "panel": "#161616",
    "panel_outline": "#5a5a5a",
    "luminance": "#9a9a9a",
    "red": "#ff4a4a",
    "green": "#4adf4a",
    "blue": "#4a8cff",
    "text": "#f0f0f0",
    "clipped": "#ff3030",  # the histogram's corner mark of blown highlights
    "blocked": "#3060ff",  # and of blocked shadows
}
HISTOGRAM_W, HISTOGRAM_H, MARGIN = 256, 100, 10  # at a 96-dpi screen, scaled by the window's px
LOOKS_TAG = "looks"
LABELS = {"histogram": "Histogram", "clipping": "Clipping warnings", "peaking": "Focus peaking",
          "shooting_data": "Shooting data"}


def curve_points(counts, left, bottom, width, height, tallest):
    """Canvas points of a histogram channel: level 0 at left, a count of `tallest` at the top."""
    points = []
    for level, count in enumerate(counts):
        points += [left + level * width / (len(counts) - 1), bottom - min(1.0, count / tallest) * height]
    return points


def tallest_of(histogram):
    """The height a panel is scaled to: the highest count off the two ends, so that a spike of
    clipped pixels does not flatten the rest (the ends are marked on their own)."""
    inner = max(int(channel[1:-1].max()) for channel in (histogram.luminance, histogram.red,
                                                         histogram.green, histogram.blue))
    return max(1, inner)


class PictureLooksScreen:
    """The looks' keys and drawing; a part of ViewerWindow, sharing its state."""

    def _build_looks(self):
        self.picture.layers = self._looks_layers
        self.looks_drawn = {}  # name -> what is drawn of it now, for tests
        self.layers_drawn = []  # (RGBA picture, box) painted over the picture last, for tests

    def _toggle_look(self, name):
        shown = self.act(self.ctl.toggle_look, name)
        self.ctl.say(f"{LABELS[name]} {'shown' if shown else 'hidden'}")
        self.changed(redraw.PICTURE, redraw.STATUS)

    def histogram(self):
        self._toggle_look("histogram")

    def clipping(self):
        self._toggle_look("clipping")

    def peaking(self):
        self._toggle_look("peaking")

    def shooting_data(self):
        self._toggle_look("shooting_data")

    def stacks(self):
        self.act(self.ctl.toggle_stacks)

    def _looks_layers(self, cut, scale):
        layers = self.ctl.layers_on_show(cut, scale)
        self.layers_drawn = layers
        return layers

    def draw_looks(self):
        """The histogram panel and the shooting data line of the photo on show, over the picture."""
        canvas, px = self.picture.canvas, self.px
        canvas.delete(LOOKS_TAG)
        looks = self.ctl.looks_on_show() if self.ctl.opened is not None else {}
        self.looks_drawn = {name: looks[name] for name in ("clipping", "peaking") if name in looks}
        if "histogram" in looks:
            self._draw_histogram(canvas, looks["histogram"], px)
        if "shooting_data" in looks:
            self._draw_shooting_data(canvas, looks["shooting_data"], px)

    def _draw_histogram(self, canvas, histogram, px):
        colours, tag = CANVAS_COLOURS, LOOKS_TAG
        width, height, margin = px(HISTOGRAM_W), px(HISTOGRAM_H), px(MARGIN)
        right, top = canvas.winfo_width() - margin, margin
        left, bottom = right - width, top + height
        canvas.create_rectangle(left - px(4), top - px(4), right + px(4), bottom + px(4), fill=colours["panel"],
                                outline=colours["panel_outline"], tags=tag)
        tallest = tallest_of(histogram)
        luminance = curve_points(histogram.luminance, left, bottom, width, height, tallest)
        canvas.create_polygon(left, bottom, *luminance, right, bottom, fill=colours["luminance"], outline="", tags=tag)
        for name in ("red", "green", "blue"):
            canvas.create_line(*curve_points(getattr(histogram, name), left, bottom, width, height, tallest),
                               fill=colours[name], width=max(1, px(1)), tags=tag)
        mark = px(6)
        for level, x, colour in ((0, left, "blocked"), (255, right - mark, "clipped")):
            if histogram.luminance[level] or any(getattr(histogram, name)[level] for name in ("red", "green", "blue")):
                canvas.create_rectangle(x, top, x + mark, top + mark, fill=colours[colour], width=0, tags=tag)
        self.looks_drawn["histogram"] = histogram

    def _draw_shooting_data(self, canvas, data, px):
        colours, tag, margin = CANVAS_COLOURS, LOOKS_TAG, px(MARGIN)
        line = "     ".join(data.lines()) or "No shooting data in this photo"
        text = canvas.create_text(margin + px(6), canvas.winfo_height() - margin - px(4), text=line, anchor="sw",
                                  fill=colours["text"], tags=tag)
        left, top, right, bottom = canvas.bbox(text)
        back = canvas.create_rectangle(left - px(6), top - px(4), right + px(6), bottom + px(4), fill=colours["panel"],
                                       outline="", tags=tag)
        canvas.tag_raise(text, back)
        self.looks_drawn["shooting_data"] = line
