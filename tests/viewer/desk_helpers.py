"""Running desk_driver.py: the viewer on a private X server of a chosen size and DPI."""

from pathlib import Path

from PIL import Image

from driving import run_scenario
from viewer_app.ui import xvfb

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
    return run_scenario(DRIVER, base, folder, scenario, args, home, env=env, geometry=geometry, dpi=dpi)
