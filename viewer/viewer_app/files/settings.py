"""The viewer's own settings file (cache_keeper.settings_file()): read as a whole, each setting
with its default where it is missing or of the wrong kind, and written back whole or not at all."""

import json
import os
import tempfile
from pathlib import Path

from .cache_keeper import settings_file


def read_settings(path=None):
    """{name: value}; a missing or unreadable file reads as no settings (each part keeps its default)."""
    try:
        found = json.loads(Path(path or settings_file()).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return found if isinstance(found, dict) else {}


def setting(name, default, path=None):
    """One setting, or default where it is missing or not of default's kind."""
    value = read_settings(path).get(name, default)
    return value if type(value) is type(default) else default


def remember(name, value, path=None):
    """Sets one setting and keeps the others. Replaced by rename, so that a crash mid-write leaves
    the old file, never half of one; raises OSError, having changed nothing."""
    path = Path(path or settings_file())
    settings = read_settings(path)
    settings[name] = value
    path.parent.mkdir(parents=True, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=".settings-", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump(settings, out, indent=1)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
