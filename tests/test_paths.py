"""Path normalisation: every function sees the path the host's `Path(p).expanduser().resolve()`
gives, whichever way the module computes it."""

import os
from pathlib import Path

import pytest
from PIL import Image


@pytest.fixture
def tree(tmp_path, monkeypatch):
    (tmp_path / "real" / "deep").mkdir(parents=True)
    Image.new("RGB", (4, 4)).save(tmp_path / "real" / "deep" / "pic.png")
    (tmp_path / "link").symlink_to("real/deep")
    (tmp_path / "abs-link").symlink_to(tmp_path / "real")
    (tmp_path / "loop-a").symlink_to("loop-b")
    (tmp_path / "loop-b").symlink_to("loop-a")
    monkeypatch.chdir(tmp_path / "real")
    return tmp_path


FILE_SHAPES = [
    "{t}/real/deep/pic.png",
    "{t}/link/pic.png",
    "{t}/abs-link/deep/../deep/./pic.png",
    "{t}//real///deep/pic.png",
    "deep/pic.png",
    "./deep/../deep/pic.png",
    "{t}/link/../deep/pic.png",
]


@pytest.mark.parametrize("shape", FILE_SHAPES)
def test_file_paths_normalise_as_the_host_does(lib, tree, shape):
    path = shape.format(t=tree)
    source, media = lib.display_source(path)
    assert media == "image/png"
    assert str(source) == str(Path(path).expanduser().resolve())


FOLDER_SHAPES = ["{t}", "{t}/link", "{t}/link/", "{t}/abs-link/deep/..", ".", "..", "", "/", "//", "~",
                 "{t}/real/missing/..", "{t}/loop-a/.."]


@pytest.mark.parametrize("shape", FOLDER_SHAPES)
def test_folder_paths_normalise_as_the_host_does(lib, tree, home, shape):
    path = shape.format(t=tree)
    try:
        expected = str(Path(path).expanduser().resolve())
    except (OSError, RuntimeError) as error:
        with pytest.raises(type(error)):
            lib.list_dir(path)
        return
    if not os.path.isdir(expected):
        with pytest.raises(FileNotFoundError):
            lib.list_dir(path)
        return
    assert lib.list_dir(path)["path"] == expected


def test_a_rebound_path_class_is_used(namespace, tree):
    seen = []

    class Recording(type(Path())):
        def resolve(self, strict=False):
            seen.append(str(self))
            return super().resolve(strict)

    namespace.Path = Recording
    source, _ = namespace.display_source(str(tree / "link" / "pic.png"))
    assert type(source) is Recording
    assert seen == [str(tree / "link" / "pic.png")]


@pytest.mark.parametrize("home_text", ["{t}/home", "{t}/home/", "{t}//home", "home", "./home/../home"])
def test_cache_folder_follows_the_home_lookup(lib, tmp_path, monkeypatch, home_text):
    (tmp_path / "home").mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("HOME", home_text.format(t=tmp_path))
    folder = lib.thumb_cache_dir()
    assert folder == Path.home() / ".tovrel" / "image_viewer" / "thumbs"
    assert str(folder) == str(Path.home() / ".tovrel" / "image_viewer" / "thumbs")
    assert folder.is_dir()
