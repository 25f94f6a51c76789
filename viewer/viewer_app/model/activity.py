"""When the person last pressed a key, for the threads that read a folder in the background.

Those threads share the interpreter with the event loop, and the loop gives the interpreter lock
up in every Tk call: a reader holding it then makes each of the hundreds of calls of a redraw wait
behind it. So a reader rests for a moment after each key, while the window answers it, and reads
on between keys; a person culling at a key every 150 ms leaves it about half of the time.
"""

import threading
import time

QUIET_S = 0.08  # after a key: its action, the pump and the redraw that shows it


class _Activity:
    def __init__(self):
        self._last = float("-inf")
        self._lock = threading.Lock()

    def key_pressed(self):
        with self._lock:
            self._last = time.monotonic()

    def rest_while_answering(self):
        """Sleeps until QUIET_S has passed since the last key (returns at once when it has)."""
        while True:
            with self._lock:
                left = self._last + QUIET_S - time.monotonic()
            if left <= 0:
                return
            time.sleep(left)


activity = _Activity()  # one event loop a process, so one record of its keys
