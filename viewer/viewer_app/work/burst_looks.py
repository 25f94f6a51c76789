"""The looks of a folder's photos for stacking its bursts, made in the background.

Each photo's Look (media/bursts.py: a small decode, its hash and its focus score) is made in
worker processes at a low priority, so that neither the window's event loop nor the thumbnails
wait for it: a Look costs about what a photo's decode costs, and a folder of thousands takes
minutes. Looks are posted in batches as they come, so the grid can fold the bursts found so far;
a newer request (another folder, the same one listed again) replaces what is left of the old one.
Looks are kept by (path, mtime_ns, size), so a folder listed again costs only its changed photos.

Where the workers cannot be had (the processes cannot be spawned: a limit on processes, open files
or memory; or they end as soon as they start), the request ends with ("looks failed", ticket,
why): the looks made so far stand, the other photos stand alone, and the next folder tries again.
A worker that dies on one photo (a decoder crashing on a damaged file) costs only the photos it
had in hand; only pools that die again and again without a look made are given up on.
"""

import collections
import multiprocessing
import os
import threading
import time
from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, wait

from ..media.bursts import Look, look_of
from ..model.latest_request import LatestRequest

WORKERS = 2  # beside the thumbnail workers, which the person is waiting for
NICENESS = 10  # below the viewer and its thumbnails: stacking is never what a person waits on
BATCH_S = 0.5  # looks made are posted at least this often
IN_FLIGHT_PER_WORKER = 2  # enough to keep a worker busy, few enough that a new request starts soon
CLOSE_WAIT_S = 2.0  # a batch's wait, then the pool told to stop
# Pools in a row that died before making a single look: the workers cannot run here. One photo
# that crashes its decoder breaks one pool; three in a row with nothing made between them is no photo.
DEATHS_TO_GIVE_UP = 3
_CLOSING = ("closing",)  # the request that ends the reader (None is no request at all)


def _lower_priority():
    try:
        os.nice(NICENESS)
    except OSError:
        pass  # the platform keeps one priority: stacking still runs, only less politely


class WorkersLost(Exception):
    """The worker processes cannot be had; the message says why, as the status line shows it."""


class BurstLooks:
    """Makes the Looks of one folder at a time for the results queue.

    read(ticket, photos) with photos as [(path, mtime_ns, size, taken seconds or None)]; posts
    ("looks", ticket, [Look, ...]) as they are made, then ("looks done", ticket) once all are, or
    ("looks failed", ticket, why) where the workers cannot be had. `maker(path, taken)` makes a
    Look in a worker process (imported there by name).
    """

    def __init__(self, results, workers=WORKERS, maker=look_of):
        self._results = results
        self._workers = workers
        self._maker = maker
        self._wanted = LatestRequest()
        self._known = {}  # (path, mtime_ns, size) -> Look
        self._pool = None
        self._closed = False
        self._thread = threading.Thread(target=self._work, name="burst-looks", daemon=True)
        self._thread.start()

    def read(self, ticket, photos):
        self._wanted.put((ticket, list(photos)))

    def close(self):
        """Stops the reader: what was left to make is dropped and the worker processes end."""
        self._closed = True
        self._wanted.put(_CLOSING)
        self._thread.join(CLOSE_WAIT_S)

    @property
    def running(self):
        return self._thread.is_alive()

    def _replaced(self, ticket):
        waiting = self._wanted.peek()
        return self._closed or (waiting is not None and waiting[0] != ticket)

    def _start_pool(self):
        if self._pool is None:
            # Spawned, not forked: the viewer's process holds threads and Tk, which a fork would copy.
            self._pool = ProcessPoolExecutor(self._workers, mp_context=multiprocessing.get_context("spawn"),
                                             initializer=_lower_priority)
        return self._pool

    def _stop_pool(self):
        if self._pool is not None:
            self._pool.shutdown(wait=False, cancel_futures=True)  # the memory goes back between folders
            self._pool = None

    def _work(self):
        while True:
            request = self._wanted.take()
            if request is _CLOSING:
                self._stop_pool()
                return
            ticket, photos = request
            try:
                if self._make(ticket, photos):
                    self._results.put(("looks done", ticket))
            except Exception as error:  # a spawn refused (OSError), a pool broken, or a worker lost for good
                self._stop_pool()
                self._results.put(("looks failed", ticket, _why(error)))
            if self._wanted.peek() is None:
                self._stop_pool()

    def _make(self, ticket, photos):
        """Posts the looks of photos; False when a newer request came first."""
        ready = [self._known[photo[:3]] for photo in photos if photo[:3] in self._known]
        waiting = collections.deque(photo for photo in photos if photo[:3] not in self._known)
        if ready:
            self._results.put(("looks", ticket, ready))
        running, made, posted_at = {}, [], time.monotonic()  # running: future -> (photo, its pool)
        deaths = 0  # pools that died since the last look made
        try:
            while waiting or running:
                if self._replaced(ticket):
                    for future in running:
                        future.cancel()
                    return False
                while waiting and len(running) < self._workers * IN_FLIGHT_PER_WORKER:
                    pool = self._start_pool()
                    running[pool.submit(self._maker, waiting[0][0], waiting[0][3])] = waiting[0], pool
                    waiting.popleft()
                done, _ = wait(running, timeout=BATCH_S, return_when=FIRST_COMPLETED)
                for future in done:
                    photo, pool = running.pop(future)
                    try:
                        found = future.result()
                    except Exception as error:  # its worker died: the photo stands alone, tried again next time
                        made.append(Look(photo[0], photo[3]))
                        if pool is self._pool:  # the first of that pool's photos to say so
                            self._stop_pool()
                            deaths += 1
                            if deaths >= DEATHS_TO_GIVE_UP:
                                raise WorkersLost(f"the worker processes stop as they start ({_why(error)})") \
                                    from error
                        continue
                    deaths = 0
                    self._known[photo[:3]] = found
                    made.append(found)
                if made and (time.monotonic() - posted_at >= BATCH_S or not (waiting or running)):
                    self._results.put(("looks", ticket, made))
                    made, posted_at = [], time.monotonic()
        finally:
            if made:  # what was made before a failure still stands
                self._results.put(("looks", ticket, made))
        return True


def _why(error):
    """An error as the status line says it."""
    if isinstance(error, WorkersLost):
        return str(error)
    detail = error.strerror if isinstance(error, OSError) and error.strerror else str(error) or type(error).__name__
    return f"the worker processes could not be started ({detail})"
