"""Turning exceptions into text for a person: a plain reason first, the technical text on request."""

import errno

from PIL import Image, UnidentifiedImageError

# The module raises FileNotFoundError and FileExistsError with a bare path as message; a word in
# front says what the path means.
_LABELS = [
    (FileNotFoundError, "Not found"),
    (FileExistsError, "Already exists"),
    (PermissionError, "Permission denied"),
    (IsADirectoryError, "Is a folder"),
    (NotADirectoryError, "Not a folder"),
    (KeyError, "Cannot write this format"),
]

_REASONS = {
    errno.ENOSPC: "the disk is full",
    errno.EDQUOT: "the disk quota is used up",
    errno.EACCES: "permission was refused",
    errno.EPERM: "permission was refused",
    errno.EROFS: "the disk is read-only",
    errno.EEXIST: "a file of that name already exists",
    errno.ENOENT: "it is no longer there",
    errno.ENOTDIR: "a file stands where a folder should be",
    errno.EISDIR: "a folder of that name is in the way",
    errno.EIO: "the disk could not be read or written",
    errno.ENAMETOOLONG: "the name is too long",
    errno.EXDEV: "it is on another disk",
}

# The module's own value errors, said as a person would.
_MODULE_REASONS = {
    "bad name": "that name cannot be used",
    "unsupported format": "that format cannot be written",
    "unknown basis": "that resize basis is unknown",
}


def error_text(error):
    """The exception's own message, with a short label where the message alone is only a path."""
    message = str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)
    if isinstance(error, OSError) and error.errno is not None and error.strerror:
        # The host's own OSErrors already say what happened ("[Errno 13] Permission denied: ...").
        return message
    for kind, label in _LABELS:
        if isinstance(error, kind):
            return f"{label}: {message}" if message else label
    if isinstance(error, ValueError):
        return message or "invalid value"
    name = type(error).__name__
    return f"{name}: {message}" if message else name


def reason(error):
    """Why something failed, in words: never an errno number or an exception's class name."""
    if getattr(error, "reason_text", None):
        return error.reason_text
    if isinstance(error, Image.DecompressionBombError):
        return "the picture is too large to open safely"
    if isinstance(error, UnidentifiedImageError):
        return "it is not a picture this viewer can read"
    if isinstance(error, OSError):
        if error.errno in _REASONS:
            return _REASONS[error.errno]
        if isinstance(error, FileExistsError):
            return "a file of that name already exists"
        if isinstance(error, FileNotFoundError):
            return "it is no longer there"
        if isinstance(error, PermissionError):
            return "permission was refused"
        text = str(error)
        if "truncated" in text or "broken data" in text or "decoder" in text:
            return "the file is damaged or incomplete"
        return "the file could not be read or written"
    if isinstance(error, KeyError):
        return "this viewer cannot write that format"
    if isinstance(error, MemoryError):
        return "there is not enough memory"
    if isinstance(error, ValueError):
        return _MODULE_REASONS.get(str(error), str(error) or "a value was refused")
    return "something unexpected went wrong"


def friendly(verb, name, error):
    """One format for every failure: "Could not rotate IMG_1.jpg: the disk is full"."""
    return f"Could not {verb} {name}: {reason(error)}" if name else f"Could not {verb}: {reason(error)}"


class Problem:
    """A failure for a person: the friendly text, and the technical text behind a Details button."""

    def __init__(self, text, details="", error=None):
        self.text = text
        self.details = details
        self.error = error  # the exception behind it, for a caller that acts on its kind

    @classmethod
    def of(cls, verb, name, error):
        return cls(friendly(verb, name, error), f"{type(error).__name__}: {error_text(error)}", error)

    def __str__(self):
        return self.text

    def __eq__(self, other):
        return str(self) == str(other)

    __hash__ = None
