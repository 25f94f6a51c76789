"""Open with…: the photos in the desktop's default program, through xdg-open.

xdg-open takes one file and no `--`, so each photo gets its own xdg-open, given the absolute path
(which never starts with "-") as an argument, never through a shell. It is started detached and
waited for on a thread of its own; the window reads the outcomes from a queue on its own loop.
"""

import os
import queue
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

from ..control import redraw
from . import dialogs

PROGRAM = "xdg-open"
ASK_ABOVE = 10  # more photos than this at once are asked about first (No by default)
POLL_MS = 100
# xdg-open's exit statuses, as its manual gives them.
EXIT_REASONS = {1: "error in the command line", 2: "a file does not exist", 3: "a required tool is missing",
                4: "the action failed"}


def command(path):
    """The argument list for one photo."""
    return [PROGRAM, os.path.abspath(path)]


class OpenWith:
    def __init__(self, window):
        self.window = window
        self.ctl = window.ctl
        self.root = window.root
        self.outcomes = queue.Queue()  # (name, exit status or None, error text) from the waiting threads
        self.running = 0
        self.failures = []

    def open(self, paths):
        """Opens each path with the default program, asking first when there are many."""
        paths = [path for path in paths if path]
        if not paths:
            return
        if shutil.which(PROGRAM) is None:
            self._say(f"Cannot open with the default program: {PROGRAM} is not installed "
                      "(Debian package xdg-utils)")
            return
        if len(paths) > ASK_ABOVE and not dialogs.confirm(
                self.root, "Open with default program",
                f"Open {len(paths)} photos, each in its own window of the default program?", yes="Open all"):
            return
        started = 0
        for path in paths:
            # Its errors go to a file, not a pipe: the program it starts inherits them and may run
            # for hours, while xdg-open's own exit status is what is waited for.
            errors = tempfile.TemporaryFile()
            try:
                child = subprocess.Popen(command(path), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=errors, start_new_session=True)
            except OSError as error:
                errors.close()
                self._say(f"Cannot start {PROGRAM} for {Path(path).name}: {error.strerror or error}")
                continue
            started += 1
            threading.Thread(target=self._wait, args=(child, errors, Path(path).name), daemon=True).start()
        if started:
            if self.running == 0:
                self.failures = []
                self.root.after(POLL_MS, self._poll)
            self.running += started
            self._say(f"Opening {Path(paths[0]).name if len(paths) == 1 else f'{started} photos'} "
                      "with the default program…")

    def _wait(self, child, errors, name):
        status = child.wait()
        with errors:
            errors.seek(0)
            text = errors.read(4096).decode(errors="replace").strip()
        self.outcomes.put((name, status, text))

    def _poll(self):
        while True:
            try:
                name, status, error = self.outcomes.get_nowait()
            except queue.Empty:
                break
            self.running -= 1
            if status != 0:
                self.failures.append((name, status, error))
        if self.running:
            self.root.after(POLL_MS, self._poll)
        elif self.failures:
            name, status, error = self.failures[0]
            reason = error.splitlines()[-1] if error else EXIT_REASONS.get(status, f"exit status {status}")
            more = f" (and {len(self.failures) - 1} more)" if len(self.failures) > 1 else ""
            self._say(f"{PROGRAM} could not open {name}{more}: {reason} (exit status {status})")
        else:
            self._say("Opened with the default program")

    def _say(self, text):
        self.ctl.say(text)
        self.window.changed(redraw.STATUS)
