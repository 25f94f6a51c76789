"""The reference image viewer.

    python viewer/main.py [--scaling FACTOR] [FOLDER or PHOTO]

Starts in FOLDER, or in PHOTO's folder with PHOTO open, or in the module's home_folder()
(~/Pictures when there is one). --scaling (or $VIEWER_SCALING) sizes the window for a HiDPI screen
whose DPI is reported wrong: 2 draws everything twice as large as on a 96-dpi screen.
"""

import argparse

import tovrel_image_viewer.library as library
from viewer_app.ui.window import run

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="The reference image viewer.")
    parser.add_argument("--scaling", metavar="FACTOR", help="sizes in pixels times FACTOR (default: from the screen)")
    parser.add_argument("target", nargs="?", metavar="FOLDER or PHOTO")
    arguments = parser.parse_args()
    run(library, arguments.target, arguments.scaling)
