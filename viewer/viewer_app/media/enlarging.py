"""Resize's "Don't enlarge": which photos the asked size would blow up, so they are left as they are.

A photo is enlarged when the output the module would make of it (forms.resized_size, from its
upright size) is wider or taller than the photo: more pixels invented than there were. On by
default, as a resize is meant to make photos smaller for sending or the web.
"""

from .forms import resized_size

DONT_ENLARGE_DEFAULT = True


def would_enlarge(size, checked):
    """size: the photo's upright (width, height); checked: check_resize's values."""
    width, height = size
    new_width, new_height = resized_size(size, checked["basis"], checked["value"], checked["width"],
                                         checked["height"])
    return new_width > width or new_height > height


def left_as_they_are(sizes, checked):
    """The photos of sizes ({path: upright size, None where unreadable}) that the resize leaves
    alone, in the order given; an unreadable one is left to the batch, which reports it."""
    return [path for path, size in sizes.items() if size is not None and would_enlarge(size, checked)]


def left_note(count):
    """What the summary adds for them."""
    if not count:
        return ""
    return f"{count} photo{'s' if count != 1 else ''} left unchanged (already within the size, not enlarged)"
