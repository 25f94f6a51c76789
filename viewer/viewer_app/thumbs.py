"""A pool of worker threads that makes thumbnails for the cells the person is looking at.

Workers only call the module and post (generation, path, bytes or error) to a queue; the Tk thread
reads that queue. Each `show` replaces what is queued, so the latest screen is made first and cells
that left the screen are never made for nothing. A new folder starts a new generation: results of
the old generation that arrive late are ignored by the reader.
"""

import collections
import threading

from .messages import error_text


class ThumbnailPool:
    def __init__(self, make, results, edge, workers=4):
        self._make = make  # make(path, edge) -> JPEG bytes; the module's thumbnail_bytes
        self._results = results
        self._edge = edge
        self._lock = threading.Condition()
        self._queue = collections.deque()
        self._generation = 0
        self._inflight = set()  # paths of this generation in a worker's hands
        self._made = set()  # paths of this generation already made
        self._closed = False
        self._threads = [
            threading.Thread(target=self._work, name=f"thumbnail-{n}", daemon=True) for n in range(workers)
        ]
        for thread in self._threads:
            thread.start()

    @property
    def generation(self):
        return self._generation

    def set_edge(self, edge):
        """The long edge asked of the module from now on: the grid's cells in real pixels."""
        with self._lock:
            self._edge = edge

    def reset(self, paths):
        """Drops everything queued and queues paths in order; returns the new generation."""
        with self._lock:
            self._generation += 1
            self._inflight, self._made = set(), set()
            self._queue = collections.deque(paths)
            self._lock.notify_all()
            return self._generation

    def show(self, paths):
        """Replaces the queue by paths, in order (the cells on screen first, then their neighbours)."""
        with self._lock:
            self._queue = collections.deque(
                path for path in dict.fromkeys(paths) if path not in self._inflight and path not in self._made
            )
            self._lock.notify_all()

    def forget(self, paths):
        """Thumbnails the reader no longer keeps may be made again."""
        with self._lock:
            self._made.difference_update(paths)

    def pending(self):
        with self._lock:
            return len(self._queue) + len(self._inflight)

    def close(self):
        with self._lock:
            self._closed = True
            self._queue.clear()
            self._lock.notify_all()
        for thread in self._threads:
            thread.join(timeout=5)

    def _next(self):
        with self._lock:
            while not self._closed:
                if self._queue:
                    path = self._queue.popleft()
                    self._inflight.add(path)
                    return self._generation, path
                self._lock.wait()
            return None

    def _work(self):
        while True:
            job = self._next()
            if job is None:
                return
            generation, path = job
            try:
                payload, ok = self._make(path, self._edge), True
            except Exception as error:  # shown as the cell's placeholder, never raised in a thread
                payload, ok = error_text(error), False
            self._results.put(("thumb", generation, path, ok, payload))
            with self._lock:
                if generation == self._generation:
                    self._inflight.discard(path)
                    self._made.add(path)
