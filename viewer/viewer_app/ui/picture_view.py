"""The opened picture: fitted (never blown up past 100 % unless asked), zoomed, panned, animated.

Only the part of the picture on screen is scaled and handed to Tk, from the smallest copy of the
decode's pyramid that has the pixels asked for, so a zoom step on a 24-megapixel photo costs about
one screen of pixels, not the whole decode.
"""

import tkinter as tk

from PIL import Image, ImageTk

from ..control import redraw
from ..media.picture import fit_scale, scaled

ZOOM_STEP = 1.25
REFINE_MS = 150  # after a zoom or pan step the quick frame is drawn again smoothly, once the steps pause
MIN_ZOOM, MAX_ZOOM = 0.02, 32.0


class PictureView:
    """Draws `shown.opened` in a box of its own: `shown` is the controller's picture view unless
    another is given (a compare pane); it holds `opened` and `box` and has `open_full`."""

    def __init__(self, parent, controller, on_change, theme, shown=None):
        self.ctl = shown if shown is not None else controller
        self._on_change = on_change
        self.canvas = tk.Canvas(parent, highlightthickness=0, takefocus=1)
        theme.paint(self.canvas, "picture")
        self.zoom = None  # None: fit; else the scale against the file's full size
        self.centre = (0.5, 0.5)  # the point of the picture at the middle of the view, as fractions
        self.photo = None
        self.shown_rect = None
        self.drawn_level = None  # the size of the pyramid's copy the picture on show was drawn from
        self._drawn_for = None
        self._refine = None
        self._photo_mode = None
        self._drag = None
        self._frame = 0
        self._animation = None
        # What is painted over the picture (clipping, peaking): layers(cut, scale) gives [(RGBA
        # picture, box)], each covering the part box of the picture (fractions) at any size, for
        # the part cut on show (None: all) at scale; they are cut and scaled as the picture is.
        self.layers = lambda cut, scale: []
        self.shown_cut = None  # the part of the picture on show, as fractions (None: all of it)
        canvas = self.canvas
        canvas.bind("<Configure>", lambda _e: self._resized())
        canvas.bind("<ButtonPress-1>", self._press)
        canvas.bind("<B1-Motion>", self._dragged)
        canvas.bind("<Control-Button-4>", lambda e: self.zoom_by(ZOOM_STEP, e))
        canvas.bind("<Control-Button-5>", lambda e: self.zoom_by(1 / ZOOM_STEP, e))
        canvas.bind("<Control-MouseWheel>", lambda e: self.zoom_by(ZOOM_STEP if e.delta > 0 else 1 / ZOOM_STEP, e))

    def box(self):
        return max(2, self.canvas.winfo_width()), max(2, self.canvas.winfo_height())

    def _resized(self):
        self.ctl.box = self.box()
        self._on_change(redraw.PICTURE)

    def reset(self):
        """A new picture opens fitted."""
        self.zoom, self.centre = None, (0.5, 0.5)
        self._drawn_for = None
        self.stop_animation()

    # Zoom and pan

    def scale(self):
        opened = self.ctl.opened
        if opened is None:
            return 1.0
        return fit_scale(opened.size, self.box()) if self.zoom is None else self.zoom

    def zoom_by(self, factor, event=None):
        if self.ctl.opened is None:
            return
        if event is not None and hasattr(event, "x"):
            self._keep_point(event.x, event.y, factor)
        self.set_zoom(self.scale() * factor)

    def _keep_point(self, x, y, factor):
        """Zooming at the pointer keeps the point under it where it was."""
        opened, scale = self.ctl.opened, self.scale()
        width, height = self.box()
        cx, cy = self.centre
        px = cx + (x - width / 2) / (opened.size[0] * scale)
        py = cy + (y - height / 2) / (opened.size[1] * scale)
        self.centre = (px - (px - cx) / factor, py - (py - cy) / factor)

    def set_zoom(self, zoom):
        self.zoom = None if zoom is None else max(MIN_ZOOM, min(MAX_ZOOM, zoom))
        self.stop_animation()
        opened = self.ctl.opened
        if opened is not None and self.zoom is not None and not opened.full:
            decoded = opened.picture.width / max(1, opened.size[0])
            if self.zoom > decoded * 1.01:
                self.ctl.open_full()  # the draft decode has fewer pixels than asked for now
        self._on_change(redraw.PICTURE)

    def _press(self, event):
        self._drag = (event.x, event.y, self.centre)

    def _dragged(self, event):
        opened = self.ctl.opened
        if self._drag is None or opened is None or self.zoom is None:
            return
        x, y, (cx, cy) = self._drag
        scale = self.scale()
        self.centre = (cx - (event.x - x) / (opened.size[0] * scale), cy - (event.y - y) / (opened.size[1] * scale))
        self._on_change(redraw.PICTURE)

    # Drawing

    def draw(self, smooth=None):
        """Draws the picture on show. Redrawing the same picture zoomed or panned first scales with
        the quickest filter and draws smoothly once the steps pause."""
        opened, canvas = self.ctl.opened, self.canvas
        width, height = canvas.winfo_width(), canvas.winfo_height()
        if opened is None or opened.picture is None or width < 2 or height < 2:
            return
        scale = self.scale()
        shown_w, shown_h = opened.size[0] * scale, opened.size[1] * scale
        placed = _placed((shown_w, shown_h), (width, height), self.centre)
        part = None if placed is None else ((placed[0] - placed[2] / 2) / shown_w, (placed[1] - placed[3] / 2) / shown_h,
                                            (placed[0] + placed[2] / 2) / shown_w, (placed[1] + placed[3] / 2) / shown_h)
        layers = [] if opened.animated else self.layers(part, scale)
        key = (id(opened), width, height, self.zoom, self.centre, tuple(id(layer) for layer, _ in layers))
        if key == self._drawn_for and not smooth:
            return
        if smooth is None:
            smooth = self._drawn_for is None or self._drawn_for[0] != id(opened)
        self._drawn_for = key
        if self._refine is not None:
            canvas.after_cancel(self._refine)
            self._refine = None
        if self.zoom is None and opened.animated:
            self._start_animation(opened)
            return
        # The nearest copy of the pyramid with enough pixels: zooming never rescales the whole decode.
        picture, source_scale = opened.level_for(scale)  # source_scale: its pixels per file pixel
        self.drawn_level = picture.size
        if placed is None:
            self.centre = (0.5, 0.5)
            image = scaled(picture, scale / source_scale, None if smooth else Image.NEAREST)
            left, top = (width - image.width) // 2, (height - image.height) // 2
            cut = None
        else:
            cx, cy, view_w, view_h = placed
            self.centre = (cx / shown_w, cy / shown_h)
            factor = source_scale / scale
            crop = (int((cx - view_w / 2) * factor), int((cy - view_h / 2) * factor),
                    int((cx + view_w / 2) * factor) + 1, int((cy + view_h / 2) * factor) + 1)
            size = (max(1, round(view_w)), max(1, round(view_h)))
            if factor == 1:  # the copy at its own size: its pixels drawn one for one, none resampled
                crop = (crop[0], crop[1], crop[0] + size[0], crop[1] + size[1])
            region = picture.crop(crop)
            cut = (crop[0] / picture.width, crop[1] / picture.height, crop[2] / picture.width, crop[3] / picture.height)
            image = region if region.size == size else region.resize(
                size, Image.NEAREST if not smooth or scale >= 2 * source_scale else Image.BILINEAR)
            left, top = int((width - view_w) // 2), int((height - view_h) // 2)
        self.shown_cut = cut
        if layers:
            image = painted_over(image if image is not picture else image.copy(), layers, cut)
        if not smooth and image.size != picture.size:
            self._refine = canvas.after(REFINE_MS, lambda: self._smooth(opened))
        photo = self.photo
        if (isinstance(photo, ImageTk.PhotoImage) and (photo.width(), photo.height()) == image.size
                and self._photo_mode == image.mode and not self._frames_shown()):
            photo.paste(image)  # a new Tk image of a screen's size costs five times this
        else:
            self.photo, self._photo_mode = ImageTk.PhotoImage(image), image.mode
        canvas.delete("picture")  # what is drawn over it stays
        canvas.create_image(left, top, image=self.photo, anchor="nw", tags="picture")
        canvas.tag_lower("picture")
        self.shown_rect = (left, top, left + image.width, top + image.height)

    def _smooth(self, opened):
        self._refine = None
        if self.ctl.opened is opened:
            self.draw(smooth=True)

    def _frames_shown(self):
        return self.photo is not None and any(self.photo is frame for frame in getattr(self, "_frames", ()))

    def image_rect(self):
        """The screen rectangle of the picture on show, for tests."""
        left, top, right, bottom = self.shown_rect
        x, y = self.canvas.winfo_rootx(), self.canvas.winfo_rooty()
        return x + left, y + top, x + right, y + bottom

    def view_rect(self):
        canvas = self.canvas
        return (canvas.winfo_rootx(), canvas.winfo_rooty(),
                canvas.winfo_rootx() + canvas.winfo_width(), canvas.winfo_rooty() + canvas.winfo_height())

    # Animation

    def _start_animation(self, opened):
        self.stop_animation()
        self._frames = [ImageTk.PhotoImage(picture) for picture, _ in opened.frames]
        self._durations = [duration for _, duration in opened.frames]
        self._frame = 0
        self._show_frame(opened)

    def _show_frame(self, opened):
        if self.ctl.opened is not opened or not self._frames:
            return
        canvas = self.canvas
        photo = self._frames[self._frame]
        width, height = canvas.winfo_width(), canvas.winfo_height()
        canvas.delete("all")
        canvas.create_image(width // 2, height // 2, image=photo)
        left, top = (width - photo.width()) // 2, (height - photo.height()) // 2
        self.shown_rect = (left, top, left + photo.width(), top + photo.height())
        self.photo = photo
        self.frames_shown = getattr(self, "frames_shown", 0) + 1
        delay = self._durations[self._frame]
        self._frame = (self._frame + 1) % len(self._frames)
        self._animation = self.canvas.after(delay, lambda: self._show_frame(opened))

    def stop_animation(self):
        if self._animation is not None:
            self.canvas.after_cancel(self._animation)
            self._animation = None


def _placed(shown, view, centre):
    """Where a picture shown at shown (width, height) in pixels lies in a view (width, height)
    about centre (fractions): (centre x, centre y, width, height) of the view's window onto it,
    clamped to its edges, or None where the whole picture fits."""
    if shown[0] <= view[0] and shown[1] <= view[1]:
        return None
    view_w, view_h = min(view[0], shown[0]), min(view[1], shown[1])
    cx = min(max(centre[0] * shown[0], view_w / 2), shown[0] - view_w / 2)
    cy = min(max(centre[1] * shown[1], view_h / 2), shown[1] - view_h / 2)
    return cx, cy, view_w, view_h


def painted_over(image, layers, cut=None):
    """image (made for the screen, painted in place) with each layer painted over it: a layer is
    (RGBA picture, box), the picture covering the part box of the whole picture (fractions left,
    top, right, bottom) at its own size, of which the part on show is `cut` (fractions; None: all
    of it), which lies within box."""
    image = image.convert("RGB") if image.mode != "RGB" else image
    cut = cut or (0.0, 0.0, 1.0, 1.0)
    for layer, box in layers:
        across, down = (box[2] - box[0]) or 1.0, (box[3] - box[1]) or 1.0
        part = (round((cut[0] - box[0]) / across * layer.width), round((cut[1] - box[1]) / down * layer.height),
                round((cut[2] - box[0]) / across * layer.width), round((cut[3] - box[1]) / down * layer.height))
        if part != (0, 0, layer.width, layer.height):
            layer = layer.crop(part)
        if layer.size != image.size:
            layer = layer.resize(image.size, Image.NEAREST)  # a mark stays on the pixels it marks
        image.paste(layer, (0, 0), layer)
    return image
