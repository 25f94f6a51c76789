"""Running a window scenario: a driver script in a child process on a private X server."""

import json
import os
import subprocess
import sys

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
    with xvfb.xvfb(geometry, dpi) as display:
        environment["DISPLAY"] = display
        child = subprocess.run([sys.executable, str(driver), str(folder), str(output), scenario], env=environment,
                               capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads((output / "report.json").read_text())
    assert "error" not in report, report["error"] + child.stderr
    report["stderr"] = child.stderr
    return output, report
