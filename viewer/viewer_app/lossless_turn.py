"""Turning photos: a JPEG by its EXIF orientation tag only, anything else (or when asked) by its pixels.

A lossless turn keeps every byte of the pictures' data, EXIF and colour profile: the module's
display, thumbnails and file information honour the tag, so the photo is shown turned.
"""

from pathlib import Path

from . import metadata


class NotAJpeg(ValueError):
    """Named as a JPEG but holding something else: it is re-encoded only when that is asked for."""

    reason_text = "it is named as a JPEG but is not one (choose “rotate pixels” for it)"


def turn(path, degrees):
    """Turns a JPEG clockwise by rewriting its orientation tag, whole or not at all."""
    quarter_turns = degrees // 90

    def change(image):
        metadata.set_orientation(image, metadata.turned_orientation(metadata.orientation_of(image), quarter_turns))

    metadata.rewrite(path, change)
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
