"""A thumbnail worker process: makes thumbnails asked for on its stdin, one at a time.

    python -m viewer_app.work.thumb_worker MODULE:FUNCTION [SETUP_MODULE:FUNCTION]

Making a thumbnail holds the interpreter lock for tens of milliseconds in Pillow's Python code;
in a process of its own it never makes the window's event loop wait. Requests are
(edge, length) + the path's bytes; answers (ok, length) + the JPEG bytes or the error's text. The
worker ends when its stdin closes, so it never outlives the viewer. It says READY first, once its
libraries are loaded.
"""

import importlib
import os
import struct
import sys

REQUEST = struct.Struct("<iI")
ANSWER = struct.Struct("<BI")
READY = b"\x01"  # written once the worker's libraries are loaded: a thumbnail asked then is not held up


def named(spec):
    """The function that "module:function" names."""
    module, _, function = spec.partition(":")
    return getattr(importlib.import_module(module), function)


def read_exactly(stream, count):
    """count bytes, or None at the end of the stream."""
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(make, requests, answers):
    from ..model.messages import error_text

    while True:
        header = read_exactly(requests, REQUEST.size)
        if header is None:
            return
        edge, length = REQUEST.unpack(header)
        raw = read_exactly(requests, length)
        if raw is None:
            return
        try:
            payload, ok = bytes(make(os.fsdecode(raw), edge)), 1
        except Exception as error:  # the cell shows the reason; the worker goes on
            payload, ok = error_text(error).encode("utf-8", "replace"), 0
        answers.write(ANSWER.pack(ok, len(payload)) + payload)
        answers.flush()


def main(argv):
    # The answers go through a private copy of stdout: whatever a library prints goes to stderr.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    # glibc's own malloc policy stands here, unlike in the window's process: with a fixed mmap
    # threshold every decode is mapped afresh and its pages faulted in and zeroed, 13 ms of a 56 ms
    # thumbnail, while the heap keeps them for the next. The worker ends after a moment with
    # nothing to make (thumbs.py), and its memory goes with it.
    from .memory import reuse_picture_blocks

    reuse_picture_blocks()
    if len(argv) > 2 and argv[2]:  # the Pillow plugins the viewer registers, registered here too
        named(argv[2])()
    make = named(argv[1])
    try:
        answers.write(READY)
        answers.flush()
        serve(make, sys.stdin.buffer, answers)
    except BrokenPipeError:  # the viewer went away mid-answer: there is no one left to tell
        os._exit(0)


if __name__ == "__main__":
    main(sys.argv)
