import pytest
from viewer_helpers import COLOURS, photo

from viewer_app.control.controller import Controller


@pytest.fixture
def photos(tmp_path):
    """A folder of six coloured photos named a.jpg .. f.jpg, a sub-folder and a hidden photo."""
    folder = tmp_path / "photos"
    folder.mkdir()
    (folder / "Trips").mkdir()
    for letter, colour in zip("abcdef", COLOURS):
        photo(folder / f"{letter}.jpg", colour)
    photo(folder / ".hidden.jpg", (0, 0, 0))
    return folder


@pytest.fixture
def controller(home, lib):
    made = Controller(lib, workers=2)
    yield made
    made.close()


@pytest.fixture
def trash_home(tmp_path, monkeypatch):
    """A desktop trash under tmp_path, never the real one; send2trash reads its folders at import."""
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    import send2trash.plat_other as freedesktop

    data = tmp_path / "data"
    monkeypatch.setenv("XDG_DATA_HOME", str(data))
    monkeypatch.setattr(freedesktop, "HOMETRASH_B", str(data / "Trash").encode())
    monkeypatch.setattr(freedesktop, "XDG_DATA_HOME", str(data).encode())
    return data / "Trash"


@pytest.fixture(autouse=True)
def module_suffixes(lib):
    """The module's suffix table as it was: a controller adds HEIC and RAW suffixes to it at start-up."""
    kept = set(lib.IMAGE_SUFFIXES)
    yield
    lib.IMAGE_SUFFIXES.clear()
    lib.IMAGE_SUFFIXES.update(kept)
