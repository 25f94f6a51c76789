"""The parts of the window a change asks to have drawn again. `Controller.pump` returns a set of
them, the window's own changes add to it (`ViewerWindow.changed`), and `ViewerWindow.redraw` draws
each part once a frame. Named here once, so that a misspelt part fails where it is written."""

MOVED = "moved"  # another folder is on show: the grid goes back to its top
CURSOR = "cursor"  # the photo at the cursor went: the grid scrolls to the neighbour now at it
FOLDER = "folder"  # the folder pane and the path
SELECTION = "selection"  # the cursor or the selected photos
THUMBS = "thumbs"  # a cell's thumbnail or preview arrived
GRID = "grid"  # the grid as the window moved it: scrolled, resized, shown again
OPENED = "opened"  # the picture on show, or none
PICTURE = "picture"  # the picture's zoom or place
COMPARE = "compare"  # the compare screen: its panes, their pictures, the active one
INFO = "info"  # the information panel's record
PROGRESS = "progress"  # listing or thumbnails under way
JOB = "job"  # a batch started, moved on or ended
STATUS = "status"  # the status line
UNDO = "undo"  # what Ctrl+Z would take back
MARKS = "marks"  # the stars, labels and flags shown, in the cells and the information panel
