import pytest

import tovrel_image_viewer.library as library_module


@pytest.fixture
def lib():
    return library_module


@pytest.fixture
def namespace(lib):
    """The module, with every attribute and the two tables put back as they were after the test."""
    saved = dict(vars(lib))
    suffixes = set(lib.IMAGE_SUFFIXES)
    formats = dict(lib.SAVE_FORMATS)
    yield lib
    for name in list(vars(lib)):
        if name not in saved:
            delattr(lib, name)
    for name, value in saved.items():
        setattr(lib, name, value)
    lib.IMAGE_SUFFIXES.clear()
    lib.IMAGE_SUFFIXES.update(suffixes)
    lib.SAVE_FORMATS.clear()
    lib.SAVE_FORMATS.update(formats)


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A fresh home folder, so that nothing touches the real one (the thumbnail cache lives there)."""
    folder = tmp_path / "home"
    folder.mkdir()
    monkeypatch.setenv("HOME", str(folder))
    return folder
