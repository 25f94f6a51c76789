"""Runs every benchmark in this folder. Each prints its own ratios; nothing is asserted."""

import subprocess
import sys
from pathlib import Path

status = 0
for script in sorted(Path(__file__).resolve().parent.glob("bench_*.py")):
    print(f"== {script.stem} ==", flush=True)
    status |= subprocess.run([sys.executable, str(script)]).returncode
sys.exit(status)
