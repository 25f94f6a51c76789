"""What a photographer marks on a photo while culling, and the filter of the grid by those marks.

A photo's marks are a rating of 0 to 5 stars, a colour label, a pick or a reject, and keywords.
They are one small value that knows nothing of files: media/xmp_marks.py reads and writes it as
XMP, where the common photo tools look for it.
"""

from dataclasses import dataclass, replace

MAX_RATING = 5
PICK, REJECT = "pick", "reject"
FLAGS = (PICK, REJECT)
# The labels' names as the common tools write them in xmp:Label; a label of another name (a
# workflow's "Approved") is kept and shown as it was written.
LABELS = ("Red", "Yellow", "Green", "Blue", "Purple")
LABEL_KEYS = {"6": "Red", "7": "Yellow", "8": "Green", "9": "Blue"}


def keywords_from(words):
    """Keywords as typed in a field (one text, separated by commas) or as a list: trimmed, each
    once (letter case ignored), in the order given."""
    found = []
    for word in words.split(",") if isinstance(words, str) else words:
        word = " ".join(word.split())
        if word and word.casefold() not in {kept.casefold() for kept in found}:
            found.append(word)
    return tuple(found)


@dataclass(frozen=True)
class Marks:
    rating: int = 0  # stars, 0 to 5; a reject has none
    label: str = ""  # "" for none
    flag: str = ""  # PICK, REJECT or "" for neither
    keywords: tuple = ()

    def __post_init__(self):
        if not (isinstance(self.rating, int) and 0 <= self.rating <= MAX_RATING):
            raise ValueError(f"a rating is 0 to {MAX_RATING} stars, not {self.rating!r}")
        if self.flag not in ("", *FLAGS):
            raise ValueError(f"a flag is pick, reject or none, not {self.flag!r}")
        if self.flag == REJECT and self.rating:
            raise ValueError("a rejected photo has no stars")

    @property
    def empty(self):
        return self == Marks()

    def rated(self, stars):
        """Given stars: a rejected photo rated again is no longer rejected, as in the common tools."""
        return replace(self, rating=int(stars), flag="" if self.flag == REJECT else self.flag)

    def labelled(self, label):
        return replace(self, label=str(label or ""))

    def flagged(self, flag):
        """A pick or a reject ("" for neither); a reject takes the stars away, as XMP stores it."""
        return replace(self, flag=flag, rating=0 if flag == REJECT else self.rating)

    def with_keywords(self, keywords):
        return replace(self, keywords=keywords_from(keywords))


def toggled_label(marks, label):
    """The label a key gives: its own label, or none when the photo already has it."""
    return marks.labelled("" if marks.label == label else label)


def toggled_flag(marks, flag):
    """P and X: pick or reject, or neither when the photo already is."""
    return marks.flagged("" if marks.flag == flag else flag)


@dataclass(frozen=True)
class MarkFilter:
    """Which photos the grid shows; each part left at its default lets every photo through."""

    rating: int = 0  # at least this many stars (0: any)
    exact: bool = False  # exactly `rating` stars instead
    labels: frozenset = frozenset()  # any of these labels ("" stands for no label)
    flags: frozenset = frozenset()  # any of PICK, REJECT and "" (neither)
    keywords: tuple = ()  # every one of them, letter case ignored
    suffixes: frozenset = frozenset()  # file types, as lower-case suffixes with their dot

    @property
    def active(self):
        return self != MarkFilter()

    def matches(self, marks, suffixes):
        """marks: the photo's Marks; suffixes: its files' suffixes (both of a RAW+JPEG pair)."""
        if self.exact and marks.rating != self.rating:
            return False
        if not self.exact and marks.rating < self.rating:
            return False
        if self.labels and marks.label not in self.labels:
            return False
        if self.flags and marks.flag not in self.flags:
            return False
        if self.keywords:
            held = {word.casefold() for word in marks.keywords}
            if any(word.casefold() not in held for word in self.keywords):
                return False
        return not self.suffixes or any(suffix.lower() in self.suffixes for suffix in suffixes)
