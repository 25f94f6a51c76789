"""Folder state, order and selection, without a window."""

import os

import pytest

from viewer_app.model.folder import FolderModel
from viewer_app.model.messages import error_text


def names(model):
    return [row["name"] for row in model.files]


@pytest.fixture
def model(lib, tmp_path):
    folder = tmp_path / "mixed"
    folder.mkdir()
    for name, size, mtime in [("b.png", 30, 300), ("A.jpg", 10, 200), ("c.JPG", 20, 100), ("README", 5, 1)]:
        path = folder / name
        path.write_bytes(b"x" * size)
        os.utime(path, (mtime, mtime))
    (folder / "sub").mkdir()
    (folder / ".dot.png").write_bytes(b"x")
    made = FolderModel(lib)
    made.load(str(folder))
    return made


@pytest.mark.parametrize(
    "key, descending, expected",
    [
        ("name", False, ["A.jpg", "b.png", "c.JPG"]),
        ("name", True, ["c.JPG", "b.png", "A.jpg"]),
        ("size", False, ["A.jpg", "c.JPG", "b.png"]),
        ("date", True, ["b.png", "A.jpg", "c.JPG"]),
        ("type", False, ["A.jpg", "c.JPG", "b.png"]),
    ],
)
def test_order_follows_the_module(model, key, descending, expected):
    model.set_order(key, descending)
    assert names(model) == expected
    assert [model.index_of(row["path"]) for row in model.files] == [0, 1, 2]


def test_listing_hides_dot_files_until_asked(model):
    assert [row["name"] for row in model.folders] == ["sub"]
    assert ".dot.png" not in names(model)
    model.show_hidden = True
    model.reload()
    assert ".dot.png" in names(model)


def test_selection_survives_reorder_and_reload(model):
    model.click(0)
    model.click(2, toggle=True)
    picked = model.selection()
    assert [p.rsplit("/", 1)[1] for p in picked] == ["A.jpg", "c.JPG"]
    model.set_order("name", True)
    assert model.selection() == picked[::-1]  # display order, same files
    assert model.current_path() == picked[1]  # the cursor stays on its file
    os.remove(picked[1])
    model.reload()
    assert model.selection() == [picked[0]]


def test_click_extend_and_move(model):
    model.click(0)
    model.click(2, extend=True)
    assert len(model.selection()) == 3
    model.move(-5)
    assert model.cursor == 0 and len(model.selection()) == 1
    model.move(10)
    assert model.cursor == 2
    model.move(-1, extend=True)
    assert model.cursor == 1 and len(model.selection()) == 2


def test_a_new_folder_starts_without_selection(model, tmp_path):
    model.select_all()
    model.load(str(tmp_path))
    assert model.files == [] and model.cursor is None and model.selection() == []
    model.move(1)  # an empty folder has nowhere to move
    assert model.cursor is None


@pytest.mark.parametrize(
    "error, text",
    [
        (FileNotFoundError("/p/a.jpg"), "Not found: /p/a.jpg"),
        (FileExistsError("/p/b.jpg"), "Already exists: /p/b.jpg"),
        (ValueError("bad name"), "bad name"),
        (KeyError("tiff"), "Cannot write this format: tiff"),
        (PermissionError(13, "Permission denied", "/p"), "[Errno 13] Permission denied: '/p'"),
        (OSError("image file is truncated"), "OSError: image file is truncated"),
    ],
)
def test_errors_read_as_their_message(error, text):
    assert error_text(error) == text


@pytest.fixture
def numbered(lib, tmp_path):
    folder = tmp_path / "numbered"
    folder.mkdir()
    for number in range(60):
        (folder / f"img{number}.jpg").write_bytes(b"x")
    made = FolderModel(lib)
    made.load(str(folder))
    return made


def test_shift_ranges_grow_from_a_fixed_anchor(numbered):
    numbered.set_order("natural", False)
    numbered.move(-100)
    for _ in range(8):
        numbered.move(6, extend=True)  # Shift+Down in six columns
    numbered.move(1, extend=True)  # then Shift+Right
    assert numbered.selection() == [row["path"] for row in numbered.files[:50]]
    numbered.move(-49, extend=True)  # back over the anchor: only the anchor stays
    assert len(numbered.selection()) == 1
    numbered.click(10)
    numbered.click(5, extend=True)
    numbered.click(12, extend=True)  # Shift+clicks measure from the plain click
    assert [row["name"] for row in numbered.files if row["path"] in numbered.selected] == [
        f"img{n}.jpg" for n in range(10, 13)]


def test_natural_order_is_the_viewers_own_and_name_stays_the_modules(numbered):
    numbered.set_order("natural", False)
    assert names(numbered)[:3] == ["img0.jpg", "img1.jpg", "img2.jpg"] and names(numbered)[10] == "img10.jpg"
    numbered.set_order("name", False)
    assert names(numbered)[:3] == ["img0.jpg", "img1.jpg", "img10.jpg"]
    assert names(numbered)[numbered.find("IMG5")] == "img5.jpg" and numbered.find("zz") is None
