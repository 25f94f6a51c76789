import datetime

import pytest


def clock(*readings):
    """A stand-in for the namespace's `datetime`, whose `now()` gives `readings` one after another."""
    pending = list(readings)

    class Clock(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return pending.pop(0) if len(pending) > 1 else pending[0]

    return Clock


@pytest.fixture
def fixed(namespace):
    namespace.datetime = clock(datetime.datetime(2024, 3, 5, 23, 59, 59))
    return namespace


@pytest.mark.parametrize(
    "name, pattern, index, expected",
    [
        ("a.JPG", "IMG_[%YYYY][%MM][%DD]_###", 7, "IMG_20240305_007.JPG"),
        ("beach.jpg", "[%N]_##", 3, "beach_03.jpg"),
        ("x.png", "#", 12, "12.png"),
        ("x.png", "##-##", 5, "-.png"),
        ("x.png", "a#b", 9, "a9b.png"),
        ("x.jpg", "img###", -3, "img-03.jpg"),
        ("x.jpg", "img##", 1234, "img1234.jpg"),
        ("x.png", "[%P] [%N]", 1, "Trips x.png"),
        ("x.jpg", "[%PD]", 1, ".jpg"),
        ("archive.tar.gz", "[%N]", 1, "archive.tar.gz"),
        (".hidden", "x", 1, "x"),
        ("x.jpg", "photo.png", 1, "photo.png.jpg"),
        ("a#1.jpg", "[%N]-##", 4, "a1-.jpg"),
        ("/some/folder/x.jpg", "[%N]", 1, "x.jpg"),
        ("name.", "[%N]", 1, "name."),
        ("x.jpg", "[%yyyy] [%n] [%P ]", 1, "[%yyyy] [%n] [%P ].jpg"),
        ("x.jpg", "a/b", 1, "a/b.jpg"),
        ("x.jpg", "no tokens", 99, "no tokens.jpg"),
    ],
)
def test_patterns_expand(fixed, name, pattern, index, expected):
    assert fixed.apply_rename_pattern(name, pattern, index, "Trips", None) == expected


@pytest.mark.parametrize(
    "folder, shot, pattern, expected",
    [
        ("[%N]!", None, "[%P]", "x!.jpg"),
        ("[%YYYY]", None, "[%P]", "[%YYYY].jpg"),
        ("F", "S", "[%P]/[%PD]", "F/S.jpg"),
        ("F", "", "[%P][%PD]", "F.jpg"),
        ("F", 0, "[%P][%PD]", "F.jpg"),
        ("#", "#", "[%P][%N][%PD]", "x.jpg"),
        ("##", None, "[%P]_[%N]", "07_x.jpg"),
        ("F", "[%N]", "[%PD]", "[%N].jpg"),
    ],
)
def test_inserted_texts_meet_only_the_later_steps(fixed, folder, shot, pattern, expected):
    assert fixed.apply_rename_pattern("x.jpg", pattern, 7, folder, shot) == expected


def test_the_clock_is_read_once(namespace):
    namespace.datetime = clock(datetime.datetime(2024, 3, 5), datetime.datetime(2025, 12, 31))
    assert namespace.apply_rename_pattern("x.jpg", "[%YYYY]-[%MM]-[%DD]", 1, "", None) == "2024-03-05.jpg"
    assert namespace.apply_rename_pattern("x.jpg", "[%YYYY]-[%MM]-[%DD]", 1, "", None) == "2025-12-31.jpg"


def test_a_small_year_is_zero_filled(namespace):
    namespace.datetime = clock(datetime.datetime(987, 1, 2))
    assert namespace.apply_rename_pattern("x.jpg", "[%YYYY][%MM][%DD]", 1, "", None) == "09870102.jpg"


class Text(str):
    pass


def host_error(operation):
    with pytest.raises(Exception) as raised:
        operation()
    return type(raised.value), str(raised.value)


@pytest.mark.parametrize(
    "arguments, expected",
    [
        (("x.jpg", Text("#"), 1, "F", None), (TypeError, "Expected str, got Text")),
        (("x.jpg", b"#", 1, "F", None), (TypeError, "Expected str, got bytes")),
        (("x.jpg", None, 1, "F", None), (AttributeError, "'NoneType' object has no attribute 'replace'")),
        (("x.jpg", "plain", 1, None, None), host_error(lambda: "".replace("[%P]", None))),
        (("x.jpg", "plain", 1, "F", 5), host_error(lambda: "".replace("[%PD]", 5))),
        (("x.jpg", "##", "7", "F", None), host_error(lambda: format("7", "02d"))),
        (("x.jpg", "##", 1.5, "F", None), host_error(lambda: format(1.5, "02d"))),
        ((None, "plain", 1, "F", None), host_error(lambda: __import__("pathlib").Path(None))),
    ],
)
def test_errors_are_the_hosts(fixed, arguments, expected):
    with pytest.raises(expected[0]) as raised:
        fixed.apply_rename_pattern(*arguments)
    assert str(raised.value) == expected[1]


def test_the_index_is_unused_without_marks(fixed):
    assert fixed.apply_rename_pattern("x.jpg", "plain", None, "F", None) == "plain.jpg"
