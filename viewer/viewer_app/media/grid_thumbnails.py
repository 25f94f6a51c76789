"""What a grid cell shows: the module's thumbnail, converted to sRGB where its photo carries a colour
profile, its cache file marked as used for the cache keeper.

The thumbnail pool calls this in its worker processes (by name: `make`, after `set_up`) or, for a
library that is not the module itself (the tests' fakes), on its own threads (`maker_for`).
"""

import functools
import importlib
import types

from ..files.cache_keeper import mark_used
from . import colour, formats

MODULE = "tovrel_image_viewer.library"
MAKE = f"{__name__}:make"
SET_UP = f"{__name__}:set_up"


def thumbnail(library, path, edge):
    made = library.thumbnail_bytes(path, edge)
    mark_used(library.thumb_cache_dir(), path, edge)
    return made


@functools.cache
def _library():
    return importlib.import_module(MODULE)


def set_up():
    """The first thing a worker process does: the viewer's Pillow plugins and suffixes (HEIC, RAW)."""
    formats.register(_library())


make = colour.thumbnails_in_srgb(lambda path, edge: thumbnail(_library(), path, edge))


def maker_for(library):
    """The pool's maker: `make` by name for the module itself (worker processes), else a function."""
    if isinstance(library, types.ModuleType) and library.__name__ == MODULE:
        return MAKE
    return colour.thumbnails_in_srgb(functools.partial(thumbnail, library))
