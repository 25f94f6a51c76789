"""The one request a worker thread takes next, shared by the threads of every floor."""

import threading


class LatestRequest:
    """The one request waiting for a worker thread: a newer one replaces it before it is taken, so
    the worker never works through a backlog the person has moved past."""

    def __init__(self):
        self._wanted = None
        self._lock = threading.Condition()

    def put(self, request):
        with self._lock:
            self._wanted = request
            self._lock.notify()

    def wait(self):
        """Waits until a request is there, without taking it."""
        with self._lock:
            while self._wanted is None:
                self._lock.wait()

    def take(self):
        """Waits for a request and takes it."""
        with self._lock:
            while self._wanted is None:
                self._lock.wait()
            request, self._wanted = self._wanted, None
            return request

    def peek(self):
        """The request waiting now, if any, left in place."""
        with self._lock:
            return self._wanted
