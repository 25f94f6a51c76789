"""A picture is left as a `with` statement leaves it, also when leaving fails."""

import pytest
from PIL import Image


class BodyError(Exception):
    pass


class ExitError(Exception):
    pass


class Picture:
    """What `open_oriented` hands out, with a size that fails and an `__exit__` that may fail too."""

    def __init__(self, exit_raises):
        self.exit_raises = exit_raises
        self.left_with = None

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.left_with = error
        if self.exit_raises == "own":
            raise ExitError("leaving failed")
        if self.exit_raises == "same":
            raise error[1]
        return None

    @property
    def size(self):
        raise BodyError("body failed")


@pytest.fixture
def photo(tmp_path, home):
    Image.new("RGB", (8, 6)).save(tmp_path / "a.jpg")
    return tmp_path / "a.jpg"


def reference(exit_raises):
    """What the host's own `with` statement gives for the same picture."""
    try:
        with Picture(exit_raises) as picture:
            picture.size
    except Exception as error:
        return error


@pytest.mark.parametrize("exit_raises", ["own", "same", None])
def test_an_error_of_exit_carries_the_bodys_error(namespace, photo, exit_raises):
    pictures = []

    def open_oriented(path):
        pictures.append(Picture(exit_raises))
        return pictures[-1]

    namespace.open_oriented = open_oriented
    with pytest.raises(Exception) as raised:
        namespace.file_info(str(photo))
    expected = reference(exit_raises)
    assert type(raised.value) is type(expected)
    assert type(raised.value.__context__) is type(expected.__context__)
    if exit_raises == "own":
        assert isinstance(raised.value.__context__, BodyError)
        assert raised.value.__context__ is pictures[0].left_with[1]
    assert pictures[0].left_with[0] is BodyError
