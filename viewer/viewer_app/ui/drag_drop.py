"""Drag and drop with the desktop (XDND, through tkinterdnd2's tkdnd).

Photos dragged out of the grid are offered to a file manager as files, for copying only: whatever
action the target reports at the end, the viewer removes nothing. A folder or photos dropped on the
window open there. Without tkdnd the window works as before, without drag and drop.
"""

import os
import queue
import stat
import sys
import threading
import tkinter as tk
from pathlib import Path
from urllib.parse import quote, unquote_to_bytes

from ..control import redraw

FILES = "DND_Files"  # tkdnd's name for text/uri-list
COPY = "copy"
LISTED_POLL_MS = 20  # how often a drop looks whether its folder is listed, to select the dropped photos

# Tk 8.6 sends a selection whose type is no text type as 32-bit numbers, so tkdnd's text/uri-list
# reaches the other program as zeros. This sends it as 8-bit text through tkdnd's own
# XChangeProperty, as tkdnd itself does for the types Tk cannot send.
URI_LIST_AS_BYTES = r"""
if {[info commands ::tkdnd::xdnd::_SendData_by_tk] eq ""} {
  rename ::tkdnd::xdnd::_SendData ::tkdnd::xdnd::_SendData_by_tk
  proc ::tkdnd::xdnd::_SendData {type offset bytes args} {
    variable _dodragdrop_drag_source
    variable _dodragdrop_types
    variable _dodragdrop_data
    variable _dodragdrop_selection_requestor
    variable _dodragdrop_selection_property
    variable _dodragdrop_selection_target
    variable _dodragdrop_selection_time
    set index [lsearch $_dodragdrop_types $type]
    if {![string match text/uri-list* $type] || $index < 0 || !$_dodragdrop_selection_requestor} {
      return [::tkdnd::xdnd::_SendData_by_tk $type $offset $bytes {*}$args]
    }
    set uris {}
    foreach file [lindex $_dodragdrop_data $index] {
      if {[string match *://* $file]} {lappend uris $file} else {lappend uris file://$file}
    }
    # Format 8 takes the bytes themselves, not a list of numbers.
    set data [encoding convertto utf-8 "[join $uris \r\n]\r\n"]
    XChangeProperty $_dodragdrop_drag_source $_dodragdrop_selection_requestor \
                    $_dodragdrop_selection_property $_dodragdrop_selection_target \
                    8 $_dodragdrop_selection_time $data [string length $data]
    return -code break
  }
}
"""


# tkdnd decodes a dropped uri-list itself: it reads every escape as UTF-8 (a name that is not UTF-8
# comes out changed), passes %00 on into the path, and makes "file://localhost/a" the relative path
# "localhost/a". This hands the viewer the URIs as sent, one character a byte, to read in Python.
URI_LIST_AS_SENT = r"""
if {[info commands ::tkdnd::xdnd::normalise_data_by_tkdnd] eq ""} {
  rename ::tkdnd::xdnd::normalise_data ::tkdnd::xdnd::normalise_data_by_tkdnd
  proc ::tkdnd::xdnd::normalise_data {type data} {
    if {![string match text/uri-list* $type]} {
      return [::tkdnd::xdnd::normalise_data_by_tkdnd $type $data]
    }
    # Sent as 8-bit text, Tk gives it as a string of one character a byte; else a list of numbers.
    if {[catch {tkdnd::bytes_to_string $data} text]} {set text $data}
    set text [string trim [string map {\r\n \n} $text]]
    return [lsearch -all -inline -not -glob [split $text] {#*}]
  }
}
"""
LOCAL_HOSTS = ("", "localhost")


def path_of_uri(uri):
    """(path, None) for a dropped file URI (or a bare path), else (None, why it is refused).

    `uri` as it was sent, one character a byte (as URI_LIST_AS_SENT hands it over).
    Escapes are bytes of the name, UTF-8 or not: a name the disk holds in any encoding comes back
    as os.fsdecode gives it; a zero byte can name no file.
    """
    raw = uri.encode("latin-1") if all(ord(char) < 256 for char in uri) else os.fsencode(uri)
    if not raw.startswith(b"file:"):
        if b"://" in raw:
            return None, f"not a file: {uri}"
        name = raw  # a bare path, as some programs drop one
    else:
        rest = raw[len(b"file:"):]
        host = b""
        if rest.startswith(b"//"):  # file://host/path; file:/path has no host
            host, slash, rest = rest[2:].partition(b"/")
            rest = slash + rest
        if host.lower().decode("latin-1") not in LOCAL_HOSTS:
            return None, f"on another computer: {uri}"
        name = unquote_to_bytes(rest)
    if b"\0" in name:
        return None, f"a name with a zero byte: {uri}"
    if not name:
        return None, f"no file named: {uri}"
    return os.fsdecode(name), None


def paths_of_uris(uris):
    """(paths, problem text or None) for what a file manager dropped."""
    paths, refused = [], []
    for uri in uris:
        path, why = path_of_uri(uri)
        if why is None:
            paths.append(path)
        else:
            refused.append(why)
    problem = None
    if refused:
        more = f" and {len(refused) - 3} more" if len(refused) > 3 else ""
        problem = "Not opened: " + "; ".join(refused[:3]) + more
    return paths, problem


def plan_drop(paths, is_image, refused=None):
    """What a drop of paths does: (folder or None, photos of that folder, problem text or None).

    The first folder dropped opens; else the folder of the first photo. The photos of that folder
    among the dropped paths are the ones to select (or open, when only one was dropped).
    `refused`: what paths_of_uris could not read as a file, said first.
    """
    paths = [os.path.abspath(path) for path in paths if path]
    kinds = {path: _kind(path) for path in paths}  # one stat a path: a drop can hold thousands
    missing = [path for path in paths if kinds[path] is None]
    folders = [path for path in paths if kinds[path] == "folder"]
    photos = [path for path in paths if kinds[path] == "file" and is_image(Path(path))]
    shown = set(photos)
    others = [path for path in paths if kinds[path] in ("file", "other") and path not in shown]
    folder = folders[0] if folders else os.path.dirname(photos[0]) if photos else None
    chosen = [path for path in photos if os.path.dirname(path) == folder]
    problems = [refused] if refused else []
    if missing:
        problems.append(f"Not found: {_names(missing)}")
    if others:
        problems.append(f"Not a picture: {_names(others)}")
    if folder is None and not problems:
        problems.append("Nothing to open in what was dropped")
    return folder, chosen, "; ".join(problems) or None


def _kind(path):
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):  # ValueError: a name the host cannot pass to the system
        return None
    return "folder" if stat.S_ISDIR(mode) else "file" if stat.S_ISREG(mode) else "other"


def _names(paths):
    names = ", ".join(Path(path).name or path for path in paths[:3])
    return names + (f" and {len(paths) - 3} more" if len(paths) > 3 else "")


def file_uris(paths):
    """file:// URIs, percent-encoded: tkdnd writes a bare path into the uri-list as it is, spaces and all.

    The bytes of the name are escaped, so a name that is not UTF-8 is offered as the disk holds it."""
    return ["file://" + quote(os.fsencode(os.path.abspath(path))) for path in paths]


class DragAndDrop:
    """Binds the window's drop target and the grid's drag source; `enabled` is False without tkdnd."""

    def __init__(self, window):
        self.window = window
        self.ctl = window.ctl
        self.root = window.root
        self.enabled = False
        self.dragging = None  # the paths offered by a drag out of the grid, while it runs
        self.last_drag_action = None  # what the last drop target said it did with them
        self._kept_selection = None
        self._pressed_on_photo = False
        self._plans = queue.Queue()  # (how many paths were dropped, plan_drop's answer), from a thread
        try:
            from tkinterdnd2 import TkinterDnD

            TkinterDnD._require(self.root)
            self.root.tk.eval(URI_LIST_AS_BYTES)
            self.root.tk.eval(URI_LIST_AS_SENT)
        except (ImportError, RuntimeError, tk.TclError) as error:
            print(f"Drag and drop is off: {error}", file=sys.stderr)
            return
        self._bind_drop()
        self._bind_drag()
        self.enabled = True

    # Dropping onto the window

    def _bind_drop(self):
        # The root takes drops for every widget in it: tkdnd looks up the parents for a target.
        call, root = self.root.tk.call, self.root
        call("tkdnd::drop_target", "register", root._w, (FILES,))
        call("bind", root._w, "<<DropPosition>>", f"{root.register(lambda *_: COPY)} %X %Y")
        call("bind", root._w, "<<Drop>>", f"{root.register(self._dropped)} %D")

    def _dropped(self, data):
        # Always "copy": a source told "move" might delete its files once they are dropped here.
        if self.dragging is None:  # a drop of the grid's own drag onto itself opens nothing
            self.drop(self.root.tk.splitlist(data))
        return COPY

    def drop(self, uris):
        """Opens what was dropped once it is looked at off the event loop (a drop may hold thousands)."""
        is_image = self.ctl.library.is_image

        def plan():
            try:
                paths, refused = paths_of_uris(uris)
                planned = plan_drop(paths, is_image, refused)
            except Exception as error:  # said in the status line: the poll below waits for an answer
                planned = None, [], f"Could not open what was dropped: {type(error).__name__}: {error}"
            self._plans.put((len(uris), planned))

        threading.Thread(target=plan, name="drop", daemon=True).start()
        self.root.after(LISTED_POLL_MS, self._take_plan)

    def _take_plan(self):
        try:
            count, (folder, photos, problem) = self._plans.get_nowait()
        except queue.Empty:
            self.root.after(LISTED_POLL_MS, self._take_plan)
            return
        window, ctl = self.window, self.ctl
        if folder is not None:
            # One photo dropped opens; several are selected in their folder.
            single = photos[0] if len(photos) == 1 and count == 1 else None
            # Listed quietly when something was refused: the status line keeps saying what.
            window.act(ctl.request_folder, folder, bool(problem), single)
            if photos and single is None:
                self.root.after(LISTED_POLL_MS, self._select_when_listed, folder, photos)
        if problem:
            ctl.say(problem if folder is None else f"{problem} (opening {folder})")
            window.changed(redraw.STATUS)

    def _select_when_listed(self, folder, photos):
        ctl = self.ctl
        if ctl.listing is not None and ctl.listing[0] == folder:
            self.root.after(LISTED_POLL_MS, self._select_when_listed, folder, photos)
            return
        if ctl.listing is not None or not _same_folder(ctl.model.path, folder):
            return  # the person went elsewhere meanwhile
        model = ctl.model
        names = {Path(photo).name for photo in photos}  # by name: the listing may spell the folder otherwise
        indices = [index for index, row in enumerate(model.files) if row["name"] in names]
        if not indices:
            return
        model.click(indices[0])
        model.selected = {model.files[index]["path"] for index in indices}
        self.window.grid.scroll_to_cursor()
        self.window.changed(redraw.SELECTION, redraw.GRID)

    # Dragging out of the grid

    def _bind_drag(self):
        canvas = self.window.grid.canvas
        canvas.drag_source_register(1, FILES)
        canvas.dnd_bind("<<DragInitCmd>>", self._drag_start)
        canvas.dnd_bind("<<DragEndCmd>>", self._drag_end)
        # Before the grid's own click, which narrows a selection to the photo pressed: a drag that
        # starts on a selected photo takes the whole selection, as in a file manager.
        canvas.bind_class("ViewerDragPress", "<ButtonPress-1>", self._pressed)
        canvas.bindtags(("ViewerDragPress",) + canvas.bindtags())

    def _pressed(self, event):
        model = self.ctl.model
        index = self.window.grid.index_at(event.x, event.y)
        self._pressed_on_photo = index is not None
        on_selected = index is not None and model.files[index]["path"] in model.selected
        self._kept_selection = set(model.selected) if on_selected and not event.state & 0x5 else None

    def _drag_start(self, event):
        model, window = self.ctl.model, self.window
        if not self._pressed_on_photo:  # a press between the cells drags nothing
            return "refuse_drop"
        if self._kept_selection:
            model.selected = self._kept_selection & {row["path"] for row in model.files}
            window.changed(redraw.SELECTION)
        paths = model.selection()
        if not paths:
            return "refuse_drop"
        self.dragging = paths
        self.ctl.say(f"Dragging {_count(paths)} (offered as a copy)")
        window.changed(redraw.STATUS)
        return ((COPY,), (FILES,), tuple(file_uris(paths)))

    def _drag_end(self, event):
        # The target's action is only reported: even "move" leaves the photos where they are.
        self.last_drag_action = event.action
        paths, self.dragging, self._kept_selection = self.dragging or [], None, None
        dropped = event.action not in ("", "refuse_drop", "none", None)
        self.ctl.say(f"Offered {_count(paths)} to the drop target" if dropped else "Drag cancelled")
        self.window.changed(redraw.STATUS)


def _same_folder(a, b):
    try:
        return a == b or (a is not None and os.path.samefile(a, b))
    except OSError:
        return False


def _count(paths):
    return Path(paths[0]).name if len(paths) == 1 else f"{len(paths)} photos"
