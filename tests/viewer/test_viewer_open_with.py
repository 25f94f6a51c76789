"""Open with the default program, through Ctrl+Enter and the Image menu of a real window: a fake
xdg-open first on PATH records what it is given; awkward names reach it whole, as one argument."""

import os
import shutil
import sys

import pytest

from test_viewer_drag_drop import drive, needs_display
from viewer_helpers import COLOURS, photo

AWKWARD = ["; rm -rf ~.jpg", "-n.jpg", "$(touch pwned).jpg", "a b.jpg", "--help.jpg"]
FAKE = """#!{python}
import json, os, sys, time
with open({log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
began = time.time()
time.sleep({sleep})
with open({log!r} + ".spans", "a") as spans:  # while it ran, by the wall clock
    spans.write(json.dumps([began, time.time()]) + "\\n")
if {linger}:  # as a program started by xdg-open that goes on running, holding xdg-open's stderr
    import subprocess
    subprocess.Popen([sys.executable, "-c", "import time; time.sleep(6)"])
if {status}:
    sys.stderr.write("xdg-open: no method available for opening " + sys.argv[1] + "\\n")
sys.exit({status})
"""


def program_folder(base, name, log, status=0, sleep=0.0, linger=False):
    """A folder holding xdg-open (a fake, unless status is None) and xdotool, to be the whole PATH."""
    folder = base / name
    folder.mkdir()
    if status is not None:
        fake = folder / "xdg-open"
        fake.write_text(FAKE.format(python=sys.executable, log=str(log), status=status, sleep=sleep,
                                    linger=linger))
        fake.chmod(0o755)
    xdotool = shutil.which("xdotool")
    if xdotool:
        (folder / "xdotool").symlink_to(xdotool)
    return str(folder)


@pytest.fixture
def awkward(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    for number, name in enumerate(AWKWARD):
        photo(folder / name, COLOURS[number % len(COLOURS)])
    for number in range(12):
        photo(folder / f"z{number:02}.jpg", COLOURS[number % len(COLOURS)])
    return folder


@needs_display
def test_open_with_passes_each_photo_whole_and_says_how_it_went(tmp_path, awkward):
    log = tmp_path / "calls.log"
    works = program_folder(tmp_path, "works", log)
    slow = program_folder(tmp_path, "slow", log, sleep=1.5)
    lingers = program_folder(tmp_path, "lingers", log, linger=True)
    fails = program_folder(tmp_path, "fails", log, status=4)
    missing = program_folder(tmp_path, "missing", log, status=None)
    many = [f"z{number:02}.jpg" for number in range(12)]
    rounds = [
        {"select": ["; rm -rf ~.jpg"], "via": "key", "path": works},
        {"select": AWKWARD[1:], "via": "menu", "path": works},
        {"select": ["a b.jpg"], "via": "key", "path": works, "open": True},  # the photo on show
        {"select": ["-n.jpg"], "via": "key", "path": slow},
        {"select": ["-n.jpg"], "via": "key", "path": lingers},
        {"select": ["-n.jpg"], "via": "menu", "path": fails},
        {"select": ["-n.jpg"], "via": "key", "path": missing},
        {"select": many, "via": "key", "path": works, "answer": "no"},
        {"select": many, "via": "menu", "path": works, "answer": "yes"},
    ]
    report = drive(tmp_path, awkward, "open_with", {"log": str(log), "rounds": rounds})
    one, awkward_ones, shown, slowly, lingering, failed, absent, declined, accepted = report["rounds"]

    def called(*names):
        return sorted([str(awkward / name)] for name in names)

    assert one["calls"] == called("; rm -rf ~.jpg")
    assert one["status"] == "Opened with the default program"
    assert sorted(awkward_ones["calls"]) == called(*AWKWARD[1:])
    assert shown["calls"] == called("a b.jpg")
    assert sorted(report["after"]) == sorted(AWKWARD + many)  # no shell ran "touch pwned", nor rm
    assert not (awkward / "pwned").exists() and not os.path.exists("pwned")

    # Started detached: the window said so at once and kept answering while xdg-open ran.
    assert slowly["said"] == ["Opening -n.jpg with the default program…", "Opened with the default program"]
    # The loop turned while xdg-open ran: waiting on it would hold every turn back until it ended
    # (how long the loop pauses is a benchmark's figure, not a test's: this machine is shared).
    assert slowly["ticks_while_running"] > 0, slowly
    assert lingering["status"] == "Opened with the default program"  # xdg-open's exit is what counts

    assert failed["calls"] == called("-n.jpg")
    assert failed["status"].startswith("xdg-open could not open -n.jpg: xdg-open: no method available")
    assert "(exit status 4)" in failed["status"]
    assert absent["calls"] == [] and "xdg-open is not installed" in absent["status"]

    # More than ten asks first; Enter on the question is No.
    assert "Open 12 photos" in declined["question"] and declined["calls"] == []
    assert declined["dialog_left"] is None
    assert sorted(accepted["calls"]) == called(*many)


@needs_display
def test_without_tkdnd_the_window_starts_and_works(tmp_path, awkward):
    """tkinterdnd2 present but its Tcl library refusing to load, as on a platform it has no build for."""
    broken = tmp_path / "broken" / "tkinterdnd2"
    broken.mkdir(parents=True)
    (broken / "__init__.py").write_text("")
    (broken / "TkinterDnD.py").write_text(
        "def _require(root):\n    raise RuntimeError('Unable to load tkdnd library.')\n")
    report = drive(tmp_path, awkward, "without_tkdnd", {},
                   env={"PYTHONPATH": os.pathsep.join([str(broken.parent), os.environ.get("PYTHONPATH", "")])})
    assert report["enabled"] is False
    assert "Drag and drop is off: Unable to load tkdnd library." in report["stderr"]
    assert report["opened"] is not None  # Enter opened a photo: the window runs as before
