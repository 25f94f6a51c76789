"""The stacks of a folder's bursts folded on a thread of its own: over 10,000 dated looks the rule
takes 50 ms of Python, which on the event loop would be a pause a person sees while paging.

Only the newest request is worked on; the stacks go to the results queue as ("stacks", ticket,
{top path: paths, top first}), bursts of two frames or more only.
"""

import threading

from ..media.bursts import stack_bursts
from ..model.latest_request import LatestRequest

_CLOSING = ("closing",)


class Stacking:
    def __init__(self, results):
        self._results = results
        self._wanted = LatestRequest()
        self._thread = threading.Thread(target=self._work, name="stacking", daemon=True)
        self._thread.start()

    def fold(self, ticket, looks):
        """looks: the folder's bursts.Look records with their dates taken."""
        self._wanted.put((ticket, list(looks)))

    def close(self):
        self._wanted.put(_CLOSING)

    def _work(self):
        while True:
            request = self._wanted.take()
            if request is _CLOSING:
                return
            ticket, looks = request
            try:
                stacks = {stack.top: stack.paths for stack in stack_bursts(looks) if len(stack) > 1}
            except Exception:  # never expected of a pure rule; the grid then shows every frame
                stacks = {}
            self._results.put(("stacks", ticket, stacks))
