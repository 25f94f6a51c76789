"""Reading and changing one setting of the viewer's settings file, which the person may also edit.

A change is written whole under a temporary name beside the file and renamed over it, so the file
is either as it was or as changed, and a temporary is removed when the write fails. Settings the
viewer does not know are kept as they are; a file that cannot be read as settings is never
overwritten (its other settings would be lost), and the change is refused instead.
"""

import json
import os
from pathlib import Path

from .cache_keeper import settings_file
from .temporary_names import temporary_name


def read(path=None):
    """The settings as a dict: empty when there is no file; OSError or ValueError when it cannot be read."""
    path = Path(path or settings_file())
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    settings = json.loads(text)
    if not isinstance(settings, dict):
        raise ValueError(f"{path} holds no settings (a JSON object)")
    return settings


def change(key, value, path=None):
    """Sets one setting, keeping the others; OSError or ValueError says why it was not written."""
    # A settings file that is a link (kept with the person's other dotfiles) stays one: its target is written.
    path = Path(os.path.realpath(path or settings_file()))
    settings = read(path)
    if settings.get(key, object()) == value:
        return
    settings[key] = value
    path.parent.mkdir(parents=True, exist_ok=True)
    try:
        mode = os.stat(path).st_mode & 0o777
    except FileNotFoundError:
        mode = None
    temporary = path.with_name(temporary_name())
    try:
        with open(temporary, "x", encoding="utf-8") as file:
            if mode is not None:
                os.fchmod(file.fileno(), mode)
            json.dump(settings, file, indent=2, ensure_ascii=False)
            file.write("\n")
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def read_settings(path=None):
    """{name: value}; a missing or unreadable file reads as no settings (each part keeps its default)."""
    try:
        return read(path)
    except (OSError, ValueError):
        return {}


def setting(name, default, path=None):
    """One setting, or default where it is missing or not of default's kind."""
    value = read_settings(path).get(name, default)
    return value if type(value) is type(default) else default
