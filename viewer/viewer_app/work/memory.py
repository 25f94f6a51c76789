"""Memory held for pictures: caches bounded by bytes, whatever the folder's size, and an allocator
that gives freed pictures back to the system.

A count of entries is no bound: five 24-megapixel decodes are 360 MB, five thumbnails 50 KB.
"""

import ctypes
import ctypes.util
import sys
import threading
from collections import OrderedDict

# glibc's malloc keeps an arena per thread and raises its mmap threshold after each large free, so
# the opener's freed decodes stay in the window's process: with a fixed threshold every
# picture-sized block is mapped and unmapped, and two arenas serve all threads.
_M_MMAP_THRESHOLD, _M_ARENA_MAX = -3, -8
MMAP_THRESHOLD = 1 << 20


def return_freed_memory_to_the_system():
    """Sets glibc's malloc so that freed pictures leave the process; elsewhere it does nothing."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        return bool(libc.mallopt(_M_MMAP_THRESHOLD, MMAP_THRESHOLD)) and bool(libc.mallopt(_M_ARENA_MAX, 2))
    except (OSError, AttributeError):  # another C library: its own policy stands
        return False


# Pillow's blocks (16 MB each) a thumbnail worker keeps for its next decode: freed, each is mapped
# again and its pages faulted in and zeroed, a fifth of a 24-megapixel thumbnail's time. More kept
# blocks took more memory and no less time.
KEPT_PICTURE_BLOCKS = 4


def reuse_picture_blocks(count=KEPT_PICTURE_BLOCKS):
    """Pillow keeps up to count freed blocks of picture memory for the next picture."""
    from PIL import Image

    Image.core.set_blocks_max(count)


def trim():
    """Hands free heap pages back to the system (glibc), after a burst of large frees."""
    try:
        ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


class ByteLRU:
    """Least recently used first out, until the entries' bytes fit `budget`.

    Entries whose key `keep(key)` says is on or near the screen are never dropped, nor the newest
    entry, so that a picture larger than the whole budget can still be shown. Thread-safe.
    """

    def __init__(self, budget, keep=None):
        self.budget = budget
        self.keep = keep or (lambda key: False)
        self._entries = OrderedDict()  # key -> (value, size)
        self.used = 0
        self._lock = threading.RLock()

    def __len__(self):
        return len(self._entries)

    def __contains__(self, key):
        with self._lock:
            return key in self._entries

    def get(self, key, default=None):
        with self._lock:
            found = self._entries.get(key)
            if found is None:
                return default
            self._entries.move_to_end(key)
            return found[0]

    def peek(self, key, default=None):
        """The value without making it recent."""
        with self._lock:
            found = self._entries.get(key)
            return default if found is None else found[0]

    def put(self, key, value, size):
        with self._lock:
            old = self._entries.pop(key, None)
            if old is not None:
                self.used -= old[1]
            self._entries[key] = (value, size)
            self.used += size
            self.shrink()

    def pop(self, key):
        with self._lock:
            old = self._entries.pop(key, None)
            if old is not None:
                self.used -= old[1]
            return None if old is None else old[0]

    def clear(self):
        with self._lock:
            self._entries.clear()
            self.used = 0

    def keys(self):
        with self._lock:
            return list(self._entries)

    def shrink(self):
        """Drops the oldest entries not kept until the bytes fit (the newest always stays)."""
        with self._lock:
            if self.used <= self.budget:
                return
            newest = next(reversed(self._entries))
            for key in list(self._entries):
                if self.used <= self.budget:
                    break
                if key == newest or self.keep(key):
                    continue
                self.used -= self._entries.pop(key)[1]
