"""The starting folder and new folders: home_folder and make_folder."""

import os

import pytest


# ---- home_folder --------------------------------------------------------------------------------------

@pytest.mark.parametrize("pictures, starts_in_pictures", [
    (None, False),
    ("folder", True),
    ("file", False),
    ("link to folder", True),
    ("dangling link", False),
])
def test_home_folder(lib, home, tmp_path, pictures, starts_in_pictures):
    entry = home / "Pictures"
    if pictures == "folder":
        entry.mkdir()
    elif pictures == "file":
        entry.write_bytes(b"")
    elif pictures == "link to folder":
        (tmp_path / "elsewhere").mkdir()
        entry.symlink_to(tmp_path / "elsewhere")
    elif pictures == "dangling link":
        entry.symlink_to(tmp_path / "gone")
    assert lib.home_folder() == (f"{home}/Pictures" if starts_in_pictures else str(home))


def test_home_folder_is_spelled_with_a_capital_p(lib, home):
    (home / "pictures").mkdir()
    assert lib.home_folder() == str(home)


def test_home_folder_is_neither_resolved_nor_checked(lib, tmp_path, monkeypatch):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    monkeypatch.setenv("HOME", f"{tmp_path}/link")
    assert lib.home_folder() == f"{tmp_path}/link"
    monkeypatch.setenv("HOME", f"{tmp_path}/nowhere")
    assert lib.home_folder() == f"{tmp_path}/nowhere"


# ---- make_folder --------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, created", [
    ("Trips", "Trips"),
    ("2024/May", "May"),
    ("/elsewhere/x", "x"),
    ("photos/", "photos"),
    ("photos/.", "photos"),
    (" spaced out ", " spaced out "),
    ("~tilde", "~tilde"),
    (".cache", ".cache"),
])
def test_make_folder_creates_the_last_component(lib, tmp_path, name, created):
    result = lib.make_folder(str(tmp_path), name)
    assert result == f"{tmp_path}/{created}"
    assert os.listdir(tmp_path) == [created] and os.path.isdir(result)


@pytest.mark.parametrize("name", ["", ".", "/", "//"])
def test_make_folder_refuses_a_name_that_reduces_to_nothing(lib, tmp_path, name):
    with pytest.raises(ValueError) as raised:
        lib.make_folder(str(tmp_path), name)
    assert raised.value.args == ("bad name",)
    assert os.listdir(tmp_path) == []


def test_make_folder_with_dot_dot_meets_the_existing_parent(lib, tmp_path):
    with pytest.raises(FileExistsError):
        lib.make_folder(str(tmp_path), "..")


@pytest.mark.parametrize("in_the_way", ["folder", "file", "dangling link"])
def test_make_folder_never_replaces_an_entry(lib, tmp_path, in_the_way):
    entry = tmp_path / "Trips"
    if in_the_way == "folder":
        lib.make_folder(str(tmp_path), "Trips")
    elif in_the_way == "file":
        entry.write_bytes(b"kept")
    else:
        entry.symlink_to(tmp_path / "gone")
    with pytest.raises(FileExistsError):
        lib.make_folder(str(tmp_path), "Trips")
    assert os.listdir(tmp_path) == ["Trips"]


def test_make_folder_in_home_resolves_the_parent(lib, home, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", f"{tmp_path}/via")
    (tmp_path / "via").symlink_to(home)
    assert lib.make_folder("~", "Trips") == f"{home.resolve()}/Trips"
    assert (home / "Trips").is_dir()


def test_make_folder_creates_no_missing_parent(lib, tmp_path):
    with pytest.raises(FileNotFoundError):
        lib.make_folder(str(tmp_path / "missing"), "Trips")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("parent, name", [(None, "Trips"), (None, ""), ("PARENT", None), ("PARENT", 3)])
def test_make_folder_arguments_that_are_not_paths(lib, tmp_path, parent, name):
    # The parent is normalised before the name is looked at, so a None parent fails before "bad name".
    with pytest.raises(TypeError):
        lib.make_folder(str(tmp_path) if parent == "PARENT" else parent, name)
    assert os.listdir(tmp_path) == []


def test_a_hidden_new_folder_is_listed_only_when_asked(lib, tmp_path):
    lib.make_folder(tmp_path, ".cache")
    assert lib.list_dir(str(tmp_path))["folders"] == []
    assert [row["name"] for row in lib.list_dir(str(tmp_path), True)["folders"]] == [".cache"]
