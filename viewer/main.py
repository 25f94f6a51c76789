"""The reference image viewer.

    python viewer/main.py [FOLDER or PHOTO]

Starts in FOLDER, or in PHOTO's folder with PHOTO open, or in the module's home_folder()
(~/Pictures when there is one).
"""

import sys

import tovrel_image_viewer.library as library
from viewer_app.view import run

if __name__ == "__main__":
    run(library, sys.argv[1] if len(sys.argv) > 1 else None)
