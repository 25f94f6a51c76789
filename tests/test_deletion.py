import os

import pytest


@pytest.fixture
def folder(tmp_path):
    """Two images among things that must survive any selection: a note, folders, a broken link."""
    for name in ["a.jpg", "b.PNG", "c.webp"]:
        (tmp_path / name).write_bytes(b"image bytes")
    (tmp_path / "notes.txt").write_text("keep")
    (tmp_path / "sub").mkdir()
    (tmp_path / "album.jpg").mkdir()
    (tmp_path / "broken.jpg").symlink_to(tmp_path / "gone.jpg")
    return tmp_path


def test_only_existing_image_files_are_deleted_in_input_order(lib, folder):
    selection = ["b.PNG", "notes.txt", "sub", "album.jpg", "missing.jpg", "broken.jpg", "a.jpg"]
    removed = lib.delete_files([str(folder / name) for name in selection])
    assert removed == [str(folder / "b.PNG"), str(folder / "a.jpg")]
    assert sorted(os.listdir(folder)) == ["album.jpg", "broken.jpg", "c.webp", "notes.txt", "sub"]


def test_an_empty_selection_removes_nothing(lib, folder):
    assert lib.delete_files([]) == []


def test_a_path_given_twice_is_deleted_and_reported_once(lib, folder):
    a = str(folder / "a.jpg")
    assert lib.delete_files([a, str(folder / "sub" / ".." / "a.jpg"), a]) == [a]


def test_paths_are_reported_normalised(lib, home):
    (home / "pictures").mkdir()
    (home / "pictures" / "x.jpg").write_bytes(b"image bytes")
    (home / "y.png").write_bytes(b"image bytes")
    removed = lib.delete_files(["~/pictures/./x.jpg", "~/pictures/../y.png"])
    assert removed == [str(home / "pictures" / "x.jpg"), str(home / "y.png")]


def test_a_link_is_followed_and_left_in_place(lib, folder, tmp_path_factory):
    link = tmp_path_factory.mktemp("links") / "link.jpg"
    link.symlink_to(folder / "a.jpg")
    assert lib.delete_files([str(link)]) == [str(folder / "a.jpg")]
    assert link.is_symlink() and not (folder / "a.jpg").exists()


@pytest.mark.parametrize(
    "second, error, message",
    [
        (lambda p: p, TypeError, "Expected str, got PosixPath"),
        (lambda p: type("Text", (str,), {})(p), TypeError, "Expected str, got Text"),
        (lambda p: None, TypeError, None),
    ],
)
def test_an_element_that_is_not_a_str_ends_the_call_where_it_stands(lib, folder, second, error, message):
    with pytest.raises(error) as raised:
        lib.delete_files([str(folder / "a.jpg"), second(folder / "b.PNG"), str(folder / "c.webp")])
    if message:
        assert str(raised.value) == message
    assert not (folder / "a.jpg").exists()
    assert (folder / "b.PNG").exists() and (folder / "c.webp").exists()


def vanishing(namespace, folder):
    """`is_image` accepts b.PNG and then the file is gone before it can be unlinked."""
    recognise = namespace.is_image

    def is_image(path):
        accepted = recognise(path)
        if path.name == "b.PNG":
            path.unlink()
        return accepted

    namespace.is_image = is_image
    return FileNotFoundError, False


def locked(namespace, folder):
    """b.PNG sits in a folder whose entries may not be removed."""
    (folder / "locked").mkdir()
    (folder / "b.PNG").rename(folder / "locked" / "b.PNG")
    (folder / "locked").chmod(0o500)
    try:
        (folder / "locked" / "probe").touch()
    except PermissionError:
        return PermissionError, True
    (folder / "locked").chmod(0o700)
    pytest.skip("this process may change a read-only folder (superuser)")


@pytest.mark.parametrize("obstacle", [vanishing, locked])
def test_the_first_failing_unlink_ends_the_batch(namespace, folder, obstacle):
    error, second_remains = obstacle(namespace, folder)
    second = folder / "locked" / "b.PNG" if second_remains else folder / "b.PNG"
    try:
        with pytest.raises(error):
            namespace.delete_files([str(folder / "a.jpg"), str(second), str(folder / "c.webp")])
        assert not (folder / "a.jpg").exists()
        assert second.exists() == second_remains
        assert (folder / "c.webp").exists()
    finally:
        if (folder / "locked").exists():
            (folder / "locked").chmod(0o700)
