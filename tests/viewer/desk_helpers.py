"""Running desk_driver.py: the viewer on a private X server of a chosen size and DPI."""

import json
import os
import subprocess
import sys
from pathlib import Path

from PIL import Image

from viewer_app import xvfb

DRIVER = Path(__file__).with_name("desk_driver.py")


def exif_photo(path, colour, size=(640, 480)):
    """A photo whose camera names are long enough to overflow a panel that does not grow with its font."""
    exif = Image.Exif()
    exif[271], exif[272], exif[306] = "Tovrel Optical Industries", "Sample One Mark II", "2024:06:01 09:30:00"
    details = exif.get_ifd(0x8769)
    details[33434], details[34855], details[37386] = 1 / 250, 200, 35.0
    Image.new("RGB", size, colour).save(path, quality=90, exif=exif.tobytes())
    return path


def drive(base, folder, scenario, args=None, geometry=xvfb.GEOMETRY, dpi=None, env=None, home=None):
    """Runs a scenario in a child process; returns its output folder and report."""
    output = base / f"out-{scenario}"
    output.mkdir()
    (output / "args.json").write_text(json.dumps(args or {}))
    home = home or base / f"home-{scenario}"
    home.mkdir(exist_ok=True)
    environment = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"))  # never the real trash
    environment.pop("VIEWER_SCALING", None)
    environment.update(env or {})
    with xvfb.xvfb(geometry, dpi) as display:
        environment["DISPLAY"] = display
        child = subprocess.run([sys.executable, str(DRIVER), str(folder), str(output), scenario], env=environment,
                               capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads((output / "report.json").read_text())
    assert "error" not in report, report["error"] + child.stderr
    return output, report
