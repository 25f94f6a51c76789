"""The reference image viewer.

    python viewer/main.py [--scaling FACTOR] [FOLDER or PHOTO]

Starts in FOLDER, or in PHOTO's folder with PHOTO open, or in the module's home_folder()
(~/Pictures when there is one). --scaling (or $VIEWER_SCALING) sizes the window for a HiDPI screen
whose DPI is reported wrong: 2 draws everything twice as large as on a 96-dpi screen.
"""

import argparse
import os

# The grid's thumbnail maker (viewer_app.media.grid_thumbnails' MAKE and SET_UP), named here so that
# its workers start before that module and its libraries are loaded.
GRID_MAKER = "viewer_app.media.grid_thumbnails:make"
GRID_SET_UP = "viewer_app.media.grid_thumbnails:set_up"

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="The reference image viewer.")
    parser.add_argument("--scaling", metavar="FACTOR", help="sizes in pixels times FACTOR (default: from the screen)")
    parser.add_argument("target", nargs="?", metavar="FOLDER or PHOTO")
    arguments = parser.parse_args()
    if arguments.target is None or os.path.isdir(arguments.target):
        # The grid's thumbnail workers load their libraries while the window's load: a folder's
        # first screen then waits for its thumbnails alone. A photo to show is decoded first.
        from viewer_app.work.thumbs import start_early
        from viewer_app.work.worker_count import chosen_workers, thumbnail_workers

        start_early(GRID_MAKER, GRID_SET_UP, chosen_workers() or thumbnail_workers())

    import tovrel_image_viewer.library as library
    from viewer_app.control.start import started_controller

    # Before the window's own modules: a photo named is decoded while they load.
    started = started_controller(library, arguments.target)
    from viewer_app.ui.window import run

    run(library, arguments.target, arguments.scaling, started)
