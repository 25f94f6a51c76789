"""What the picture on show tells (histogram, clipping, focus peaking, shooting data), made on a
thread of its own so that the event loop never waits for it.

One request at a time, the newest: a person paging through a folder asks for each photo in turn,
and only the last one asked is worked on. Each look is posted as soon as it is made, the histogram
first (it costs a few milliseconds, the masks tens), and the rest of a request is dropped as soon
as a newer one waits.

At 100 % and above, focus peaking is made again from the full-resolution pixels of the part on
show (`peak_region`), so that its marks lie on the pixels a person sees; that request has a slot of
its own, worked on once the looks of the picture are made, so that panning never drops them.
"""

import threading

from ..media.focus import peaking_overlay
from ..media.histogram import clipping, histogram
from ..media.shooting_data import read_shooting_data

# Cheapest first: what shows soonest is what a person paging fast sees at all.
MAKERS = {
    "histogram": lambda path, picture: histogram(picture),
    "clipping": lambda path, picture: clipping(picture).overlay(),
    "peaking": lambda path, picture: peaking_overlay(picture),
    "shooting_data": lambda path, picture: read_shooting_data(path),
}
REGION = "peaking_region"  # the name its looks are posted under
_CLOSING = ("closing",)
CLOSE_WAIT_S = 2.0


class PictureLooks:
    """look(ticket, path, picture, names) makes each named look of picture (a PIL picture as the
    window draws it) and posts ("picture_look", ticket, path, picture size, name, value, problem).

    peak_region(ticket, path, picture, box) makes the peaking of the part box (left, top, right,
    bottom in picture's pixels) and posts it as the look REGION, its value (box, RGBA overlay of
    the box's size).
    """

    def __init__(self, results):
        self._results = results
        self._lock = threading.Condition()
        self._looks = self._region = None  # the newest request of each kind not yet taken
        self._thread = threading.Thread(target=self._work, name="picture-looks", daemon=True)
        self._thread.start()

    def look(self, ticket, path, picture, names):
        self._put("_looks", (ticket, path, picture, tuple(names)))

    def peak_region(self, ticket, path, picture, box):
        self._put("_region", (ticket, path, picture, tuple(box)))

    def close(self):
        """Stops after the look in hand: a thread still inside exiv2 when the interpreter exits
        aborts the process."""
        self._put("_looks", _CLOSING)
        self._thread.join(CLOSE_WAIT_S)

    def _put(self, slot, request):
        with self._lock:
            setattr(self, slot, request)
            self._lock.notify()

    def _take(self):
        """The picture's looks first: they are what a person paging sees at all."""
        with self._lock:
            while self._looks is None and self._region is None:
                self._lock.wait()
            slot = "_looks" if self._looks is not None else "_region"
            request = getattr(self, slot)
            setattr(self, slot, None)
            return slot, request

    def _work(self):
        while True:
            slot, request = self._take()
            if request is _CLOSING:
                return
            if slot == "_region":
                ticket, path, picture, box = request
                self._post(ticket, path, picture, REGION, lambda: (box, peaking_overlay_of(picture, box)))
                continue
            ticket, path, picture, names = request
            for name in (name for name in MAKERS if name in names):
                if self._looks is not None:
                    break  # the person moved on: the newer request is worked on now
                self._post(ticket, path, picture, name, lambda: MAKERS[name](path, picture))

    def _post(self, ticket, path, picture, name, make):
        try:
            value, problem = make(), None
        except Exception as error:  # a look that cannot be made is said, never fatal
            value, problem = None, f"{type(error).__name__}: {error}"
        self._results.put(("picture_look", ticket, path, picture.size, name, value, problem))


def peaking_overlay_of(picture, box):
    """The peaking of picture's part box, judged with the pixels around it: an edge along the
    box's border is marked as it would be in the whole picture."""
    left, top, right, bottom = box
    around = (max(0, left - 1), max(0, top - 1), min(picture.width, right + 1), min(picture.height, bottom + 1))
    overlay = peaking_overlay(picture.crop(around))
    return overlay.crop((left - around[0], top - around[1], right - around[0], bottom - around[1]))
