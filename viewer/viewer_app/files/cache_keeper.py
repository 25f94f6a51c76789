"""Keeps the module's thumbnail cache tidy: files unused for 30 days go, then the least recently used
beyond a size limit; View → Clear thumbnail cache removes them all. On a thread of its own.

Only the module's own files are ever removed: regular files named `<40 hex digits>.jpg`, and its
`.tovrel-XXXXXXXXXX` temporaries once abandoned (not locked by a writer and unchanged for an hour,
the module's own rule). Nothing else in the folder, no symbolic link, nothing outside it.

"Used" is the later of a file's access and modification times. A cache hit updates the access time
only as the mount allows (not at all with noatime), so the viewer marks the cache file of each
thumbnail it shows, at most once a day, from the thumbnail worker (`mark_used`).
"""

import dataclasses
import errno
import fcntl
import hashlib
import json
import math
import os
import re
import stat
import threading
import time
from pathlib import Path

from .temporary_names import is_temporary_name

CACHE_NAME = re.compile(r"[0-9a-f]{40}\.jpg\Z")
DAY = 24 * 60 * 60
UNUSED_FOR = 30 * DAY
TEMPORARY_GRACE = 60 * 60  # a temporary touched within the hour may be a writer's on another machine
SWEEP_EVERY = 60 * 60
DEFAULT_LIMIT_MB = 1024
SETTING = "thumbnail_cache_limit_mb"
SMALLEST_EDGE, LARGEST_EDGE = 32, 1024  # the module clamps the edge it is asked for to these


def settings_file():
    """The viewer's settings: $XDG_CONFIG_HOME/tovrel_image_viewer/settings.json (~/.config by default)."""
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return Path(base) / "tovrel_image_viewer" / "settings.json"


def limit_from_settings(path=None):
    """(limit in bytes, problem or None): a missing file or setting is the default, a bad one is said."""
    path = path or settings_file()
    try:
        value = json.loads(Path(path).read_text(encoding="utf-8")).get(SETTING, DEFAULT_LIMIT_MB)
    except FileNotFoundError:
        return DEFAULT_LIMIT_MB * 2**20, None
    except (OSError, ValueError, AttributeError) as error:
        return DEFAULT_LIMIT_MB * 2**20, f"{path}: {error}; the cache is kept within {DEFAULT_LIMIT_MB} MB"
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
        return DEFAULT_LIMIT_MB * 2**20, (f"{path}: {SETTING} must be a number of megabytes, not {value!r}; "
                                          f"the cache is kept within {DEFAULT_LIMIT_MB} MB")
    return int(value * 2**20), None


def cache_file_name(path, edge):
    """The name the module gives the cache file of path's thumbnail at edge, as the file is now."""
    status = os.stat(path)
    edge = max(SMALLEST_EDGE, min(LARGEST_EDGE, int(edge)))
    text = f"{os.fspath(path)}:{status.st_mtime_ns}:{status.st_size}:{edge}"
    return hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest() + ".jpg"


def mark_used(folder, path, edge, now=None):
    """Moves the access time of path's cache file to now, when it is more than a day old."""
    now = time.time() if now is None else now
    try:
        cache_file = os.path.join(folder, cache_file_name(path, edge))
        status = os.lstat(cache_file)
        if stat.S_ISREG(status.st_mode) and max(status.st_atime, status.st_mtime) < now - DAY:
            os.utime(cache_file, ns=(int(now * 1e9), status.st_mtime_ns), follow_symlinks=False)
    except (OSError, ValueError):  # the photo or its cache file changed meanwhile: the next showing marks it
        pass


@dataclasses.dataclass(frozen=True)
class Entry:
    name: str
    size: int
    used: float  # later of access and modification times (change time too, for a temporary)
    inode: int
    temporary: bool = False


def scan(folder):
    """The module's files in folder, as Entries; anything else, links included, is not looked at."""
    entries = []
    with os.scandir(folder) as listed:
        for item in listed:
            temporary = is_temporary_name(item.name)
            if not temporary and not CACHE_NAME.match(item.name):
                continue
            try:
                status = item.stat(follow_symlinks=False)
            except OSError:
                continue
            if not stat.S_ISREG(status.st_mode):
                continue
            # A copy can give a temporary an old modification time: its change time says it is in use.
            used = max(status.st_mtime, status.st_ctime) if temporary else max(status.st_atime, status.st_mtime)
            entries.append(Entry(item.name, status.st_size, used, status.st_ino, temporary))
    return entries


def choose(entries, now, limit, unused_for=UNUSED_FOR, everything=False):
    """The entries to remove: cache files unused for `unused_for`, then the least recently used until
    the rest fit in `limit` bytes (everything: all cache files); temporaries past their hour's grace.
    """
    chosen = [entry for entry in entries if entry.temporary and entry.used < now - TEMPORARY_GRACE]
    cache = sorted((entry for entry in entries if not entry.temporary), key=lambda entry: (entry.used, entry.name))
    if everything:
        return chosen + cache
    kept = []
    for entry in cache:
        (chosen if entry.used < now - unused_for else kept).append(entry)
    total = sum(entry.size for entry in kept)
    for entry in kept:  # oldest first
        if total <= limit:
            break
        chosen.append(entry)
        total -= entry.size
    return chosen


def _remove(folder_fd, entry, now):
    """Removes entry if it is still the file scanned; a temporary only while its lock is ours.

    True when removed.
    """
    try:
        if entry.temporary:
            opened = os.open(entry.name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                             dir_fd=folder_fd)
            try:
                fcntl.flock(opened, fcntl.LOCK_EX | fcntl.LOCK_NB)  # a writer at work holds it
                held = os.fstat(opened)
                if not stat.S_ISREG(held.st_mode) or max(held.st_mtime, held.st_ctime) >= now - TEMPORARY_GRACE:
                    return False
                named = os.stat(entry.name, dir_fd=folder_fd, follow_symlinks=False)
                if (named.st_dev, named.st_ino) != (held.st_dev, held.st_ino):
                    return False
                os.unlink(entry.name, dir_fd=folder_fd)
                return True
            finally:
                os.close(opened)
        named = os.stat(entry.name, dir_fd=folder_fd, follow_symlinks=False)
        if not stat.S_ISREG(named.st_mode) or named.st_ino != entry.inode:
            return False  # made again since it was scanned: it is not the old one
        os.unlink(entry.name, dir_fd=folder_fd)
        return True
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.ENOENT, errno.ELOOP):
            return False
        raise


@dataclasses.dataclass
class Tidied:
    removed: int = 0
    freed: int = 0
    kept: int = 0
    kept_bytes: int = 0
    problem: str = None

    def text(self, cleared):
        size = _amount(self.freed)
        if cleared:
            return f"Thumbnail cache cleared: {self.removed} file{'s' if self.removed != 1 else ''}, {size}"
        return f"Thumbnail cache tidied: {self.removed} removed ({size}), {self.kept} kept ({_amount(self.kept_bytes)})"


def _amount(count):
    return f"{count / 2**20:.1f} MB" if count >= 2**20 else f"{max(1, round(count / 1024)) if count else 0} KB"


def tidy(folder, limit, now=None, everything=False):
    """Removes what `choose` picks from folder; returns a Tidied."""
    now = time.time() if now is None else now
    done = Tidied()
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        entries = scan(folder_fd)
        gone = set()
        for entry in choose(entries, now, limit, everything=everything):
            try:
                removed = _remove(folder_fd, entry, now)
            except OSError as error:
                done.problem = done.problem or f"Could not remove {entry.name} from the thumbnail cache: {error}"
                continue
            if removed:
                gone.add(entry.name)
                done.removed += 1
                done.freed += entry.size
        kept = [entry for entry in entries if not entry.temporary and entry.name not in gone]
        done.kept, done.kept_bytes = len(kept), sum(entry.size for entry in kept)
    finally:
        os.close(folder_fd)
    return done


class CacheKeeper:
    """Tidies the cache at start and every SWEEP_EVERY seconds; `clear` asks for a full clear.

    Posts ("cache_tidied", Tidied, cleared) to results. Never runs on the caller's thread.
    """

    def __init__(self, folder, results, limit=None, every=SWEEP_EVERY):
        self._folder = folder  # a callable: the module's thumb_cache_dir, asked on the keeper's thread
        self._results = results
        self.limit, self.problem = limit_from_settings() if limit is None else (limit, None)
        self._every = every
        self._wake = threading.Condition()
        self._clear = self._closed = False
        self.busy = True  # until the first tidy is done
        self._thread = threading.Thread(target=self._work, name="cache-keeper", daemon=True)
        self._thread.start()

    def clear(self):
        with self._wake:
            self._clear = self.busy = True
            self._wake.notify()

    def close(self):
        with self._wake:
            self._closed = True
            self._wake.notify()

    def _work(self):
        due = 0.0
        while True:
            with self._wake:
                while not self._closed and not self._clear and time.monotonic() < due:
                    self._wake.wait(max(0.0, due - time.monotonic()))
                if self._closed:
                    return
                cleared, self._clear = self._clear, False
            try:
                done = tidy(os.fspath(self._folder()), self.limit, everything=cleared)
            except Exception as error:  # a cache folder that cannot be read: said, and tried again later
                done = Tidied(problem=f"Could not tidy the thumbnail cache: {error}")
            if not cleared:
                due = time.monotonic() + self._every
            with self._wake:
                self.busy = self._clear
            self._results.put(("cache_tidied", done, cleared))
