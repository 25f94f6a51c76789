"""Culling: stars, colour labels, picks, rejects and keywords written to the photos, the marks of
the folder read off the loop, the grid's filter by them and RAW+JPEG pairs shown as one."""

from pathlib import Path

from ..files.settings import change, setting
from ..media.marks_undo import MarksWrites
from ..model.marks import PICK, REJECT, MarkFilter, Marks, keywords_from
from . import redraw
from .file_actions import files_of

IN_FILE_SETTING = "marks_in_file"  # JPEG marks in the photo itself rather than a sidecar
AUTO_ADVANCE_SETTING = "advance_after_rating"
FLAG_WORDS = {PICK: "Pick", REJECT: "Reject", "": "Unflag"}


class Marking:
    """Marks given from the keyboard and the panel, each a batch of file writes that Undo takes back.

    The grid shows a mark at once; the write follows off the loop, queued behind any batch rather
    than refused, since it acts on photos named now. Once written, the marks are read again from
    what is on disk, so a write that failed shows the marks the photo still has. `reader` and
    `rereader` are media.xmp_marks.MarksReaders: the folder's, and the photos written since, so
    that a rating never sets the folder's reading back; `edits` runs the writes, `browsing` moves
    on after a rating.
    """

    def __init__(self, shared, edits, browsing, reader, rereader, settings_path=None):
        self.shared, self.model, self.library = shared, shared.model, shared.library
        self.edits, self.browsing, self.reader, self.rereader = edits, browsing, reader, rereader
        self._settings_path = settings_path
        self.marks_in_file = setting(IN_FILE_SETTING, False, settings_path)
        self.auto_advance = setting(AUTO_ADVANCE_SETTING, False, settings_path)
        self.marks_asked = False  # the folder's marks on their way from the reader
        self._ticket = self._again_ticket = 0
        self._asked, self._asked_count, self._read_count = set(), 0, 0  # the photos whose marks are on their way
        self._again_asked = False
        self._touched, self._touched_in = set(), None  # photos marked in this folder: read again on their own
        self._on_screen = []  # indices of the cells on screen
        self._shown = None  # (ticket, paths) last told to the reader as on screen

    # Reading

    def folder_listed(self):
        """A listing came: the marks of the photos not read yet are asked for, those shown first."""
        missing = self.model.marks_missing()
        if self.marks_asked and self._asked.issuperset(missing):
            return  # the grid only shown otherwise (a filter, pairs): the reading goes on where it is
        if missing:
            self._ticket += 1
            self.marks_asked = True
            self._asked, self._asked_count, self._read_count = set(missing), len(missing), 0
            self.reader.read(self._ticket, missing)
            self._show_cells()

    def show_cells(self, indices):
        """The view tells which cells are on screen: their marks are read first."""
        self._on_screen = list(indices)
        self._show_cells()

    def _show_cells(self):
        if not self.marks_asked:
            return
        files, marks = self.model.files, self.model.marks
        wanted = [path for n in self._on_screen if 0 <= n < len(files)
                  for path in self.model.members(files[n]["path"]) if path not in marks]
        if wanted and (self._ticket, wanted) != self._shown:  # each new screen costs the reader a new order
            self._shown = (self._ticket, wanted)
            self.reader.show(self._ticket, wanted)

    def marks_progress(self):
        """(read, of) the folder's photos whose marks are being read, or None when none are."""
        return (self._read_count, self._asked_count) if self.marks_asked else None

    def read_again(self, paths):
        """Photos written since they were read, read on their own reader: the folder's goes on."""
        if paths:
            self._again_ticket -= 1  # negative: never the folder's
            self._again_asked = True
            self.rereader.read(self._again_ticket, paths)

    def take_marks(self, ticket, found, done=True):
        """Marks read: the folder's come in pieces, those on screen first; `done` with the last."""
        if ticket > 0 and ticket != self._ticket:
            return  # asked for a listing since replaced, perhaps of a folder left
        if ticket > 0:  # the folder's: a photo marked since may have been read before its write
            self._read_count += len(found)
            touched = self._touched if self._touched_in == self.model.path else set()
            found = {path: marks for path, marks in found.items() if path not in touched}
        known = self.model.marks
        news = {path: marks for path, marks in found.items() if known.get(path) != marks}
        if news:  # a write read back as the grid already shows it is not drawn again
            self.model.set_marks(news)
            self._marks_changed()
        if not done:
            if self.model.mark_filter.active:
                self.shared.changed.add(redraw.MARKS)  # the filter bar's count of marks read
        elif ticket == self._ticket:
            self.marks_asked = False
            self.shared.changed.add(redraw.MARKS)
            self.folder_listed()  # photos listed while these were read
        elif ticket == self._again_ticket:
            self._again_asked = False

    @property
    def reading(self):
        """Marks on their way: the folder's, or those of photos written since."""
        return self.marks_asked or self._again_asked

    def after_batch(self, batch):
        """Any batch may have written marks (an undo of them, a sidecar moved): those photos are read again."""
        self.read_again([path for path in batch.paths if path in self.model.marks])

    # Writing

    def _marks_changed(self):
        """Only the marks are drawn again, unless a filter may have let photos in or out of the grid."""
        if self.model.mark_filter.active:
            self.shared.changed |= {redraw.GRID, redraw.SELECTION}
        self.shared.changed.add(redraw.MARKS)

    def rate(self, stars, paths=None):
        stars = int(stars)
        return self._mark(f"Rate {stars} star{'s' if stars != 1 else ''}", paths, lambda marks: marks.rated(stars))

    def label(self, label, paths=None):
        """A label, or none where every photo has it already (the key pressed again takes it off)."""
        entries = self._entries(paths)
        if entries and all(self.model.marks_of(path).label == label for path in entries):
            label = ""
        return self._mark(f"Label {label}" if label else "Remove label", entries,
                          lambda marks: marks.labelled(label))

    def flag(self, flag, paths=None):
        """Pick or reject, or neither where every photo is so already."""
        entries = self._entries(paths)
        if entries and all(self.model.marks_of(path).flag == flag for path in entries):
            flag = ""
        return self._mark(FLAG_WORDS[flag], entries, lambda marks: marks.flagged(flag))

    def set_keywords(self, words, paths=None):
        """The field's keywords against those the photos shared when it opened: a word taken out is
        removed from each photo, a word added is added, and a photo's own other keywords are kept."""
        typed = keywords_from(words)
        shared = self._shared_keywords(self._entries(paths))
        removed = {word.casefold() for word in shared} - {word.casefold() for word in typed}
        added = [word for word in typed if word.casefold() not in {kept.casefold() for kept in shared}]

        def change(marks):
            return marks.with_keywords([word for word in marks.keywords if word.casefold() not in removed] + added)

        return self._mark("Keywords", paths, change, advance=False)

    def keywords_of(self, paths=None):
        """The keywords the photos share, as the keyword field shows them."""
        return ", ".join(self._shared_keywords(self._entries(paths)))

    def _shared_keywords(self, entries):
        if not entries:
            return []
        held = [{word.casefold() for word in self.model.marks_of(path).keywords} for path in entries[1:]]
        return [word for word in self.model.marks_of(entries[0]).keywords
                if all(word.casefold() in words for words in held)]

    def _entries(self, paths):
        return self.model.selection() if paths is None else list(paths)

    def _mark(self, label, paths, change, advance=True):
        entries = self._entries(paths)
        files = files_of(self.model, entries)
        if not files:
            self.shared.say("Nothing selected")
            return None
        if self._touched_in != self.model.path:
            self._touched, self._touched_in = set(), self.model.path
        self._touched.update(files)
        writes = MarksWrites()
        library = self.library
        batch = self.edits.start_batch(label, writes.step(library, change, self.marks_in_file), files, "marked",
                                       "mark", undo=lambda _batch: writes.undo(library), queued=True,
                                       pictures_changed=False)
        current = self.model.current_path()
        # Shown before the write is done: a failed one is put right when the marks are read again.
        self.model.set_marks({path: change(self.model.marks.get(path, Marks())) for path in files})
        self._marks_changed()
        if advance and self.auto_advance and current is not None and self.model.current_path() == current:
            self.browsing.move(1)  # a photo the filter no longer shows has already made way for the next
        return batch

    # Settings

    def set_auto_advance(self, on):
        self.auto_advance = bool(on)
        self._remember(AUTO_ADVANCE_SETTING, self.auto_advance)
        self.shared.say(f"Next photo after a rating: {'on' if self.auto_advance else 'off'}")

    def set_marks_in_file(self, on):
        """JPEGs marked in the file itself (a sidecar beside it where it has one, and for every RAW)."""
        self.marks_in_file = bool(on)
        self._remember(IN_FILE_SETTING, self.marks_in_file)
        self.shared.say("Marks of JPEGs go " + ("into the photo itself" if on else "into a sidecar beside it"))

    def _remember(self, name, value):
        try:
            change(name, value, self._settings_path)
        except (OSError, ValueError) as error:  # a file that is not settings is never written over
            self.shared.say(f"Not remembered for next time: {error}")

    # The grid: filter and pairs

    def set_filter(self, mark_filter):
        self.model.set_filter(mark_filter)
        self.browsing.thumbnails.restart()
        self.shared.changed |= {redraw.FOLDER, redraw.SELECTION, redraw.GRID, redraw.CURSOR}
        shown = len(self.model.files)
        if mark_filter.active:
            self.shared.say(f"Filter: {self.filter_text()}")
        else:
            self.shared.say(f"All {shown} photos shown")

    def filter_text(self):
        """How many photos the filter shows, and while the folder's marks are still being read, that
        the count is of those read so far: the grid takes in each photo as its marks come."""
        shown = len(self.model.files)
        text = f"{shown} photo{'s' if shown != 1 else ''} shown"
        progress = self.marks_progress()
        if progress is not None:
            text += f" so far, marks still being read ({progress[0]:,} of {progress[1]:,})"
        return text

    def clear_filter(self):
        if not self.model.mark_filter.active:
            return False
        self.set_filter(MarkFilter())
        return True

    def set_pairs_folded(self, folded):
        self.model.set_pairs_folded(folded)
        self.browsing.thumbnails.restart()
        self.shared.changed |= {redraw.FOLDER, redraw.SELECTION, redraw.GRID}
        self.shared.say("RAW+JPEG pairs shown as one photo" if folded else "Both files of each RAW+JPEG pair shown")

    def suffixes(self):
        """The file types of the folder, for the filter's choice."""
        return sorted({Path(path).suffix.lower() for path in self.model.listed_paths() if Path(path).suffix})


def marks_text(marks):
    """A photo's marks in a line: stars, label, pick or reject, keywords."""
    parts = ["★" * marks.rating + "☆" * (5 - marks.rating) if marks.flag != REJECT else "Rejected"]
    if marks.flag == PICK:
        parts.append("Picked")
    if marks.label:
        parts.append(marks.label)
    if marks.keywords:
        parts.append(", ".join(marks.keywords))
    return "  ".join(parts)

