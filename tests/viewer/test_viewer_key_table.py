"""The key map in keys.py is checked when the window binds it: an action the window lacks fails at
start-up, not the first time its key is pressed."""

import pytest

from viewer_app.ui import keys
from viewer_app.ui.window import ViewerWindow


def unbuilt_window():
    return object.__new__(ViewerWindow)  # the check runs before any widget is touched


def test_every_bound_action_is_there():
    window = unbuilt_window()

    class Bound(Exception):
        pass

    class Root:
        def bind(self, *args):
            raise Bound

    window.root = Root()
    with pytest.raises(Bound):  # the check passed and binding began
        window._bind_keys()


def test_a_misspelt_action_fails_when_the_keys_are_bound(monkeypatch):
    monkeypatch.setattr(keys, "KEYS", keys.KEYS + [("Typo", [("F12", "nothing", ("<F12>",), "slidshow")])])
    with pytest.raises(LookupError, match="slidshow"):
        unbuilt_window()._bind_keys()
