"""Reads the embedded previews of the cells on screen on a thread of its own (embedded_previews.py),
so that a cell shows the photo at once, before the module's thumbnail is made.

Posts ("preview", generation, path, JPEG bytes) to the results queue; a file without one posts
nothing. Each `show` replaces what waits, so a page passed over is not read for nothing; each file
is read once a generation.
"""

import collections
import threading

from .embedded_previews import embedded_thumbnail


class PreviewReader:
    def __init__(self, results, edge, read=embedded_thumbnail):
        self._results, self._edge, self._read = results, edge, read
        self._lock = threading.Condition()
        self._wanted = collections.deque()
        self._generation = None
        self._read_already = set()  # paths of this generation read, or being read
        self._closed = False
        threading.Thread(target=self._work, name="embedded-previews", daemon=True).start()

    def set_edge(self, edge):
        with self._lock:
            self._edge = edge

    def show(self, generation, paths):
        """The cells on screen still without the module's thumbnail, in order."""
        with self._lock:
            if generation != self._generation:
                self._generation, self._read_already = generation, set()
            self._wanted = collections.deque(path for path in paths if path not in self._read_already)
            self._lock.notify()

    def close(self):
        with self._lock:
            self._closed = True
            self._lock.notify()

    def _work(self):
        while True:
            with self._lock:
                while not self._wanted and not self._closed:
                    self._lock.wait()
                if self._closed:
                    return
                path, generation, edge = self._wanted.popleft(), self._generation, self._edge
                self._read_already.add(path)
            found = self._read(path, edge)
            if found is not None:
                self._results.put(("preview", generation, path, found))
