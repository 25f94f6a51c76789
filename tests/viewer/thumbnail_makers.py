"""Makers for the worker-process tests (thumbnails, bursts' looks), imported by name in each worker process."""

import os
import time

import tovrel_image_viewer.library as library

started = []  # pids whose set_up ran, in this process


def set_up():
    started.append(os.getpid())
    print("a plugin that talks on stdout")  # must not reach the answers


def setup_seen(path, edge):
    print("more talk on stdout")
    return b"set up" if started == [os.getpid()] else b"not set up"


def slow(path, edge):
    time.sleep(0.3)
    return library.thumbnail_bytes(path, edge)


def deadly(path, edge):
    """Ends its process on any file named poison*, as a decoder crashing on a hostile file would."""
    if os.path.basename(path).startswith("poison"):
        os._exit(3)
    return library.thumbnail_bytes(path, edge)


def maker_pid(path, edge):
    """Which process made it (slowly, so that both workers have work at once)."""
    time.sleep(0.05)
    return str(os.getpid()).encode()


def held(path, edge):
    """The module's thumbnail, once the file $THUMBNAILS_RELEASED names exists (a window test's hold)."""
    while not os.path.exists(os.environ["THUMBNAILS_RELEASED"]):
        time.sleep(0.02)
    return library.thumbnail_bytes(path, edge)


def look_never_made(path, taken):
    """A burst look whose worker ends as soon as it is asked, as one whose libraries cannot load would."""
    os._exit(3)
