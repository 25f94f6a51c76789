"""A value read for every file of a folder off the event loop (the date taken, the marks), kept by
the file's version so that a folder listed again reads only what changed."""

import threading

from ..model.latest_request import LatestRequest

CLOSE_WAIT_S = 2.0
_CLOSING = ("closing", [])  # a ticket no request has: what is left of the one in hand is dropped


class FolderReader:
    """Reads for one folder at a time; a newer request replaces what is left of the old one.

    Posts (tag, ticket, {key_of(item): value}) once a request is read whole. A subclass says how
    an item is named in the answer (key_of), which version of it a value holds for (version_of,
    None when it cannot be seen: read every time) and how the value is read (value_of).
    """

    tag = ""

    def __init__(self, results):
        self._results = results
        self._wanted = LatestRequest()  # (ticket, items)
        self._known = {}  # version -> value
        self._thread = threading.Thread(target=self._work, name=f"{self.tag}-reader", daemon=True)
        self._thread.start()

    def read(self, ticket, items):
        self._wanted.put((ticket, list(items)))

    def close(self):
        """Stops after the file in hand: a reader still inside a library's C++ code when the
        interpreter exits aborts the process."""
        self._wanted.put(_CLOSING)
        self._thread.join(CLOSE_WAIT_S)

    def _replaced(self, ticket):
        waiting = self._wanted.peek()
        return waiting is not None and waiting[0] != ticket

    def _work(self):
        while True:
            request = self._wanted.take()
            if request is _CLOSING:
                return
            ticket, items = request
            found = {}
            for item in items:
                if self._replaced(ticket):
                    break
                found[self.key_of(item)] = self._value(item)
            else:
                self._results.put((self.tag, ticket, found))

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
