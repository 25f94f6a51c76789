"""Running a window scenario: a driver script in a child process on a private X server."""

import contextlib
import fcntl
import json
import os
import random
import subprocess
import sys
import tempfile

from viewer_app.ui import xvfb
from viewer_app.work import worker_count


def run_scenario(driver, base, folder, scenario, args=None, home=None, data=None, env=None,
                 geometry=xvfb.GEOMETRY, dpi=None):
    """Runs `scenario` of the driver script on folder; returns (output folder, report).

    HOME and the trash lie under base, so the person's own thumbnail cache and trash are never
    touched; args reach the driver as args.json in its output folder, and the child's stderr comes
    back as report["stderr"].
    """
    output = base / f"out-{scenario}"
    output.mkdir()
    (output / "args.json").write_text(json.dumps(args or {}))
    home = home or base / f"home-{scenario}"
    home.mkdir(exist_ok=True)
    environment = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(data or home / "data"),
                       XDG_CONFIG_HOME=str(home / ".config"))  # the person's own settings are never written
    environment.pop("VIEWER_SCALING", None)
    # Two thumbnail workers, as many window tests run side by side: a worker for every core in each
    # would starve the X server that carries the tests' keys.
    environment[worker_count.ENVIRONMENT] = "2"
    environment.update(env or {})
    with screen_slot(), xvfb.xvfb(geometry, dpi) as display:
        environment["DISPLAY"] = display
        child = subprocess.run([sys.executable, str(driver), str(folder), str(output), scenario], env=environment,
                               capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads((output / "report.json").read_text())
    assert "error" not in report, report["error"] + child.stderr
    report["stderr"] = child.stderr
    return output, report


# How many driven windows the machine runs at once, whichever test process or CI section asks:
# with more, a loaded machine deschedules the X server and the key sender for long enough that a
# dialog is mapped before it has the keyboard, and keys go astray.
SCREEN_SLOTS = int(os.environ.get("SCREEN_SLOTS", max(2, (os.cpu_count() or 2) // 2)))


@contextlib.contextmanager
def screen_slot():
    """Holds one of the machine's SCREEN_SLOTS (an flock) while a window is driven."""
    folder = "/run/lock" if os.access("/run/lock", os.W_OK) else tempfile.gettempdir()
    names = [os.path.join(folder, f"tovrel-screen-slot-{slot}.lock") for slot in range(1, SCREEN_SLOTS + 1)]
    # Each slot tried in turn; when every one is taken, the wait is for one chosen at random.
    tries = [(name, fcntl.LOCK_NB) for name in names] + [(random.choice(names), 0)]
    for name, wait in tries:
        lock = os.open(name, os.O_RDONLY | os.O_CREAT, 0o644)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | wait)
        except BlockingIOError:
            os.close(lock)
            continue
        try:
            yield
        finally:
            os.close(lock)
        return
