"""What the command line names, and the controller made for it before the window is built.

A photo named on the command line is decoded from here on, while the window's own modules load and
its widgets are made: the window then shows it with its first frames.
"""

import os

from .controller import Controller


def where_to_start(target, home):
    """(folder, photo or None, problem or None) for what the command line names.

    A folder opens as it is; a file opens in its folder; a missing path is said, and home opens.
    """
    if not target:
        return home(), None, None
    path = os.path.abspath(os.path.expanduser(target))
    if os.path.isdir(path):
        return path, None, None
    if os.path.exists(path):
        return os.path.dirname(path), path, None
    return home(), None, f"Not found: {path}"


def started_controller(library, target):
    """(controller, folder or None) for what target names: a photo's folder is being listed and the
    photo decoded; a folder named is returned, to be listed once the window is there."""
    controller = Controller(library)
    folder, photo, problem = where_to_start(target, library.home_folder)
    if problem:
        controller.alerts.append(problem)
    if photo is None:  # its grid then knows which cells are on screen when the listing arrives
        return controller, folder
    controller.request_folder(folder, False, photo)  # the photo opens once its folder is listed
    return controller, None
