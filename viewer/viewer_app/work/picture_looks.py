"""What the picture on show tells (histogram, clipping, focus peaking, shooting data), made on a
thread of its own so that the event loop never waits for it.

One request at a time, the newest: a person paging through a folder asks for each photo in turn,
and only the last one asked is worked on. Each look is posted as soon as it is made, the histogram
first (it costs a few milliseconds, the masks tens), and the rest of a request is dropped as soon
as a newer one waits.
"""

import threading

from ..media.focus import peaking_overlay
from ..media.histogram import clipping, histogram
from ..media.shooting_data import read_shooting_data
from ..model.latest_request import LatestRequest

# Cheapest first: what shows soonest is what a person paging fast sees at all.
MAKERS = {
    "histogram": lambda path, picture: histogram(picture),
    "clipping": lambda path, picture: clipping(picture).overlay(),
    "peaking": lambda path, picture: peaking_overlay(picture),
    "shooting_data": lambda path, picture: read_shooting_data(path),
}
_CLOSING = ("closing",)
CLOSE_WAIT_S = 2.0


class PictureLooks:
    """look(ticket, path, picture, names) makes each named look of picture (a PIL picture as the
    window draws it) and posts ("picture_look", ticket, path, picture size, name, value, problem)."""

    def __init__(self, results):
        self._results = results
        self._wanted = LatestRequest()
        self._thread = threading.Thread(target=self._work, name="picture-looks", daemon=True)
        self._thread.start()

    def look(self, ticket, path, picture, names):
        self._wanted.put((ticket, path, picture, tuple(names)))

    def close(self):
        """Stops after the look in hand: a thread still inside exiv2 when the interpreter exits
        aborts the process."""
        self._wanted.put(_CLOSING)
        self._thread.join(CLOSE_WAIT_S)

    def _work(self):
        while True:
            request = self._wanted.take()
            if request is _CLOSING:
                return
            ticket, path, picture, names = request
            for name in (name for name in MAKERS if name in names):
                if self._wanted.peek() is not None:
                    break  # the person moved on: the newer request is worked on now
                try:
                    value, problem = MAKERS[name](path, picture), None
                except Exception as error:  # a look that cannot be made is said, never fatal
                    value, problem = None, f"{type(error).__name__}: {error}"
                self._results.put(("picture_look", ticket, path, picture.size, name, value, problem))
