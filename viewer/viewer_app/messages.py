"""Turning the module's exceptions into text for a person: the message, never a traceback."""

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
