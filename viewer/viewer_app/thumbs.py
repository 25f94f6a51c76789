"""A pool of worker threads that makes thumbnails, cells on screen first.

Workers only call the module and post (generation, path, bytes or error) to a queue; the Tk thread
reads that queue. A new folder starts a new generation: what is still queued is dropped and results
of the old generation that arrive late are ignored by the reader.
"""

import heapq
import itertools
import threading

from .messages import error_text

VISIBLE, BACKGROUND = 0, 1


class ThumbnailPool:
    def __init__(self, make, results, edge, workers=4):
        self._make = make  # make(path, edge) -> JPEG bytes; the module's thumbnail_bytes
        self._results = results
        self._edge = edge
        self._lock = threading.Condition()
        self._heap = []
        self._order = itertools.count()
        self._generation = 0
        self._taken = set()  # paths of this generation already handed to a worker
        self._urgent = set()  # paths of this generation already queued as visible
        self._closed = False
        self._threads = [
            threading.Thread(target=self._work, name=f"thumbnail-{n}", daemon=True) for n in range(workers)
        ]
        for thread in self._threads:
            thread.start()

    @property
    def generation(self):
        return self._generation

    def reset(self, paths):
        """Drops everything queued and queues paths in order; returns the new generation."""
        with self._lock:
            self._generation += 1
            self._heap = [(BACKGROUND, number, self._generation, path) for number, path in enumerate(paths)]
            heapq.heapify(self._heap)
            self._taken, self._urgent = set(), set()
            self._lock.notify_all()
            return self._generation

    def prioritise(self, paths):
        """Moves paths (the cells on screen) ahead of the rest of the folder."""
        with self._lock:
            for path in paths:
                if path not in self._taken and path not in self._urgent:
                    self._urgent.add(path)
                    heapq.heappush(self._heap, (VISIBLE, next(self._order), self._generation, path))
            self._lock.notify_all()

    def request(self, paths):
        """Queues paths again within this generation, for thumbnails the reader no longer keeps."""
        with self._lock:
            for path in paths:
                self._taken.discard(path)
                self._urgent.add(path)
                heapq.heappush(self._heap, (VISIBLE, next(self._order), self._generation, path))
            self._lock.notify_all()

    def pending(self):
        with self._lock:
            return len(self._heap)

    def close(self):
        with self._lock:
            self._closed = True
            self._heap = []
            self._lock.notify_all()
        for thread in self._threads:
            thread.join(timeout=5)

    def _next(self):
        with self._lock:
            while True:
                if self._closed:
                    return None
                while self._heap:
                    _, _, generation, path = heapq.heappop(self._heap)
                    # A path queued twice (visible and background) is made once.
                    if generation == self._generation and path not in self._taken:
                        self._taken.add(path)
                        return generation, path
                self._lock.wait()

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
