"""A pool of workers that makes the thumbnails of a folder, those the person is looking at first.

Workers only call the module and post (generation, path, bytes or error) to a queue; the Tk thread
reads that queue. `reset` hands the pool the whole folder, and each `show` names the cells on
screen: they are made first, then the folder outward from them (thumbnail_feed.py), so that the
latest screen never waits behind another and a folder left alone fills completely. A new folder
starts a new generation and drops what the old one had left to make: results of the old generation
that arrive late are ignored by the reader.

Given the maker as "module:function", each worker thread hands its thumbnails to a process of its
own (thumb_worker.py), so that Pillow's Python code never holds the interpreter lock the window's
event loop waits for; a worker process that dies is started again and its thumbnail asked for once
more.
"""

import collections
import os
import subprocess
import sys
import threading
import time

from ..model.messages import error_text
from .thumb_worker import ANSWER, READY, REQUEST, named, read_exactly
from .thumbnail_feed import NearestFirst

STOP_WAIT = 2.0  # seconds a worker process has to finish its thumbnail when the pool closes
# A worker process with nothing to make for this long ends, giving its memory back while the person
# looks at photos (48 MB a process, most of what 100 photos cost beside the two decodes); the next
# thumbnail starts it again in about a tenth of a second, while the cell shows the photo's own preview.
WORKER_IDLE_S = 2.0
# HEIC and RAW files go to the first quarter of the workers, at least one: their readers cost 20 MB
# a process, and one process alone took 16 s over a folder's 115 of them, long after the others
# had made its 2,885 JPEGs.
HEAVY_READERS_SHARE = 4
HOLD_S = 3.0  # the longest a photo's first decode holds the thumbnails back
# Worker processes starting at once: a dozen interpreters loading beside the first two slow them,
# and the first screen waits for those.
STARTING_AT_ONCE = 2
IDLE = "idle"


class WorkerDied(Exception):
    """The worker process ended before it answered."""


def worker_command(maker, setup):
    return [sys.executable, "-m", "viewer_app.work.thumb_worker", maker, setup or ""]


def spawn_worker(command):
    """A worker process loading its libraries; it says READY on its stdout once they are loaded."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)


# Worker processes started at the viewer's start, before its window is built: a process takes about
# a tenth of a second to load its libraries, which then passes while the window's own modules load,
# not after the folder is listed. The pool that is made with the same command takes them.
_started_early = []


def start_early(maker, setup, count):
    """Starts count worker processes now, for the first pool made with this maker and setup."""
    command = worker_command(maker, setup)
    try:
        for _ in range(count):
            _started_early.append((command, spawn_worker(command)))
    except OSError:  # none can start here: the pool finds that out for itself
        pass


def _taken_early(command, count):
    """Up to count of the processes started early for command; the others are ended."""
    taken, others = [], []
    while _started_early:
        own, process = _started_early.pop(0)
        (taken if own == command and len(taken) < count else others).append(process)
    for process in others:
        process.stdin.close()  # it ends at the end of its stdin; no one waits for it
    return taken


class WorkerProcess:
    """One worker process, started when first needed; make() is called from one thread only."""

    def __init__(self, maker, setup, started=None):
        self._command = worker_command(maker, setup)
        # A process started early has not yet been heard to say READY: its first make() reads it.
        self.process = started
        self._ready_unread = started is not None
        self.closed = False
        self.unstartable = False

    def _start(self):
        self.process = spawn_worker(self._command)
        self._confirm_ready()

    def _confirm_ready(self):
        self._ready_unread = False
        if read_exactly(self.process.stdout, len(READY)) != READY:
            self.stop()
            raise WorkerDied()

    def startable(self):
        return self.process is None and not self.closed and not self.unstartable

    def start(self):
        """Starts the process ahead of its first thumbnail; where none can start, make() says so."""
        if not self.startable():
            return
        try:
            self._start()
        except OSError:
            self.unstartable = True
        except WorkerDied:  # make() starts it again, and says why it could not
            pass

    def make(self, path, edge):
        if self.closed:
            raise WorkerDied()
        if self.process is None:
            self._start()
        elif self._ready_unread:
            self._confirm_ready()
        process, raw = self.process, os.fsencode(path)
        try:
            process.stdin.write(REQUEST.pack(int(edge), len(raw)) + raw)
            process.stdin.flush()
            header = read_exactly(process.stdout, ANSWER.size)
            ok, length = ANSWER.unpack(header) if header is not None else (None, 0)
            payload = read_exactly(process.stdout, length) if header is not None else None
        except (OSError, ValueError):  # its pipe broke, or the pool closed it
            payload = None
        if payload is None:
            if self.process is process:
                self.stop()
            raise WorkerDied()
        return ok == 1, payload if ok == 1 else payload.decode("utf-8", "replace")

    def stop(self, for_good=False):
        """Closes its stdin, which ends it; kills it if its thumbnail takes longer than STOP_WAIT."""
        self.closed = self.closed or for_good
        process, self.process = self.process, None
        if process is None:
            return
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(STOP_WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()  # after the process ended: a thread reading it has its end of file


class ThumbnailPool:
    def __init__(self, make, results, edge, workers=4, setup=None, first_only=None):
        # make(path, edge) -> JPEG bytes, called in the worker threads; or "module:function" naming
        # it, called in worker processes after setup ("module:function", or None). first_only(path):
        # a file only the first workers make (its reader's libraries then load in those processes only).
        self._make = make
        self._first_only = first_only or (lambda path: False)
        if isinstance(make, str):
            early = _taken_early(worker_command(make, setup), workers)
            self._processes = [WorkerProcess(make, setup, early.pop(0) if early else None) for _ in range(workers)]
        else:
            self._processes = None
        self._threads_only = self._processes is None
        self._results = results
        self._edge = edge
        self._lock = threading.Condition()
        self._feed = NearestFirst()
        self._heavy_readers = max(1, -(-workers // HEAVY_READERS_SHARE))  # the first workers, by number
        self._theirs = collections.deque()  # HEIC and RAW files the other workers passed to the first
        self._outside = set()  # paths shown that the folder handed to reset does not hold
        self._generation = 0
        self._inflight = set()  # paths of this generation in a worker's hands
        self._made = set()  # paths of this generation already made
        self._closed = False
        self._held_until = 0.0
        self._starts = threading.BoundedSemaphore(STARTING_AT_ONCE)
        self._threads = [
            threading.Thread(target=self._work, args=(n,), name=f"thumbnail-{n}", daemon=True) for n in range(workers)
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

    def hold(self, seconds=HOLD_S):
        """No thumbnail is started until release(), or for seconds at most: a photo opened from the
        command line is decoded without them beside it."""
        with self._lock:
            self._held_until = time.monotonic() + seconds

    def release(self):
        with self._lock:
            if self._held_until:
                self._held_until = 0.0
                self._lock.notify_all()

    def reset(self, paths):
        """Drops everything queued and takes paths, a folder in its order; returns the new generation.
        A thumbnail under way may still be posted, with the old generation."""
        with self._lock:
            self._generation += 1
            self._inflight, self._made = set(), set()
            self._feed = NearestFirst(paths)
            self._theirs.clear()
            self._outside = set()
            self._lock.notify_all()
            return self._generation

    def show(self, paths, around=None):
        """The cells on screen, in order: made first, then the folder outward from them (from the
        cells `around` names, paths by default)."""
        with self._lock:
            self._feed.show(paths, around)
            self._outside.update(path for path in paths if path not in self._feed)
            self._theirs.clear()
            self._lock.notify_all()

    def forget(self, paths):
        """Thumbnails the reader no longer keeps may be made again."""
        with self._lock:
            before = len(self._made)
            self._made.difference_update(paths)
            if len(self._made) != before:
                self._feed.again()
                self._lock.notify_all()

    def pending(self):
        """Thumbnails of this folder not made yet, those under way included."""
        with self._lock:  # every path made was handed out by the feed: the folder's, or one shown
            return max(0, len(self._feed) + len(self._outside) - len(self._made))

    def worker_pids(self):
        """The process ids of the worker processes running now."""
        return [worker.process.pid for worker in self._processes or () if worker.process is not None]

    def close(self):
        with self._lock:
            self._closed = True
            self._feed = NearestFirst()
            self._lock.notify_all()
        for worker in self._processes or ():
            worker.stop(for_good=True)
        for thread in self._threads:
            thread.join(timeout=5)

    def _next(self, number):
        while True:
            with self._lock:
                path = self._wait_for_work(number)
                if path is None or path is IDLE:
                    return path
                if not self._starting(number):
                    self._inflight.add(path)
                    return self._generation, path
                # Given back while this worker's process starts: a worker already up makes it now.
                self._feed.give_back(path)
                self._lock.notify_all()
            with self._starts:
                self._processes[number].start()
            if self._closed:  # closed while it started: close() may have passed it by
                self._processes[number].stop(for_good=True)

    def _wait_for_work(self, number):
        """The next path for this worker, taken; IDLE after a while without; None once closed."""
        while not self._closed:
            held = self._held_until - time.monotonic()
            if held > 0:
                self._lock.wait(held)
                continue
            path = self._take(number)
            if path is not None:
                return path
            if not self._lock.wait(WORKER_IDLE_S):
                return IDLE
        return None

    def _starting(self, number):
        """True when this worker's process is to be started before it takes work."""
        return not self._threads_only and self._processes[number].startable()

    def _wanted(self, path):
        return path not in self._inflight and path not in self._made

    def _take(self, number):
        """The nearest path this worker makes, taken off the feed; None when there is none."""
        mine = number < self._heavy_readers or self._threads_only
        while mine and self._theirs:
            path = self._theirs.popleft()
            if self._wanted(path):
                return path
        while True:
            path = self._feed.take(self._wanted)
            if path is None or mine or not self._first_only(path):
                return path
            self._theirs.append(path)
            self._lock.notify_all()  # the first worker may be waiting for work

    def _made_in_process(self, worker, path):
        """(ok, bytes or reason) from the worker process, started again once if it died on the way."""
        try:
            return worker.make(path, self._edge)
        except WorkerDied:
            pass
        except OSError:  # no process can be started here: this thread makes them itself
            if isinstance(self._make, str):
                self._make = named(self._make)
            self._threads_only = True
            return True, self._make(path, self._edge)
        if self._closed:
            return False, "the viewer is closing"
        try:
            return worker.make(path, self._edge)
        except WorkerDied:  # the file itself ends the process: it is not asked for a third time
            return False, "the thumbnail maker stopped on this file"

    def _work(self, number):
        while True:
            job = self._next(number)
            if job is None:
                return
            if job is IDLE:
                if self._processes is not None:
                    self._processes[number].stop()
                continue
            generation, path = job
            try:
                if not self._threads_only:
                    ok, payload = self._made_in_process(self._processes[number], path)
                else:
                    payload, ok = self._make(path, self._edge), True
            except Exception as error:  # shown as the cell's placeholder, never raised in a thread
                payload, ok = error_text(error), False
            self._results.put(("thumb", generation, path, ok, payload))
            with self._lock:
                if generation == self._generation:
                    self._inflight.discard(path)
                    self._made.add(path)
