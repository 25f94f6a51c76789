"""Watches the folder on show (watchdog, inotify on Linux) so that files another program adds,
removes or renames appear without F5.

The watchdog thread only sets a flag and posts one ("folder_changed", folder) to the results queue
until the Tk thread takes it; `Settling` there turns a burst of events into one listing, made once
the events have stopped for a moment (so a file being copied in is listed once it is complete).
"""

import os
import threading
import time

from watchdog.events import (DirCreatedEvent, DirDeletedEvent, DirModifiedEvent, DirMovedEvent, FileClosedEvent,
                             FileCreatedEvent, FileDeletedEvent, FileModifiedEvent, FileMovedEvent,
                             FileSystemEventHandler)
from watchdog.observers import Observer

from .temporary_names import is_temporary_name

SIDECAR_SUFFIX = ".xmp"
SETTLE = 0.4  # seconds without events before the folder is listed again
LONGEST_WAIT = 2.0  # a folder that never stops changing is still listed this often
# What changes a listing. Left to itself, watchdog also asks inotify for every open and every close
# after reading: each photo the viewer's own workers read (thumbnail, preview, marks, date taken)
# then came as two events, parsed and dispatched by watchdog's three threads in Python, some two
# seconds of the interpreter lock a cold folder of 10,000, taken from the event loop.
CHANGES = [FileCreatedEvent, DirCreatedEvent, FileDeletedEvent, DirDeletedEvent, FileMovedEvent, DirMovedEvent,
           FileModifiedEvent, DirModifiedEvent, FileClosedEvent]


class _Poster(FileSystemEventHandler):
    def __init__(self, watch, folder):
        self.watch, self.folder = watch, folder

    def on_any_event(self, event):
        if event.event_type in ("opened", "closed_no_write"):
            return  # a reader changes nothing (never asked for where the watch takes CHANGES)
        if event.is_directory and event.event_type == "modified" and os.fsdecode(event.src_path) == self.folder:
            return  # the folder itself, touched by a change in it that comes as an event of its own
        if all(_not_listed(path) for path in (event.src_path, getattr(event, "dest_path", "")) if path):
            return  # a sidecar written (a rating) or a hidden temporary: the listing would be the same
        self.watch.changed(self.folder)


def _not_listed(path):
    """A name no listing shows: a photo's XMP sidecar, or a hidden temporary of a write under way."""
    name = os.path.basename(os.fsdecode(path))
    return name.lower().endswith(SIDECAR_SUFFIX) or is_temporary_name(name)


class FolderWatch:
    """Watches one folder at a time: `follow` moves the watch to the folder the person is in."""

    def __init__(self, results, observer_class=Observer):
        self._results = results
        self._observer_class = observer_class
        self._observer = None
        self._watched = None  # the watchdog handle of the current folder
        self.folder = None  # the folder watched, or None (none, or it cannot be watched)
        self.problem = None  # why the last folder asked for is not watched
        self._lock = threading.Lock()
        self._posted = False

    def follow(self, folder):
        """Watches folder instead of the one before; False (and `problem`) where it cannot be watched."""
        folder = os.fspath(folder)
        if folder == self.folder:
            return True
        self.stop()
        self.folder = folder  # before the watch exists, so that its first event is not taken as stale
        try:
            if self._observer is None:
                self._observer = self._observer_class()
                self._observer.daemon = True
                self._observer.start()
            self._watched = self._observer.schedule(_Poster(self, folder), folder, recursive=False,
                                                    event_filter=CHANGES)
        except Exception as error:  # no inotify there, or no watch left: F5 still lists it
            self.folder, self.problem = None, f"{type(error).__name__}: {error}"
            return False
        self.problem = None
        return True

    def stop(self):
        if self._watched is not None and self._observer is not None:
            try:
                self._observer.unschedule(self._watched)
            except Exception:  # the folder went away with its watch
                pass
        self._watched = self.folder = None

    def close(self):
        self.stop()
        if self._observer is not None:
            self._observer.stop()
            self._observer.join(timeout=5)
            self._observer = None

    def changed(self, folder):
        """Called on the watchdog thread: one message until the Tk thread has taken it. An event of a
        folder left behind, dispatched while the watch moved on, is not passed on."""
        with self._lock:
            if self._posted or folder != self.folder:
                return
            self._posted = True
        self._results.put(("folder_changed", folder))

    def taken(self):
        """The Tk thread has the message: the next event posts again."""
        with self._lock:
            self._posted = False


class Settling:
    """When a folder that keeps changing should be listed again: after SETTLE quiet, at most LONGEST_WAIT late."""

    def __init__(self, settle=SETTLE, longest=LONGEST_WAIT, clock=time.monotonic):
        self.settle, self.longest, self.clock = settle, longest, clock
        self.first = self.last = None

    def event(self):
        now = self.clock()
        self.last = now
        if self.first is None:
            self.first = now

    def due(self):
        if self.first is None:
            return False
        now = self.clock()
        return now - self.last >= self.settle or now - self.first >= self.longest

    def done(self):
        self.first = self.last = None
