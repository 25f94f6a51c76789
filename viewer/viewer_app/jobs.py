"""Work that would freeze a window: batch edits and opening a picture, each on its own thread."""

import threading
from dataclasses import dataclass, field
from io import BytesIO
from pathlib import Path

from PIL import Image

from .messages import error_text

# Pictures are kept at most this large for the view, which fits them to the window from there.
VIEW_LIMIT = 2560


@dataclass
class Batch:
    """One batch edit: a step per file, run in order; the first failure ends it, as in the module."""

    label: str  # "Rotate", "Resize", ...
    paths: list
    step: object  # step(path) -> list of written paths
    verb: str = "written"  # what the summary says happened to the listed files
    done: int = 0
    written: list = field(default_factory=list)
    error: str = None
    failed: str = None  # path of the file the batch stopped at
    finished: bool = False

    def summary(self):
        count = f"{len(self.written)} file{'s' if len(self.written) != 1 else ''}"
        if self.error is None:
            names = ", ".join(Path(path).name for path in self.written[:5])
            more = f" and {len(self.written) - 5} more" if len(self.written) > 5 else ""
            return f"{self.label}: {count} {self.verb}" + (f" ({names}{more})" if names else "")
        return f"{self.label} stopped at {Path(self.failed).name}: {self.error}. {count} {self.verb} before."


class BatchRunner:
    """Runs one batch at a time on a thread of its own and reports through the results queue."""

    def __init__(self, results):
        self._results = results
        self.current = None

    @property
    def busy(self):
        return self.current is not None and not self.current.finished

    def start(self, batch):
        self.current = batch
        threading.Thread(target=self._run, args=(batch,), name=f"batch-{batch.label}", daemon=True).start()

    def _run(self, batch):
        written, done, error, failed = [], 0, None, None
        for path in batch.paths:
            try:
                written.extend(batch.step(path))
            except Exception as caught:  # the module's message goes to the person
                error, failed = error_text(caught), path
                break
            done += 1
            self._results.put(("batch_progress", batch, done, list(written)))
        self._results.put(("batch_done", batch, done, written, error, failed))


@dataclass
class Opened:
    """A picture opened for the view: its pixels (at most VIEW_LIMIT on a side) and file_info."""

    path: str
    picture: object = None  # a PIL picture, loaded
    info: dict = None
    source: str = ""  # "file" or "jpeg bytes": what display_source handed over
    error: str = None


def open_for_view(library, path):
    """Reads what the view shows for one file; every failure becomes the Opened's error text."""
    opened = Opened(path)
    try:
        source, _media = library.display_source(path)
        opened.source = "jpeg bytes" if isinstance(source, bytes) else "file"
        with Image.open(BytesIO(source) if isinstance(source, bytes) else source) as picture:
            picture.draft("RGB", (VIEW_LIMIT, VIEW_LIMIT))  # JPEG decodes at a reduced scale
            picture = picture.convert("RGBA" if "A" in picture.getbands() or "transparency" in picture.info else "RGB")
        picture.thumbnail((VIEW_LIMIT, VIEW_LIMIT))
        opened.picture = picture
        opened.info = library.file_info(path)
    except Exception as error:
        opened.error = error_text(error)
        opened.picture = None
    return opened


class Opener:
    """Opens one picture at a time on a thread; only the latest request is delivered."""

    def __init__(self, library, results):
        self._library = library
        self._results = results
        self._wanted = None
        self._lock = threading.Condition()
        self._thread = threading.Thread(target=self._work, name="opener", daemon=True)
        self._thread.start()

    def open(self, path):
        with self._lock:
            self._wanted = path
            self._lock.notify()

    def _work(self):
        while True:
            with self._lock:
                while self._wanted is None:
                    self._lock.wait()
                path, self._wanted = self._wanted, None
            self._results.put(("opened", open_for_view(self._library, path)))
