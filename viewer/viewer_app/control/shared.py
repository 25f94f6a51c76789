"""What every part of the controller reads or writes: the module, the folder on show, the status
line and its alerts, the parts of the window to redraw and the last action Undo takes back. Each
part is given this and its own few collaborators; nothing else passes between them unseen."""

from ..model.messages import Problem, error_text
from . import redraw


class Shared:
    def __init__(self, library, model):
        self.library = library
        self.model = model  # model.folder.FolderModel: the folder, its order and the selection
        self.status = ""
        self.alerts = []  # Problems or texts for a dialog, taken by the view
        self.changed = set()  # redraw parts, handed to the view by Controller.pump
        self.last_action = None  # undo.LastAction: what Ctrl+Z takes back, or says it cannot

    def say(self, text, alert=False):
        """A line in the status bar; with `alert`, in a dialog too."""
        self.status = str(text)
        self.changed.add(redraw.STATUS)
        if alert:
            self.alerts.append(text if isinstance(text, Problem) else Problem(str(text)))

    def fail(self, error, alert=True, verb=None, name=None):
        if verb is None:
            self.say(Problem(error_text(error), f"{type(error).__name__}: {error}"), alert)
        else:
            self.say(Problem.of(verb, name, error), alert)

    def remember(self, action):
        self.last_action = action
        self.changed.add(redraw.UNDO)
