"""Every key of the viewer, in one map: the window binds from it and the help screen lists it.

Each entry: (label shown in help, what it does, Tk sequences, action name on the window).
Letters and digits act on the photos (they rate and mark them); a name is found after `/`.
"""

KEYS = [
    ("Moving", [
        ("Arrows", "move in the grid; Left/Right: previous/next photo", ("<Left>", "<Right>", "<Up>", "<Down>"), "arrow"),
        ("Shift+Arrows, Shift+click", "select a range from where the selection started", (), None),
        ("Ctrl+click", "add or remove one photo", (), None),
        ("Page Up / Page Down", "a screen up or down", ("<Prior>", "<Next>"), "page"),
        ("Home / End", "first / last photo", ("<Home>", "<End>"), "ends"),
        ("/", "find: jump to the first name starting with what is typed (Enter or Escape closes it)", ("<slash>",),
         "find_name"),
        ("Backspace or Alt+Up", "up to the parent folder", ("<BackSpace>", "<Alt-Up>"), "up"),
        ("F5", "list the folder again (changes made by other programs show by themselves)", ("<F5>",), "refresh"),
        ("Ctrl+L", "type a folder or a photo to go to (~ is home; Escape closes it)", ("<Control-l>",), "go_to"),
        ("View → Clear thumbnail cache", "remove the cached thumbnails (unused ones go after 30 days)", (), None),
    ]),
    ("Panes", [
        ("Tab / Shift+Tab", "next / previous pane: folders, grid (or photo), information", (), None),
        ("Up / Down (folders)", "choose a folder in the folder pane", (), None),
        ("Enter (folders)", "enter the chosen folder; Backspace or Alt+Up: its parent", (), None),
    ]),
    ("Viewing", [
        ("Enter", "open the photo", ("<Return>", "<KP_Enter>"), "open"),
        ("Ctrl+Enter", "open with the desktop's default program (asks above 10 photos)",
         ("<Control-Return>", "<Control-KP_Enter>"), "open_with"),
        ("Escape", "cancel a running edit; leave full screen; back to the grid; up", ("<Escape>",), "back"),
        ("+ / -", "zoom in / out", ("<plus>", "<KP_Add>", "<minus>", "<KP_Subtract>", "<equal>"), "zoom"),
        ("Ctrl+wheel", "zoom at the pointer", (), None),
        ("Drag", "pan a zoomed photo", (), None),
        ("Z", "100 % (every pixel) / fit to the window", ("<Key-z>", "<Key-Z>"), "zoom_toggle"),
        ("F11", "full screen", ("<F11>",), "fullscreen"),
        ("F9", "start or stop the slideshow", ("<F9>",), "slideshow"),
        ("Ctrl+I", "show or hide the information panel", ("<Control-i>",), "toggle_info"),
        ("D", "develop a RAW photo from its sensor data (also at 100 % and past its preview's pixels)",
         ("<Key-d>", "<Key-D>"), "develop"),
        ("C", "compare the selected 2 to 4 photos side by side (a stack: its sharpest frames)",
         ("<Key-c>", "<Key-C>"), "compare"),
    ]),
    ("Culling (the photo shown, else the selection; both files of a RAW+JPEG pair)", [
        ("0 – 5", "rate 0 to 5 stars", tuple(f"<Key-{stars}>" for stars in "012345"), "rate"),
        ("6 – 9", "colour label red, yellow, green, blue (the same key again takes it off)",
         tuple(f"<Key-{digit}>" for digit in "6789"), "label_key"),
        ("P / X", "pick / reject (the same key again: neither)", ("<Key-p>", "<Key-P>", "<Key-x>", "<Key-X>"),
         "flag_key"),
        ("K", "keywords…", ("<Key-k>", "<Key-K>"), "keywords"),
        ("Ctrl+F", "filter the grid by stars, label, pick or reject, keyword, file type (Escape or All: every photo)",
         ("<Control-f>",), "filter_bar"),
        ("Shift+A", "go to the next photo after each rating, or not (remembered)", ("<Key-A>",), "auto_advance"),
        ("Ctrl+B", "RAW+JPEG pairs as one photo, or both files each on its own", ("<Control-b>",), "both_files"),
    ]),
    ("What the picture tells", [
        ("H", "show or hide the histogram (luminance and red, green, blue)", ("<Key-h>", "<Key-H>"), "histogram"),
        ("J", "show or hide clipping warnings: blown highlights red, blocked shadows blue",
         ("<Key-j>", "<Key-J>"), "clipping"),
        ("F", "show or hide focus peaking: the edges in focus in red", ("<Key-f>", "<Key-F>"), "peaking"),
        ("S", "show or hide the shooting data: shutter, aperture, ISO, focal length, lens",
         ("<Key-s>", "<Key-S>"), "shooting_data"),
        ("G", "stack bursts in the grid, the sharpest frame on top, or show every frame", ("<Key-g>", "<Key-G>"),
         "stacks"),
    ]),
    ("Editing (never without asking before an original is replaced)", [
        ("Ctrl+R", "rotate… (a JPEG losslessly, by its orientation tag)", ("<Control-r>",), "rotate"),
        ("Ctrl+E", "resize…", ("<Control-e>",), "resize"),
        ("Ctrl+K", "convert…", ("<Control-k>",), "convert"),
        ("F2", "rename… (asks before a name without an image suffix)", ("<F2>",), "rename"),
        ("Shift+F2", "rename with a pattern…", ("<Shift-F2>",), "pattern"),
        ("F7 / F8", "copy to / move to a folder…", ("<F7>", "<F8>"), "copy_move"),
        ("Delete", "move to the trash", ("<Delete>",), "delete"),
        ("Ctrl+Z", "undo the last action (a mark, move to the trash, rename, copy to, move to, a lossless turn)",
         ("<Control-z>",), "undo"),
        ("Shift+Delete", "delete permanently (asks; No is the default)", ("<Shift-Delete>",), "delete_permanently"),
    ]),
    ("Window", [
        ("Ctrl+A", "select all", ("<Control-a>",), "select_all"),
        ("Ctrl+T", "dark or light theme (kept for the next start)", ("<Control-t>",), "toggle_theme"),
        ("Drag out of the grid", "offer the selected photos to a file manager, as files to copy", (), None),
        ("Drop on the window", "open a dropped folder, or a photo in its folder", (), None),
        ("F1 or ?", "this help", ("<F1>", "<question>"), "help"),
        ("Ctrl+Q", "quit (asks while an edit runs)", ("<Control-q>",), "quit"),
    ]),
]

# Keys of the compare screen, bound on its panes: there they come before the window's own.
# Escape (back to where the compare was opened from) and every key acting on a photo are the
# window's, and take the active pane's photo.
IN_COMPARE = [
    ("Left / Right, Tab / Shift+Tab", "the previous / next pane becomes the active one",
     ("<Left>", "<Right>", "<Tab>", "<Shift-Tab>", "<ISO_Left_Tab>"), "compare_pane"),
    ("Z", "100 % in every pane at the same point of the picture; fitted again", ("<Key-z>", "<Key-Z>"),
     "compare_actual"),
    ("+ / -", "zoom every pane in step", ("<plus>", "<KP_Add>", "<minus>", "<KP_Subtract>", "<equal>"),
     "compare_zoom"),
    ("Drag, Ctrl+wheel, click", "pan or zoom every pane in step; a click makes a pane the active one", (), None),
]


# Keys that also work from the folder pane and the main window's text fields: none acts on the photos,
# and none is a character that could be typed into a field.
ANYWHERE = {"<F1>", "<F5>", "<Control-q>", "<Control-l>"}


# Actions given the key pressed (its keysym): one method for a row of keys.
TAKES_KEY = {"rate", "label_key", "flag_key"}


def help_rows():
    """[(group, [(label, what)])] for the help screen."""
    groups = KEYS + [("Comparing", IN_COMPARE)]
    return [(group, [(label, what) for label, what, _, _ in entries]) for group, entries in groups]


def bindings():
    """[(sequence, action)] for every bound key."""
    return [(sequence, action) for _, entries in KEYS for _, _, sequences, action in entries
            for sequence in sequences if action]
