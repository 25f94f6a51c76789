"""What the viewer shows: one folder's listing, its order, the cursor and the selection."""

import os
import re

from . import pairs
from .marks import MarkFilter, Marks

# "natural" and "taken" (EXIF date taken, else modification time) are the viewer's own orders
# (img2 before img10); the others are the module's.
SORT_KEYS = ("name", "natural", "size", "date", "taken", "type")


def natural_key(name):
    """Runs of digits compare as numbers, the rest without letter case: img2 < img10 < IMG11."""
    parts = [(0, int(part), "") if part.isdigit() else (1, 0, part.casefold())
             for part in re.split(r"(\d+)", name) if part]
    return parts, name  # the name as spelled only breaks ties


class FolderModel:
    """A listed folder and what the person has picked in it. Knows nothing of windows or threads."""

    def __init__(self, library):
        self.library = library
        self.path = None
        self.parent = None
        self.folders = []
        self.files = []  # file rows in display order
        self.show_hidden = False
        self.sort_key = "name"
        self.descending = False
        self.cursor = None  # index into files, or None for an empty folder
        self.selected = set()  # paths, so that a new order keeps the selection
        self.anchor = None  # where a Shift range starts: the last plain click or move
        self._unsorted = []
        self._index = {}  # path -> index into files
        self.taken = {}  # (path, mtime, size) -> date taken, as far as it has been read
        self.marks = {}  # path -> Marks, as far as they have been read; a file not in it has none yet
        self.mark_filter = MarkFilter()
        self.pair_rule = None  # a pairs.PairRule: RAW+JPEG pairs are shown as one entry
        self.pairs_folded = True  # False: both files of each pair shown, each on its own
        self.stacks = {}  # top entry's path -> the paths of its burst, top first (2 or more)
        self.stacks_folded = True  # False: every frame of a burst shown on its own

    # Folder

    def load(self, folder):
        """Lists a folder and keeps the selection of files that are still there. Raises the module's error."""
        self.apply(self.library.list_dir(folder, self.show_hidden))

    def apply(self, listing):
        """Takes a listing made by list_dir (perhaps on another thread).

        In the same folder the cursor stays on its photo, or goes to the photo that followed it in
        the order shown (else the one before) when it is gone: never to the first photo by default.
        """
        same_folder = listing["path"] == self.path
        current = self.current_path() if same_folder else None
        before = [row["path"] for row in self.files] if same_folder else []
        self.path, self.parent = listing["path"], listing["parent"]
        self.folders = listing["folders"]
        self._unsorted = listing["files"]
        self._order()
        if same_folder:
            present = self._index
            self.selected &= present.keys()
            self.cursor = self.index_of(current) if current in present else None
            if self.cursor is None and current is not None:
                self.cursor = _neighbour_still_there(before, before.index(current), present)
                if self.cursor is not None and not self.selected:
                    self.selected = {self.files[self.cursor]["path"]}  # what the cursor shows is what acts
                    self.anchor = self.files[self.cursor]["path"]
        else:
            self.selected = set()
            self.cursor = self.anchor = None
            self.taken = {}
            self.marks = {}
            self.stacks = {}
        if self.cursor is None and self.files:
            self.cursor = 0

    def follow_renames(self, renamed):
        """Photos renamed by the viewer take their new names in place ({old path: new path}); the
        cursor, the selection and the anchor stay on them."""
        current = self.current_path()

        def moved(path):
            return renamed.get(path, path)

        self._unsorted = [dict(row, path=renamed[row["path"]], name=os.path.basename(renamed[row["path"]]))
                          if row["path"] in renamed else row for row in self._unsorted]
        self.marks.update({renamed[path]: self.marks.pop(path) for path in list(self.marks) if path in renamed})
        self._order()
        self.selected = {moved(path) for path in self.selected}
        self.anchor = None if self.anchor is None else moved(self.anchor)
        if current is not None:
            self.cursor = self.index_of(moved(current))

    def reload(self):
        self.load(self.path)

    def set_order(self, key, descending):
        self.sort_key, self.descending = key, bool(descending)
        self._order_keeping_cursor()

    def set_filter(self, mark_filter):
        """Shows only the photos mark_filter lets through; the cursor stays on its photo, or goes
        to a neighbour that is still shown."""
        self.mark_filter = mark_filter
        self._order_keeping_cursor()

    def set_pairs_folded(self, folded):
        self.pairs_folded = bool(folded)
        self._order_keeping_cursor()

    def set_stacks(self, stacks):
        """Takes the bursts found ({top path: paths, top first}); each shows as one entry, its top's."""
        self.stacks = {top: tuple(paths) for top, paths in stacks.items() if len(paths) > 1}
        self._order_keeping_cursor()

    def set_stacks_folded(self, folded):
        self.stacks_folded = bool(folded)
        self._order_keeping_cursor()

    def entries(self):
        """The listing's entries, a pair as one, whatever the filter and the stacks: what is stacked."""
        rows = self._unsorted
        return pairs.folded(rows, self.pair_rule) if self.pair_rule is not None and self.pairs_folded else rows

    def set_marks(self, found):
        """Takes marks read or written ({path: Marks}); under a filter, a photo whose new marks it
        no longer lets through leaves the grid, and the cursor goes on to its neighbour."""
        self.marks.update(found)
        if self.mark_filter.active:
            self._order_keeping_cursor()

    def marks_of(self, path):
        """The marks of an entry: a pair's are its RAW's (where the raw converters keep them), else
        its partner's."""
        return self._row_marks(self._row_of(path))

    def members(self, path):
        """The files an entry stands for: both files of a pair, RAW first; else the path itself."""
        return pairs.members(self._row_of(path))

    def _row_of(self, path):
        return self.files[self._index[path]] if path in self._index else {"path": path}

    def selected_files(self):
        """Every file the selection stands for, in display order: what rating, copy, move, trash
        and their undo act on, so a pair is never split."""
        return [member for path in self.selection() for member in self.members(path)]

    def listed_paths(self):
        """Every file of the folder, shown or not (under a filter, of both files of a pair)."""
        return [row["path"] for row in self._unsorted]

    def marks_missing(self):
        """The files whose marks have not been read yet: the grid's first, in the order it shows them."""
        marks = self.marks
        shown = [path for row in self.files for path in pairs.members(row) if path not in marks]
        first = set(shown)
        return shown + [row["path"] for row in self._unsorted if row["path"] not in marks and row["path"] not in first]

    def _order_keeping_cursor(self):
        current = self.current_path()
        before = [row["path"] for row in self.files]
        self._order()
        self.selected &= self._index.keys()
        if current is None:
            return
        self.cursor = self._entry_of(current)
        if self.cursor is None:
            self.cursor = _neighbour_still_there(before, before.index(current), self._index)
        if self.cursor is None and self.files:
            self.cursor = 0

    def _entry_of(self, path):
        """The index of the entry that shows path: its own, or that of the pair it belongs to."""
        if path in self._index:
            return self._index[path]
        for number, row in enumerate(self.files):
            if path in pairs.members(row) or path in row.get("stack", ()):
                return number
        return None

    def _shown_rows(self):
        rows = self.entries()
        if self.mark_filter.active:
            passes, marks_of = self.mark_filter.matches, self._row_marks
            rows = [row for row in rows
                    if passes(marks_of(row), [os.path.splitext(path)[1] for path in pairs.members(row)])]
        if self.stacks and self.stacks_folded:
            rows = _stacks_folded(rows, self.stacks)
        return rows

    def _row_marks(self, row):
        if "pair" not in row:
            return self.marks.get(row["path"], Marks())
        raw, partner = (self.marks.get(path, Marks()) for path in row["pair"])
        return raw if not raw.empty else partner

    def _order(self):
        rows = self._shown_rows()
        if self.sort_key == "natural":
            self.files = sorted(rows, key=lambda row: natural_key(row["name"]), reverse=self.descending)
        elif self.sort_key == "taken":
            # By name first, then by time in a stable sort: ties stay in name order, and 10,000 rows
            # sort in a few milliseconds on the Tk thread.
            files = list(self.library.sort_files(rows, "name", self.descending))
            found = self.taken.get
            files.sort(key=lambda row: found((row["path"], row["mtime"], row["size"])) or row["mtime"],
                       reverse=self.descending)
            self.files = files
        else:
            self.files = self.library.sort_files(rows, self.sort_key, self.descending)
        self._index = {row["path"]: number for number, row in enumerate(self.files)}

    def dates_missing(self):
        """The rows whose date taken has not been read yet."""
        return [row for row in self._unsorted if (row["path"], row["mtime"], row["size"]) not in self.taken]

    def index_of(self, path):
        return self._index.get(path)

    def folder_name(self):
        return os.path.basename(self.path.rstrip(os.sep)) or self.path

    # Cursor and selection

    def current_path(self):
        if self.cursor is None or not self.files:
            return None
        return self.files[self.cursor]["path"]

    def current_row(self):
        return None if self.cursor is None or not self.files else self.files[self.cursor]

    def click(self, index, extend=False, toggle=False):
        """Selects as a file grid does: a plain click picks one, Ctrl toggles, Shift extends a range."""
        if not 0 <= index < len(self.files):
            return
        path = self.files[index]["path"]
        anchor = self.index_of(self.anchor) if self.anchor is not None else None
        if toggle:
            self.selected ^= {path}
            self.anchor = path
        elif extend and (anchor is not None or self.cursor is not None):
            low, high = sorted((self.cursor if anchor is None else anchor, index))
            self.selected = {row["path"] for row in self.files[low : high + 1]}
            if anchor is None:
                self.anchor = self.files[self.cursor]["path"]
        else:
            self.selected = {path}
            self.anchor = path
        self.cursor = index

    def move(self, step, extend=False):
        """Moves the cursor by step cells, clamped to the folder, and selects the cell reached."""
        if not self.files:
            return
        start = 0 if self.cursor is None else self.cursor
        target = max(0, min(len(self.files) - 1, start + step))
        if extend:
            self.click(target, extend=True)
        else:
            self.cursor = target
            self.selected = {self.files[target]["path"]}
            self.anchor = self.files[target]["path"]

    def find(self, prefix, after=None):
        """The index of the first name starting with prefix (letter case ignored), or None."""
        prefix = prefix.casefold()
        for row in self.files:
            if row["name"].casefold().startswith(prefix):
                return self.index_of(row["path"])
        return None

    def select_all(self):
        self.selected = {row["path"] for row in self.files}

    def selection(self):
        """The selected paths in display order; the cursor's file when nothing is selected."""
        # From the selection, not the folder: every key that marks a photo asks for it twice, and a
        # pass over 10,000 rows costs 5 ms of the event loop each time.
        index = self._index
        chosen = sorted((path for path in self.selected if path in index), key=index.__getitem__)
        if not chosen and self.current_path() is not None:
            chosen = [self.current_path()]
        return chosen


def _stacks_folded(rows, stacks):
    """rows with each burst as its top's row, which carries "stack" (its paths, top first); a frame
    whose top the filter leaves out is shown on its own."""
    shown = {row["path"] for row in rows}
    hidden = {path for top, paths in stacks.items() if top in shown for path in paths[1:]}
    return [dict(row, stack=stacks[row["path"]]) if row["path"] in stacks else row
            for row in rows if row["path"] not in hidden]


def _neighbour_still_there(before, at, present):
    """The index now of the photo after `at` in the order shown before that is still there, else
    of the one before it; None when none is left."""
    for path in before[at + 1:]:
        if path in present:
            return present[path]
    for path in reversed(before[:at]):
        if path in present:
            return present[path]
    return None
