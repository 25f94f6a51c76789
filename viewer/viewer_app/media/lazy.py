"""Libraries imported where they are first used, not at start-up.

Each costs every process that imports it megabytes (exiv2 12 MB, rawpy with numpy 15 MB), and the
thumbnail worker processes and a folder of plain JPEGs never need them.
"""

import importlib
import threading


class LazyModule:
    """Stands for the module `name`: imported at the first attribute read, prepare(module) run once."""

    def __init__(self, name, prepare=None):
        self._name, self._prepare = name, prepare
        self._module = None
        self._lock = threading.Lock()

    def __getattr__(self, attribute):
        module = self._module
        if module is None:
            with self._lock:
                if self._module is None:
                    loaded = importlib.import_module(self._name)
                    if self._prepare is not None:
                        self._prepare(loaded)
                    self._module = loaded
                module = self._module
        return getattr(module, attribute)


def _mute(module):
    module.LogMsg.setLevel(module.LogMsg.Level.mute)  # the viewer says what failed itself, not on stderr


exiv2 = LazyModule("exiv2", _mute)
