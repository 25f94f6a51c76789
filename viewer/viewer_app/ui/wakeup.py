"""Wakes the Tk loop at once when a worker posts what a person is waiting for (the picture asked
for), rather than at the loop's next poll, up to a frame later.

The worker writes a byte to a pipe that Tk's own notifier watches: it never calls into Tcl, which
is safe from the Tk thread only. Where Tk cannot watch a descriptor (not on Unix), `wake` does
nothing and the poll alone brings results in, as before.
"""

import os
import sys
import threading
import tkinter as tk


class LoopWaker:
    def __init__(self, root, woken):
        self._root, self._woken = root, woken
        self._read = self._write = None
        self._lock = threading.Lock()  # a descriptor closed and reused meanwhile is never written to
        try:
            self._read, self._write = os.pipe()
            for end in (self._read, self._write):
                os.set_blocking(end, False)
            root.tk.createfilehandler(self._read, tk.READABLE, self._ready)
        except (AttributeError, OSError, tk.TclError):
            self.close()

    def wake(self):
        """From any thread: the loop runs `woken` as soon as it can."""
        with self._lock:
            if self._write is None:
                return
            try:
                os.write(self._write, b"\0")
            except BlockingIOError:  # the pipe is full: a wake is pending anyway
                pass

    def _ready(self, _fd, _mask):
        try:
            while os.read(self._read, 4096):
                pass
        except (OSError, TypeError):  # drained (BlockingIOError), or closed with the window
            pass
        try:
            self._woken()
        except Exception:  # reported as Tk reports an `after` callback's; raised here it would end the loop
            self._root.report_callback_exception(*sys.exc_info())

    def close(self):
        with self._lock:
            read, write, self._read, self._write = self._read, self._write, None, None
        if read is not None:
            try:
                self._root.tk.deletefilehandler(read)
            except (AttributeError, tk.TclError):
                pass
        for end in (read, write):
            if end is not None:
                os.close(end)
