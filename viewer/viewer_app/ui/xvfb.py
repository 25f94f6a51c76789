"""A private X server for the window tests, the screenshot and the responsiveness benchmark."""

import contextlib
import os
import shutil
import subprocess

GEOMETRY = "1280x800x24"


def plain_environment():
    """The environment without preloads (a sanitizer run preloads its runtime for the module only)."""
    return {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def missing():
    """Why a window cannot be shown here, or None."""
    if shutil.which("Xvfb") is None:
        return "the Xvfb binary is missing (Debian package xvfb)"
    try:
        import tkinter  # noqa: F401
    except ImportError as error:
        return f"tkinter is unavailable in this interpreter ({error})"
    return None


@contextlib.contextmanager
def xvfb(geometry=GEOMETRY, dpi=None, options=()):
    """Starts Xvfb on a free display number and yields its name (":N"); stops it on the way out.

    `dpi`: the resolution the screen reports, from which Tk sets its scaling (a HiDPI screen: 192).
    `options`: more of the server's own, such as ("-fbdir", FOLDER).
    """
    read, write = os.pipe()
    # -r: no auto-repeat. A key is pressed and released by a separate program (xdotool), and on a
    # busy machine that program can be descheduled between the two for longer than the repeat delay:
    # the server then repeats the key (a Return that answers twice, a Shift+Tab that moves on again).
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset", "-r",
         *(["-dpi", str(dpi)] if dpi else []), *options],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=plain_environment(),
    )
    os.close(write)
    try:
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()  # written once the server accepts clients
        if not number:
            raise RuntimeError(f"Xvfb did not start (exit status {server.poll()})")
        yield f":{number}"
    finally:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
