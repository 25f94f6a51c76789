"""The order in which a folder's thumbnails are made: the cells on screen, then outward from them in
both directions, a cell below and a cell above in turn, until the whole folder is made.

A folder left alone so fills completely, and a page jump re-orders the rest at once: the walk
starts again around the new screen. Plain Python; the pool calls it under its own lock.
"""

import collections


class NearestFirst:
    def __init__(self, paths=()):
        self._paths = list(paths)
        self._where = {path: index for index, path in enumerate(self._paths)}
        self._head = collections.deque()  # asked for by name: the cells on screen
        self._focus = (0, 0)
        self._walk = self._outward(*self._focus)

    def __len__(self):
        return len(self._where)

    def __contains__(self, path):
        return path in self._where

    def show(self, paths, around=None):
        """The cells on screen, in order: handed out first, then the folder around them (around
        the paths `around` names, by default these)."""
        self._head = collections.deque(dict.fromkeys(paths))
        places = [self._where[path] for path in (self._head if around is None else around) if path in self._where]
        if places:
            self._focus = (min(places), max(places) + 1)
        self.again()

    def again(self):
        """Walks out from the screen once more: paths made and forgotten since are handed out again."""
        self._walk = self._outward(*self._focus)

    def give_back(self, path):
        """A path taken and not made: the next to hand out."""
        self._head.appendleft(path)

    def take(self, wanted):
        """The nearest path for which wanted(path) holds, taken; None when the folder is done."""
        while self._head:
            path = self._head.popleft()
            if wanted(path):
                return path
        for index in self._walk:
            path = self._paths[index]
            if wanted(path):
                return path
        return None

    def _outward(self, first, last):
        count = len(self._paths)
        yield from range(first, min(last, count))
        below, above = last, first - 1
        while below < count or above >= 0:
            if below < count:
                yield below
                below += 1
            if above >= 0:
                yield above
                above -= 1
