"""Batch edits: running one at a time off the loop, rotate, resize, convert and renaming by a
pattern, and what a finished batch changes in the window."""

import datetime
import os
import time
from pathlib import Path

from ..files import trash
from ..files.outcomes import MetadataNotCopied, OriginalKept
from ..files.undo import LastAction, RenameBack
from ..media import enlarging, formats, forms, metadata, xmp_marks
from ..media.turn_undo import Turns
from ..model.messages import Problem, error_text
from ..work.jobs import Batch
from . import redraw


class Edits:
    """The batch edits and their outcome.

    `batches` runs them one at a time off the loop (work/jobs.py). A finished batch makes the
    `thumbnails` of the files it wrote again, has `browsing` list the folder again and follow the
    files it renamed, and the `picture` on show read again.
    """

    def __init__(self, shared, batches, thumbnails, browsing, picture):
        self.shared, self.model, self.library = shared, shared.model, shared.library
        self.batches, self.thumbnails, self.browsing, self.picture = batches, thumbnails, browsing, picture
        self.last_batch = None
        self.trash_refused = []  # paths the trash could not take: the view offers a permanent delete
        self.trash_refused_converted = False  # those paths are originals whose converted files were written
        self._metadata_only = set()  # ids of the running batches that write marks only
        self._notes = {}  # id of a batch -> note(): what its summary adds

    @property
    def busy(self):
        return self.batches.busy

    def start_batch(self, label, step, paths=None, verb="written", action="edit", kept_verb="kept", undo=None,
                    remember=True, renamed=None, to_trash=False, queued=False, pictures_changed=True, note=None):
        """Runs step(path) -> written paths for each path (the selection by default) off the event loop.

        A batch asked for while another runs is refused, not queued: the selection it would take
        may be gone by the time the first is done. It becomes the last action, which Undo takes
        back through undo(batch) -> UndoPlan (None: it cannot be undone), unless it changed no
        file. `renamed`: {old path: new path}, filled by a step that renames, which the cursor follows.
        `queued`: paths named now (a mark) wait their turn rather than being refused.
        `pictures_changed` False: only metadata is written (marks), so the folder is not listed
        again nor the picture on show decoded again. `note()`: words the summary adds once done.
        """
        paths = self.model.selection() if paths is None else list(paths)
        if not paths:
            self.shared.say("Nothing selected")
            return None
        if not queued and self.refused_while_busy(label):
            return None
        if action in ("rotate", "resize"):
            step = formats.skipping_unwritable(step, action)  # never a JPEG under a RAW's or HEIC's name
        batch = Batch(label, paths, step, verb, action, kept_verb=kept_verb, renamed={} if renamed is None else renamed,
                      to_trash=to_trash)
        if remember:
            before = self.shared.last_action
            if before is not None:
                before.before = None  # one action back is all an empty batch gives back: no chain of them all
            self.shared.remember(LastAction(label, batch, undo, before=before))
        if not pictures_changed:
            self._metadata_only.add(id(batch))
        if note is not None:
            self._notes[id(batch)] = note
        self.batches.start(batch)
        self.shared.say(f"{label}: 0 of {len(paths)}")
        self.shared.changed.add(redraw.JOB)
        return batch

    def refused_while_busy(self, label):
        """True, with the reason in the status line, while a batch runs: a second one would act on
        a selection that the first may be changing."""
        running = self.batches.current or next(iter(self.batches.waiting()), None)
        if running is None:
            return False
        self.shared.say(f"{label}: not started, {running.label} is still running (Escape cancels it)")
        return True

    def cancel(self):
        """Cancels the running batch and those queued; a file being written is finished first."""
        if not self.busy:
            return False
        self.batches.cancel_all()
        self.shared.say("Cancelling…")
        return True

    def rotate(self, degrees, keep_original, pixels=False, paths=None):
        """Turns JPEGs losslessly (their orientation tag), unless pixels; other photos are re-encoded.
        `paths`: the photos its form was asked for (the selection by default), as every edit takes."""
        turns = Turns(degrees)
        return self.start_batch(f"Rotate {degrees}°", turns.step(self.library, keep_original, pixels), paths,
                                action="rotate", undo=None if pixels else lambda batch: turns.undo())

    def resize(self, basis, value, width, height, folder, on_conflict, keep_metadata=True, remove_gps=False,
               dont_enlarge=enlarging.DONT_ENLARGE_DEFAULT, paths=None):
        """`dont_enlarge`: a photo the asked size would make larger is left as it is, and counted."""
        lib, folder = self.library, folder or None
        asked = {"basis": basis, "value": value, "width": width, "height": height}
        left = []  # photos left as they are, filled by the batch

        def resize_one(path):
            return lib.resize_files([path], basis, value, width, height, folder, on_conflict)

        if keep_metadata:
            resize_one = metadata.keep_metadata_step(resize_one, remove_gps)

        def step(path):
            # Checked again per file: the form can only measure the photos it had time to read.
            size = forms.upright_size(path)
            if dont_enlarge and size and enlarging.would_enlarge(size, asked):
                left.append(path)
                return []
            problem = size and forms.too_large(forms.resized_size(size, basis, value, width, height))
            if problem:
                raise ValueError(f"it would become {problem}")
            return resize_one(path)

        return self.start_batch("Resize", step, paths, action="resize", note=lambda: enlarging.left_note(len(left)))

    def convert(self, fmt, quality, folder, on_conflict, delete_source, keep_metadata=True, remove_gps=False,
                paths=None):
        """Converts; sources are moved to the trash (not unlinked) once their output is written.

        An original the trash cannot take is kept, and its output still counts as written; so is
        one whose metadata could not be copied onto its output.
        """
        lib, folder = self.library, folder or None

        def convert_one(path):
            return lib.convert_files([path], fmt, quality, folder, on_conflict, False)

        if keep_metadata:
            convert_one = metadata.keep_metadata_step(convert_one, remove_gps)

        def step(path):
            try:
                written = convert_one(path)
            except MetadataNotCopied as bare:
                bare.original_kept = delete_source and not any(_same_file(out, path) for out in bare.written)
                raise
            if delete_source and written and not _same_file(written[0], path) and not formats.is_raw(path):
                try:
                    trash.move_to_trash(path)
                except Exception as error:
                    raise OriginalKept(written, error, "move to the trash") from error
            return written

        return self.start_batch(f"Convert to {fmt}", step, paths, action="convert", kept_verb="not moved to the trash")

    def shot_text(self, path):
        """The [%PD] text of a file: its modification date, as a camera folder names shots."""
        index = self.model.index_of(path)
        mtime = self.model.files[index]["mtime"] if index is not None else os.stat(path).st_mtime
        return _shot_text(mtime)

    def pattern_preview(self, pattern, start=1, paths=None):
        """[(path, new name or None, problem or None)] for the selection, computed by the module.

        A problem is the module's message, or a name that another file has or that the selection
        would give twice; nothing is renamed while any problem stands.
        """
        return self.pattern_previewer(paths)(pattern, start)

    def pattern_previewer(self, paths=None, pause_every=None):
        """pattern_preview for these paths as a function that any thread may call: what it needs of
        the listing is taken now. `pause_every` photos it gives the interpreter lock away for a
        moment, so that a form checking thousands of names on its own thread never holds up the window."""
        paths = self.model.selection() if paths is None else list(paths)
        folder, library, model = self.model.folder_name(), self.library, self.model
        shown = [model.files[index] for index in map(model.index_of, paths) if index is not None]
        listed = {row["path"]: row["mtime"] for row in shown}

        def preview(pattern, start=1):
            rows, seen = [], {}
            for number, path in enumerate(paths):
                if pause_every and number and number % pause_every == 0:
                    time.sleep(0.001)
                try:
                    mtime = listed[path] if path in listed else os.stat(path).st_mtime
                    name = library.apply_rename_pattern(Path(path).name, pattern, start + number, folder,
                                                        _shot_text(mtime))
                except Exception as error:
                    rows.append((path, None, error_text(error)))
                    continue
                problem = None
                target = os.path.join(os.path.dirname(path), name)
                if name in seen:
                    problem = f"same name as {Path(paths[seen[name]]).name}"
                elif os.path.lexists(target) and os.path.realpath(target) != os.path.realpath(path):
                    problem = "name taken"
                seen.setdefault(name, number)
                rows.append((path, name, problem))
            return rows

        return preview

    def pattern_rename(self, pattern, start=1, paths=None, preview=None):
        """`preview`: the rows the form checked off the event loop; else they are made here. The
        module refuses, file by file, a name that another file took since."""
        preview = self.pattern_preview(pattern, start, paths) if preview is None else preview
        problems = [row for row in preview if row[2] is not None]
        if problems:
            path, _, problem = problems[0]
            self.shared.say(f"{Path(path).name}: {problem}", alert=True)
            return None
        names = {path: name for path, name, _ in preview}
        renamed = {}  # old path -> new path, filled by the batch as it goes

        def step(path):
            sidecar = xmp_marks.sidecar_after_rename(path, os.path.join(os.path.dirname(path), names[path]))
            renamed[path] = self.library.rename_file(path, names[path])
            if sidecar is None:
                return [renamed[path]]
            # The photo's marks go with it; its undo gives the sidecar its name back too.
            renamed[sidecar[0]] = self.library.rename_file(sidecar[0], os.path.basename(sidecar[1]))
            return [renamed[path], renamed[sidecar[0]]]

        lib = self.library
        return self.start_batch("Rename", step, [path for path, _, _ in preview], "renamed", "rename",
                                undo=lambda batch: RenameBack(lib, renamed), renamed=renamed)

    def take_progress(self, batch):
        if batch.label and not batch.finished:
            self.shared.say(f"{batch.label}: {batch.done} of {len(batch.paths)}")
        self.shared.changed.add(redraw.JOB)

    def take_batch(self, batch):
        self.last_batch = batch
        pictures_changed = id(batch) not in self._metadata_only
        self._metadata_only.discard(id(batch))
        note = self._notes.pop(id(batch), None)
        changed_files = batch.written or batch.kept or batch.bare
        action = self.shared.last_action
        if not changed_files and action is not None and action.batch is batch:
            self.shared.remember(action.before)  # Undo still takes back the last action that changed a file
        if pictures_changed:
            self.thumbnails.count_writes(set(batch.written) | {path for path, _ in batch.kept + batch.bare})
        self.browsing.follow_renames(batch.renamed)
        if batch.to_trash:
            self.trash_refused = _refused_by_the_trash(batch.skipped)
            self.trash_refused_converted = False
        elif batch.action == "convert" and batch.kept:
            self.trash_refused = _refused_by_the_trash(batch.kept)
            self.trash_refused_converted = True
        if pictures_changed:
            self.browsing.relist_after_batch()
        added = note() if note is not None else ""
        summary = batch.summary() + (f", {added}" if added else "")
        report = batch.report().replace(batch.summary(), summary, 1)
        self.shared.say(Problem(report, batch.details()),
                        alert=bool(batch.skipped or batch.kept) and not self.trash_refused)
        self.shared.status = summary
        self.shared.changed.add(redraw.JOB)
        if pictures_changed:
            self.shared.changed.add(redraw.OPENED)
            self.picture.after_batch(batch.paths)

def _shot_text(mtime):
    return datetime.datetime.fromtimestamp(mtime).strftime("%Y%m%d_%H%M%S")


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _refused_by_the_trash(problems):
    """The paths the trash could not take, which the window offers to delete permanently instead."""
    return [path for path, problem in problems if isinstance(problem.error, trash.TrashUnavailable)]
