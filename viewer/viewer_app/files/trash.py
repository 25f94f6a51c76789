"""The desktop trash (the freedesktop.org trash layout) through send2trash, and putting files back.

send2trash moves a file into a trash folder and writes its `.trashinfo` record; it says nothing
about where. Undo finds the record again by the file's original path, in the home trash or in the
trash folders at the top of the file's own disk, and moves the file back without replacing one.
"""

import os
import urllib.parse
from pathlib import Path

from . import copying, naming


class TrashUnavailable(Exception):
    """The trash cannot take this file (another device without a trash folder, no trash at all)."""

    reason_text = "the trash is not available for it"


def _send2trash():
    try:
        from send2trash import send2trash
    except ImportError as error:  # the viewer's requirements were not installed
        raise TrashUnavailable("send2trash is not installed") from error
    return send2trash


def move_to_trash(path):
    """Moves one file to the trash; raises TrashUnavailable when the trash cannot take it."""
    send = _send2trash()
    try:
        send(path)
    except FileNotFoundError:
        raise
    except OSError as error:
        if not os.path.lexists(path):
            raise
        raise TrashUnavailable(str(error)) from error


def _home_trash():
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    return Path(data) / "Trash"


def _mount_point(path):
    path = os.path.realpath(path)
    while not os.path.ismount(path):
        path = os.path.dirname(path)
    return Path(path)


def trash_folders(original):
    """The trash folders that may hold a file deleted from `original`'s folder, home trash first."""
    top = _mount_point(os.path.dirname(original))
    uid = os.getuid()
    return [_home_trash(), top / ".Trash" / str(uid), top / f".Trash-{uid}"]


def _record_path(trash, record):
    """The bytes of the original path a .trashinfo record names (relative ones are relative to the
    trash's disk): the record escapes every byte, so a name that is not UTF-8 is matched too."""
    for line in record.read_bytes().splitlines():
        if line.startswith(b"Path="):
            path = urllib.parse.unquote_to_bytes(line[5:])
            if not os.path.isabs(path):
                path = os.path.join(os.fsencode(_mount_point(trash)), path)
            return path
    return None


def find_in_trash(original):
    """(trashed file, its record) for the latest deletion of `original`, or None."""
    found, wanted = [], os.fsencode(original)
    for trash in trash_folders(original):
        info = trash / "info"
        if not info.is_dir():
            continue
        for record in info.glob("*.trashinfo"):
            try:
                named = _record_path(trash, record)
            except OSError:  # a record removed or unreadable meanwhile names nothing
                continue
            if named == wanted:
                stored = trash / "files" / record.name[: -len(".trashinfo")]
                if os.path.lexists(stored):
                    found.append((record.stat().st_mtime_ns, stored, record))
    if not found:
        return None
    _, stored, record = max(found)
    return stored, record


def restore(original, library=None):
    """Puts a trashed file back where it was; refuses to replace a file that took its place since.

    From a trash on another disk the file comes back as a complete copy, named only once whole;
    the trashed file and its record go after that.
    """
    if os.path.lexists(original):
        raise FileExistsError(original)
    found = find_in_trash(original)
    if found is None:
        raise FileNotFoundError(original)
    stored, record = found
    os.makedirs(os.path.dirname(original), exist_ok=True)
    if library is None:  # Undo calls restore(path) alone: the module the viewer runs on
        import tovrel_image_viewer.library as library
    copying.move_file(library, str(stored), original)
    try:
        naming.unlink(str(record), naming.identity_of(os.lstat(record)))
    except OSError:
        pass  # the photo is back; a record whose file is gone names nothing in the trash
    return original
