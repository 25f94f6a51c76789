"""A value read for every file of a folder off the event loop (the date taken, the marks), kept by
the file's version so that a folder listed again reads only what changed."""

import threading
import time

from ..model.activity import activity
from ..model.latest_request import LatestRequest

STOP = object()  # the request that ends the reader's thread
CLOSE_WAIT = 5.0  # seconds close() waits for the file in hand


class FolderReader:
    """Reads for one folder at a time; a newer request replaces what is left of the old one.

    Posts (tag, ticket, {key_of(item): value}, done). A reader whose `piece_s` is None posts once,
    when the request is read whole; one with a `piece_s` posts what it has read at least that
    often, and at once when the items it was told are on screen (`show`) are read, so that a large
    folder's first screen does not wait for the rest. The items come in the order they are shown;
    after those on screen, the reader goes on outward from them, as the thumbnails do.

    A subclass says how an item is named in the answer (key_of), which version of it a value holds
    for (version_of, None when it cannot be seen: read every time) and how the value is read
    (value_of).
    """

    tag = ""
    piece_s = None

    def __init__(self, results):
        self._results = results
        self._wanted = LatestRequest()  # (ticket, items)
        self._known = {}  # version -> value
        self._on_screen = None  # (ticket, items): read first, then outward from them
        self._thread = threading.Thread(target=self._work, name=f"{self.tag}-reader", daemon=True)
        self._thread.start()

    def read(self, ticket, items):
        self._wanted.put((ticket, list(items)))

    def show(self, ticket, items):
        """The items of request `ticket` that are on screen now: read before the others."""
        self._on_screen = (ticket, list(items))  # one assignment: the reader sees the old or the new

    def close(self):
        """Stops after the file in hand: a thread left inside a C++ library at exit aborts the process."""
        self._wanted.put((STOP, []))
        self._thread.join(CLOSE_WAIT)

    def _replaced(self, ticket):
        waiting = self._wanted.peek()
        return waiting is not None and waiting[0] != ticket

    def _work(self):
        while True:
            ticket, items = self._wanted.take()
            if ticket is STOP:
                return
            self._read(ticket, items)

    def _read(self, ticket, items):
        found, left = {}, dict.fromkeys(range(len(items)))  # left: the positions not read yet
        position = {self.key_of(item): number for number, item in enumerate(items)}
        shown, order = None, iter(range(len(items)))
        screen_left = None  # positions on screen not read yet; once empty, what was read is posted
        posted_at = time.monotonic()
        while left:
            if self._replaced(ticket):
                return
            on_screen = self._on_screen
            if on_screen is not shown and on_screen is not None and on_screen[0] == ticket:
                shown = on_screen
                wanted = sorted(position[key] for key in map(self.key_of, on_screen[1]) if key in position)
                order = _outward(wanted, len(items))
                screen_left = {number for number in wanted if number in left}
            activity.rest_while_answering()  # the window answers a key without this thread's lock
            number = next(number for number in order if number in left)
            del left[number]
            item = items[number]
            found[self.key_of(item)] = self._value(item)
            if screen_left is not None:
                screen_left.discard(number)
            if self.piece_s is not None and left and (
                    screen_left is not None and not screen_left or time.monotonic() - posted_at >= self.piece_s):
                self._results.put((self.tag, ticket, found, False))
                found, posted_at, screen_left = {}, time.monotonic(), None
        self._results.put((self.tag, ticket, found, True))

    def _value(self, item):
        version = self.version_of(item)
        if version is None:
            return self.value_of(item)
        if version not in self._known:
            self._known[version] = self.value_of(item)
        return self._known[version]

    def key_of(self, item):
        return item

    def version_of(self, item):
        raise NotImplementedError

    def value_of(self, item):
        raise NotImplementedError


def _outward(wanted, count):
    """Positions: those wanted (sorted), then outward from them, two after for one before (a
    person scrolls on more often than back), then any left from the start."""
    yield from wanted
    if wanted:
        after, before = wanted[-1] + 1, wanted[0] - 1
        while after < count or before >= 0:
            for _ in range(2):
                if after < count:
                    yield after
                    after += 1
            if before >= 0:
                yield before
                before -= 1
    yield from range(count)
