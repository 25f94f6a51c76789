"""Turning photos: a JPEG by its EXIF orientation tag only, anything else (or when asked) by its pixels.

A lossless turn changes the orientation's value and keeps every other byte of the file (see
jpeg_segments.py): the module's display, thumbnails and file information honour the tag, so the
photo is shown turned.
"""

from pathlib import Path

from . import jpeg_segments, metadata


class NotAJpeg(ValueError):
    """Named as a JPEG but holding something else: it is re-encoded only when that is asked for."""

    reason_text = "it is named as a JPEG but is not one (choose “rotate pixels” for it)"


def turn(path, degrees, seen=None):
    """Turns a JPEG clockwise by rewriting its orientation tag, whole or not at all; a JPEG without
    a readable EXIF block is refused (NoExif, Unreadable) and left as it is. `seen(before, after)`,
    where given, is told the file's bytes and those written in their place."""
    quarter_turns = degrees // 90

    def turned(data):
        value = metadata.turned_orientation(jpeg_segments.orientation(data), quarter_turns)
        written = jpeg_segments.with_orientation(data, value)
        if seen is not None:
            seen(data, written)
        return written

    metadata.replace_contents(path, turned)
    return [path]


def rotate_step(library, degrees, keep_original, pixels):
    """The batch step for Rotate: lossless for JPEGs unless pixels is asked for, the module's
    rotate_files (which re-encodes) for every other photo."""
    def step(path):
        if not pixels:
            if metadata.is_jpeg(path):
                return turn(path, degrees)
            if Path(path).suffix.lower() in metadata.JPEG_SUFFIXES:
                raise NotAJpeg(path)  # the form promised this name a lossless turn
        return library.rotate_files([path], degrees, keep_original)
    return step
