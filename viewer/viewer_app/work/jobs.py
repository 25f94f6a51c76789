"""Work that would freeze a window: batch edits, listing, opening pictures and reading file
information, each on threads of its own that only post to the results queue."""

import collections
import os
import threading
from dataclasses import dataclass, field
from pathlib import Path

from ..files.outcomes import AlreadyThere, MetadataNotCopied, OriginalKept
from ..media import formats, raw_development
from ..media.picture import decode_for_view, exif_preview, pyramid
from ..model.latest_request import LatestRequest
from ..model.messages import Problem
from .memory import ByteLRU, trim


@dataclass
class Batch:
    """One batch edit: a step per file, in order. A failing file is skipped and the batch goes on."""

    label: str  # "Rotate 90°", "Resize", ...
    paths: list
    step: object  # step(path) -> list of written paths
    verb: str = "written"  # what the summary says happened to the listed files
    action: str = "edit"  # the verb of a failure: "Could not <action> <name>: ..."
    done: int = 0
    written: list = field(default_factory=list)
    skipped: list = field(default_factory=list)  # (path, Problem)
    already: list = field(default_factory=list)  # paths whose file was already there
    kept: list = field(default_factory=list)  # (path, Problem): written, the original kept
    kept_verb: str = "kept"  # what the summary says of the kept originals
    to_trash: bool = False  # the step moves its files to the trash: those it refuses can be deleted instead
    bare: list = field(default_factory=list)  # (path, Problem): written without the source's metadata
    renamed: dict = field(default_factory=dict)  # {old path: new path}, filled by a step that renames
    finished: bool = False
    started: bool = False
    cancel_event: threading.Event = field(default_factory=threading.Event)

    @property
    def cancelled(self):
        return self.cancel_event.is_set()

    def cancel(self):
        self.cancel_event.set()

    def summary(self):
        count = f"{len(self.written)} file{'s' if len(self.written) != 1 else ''} {self.verb}"
        parts = [f"{self.label}: {count}"]
        if self.already:
            parts.append(f"{len(self.already)} already there")
        if self.kept:
            parts.append(f"{len(self.kept)} original{'s' if len(self.kept) != 1 else ''} {self.kept_verb}")
        if self.bare:
            parts.append(f"{len(self.bare)} without EXIF and colour profile")
        if self.skipped:
            parts.append(f"{len(self.skipped)} skipped")
        if self.cancelled and self.done < len(self.paths):
            parts.append(f"cancelled, {len(self.paths) - self.done} not done")
        return ", ".join(parts)

    def report(self):
        """The summary, then each file skipped and why: what the person reads after a batch."""
        lines = [self.summary()]
        lines += [f"Kept {Path(path).name}: {problem.text.split(': ', 1)[-1]}" for path, problem in self.kept]
        lines += [f"No EXIF copied for {Path(path).name}: {problem.text.split(': ', 1)[-1]}"
                  for path, problem in self.bare]
        lines += [f"Skipped {Path(path).name}: {problem.text.split(': ', 1)[-1]}" for path, problem in self.skipped]
        return "\n".join(lines)

    def details(self):
        return "\n".join(f"{path}: {problem.details}" for path, problem in self.kept + self.bare + self.skipped)


class BatchRunner:
    """Runs batches one after another on one thread; a batch started while one runs waits its turn."""

    def __init__(self, results):
        self._results = results
        self._queue = collections.deque()
        self._lock = threading.Condition()
        self.current = None
        self._thread = threading.Thread(target=self._work, name="batches", daemon=True)
        self._thread.start()

    @property
    def busy(self):
        with self._lock:
            return self.current is not None or bool(self._queue)

    def waiting(self):
        with self._lock:
            return list(self._queue)

    def start(self, batch):
        with self._lock:
            self._queue.append(batch)
            self._lock.notify()

    def cancel_all(self):
        with self._lock:
            for batch in [self.current, *self._queue]:
                if batch is not None:
                    batch.cancel()

    def _work(self):
        while True:
            with self._lock:
                while not self._queue:
                    self._lock.wait()
                batch = self.current = self._queue.popleft()
            self._run(batch)
            with self._lock:
                self.current = None
            self._results.put(("batch_done", batch))

    def _run(self, batch):
        batch.started = True
        for path in batch.paths:
            if batch.cancelled:  # checked between files: a file is never left half-done
                break
            try:
                written = list(batch.step(path))
            except AlreadyThere:
                batch.already.append(path)
            except OriginalKept as kept:
                batch.written.extend(kept.written)
                batch.kept.append((path, Problem.of(kept.action, Path(path).name, kept.error)))
            except MetadataNotCopied as bare:
                batch.written.extend(bare.written)
                problem = Problem.of("copy EXIF and colour profile from", Path(path).name, bare.error)
                if bare.original_kept:
                    problem.text += "; the original was not moved to the trash"
                batch.bare.append((path, problem))
            except Exception as caught:  # the file is skipped and the reason kept for the summary
                batch.skipped.append((path, Problem.of(batch.action, Path(path).name, caught)))
            else:
                batch.written.extend(written)
            batch.done += 1
            self._results.put(("batch_progress", batch))
        batch.finished = True


class Lister:
    """Lists one folder at a time off the event loop; only the latest request is delivered."""

    def __init__(self, results):
        self._results = results
        self._request = LatestRequest()
        threading.Thread(target=self._work, name="lister", daemon=True).start()

    def list(self, ticket, work):
        self._request.put((ticket, work))

    def _work(self):
        while True:
            ticket, work = self._request.take()
            try:
                result, error = work(), None
            except Exception as caught:
                result, error = None, caught
            self._results.put(("listed", ticket, result, error))


def file_key(path):
    """The file as it is now: a picture decoded before the file changed is never shown for it."""
    try:
        status = os.stat(path)
    except OSError:
        return path, None, None
    return path, status.st_mtime_ns, status.st_size


def zoom_copies(picture):
    """The decode's pyramid; the decode alone where its copies cannot be made (out of memory), so
    that the thread decoding pictures never ends: a zoom then scales the decode itself."""
    try:
        return pyramid(picture)
    except Exception:
        return [picture]


def as_draft_of_the_sensor(opened):
    """A RAW file's embedded preview stands for its sensor's picture as a fitted decode stands for
    a JPEG's: sized as the sensor, so that 100 % means the sensor's pixels and zooming past the
    preview asks for the development, which then takes its place at the same zoom."""
    try:
        sensor = raw_development.upright_size(opened.path)
    except Exception:  # LibRaw cannot develop it: the preview is all there is, and is shown as such
        return opened
    if sensor[0] * sensor[1] > opened.size[0] * opened.size[1]:  # a preview as large is shown as it is
        opened.size, opened.full = sensor, False
    return opened


SHOW, PREFETCH = "show", "prefetch"  # the Opener's two decoding threads


class Opener:
    """Decodes pictures for the view: the latest request on one thread, its neighbours on another.

    Decoded pictures are kept within a byte budget, those of the file on show and its neighbours
    never dropped, so that next and previous show at once and memory stays bounded whatever the
    folder. The picture asked for never waits behind a neighbour's decode, only for the decode of
    that same file if it is under way; neighbours are decoded once it is posted, so that they never
    compete with it for the disk, unless the keys come faster than decodes: then the neighbour
    ahead, which the next key will want, is decoded beside it. A cold file with an EXIF preview is shown from it first,
    the preview read on a thread of its own beside the real decode. File information comes with
    the picture, read from its header (picture_info.py); where it cannot be, the module's
    file_info, which decodes the whole picture again, comes from a thread of its own after the
    picture, so it never holds the picture up, nor the next one while keys come faster than decodes.
    A RAW file's sensor data is developed when asked (`develop`), on a thread of its own. Each view
    that shows pictures has an Opener of its own, posting as that view's `kind`: the picture view's
    "opened", each compare pane's "compared".

    The threads share, under one lock, what the view asked for (`_wanted`, `_prefetch`, `_near`,
    `_hurried`) and what they are doing (`_under_way`, `_at_work`); each waits on one named state:
    the show thread for `_wanted`, the neighbours' thread for `_neighbour_due`, the information's
    thread for the end of `_picture_pending`, and a decode for its key to be free (`_claim`).
    """

    BUDGET = 160 * 2**20  # a 24-megapixel full decode with its pyramid is about 128 MB

    def __init__(self, library, results, budget=None, kind="opened"):
        self._library = library
        self._results = results
        self._kind = kind  # the message its pictures are posted as: one opener per view that takes them
        self._lock = threading.Condition()
        self._wanted = None  # (path, box, full) asked for and not yet taken by the show thread
        self._prefetch = []  # [(path, box)], the direction of travel first
        self._near = set()  # paths on show or next to it: their decodes are kept
        self._under_way = set()  # keys being decoded, on either thread
        self._at_work = {SHOW: False, PREFETCH: False}  # each decoding thread, from taking a job to posting it
        self._hurried = False  # the latest request came while the one before was being decoded
        self._asked = None  # the path of the latest request: a development of another is cut short
        self._kept = ByteLRU(budget or self.BUDGET, keep=lambda key: key[0][0] in self._near)
        self.decodes = 0  # decodes made, for tests
        self.wake = lambda: None  # set by the window: draws a posted picture at once
        self._info_wanted = LatestRequest()
        self._preview_wanted = LatestRequest()
        self._develop_wanted = LatestRequest()
        threading.Thread(target=self._show_thread, name="opener", daemon=True).start()
        threading.Thread(target=self._prefetch_thread, name="prefetch", daemon=True).start()
        threading.Thread(target=self._info_thread, name="file-info", daemon=True).start()
        threading.Thread(target=self._preview_thread, name="exif-preview", daemon=True).start()
        threading.Thread(target=self._develop_thread, name="raw-development", daemon=True).start()

    # The states the threads wait on, read under the lock.

    def _picture_pending(self):
        """The picture asked for waits for the show thread or is being decoded."""
        return self._wanted is not None or self._at_work[SHOW]

    def _neighbour_due(self):
        """A neighbour waits, and the disk is free for it: the picture asked for is posted, or the
        keys come faster than decodes and the neighbour ahead goes beside it."""
        return bool(self._prefetch) and (self._hurried or not self._picture_pending())

    def open(self, path, box, neighbours=(), full=False):
        with self._lock:
            self._hurried = self._picture_pending()
            self._wanted = (path, tuple(box), full)
            self._asked = path
            self._prefetch = [(near, tuple(box)) for near in neighbours][:1 if self._hurried else None]
            self._near = {path, *neighbours}
            self._lock.notify_all()

    def prepare(self, path, box):
        """Decodes path for box before it is asked for (a photo named before its folder is listed),
        on the neighbours' thread: the request that follows waits for this decode, not beside it."""
        with self._lock:
            self._prefetch = [(path, tuple(box))]
            self._near = {path}
            self._lock.notify_all()

    def kept(self, path, box):
        """A picture already decoded for path at this box, or None (read on the Tk thread)."""
        key = file_key(path)
        for full in (True, False):
            found = self._kept.get((key, tuple(box), full))
            if found is not None:
                return found
        return None

    def idle(self):
        """True when nothing is being decoded or waits to be (prefetches included)."""
        with self._lock:
            return self._wanted is None and not self._prefetch and not any(self._at_work.values())

    def kept_bytes(self):
        return self._kept.used

    def forget(self):
        """Drops every decode kept (a cold start, for the benchmark)."""
        self._kept.clear()

    def _claim(self, key):
        """Marks key as being decoded; waits for the other thread where it already is. True when
        the caller is to decode it, False when a decode is kept now."""
        with self._lock:
            while key in self._under_way:
                self._lock.wait()
            if key in self._kept:
                return False
            self._under_way.add(key)
            return True

    def _decode(self, path, box, full, first_view=False, post=False):
        """The decode of path for box, kept or made now. With `post` it is posted for the view once,
        a new first view as soon as it is decoded: its zoom copies are made while it is drawn."""
        key = (file_key(path), box, full)
        found = self._kept.get(key)
        if found is None and self._claim(key):
            if first_view:
                self._preview(path)
            try:
                found = decode_for_view(path, box, full, levels=False)
                if formats.is_raw(path) and found.problem is None:
                    found = as_draft_of_the_sensor(found)
                self.decodes += 1
                if post and not full:  # a zoom is drawn from the full decode's copies: they come first
                    self._post(found)
                    post = False
                if found.problem is None:
                    if not found.frames:  # an animation is drawn from its frames
                        found.levels = zoom_copies(found.picture)
                    dropped = self._kept.used + found.nbytes() > self._kept.budget
                    self._kept.put(key, found, found.nbytes())
                    if dropped:
                        trim()
            finally:
                with self._lock:
                    self._under_way.discard(key)
                    self._lock.notify_all()
        elif found is None:
            found = self._kept.get(key) or decode_for_view(path, box, full)  # dropped meanwhile: rare
        if post:
            self._post(found)
        return found

    def _post(self, opened):
        self._results.put((self._kind, opened))
        self.wake()

    # Each thread's job.

    def _take(self, ready, take, thread):
        """Waits under the lock until ready(), then takes a job with take(): `thread` is at work
        until `_finished`."""
        with self._lock:
            while not ready():
                self._lock.wait()
            self._at_work[thread] = True
            return take()

    def _finished(self, thread):
        with self._lock:
            self._at_work[thread] = False
            self._lock.notify_all()

    def _take_wanted(self):
        wanted, self._wanted = self._wanted, None
        return wanted

    def _show_thread(self):
        while True:
            path, box, full = self._take(lambda: self._wanted is not None, self._take_wanted, SHOW)
            try:
                self._show(path, box, full)
            finally:
                self._finished(SHOW)

    def _show(self, path, box, full):
        """The picture asked for, posted as soon as it is decoded (at once when kept)."""
        found = self._decode(path, box, full, first_view=not full, post=True)
        # A full decode is of the picture on show, whose information was asked for; most
        # pictures bring theirs (picture_info.py).
        if not full and found.info is None:
            self.info(path)

    def _prefetch_thread(self):
        while True:
            path, box = self._take(self._neighbour_due, lambda: self._prefetch.pop(0), PREFETCH)
            try:
                self._decode(path, box, False)
            finally:
                self._finished(PREFETCH)

    def _preview(self, path):
        self._preview_wanted.put(path)

    def _preview_thread(self):
        while True:
            preview = exif_preview(self._preview_wanted.take())
            if preview is not None:  # the controller drops it if the real decode came first
                self._post(preview)

    def develop(self, path):
        """Develops the RAW file at path from its sensor data: posted as ("developed", kind, path,
        size, Opened or None, Problem or None), the half-size pass first and then the full one,
        which is not started once another file is asked for."""
        self._develop_wanted.put(path)

    def _develop_thread(self):
        while True:
            path = self._develop_wanted.take()
            for size in (raw_development.HALF, raw_development.FULL):
                try:
                    developed, problem = raw_development.developed_for_view(path, size), None
                except Exception as error:  # damaged, of a camera LibRaw cannot read, or gone
                    developed, problem = None, Problem.of("develop", Path(path).name, error)
                self._results.put(("developed", self._kind, path, size, developed, problem))
                self.wake()
                with self._lock:
                    moved_on = self._asked != path or self._develop_wanted.peek() is not None
                if problem is not None or moved_on:
                    break

    def info(self, path):
        self._info_wanted.put(path)

    def _info_thread(self):
        while True:
            self._info_wanted.wait()
            with self._lock:  # keys coming faster than decodes: the information waits for the last
                while self._picture_pending():
                    self._lock.wait()
            path = self._info_wanted.take()
            try:
                info, problem = self._library.file_info(path), None
            except Exception as error:
                info, problem = None, Problem.of("read the information of", Path(path).name, error)
            self._results.put(("info", path, info, problem))
