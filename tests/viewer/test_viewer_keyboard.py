"""The keyboard reaches every pane: Tab round folders, grid and panel with the focus shown; folders
walked with arrows, Enter and BackSpace; Ctrl+L's path field; and no key typed into the folder pane,
the path field or a form ever reaches the grid's commands. Real keys, in a real window under Xvfb."""

import os

import pytest

from desk_helpers import drive
from viewer_helpers import COLOURS, photo
from viewer_app.ui import xvfb
from viewer_app.ui.path_field import resolve

FOCUS_COLOUR = (0x2A, 0x62, 0xB8)
needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def near(colour, wanted=FOCUS_COLOUR, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


@pytest.fixture
def tree(tmp_path):
    """photos/ with six photos, Trips/Day 1/ and Zoo/; a home with Pictures/h.jpg."""
    top = tmp_path / "photos"
    (top / "Trips" / "Day 1").mkdir(parents=True)
    (top / "Zoo").mkdir()
    for letter, colour in zip("abcdef", COLOURS):
        photo(top / f"{letter}.jpg", colour)
    photo(top / "Trips" / "t.jpg", COLOURS[0])
    home = tmp_path / "home"
    (home / "Pictures").mkdir(parents=True)
    photo(home / "Pictures" / "h.jpg", COLOURS[1])
    return top, home


@pytest.mark.parametrize("typed, folder, photo_name, problem", [
    ("{top}/Zoo", "Zoo", None, None),  # a folder
    ("{top}/Zoo/", "Zoo", None, None),
    ("{top}/Trips/t.jpg", "Trips", "t.jpg", None),  # a photo opens in its folder
    ("Trips/Day 1", "Trips/Day 1", None, None),  # relative to the folder shown
    ("../photos/Zoo", "Zoo", None, None),
    (".", "", None, None),
    ("~", "~", None, None),
    ("~/Pictures/h.jpg", "~/Pictures", "h.jpg", None),
    ("{top}/Trips/t.jpg\n", "Trips", "t.jpg", None),  # pasted with its line break
    ("nowhere", None, None, "Not found: {top}/nowhere"),
    ("{top}/Zoo/t.jpg", None, None, "Not found: {top}/Zoo/t.jpg"),
    ("", None, None, "Type a folder or a photo to go to"),
    ("  ", None, None, "Type a folder or a photo to go to"),
])
def test_a_typed_path_names_a_folder_a_photo_or_why_not(tree, monkeypatch, typed, folder, photo_name, problem):
    top, home = tree
    monkeypatch.setenv("HOME", str(home))

    def real(relative):
        return str(home / relative[2:]) if relative.startswith("~/") else str(home) if relative == "~" else \
            os.path.normpath(top / relative)

    got = resolve(typed.format(top=top), str(top))
    wanted_folder = None if folder is None else real(folder)
    wanted_photo = None if photo_name is None else os.path.join(wanted_folder, photo_name)
    assert got == (wanted_folder, wanted_photo, problem and problem.format(top=top))


# Typed in turn into the window's field: (text, folder reached, photo opened, field kept open).
TYPED = [
    ("Trips", "photos/Trips", None, False),
    ("../Zoo", "photos/Zoo", None, False),
    ("nowhere", "photos/Zoo", None, True),
    ("~", "home", None, False),
    ("~/Pictures/h.jpg", "home/Pictures", "home/Pictures/h.jpg", False),
    ("{top}/c.jpg", "photos", "photos/c.jpg", False),
]


@needs_display
@pytest.mark.parametrize("screen, dpi", [("1280x800x24", None), ("3840x2160x24", 192)], ids=["scaling 1", "scaling 2"])
def test_the_keyboard_reaches_every_pane_and_never_slips_into_the_photos(tree, tmp_path, screen, dpi):
    top, home = tree
    names = {folder: sorted(os.listdir(folder)) for folder in (top, top / "Trips")}
    _, report = drive(tmp_path, top, "keyboard", {"typed": [text.format(top=top) for text, *_ in TYPED]},
                      geometry=screen, dpi=dpi, home=home)

    # Tab and Shift+Tab go round the three panes, each showing that it has the keyboard.
    assert report["turn"] == ["info", "folders", "grid", "folders", "info", "folders"]
    for pane, pixels in report["rings"].items():
        assert {name for name, colour in pixels.items() if near(colour)} == {pane}, (pane, pixels)

    # Down, Enter, BackSpace and Alt+Up walk the folders; the keyboard stays in the pane.
    assert report["walked"] == [
        ["Down", str(top), "▸ Trips", "folders"],
        ["Return", str(top / "Trips"), "⬑ ..", "folders"],
        ["Down", str(top / "Trips"), "▸ Day 1", "folders"],
        ["Return", str(top / "Trips" / "Day 1"), "⬑ ..", "folders"],
        ["BackSpace", str(top / "Trips"), "▸ Day 1", "folders"],  # the folder just left stays chosen
        ["alt+Up", str(top), "▸ Trips", "folders"],
    ]

    # Delete, F2, r and Ctrl+R from the folder pane and in the path field touch no photo.
    assert report["pane_slips"] == {"dialog": None, "names": True, "cursor": True, "focus": "folders"}
    assert report["field_start"] == [str(top) + os.sep, True]  # the folder shown, selected to be typed over
    assert report["field_slips"] == {"dialog": None, "names": True, "cursor": True, "text": "rad"}
    assert report["escaped"] == ["grid", str(top)]

    base = top.parent
    for (text, folder, opened, kept), reached in zip(TYPED, report["reached"]):
        assert reached["folder"] == str(base / folder), reached
        assert reached["opened"] == (opened and str(base / opened)), reached
        assert reached["open"] == kept, reached
        assert reached["focus"] == ("path field" if kept else "photo" if opened else "grid"), reached
    missing = report["reached"][2]
    assert missing["status"] == f"Not found: {top / 'Zoo' / 'nowhere'}" and report["kept"] == "nowhere"

    # Inside a form, Delete and F2 edit the field: no second dialog, no photo renamed or trashed.
    assert report["form_slips"] == {"dialogs": 1, "names": names[top]}
    assert sorted(os.listdir(top / "Trips")) == names[top / "Trips"]

    for key in ("Tab / Shift+Tab", "Enter (folders)", "Alt+Up", "Ctrl+L", "Delete", "F2"):
        assert key in report["help"]
