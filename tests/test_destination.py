"""Output paths of the edits: folder, name, and the conflict policies."""

from pathlib import Path

import pytest


# (files already there, source, folder, suffix, policy, expected path or error), all relative to a
# fresh folder; "out" is given as an absolute folder.
case = pytest.param

CASES = [
    case(["IMG.JPG"], "IMG.JPG", None, None, "skip", "IMG.JPG", id="own-file-under-skip"),
    case(["IMG.JPG"], "IMG.JPG", None, None, "overwrite", "IMG.JPG", id="own-file-under-overwrite"),
    case(["IMG.JPG"], "IMG.JPG", None, None, "rename", "IMG.JPG", id="own-file-under-rename"),
    case(["a.png"], "a.png", "", ".jpg", "skip", "a.jpg", id="free-name-empty-folder"),
    case(["a.png", "a.jpg"], "a.png", None, ".jpg", "skip", FileExistsError, id="skip-refuses"),
    case(["a.png", "a.jpg"], "a.png", None, ".jpg", "overwrite", "a.jpg", id="overwrite"),
    case(["a.png", "a.jpg"], "a.png", None, ".jpg", "rename", "a_1.jpg", id="rename"),
    case(["a.png", "a.jpg", "a_1.jpg"], "a.png", None, ".jpg", "rename", "a_2.jpg", id="rename-twice"),
    case(["a.png", "a.jpg", "a_2.jpg"], "a.png", None, ".jpg", "rename", "a_1.jpg", id="numbers-from-1"),
    case(["x.tar.png", "x.tar.jpg"], "x.tar.png", None, ".jpg", "rename", "x.tar_1.jpg", id="last-dot"),
    case(["a.png"], "a.png", None, "", "rename", "a", id="empty-suffix"),
    case(["a.png", "a"], "a.png", None, "", "rename", "a_1", id="empty-suffix-numbered"),
    case([".hidden.png", "out/.hidden.png"], ".hidden.png", "out", None, "rename", "out/.hidden_1.png",
         id="leading-dot-is-stem"),
    case(["b.JPG", "out/b.JPG"], "b.JPG", "out", None, "rename", "out/b_1.JPG", id="suffix-case-kept"),
    case(["a.png", "out/a.jpg"], "a.png", "out", ".jpg", "Overwrite", "out/a_1.jpg",
         id="capitalised-policy-renames"),
    case(["a.png", "a.jpg"], "a.png", None, ".jpg", "", "a_1.jpg", id="empty-policy-renames"),
    case(["a.png", "a.jpg"], "a.png", None, ".jpg", None, "a_1.jpg", id="none-policy-renames"),
]


@pytest.mark.parametrize("present, source, folder, suffix, policy, expected", CASES)
def test_destination(lib, tmp_path, present, source, folder, suffix, policy, expected):
    for name in present:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"taken")
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    folder_arg = str(tmp_path / folder) if folder else folder
    if expected is FileExistsError:
        with pytest.raises(FileExistsError) as raised:
            lib._destination(tmp_path / source, folder_arg, suffix, policy)
        assert raised.value.args == (str(tmp_path / "a.jpg"),)
    else:
        result = lib._destination(tmp_path / source, folder_arg, suffix, policy)
        assert isinstance(result, Path)
        assert result == tmp_path / expected
    # Only tested, never written.
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before


def test_missing_folder_is_created_with_its_parents(lib, tmp_path):
    source = tmp_path / "a.png"
    source.write_bytes(b"")
    out = tmp_path / "deep" / "er" / "out"
    assert lib._destination(source, str(out), ".jpg", "skip") == out / "a.jpg"
    assert out.is_dir() and not (out / "a.jpg").exists()


def test_home_and_relative_folders(lib, tmp_path, home, monkeypatch):
    source = tmp_path / "a.png"
    source.write_bytes(b"")
    assert lib._destination(source, "~/made/out", None, "skip") == home / "made" / "out" / "a.png"
    assert (home / "made" / "out").is_dir()
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    assert lib._destination(source, "rel", ".gif", "skip") == work / "rel" / "a.gif"


def test_a_folder_counts_as_taken_and_a_broken_link_as_free(lib, tmp_path):
    source = tmp_path / "a.png"
    source.write_bytes(b"")
    (tmp_path / "a.jpg").mkdir()
    assert lib._destination(source, None, ".jpg", "overwrite") == tmp_path / "a.jpg"
    assert lib._destination(source, None, ".jpg", "rename") == tmp_path / "a_1.jpg"
    (tmp_path / "a.gif").symlink_to(tmp_path / "missing")
    assert lib._destination(source, None, ".gif", "skip") == tmp_path / "a.gif"


def test_the_same_file_reached_through_a_linked_folder_is_no_conflict(lib, tmp_path):
    source = tmp_path / "real" / "a.png"
    source.parent.mkdir()
    source.write_bytes(b"")
    (tmp_path / "link").symlink_to(tmp_path / "real")
    assert lib._destination(source, str(tmp_path / "link"), None, "skip") == source


@pytest.mark.parametrize("blocker, error", [("out", FileExistsError), ("parent", NotADirectoryError)])
def test_folder_creation_failures_pass_through(lib, tmp_path, blocker, error):
    source = tmp_path / "a.png"
    source.write_bytes(b"")
    (tmp_path / blocker).write_bytes(b"a file in the way")
    folder = tmp_path / "out" if blocker == "out" else tmp_path / "parent" / "out"
    with pytest.raises(error):
        lib._destination(source, str(folder), ".jpg", "skip")
