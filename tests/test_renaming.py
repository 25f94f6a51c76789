import os

import pytest


@pytest.fixture
def folder(tmp_path):
    """A photo, a second file and a sub-folder side by side."""
    (tmp_path / "a.jpg").write_bytes(b"photo a")
    (tmp_path / "other.jpg").write_bytes(b"photo other")
    (tmp_path / "sub").mkdir()
    return tmp_path


@pytest.mark.parametrize(
    "new_name, expected",
    [
        ("holiday.png", "holiday.png"),
        ("b", "b"),
        ("sub/b.jpg", "b.jpg"),
        ("../b.jpg", "b.jpg"),
        ("/tmp/b.jpg", "b.jpg"),
        ("b.jpg/", "b.jpg"),
        ("x/.", "x"),
        ("  spaced  ", "  spaced  "),
        ("...", "..."),
        ("~", "~"),
        (".Hidden.JPG", ".Hidden.JPG"),
    ],
)
def test_the_last_component_becomes_the_name(lib, folder, new_name, expected):
    result = lib.rename_file(str(folder / "a.jpg"), new_name)
    assert result == str(folder / expected)
    assert (folder / expected).read_bytes() == b"photo a"
    assert not (folder / "a.jpg").exists()
    assert not (folder / "sub" / "b.jpg").exists()


@pytest.mark.parametrize("new_name", ["", ".", "/", "//", "..", "x/..", "sub/.."])
def test_bad_names_are_refused(lib, folder, new_name):
    with pytest.raises(ValueError) as raised:
        lib.rename_file(str(folder / "a.jpg"), new_name)
    assert raised.value.args == ("bad name",)
    assert (folder / "a.jpg").read_bytes() == b"photo a"


@pytest.mark.parametrize("source", ["missing.jpg", "sub"])
def test_a_missing_source_is_reported_before_a_bad_name(lib, folder, source):
    with pytest.raises(FileNotFoundError) as raised:
        lib.rename_file(str(folder / "x" / ".." / source), "..")
    assert raised.value.args == (str(folder / source),)


@pytest.mark.parametrize("taken", ["other.jpg", "sub"])
def test_a_taken_name_is_refused_and_both_entries_stay(lib, folder, taken):
    with pytest.raises(FileExistsError) as raised:
        lib.rename_file(str(folder / "a.jpg"), taken)
    assert raised.value.args == (str(folder / taken),)
    assert (folder / "a.jpg").read_bytes() == b"photo a"
    assert (folder / "other.jpg").read_bytes() == b"photo other"
    assert (folder / "sub").is_dir()


def test_a_dangling_link_at_the_new_name_is_replaced_and_its_target_never_made(lib, folder):
    # The viewer never lists such a name, so it counts as free.
    (folder / "b.jpg").symlink_to(folder / "nowhere.jpg")
    assert lib.rename_file(str(folder / "a.jpg"), "b.jpg") == str(folder / "b.jpg")
    assert not (folder / "b.jpg").is_symlink()
    assert (folder / "b.jpg").read_bytes() == b"photo a"
    assert not (folder / "a.jpg").exists()
    assert not (folder / "nowhere.jpg").exists()


def test_a_link_to_another_file_at_the_new_name_is_refused(lib, folder):
    (folder / "b.jpg").symlink_to(folder / "other.jpg")
    with pytest.raises(FileExistsError):
        lib.rename_file(str(folder / "a.jpg"), "b.jpg")
    assert (folder / "b.jpg").is_symlink()
    assert (folder / "a.jpg").read_bytes() == b"photo a"
    assert (folder / "other.jpg").read_bytes() == b"photo other"


def test_its_own_name_succeeds_and_changes_nothing(lib, folder):
    before = os.stat(folder / "a.jpg")
    assert lib.rename_file(str(folder / "a.jpg"), "a.jpg") == str(folder / "a.jpg")
    after = os.stat(folder / "a.jpg")
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def test_a_link_at_the_new_name_pointing_to_the_file_is_no_conflict(lib, folder):
    (folder / "alias.jpg").symlink_to("a.jpg")
    assert lib.rename_file(str(folder / "a.jpg"), "alias.jpg") == str(folder / "alias.jpg")
    assert not (folder / "alias.jpg").is_symlink()
    assert (folder / "alias.jpg").read_bytes() == b"photo a"
    assert not (folder / "a.jpg").exists()


def test_a_link_is_followed_and_left_alone(lib, folder, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("links")
    link = elsewhere / "link.jpg"
    link.symlink_to(folder / "a.jpg")
    assert lib.rename_file(str(link), "b.jpg") == str(folder / "b.jpg")
    assert (folder / "b.jpg").read_bytes() == b"photo a"
    assert os.readlink(link) == str(folder / "a.jpg")
    assert not (elsewhere / "b.jpg").exists()


def test_the_path_is_normalised(lib, home):
    (home / "a.jpg").write_bytes(b"photo a")
    assert lib.rename_file("~/./sub/../a.jpg", "b.jpg") == str(home / "b.jpg")


@pytest.mark.parametrize("path_is_none", [True, False])
def test_values_that_are_not_paths_fail_with_the_path_class_error(lib, folder, path_is_none):
    source, new_name = (None, "b.jpg") if path_is_none else (str(folder / "a.jpg"), None)
    with pytest.raises(TypeError):
        lib.rename_file(source, new_name)
    assert (folder / "a.jpg").exists()


def racing_path(lib, on_target_checked):
    """The namespace's path class, calling `on_target_checked` right after the new name was looked for."""

    class Racing(type(lib.Path())):
        def exists(self, *args, **kwargs):
            found = super().exists(*args, **kwargs)
            if self.name == "b.jpg":
                on_target_checked(self)
            return found

    return Racing


def test_a_file_that_appears_after_the_check_is_not_overwritten(namespace, folder):
    namespace.Path = racing_path(namespace, lambda target: target.write_bytes(b"arrived late"))
    with pytest.raises(FileExistsError) as raised:
        namespace.rename_file(str(folder / "a.jpg"), "b.jpg")
    assert raised.value.args == (str(folder / "b.jpg"),)
    assert (folder / "b.jpg").read_bytes() == b"arrived late"
    assert (folder / "a.jpg").read_bytes() == b"photo a"


def test_a_failing_rename_raises_what_the_host_rename_raises(namespace, folder):
    source, target = folder / "a.jpg", folder / "b.jpg"
    namespace.Path = racing_path(namespace, lambda _: source.unlink())
    with pytest.raises(FileNotFoundError) as raised:
        namespace.rename_file(str(source), "b.jpg")
    with pytest.raises(FileNotFoundError) as expected:
        source.rename(target)
    assert str(raised.value) == str(expected.value)
    assert (raised.value.filename, raised.value.filename2) == (str(source), str(target))
