"""File ordering: sort_files."""

import functools
import pathlib
import random
from pathlib import Path

import pytest


def row(name, size=0, mtime=0, **extra):
    return {"name": name, "size": size, "mtime": mtime, **extra}


def plain_sort(files, key, descending):
    """The ordering written plainly with the host's own sort."""
    keys = {
        "size": lambda r: r["size"],
        "date": lambda r: r["mtime"],
        "type": lambda r: Path(r["name"]).suffix.lower(),
    }
    result = sorted(files, key=keys.get(key, lambda r: r["name"].lower()))
    if descending:
        result.reverse()
    return result


def names(rows):
    return [r["name"] for r in rows]


ROWS = [row("b.png", 3, 20), row("A.jpg", 1, 30), row("c.JPG", 2, 10)]


@pytest.mark.parametrize("key, expected", [
    ("name", ["A.jpg", "b.png", "c.JPG"]),
    ("size", ["A.jpg", "c.JPG", "b.png"]),
    ("date", ["c.JPG", "b.png", "A.jpg"]),
    ("type", ["A.jpg", "c.JPG", "b.png"]),
    # Only the three exact words choose another order; everything else orders by name.
    ("SIZE", ["A.jpg", "b.png", "c.JPG"]),
    ("", ["A.jpg", "b.png", "c.JPG"]),
    (None, ["A.jpg", "b.png", "c.JPG"]),
    (3, ["A.jpg", "b.png", "c.JPG"]),
])
def test_orders(lib, key, expected):
    assert names(lib.sort_files(ROWS, key, False)) == expected
    assert names(lib.sort_files(ROWS, key, True)) == expected[::-1]


def test_descending_is_the_exact_reverse_even_for_ties(lib):
    rows = [row("p", 5), row("q", 5), row("r", 5)]
    assert names(lib.sort_files(rows, "size", False)) == ["p", "q", "r"]
    assert names(lib.sort_files(rows, "size", True)) == ["r", "q", "p"]
    jpgs = [row("y.jpg"), row("x.JPG"), row("z.png")]
    assert names(lib.sort_files(jpgs, "type", "yes")) == ["z.png", "x.JPG", "y.jpg"]


@pytest.mark.parametrize("name", ["README", ".png", "photo.", "a.b/c", ""])
def test_names_without_a_suffix_come_first_by_type(lib, name):
    rows = [row("a.bmp"), row(name), row("b.bmp")]
    assert names(lib.sort_files(rows, "type", False)) == [name, "a.bmp", "b.bmp"]


def test_the_type_is_the_suffix_of_the_last_component(lib):
    rows = [row("x.png/"), row("a.jpg/inner.BMP"), row("archive.tar.gz"), row("..")]
    assert names(lib.sort_files(rows, "type", False)) == ["..", "a.jpg/inner.BMP", "archive.tar.gz", "x.png/"]


def test_names_compare_by_code_point_after_full_lower_casing(lib):
    given = ["img2", "Img10", "Éclair", "eclair", "ẞ.jpg", "ss.jpg", "Zed", "ünder"]
    rows = [row(name) for name in given]
    assert names(lib.sort_files(rows, "name", False)) == [
        "eclair", "Img10", "img2", "ss.jpg", "Zed", "ẞ.jpg", "Éclair", "ünder"]


@pytest.mark.parametrize("key", ["name", "size", "date", "type"])
@pytest.mark.parametrize("descending", [False, True])
def test_many_rows_with_ties_match_the_plain_sort(lib, key, descending):
    chooser = random.Random(7)
    suffixes = [".jpg", ".JPG", ".png", "", ".Tif", ".é"]
    rows = [row(f"{chooser.choice('aAbBé')}{chooser.randint(0, 3)}{chooser.choice(suffixes)}",
                chooser.randint(0, 4), chooser.randint(0, 4), tag=index) for index in range(300)]
    assert lib.sort_files(rows, key, descending) == plain_sort(rows, key, descending)


def test_the_input_is_left_as_it_was_and_rows_are_not_copied(lib):
    rows = [row("a"), row("b")]
    before = list(rows)
    result = lib.sort_files(rows, "name", False)
    assert result == rows and result is not rows
    assert rows == before and all(mine is theirs for mine, theirs in zip(result, rows))
    assert lib.sort_files([], "type", True) == []


def test_any_iterable_of_rows(lib):
    result = lib.sort_files((r for r in ROWS), "size", False)
    assert type(result) is list and names(result) == ["A.jpg", "c.JPG", "b.png"]


def test_keys_are_compared_with_the_hosts_less_than(lib):
    @functools.total_ordering
    class Backwards:
        def __init__(self, value):
            self.value = value

        def __eq__(self, other):
            return self.value == other.value

        def __lt__(self, other):
            return self.value > other.value

    rows = [row("a", Backwards(1)), row("b", Backwards(3)), row("c", Backwards(2))]
    assert names(lib.sort_files(rows, "size", False)) == ["b", "c", "a"]


@pytest.mark.parametrize("rows, key, error, message", [
    ([row("a"), {"name": "b", "mtime": 0}], "size", KeyError, "'size'"),
    ([{"name": "a", "size": 1}], "date", KeyError, "'mtime'"),
    ([{"size": 1}], "type", KeyError, "'name'"),
    ([row("a", 1), row("b", None)], "size", TypeError, "'<' not supported"),
    ([row(3)], "type", TypeError, None),
    ([row(3)], "name", AttributeError, "lower"),
    (5, "name", TypeError, "not iterable"),
])
def test_failures_are_the_hosts(lib, rows, key, error, message):
    with pytest.raises(error) as raised:
        lib.sort_files(rows, key, False)
    if message:
        assert message in str(raised.value)


def test_descending_is_consulted_after_the_sort(lib):
    class Refuses:
        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(KeyError):
        lib.sort_files([{}], "size", Refuses())
    with pytest.raises(ValueError):
        lib.sort_files(ROWS, "size", Refuses())


def test_the_type_order_hears_a_rebound_path_class(namespace):
    class HostPath(type(pathlib.Path())):
        @property
        def suffix(self):
            return ".0" if self.name.startswith("b") else super().suffix

    namespace.Path = HostPath
    assert names(namespace.sort_files(ROWS, "type", False)) == ["b.png", "A.jpg", "c.JPG"]


class Loud(str):
    """A name whose lower-casing is the host's own business."""

    def lower(self):
        return "~" + str.lower(self)


@pytest.mark.parametrize("values", [
    # Text of every width, lone surrogates of undecodable names, NUL and long shared prefixes.
    ["IMG_0001.JPG", "img_0001.jpg", "img_00010.jpg", "IMG_000", "ÿ", "é.jpg", "Ā", "日本.png", "😀",
     "\udcff.jpg", "a\x00b", "a", "A\x00", "[", "_", "@", "z" * 40, "Z" * 40 + "a", ""],
    # Keys that are not all exact str or all exact int: the host's comparisons decide.
    ["b", Loud("B"), "a", Loud("a")],
    [2**70, -(2**70), 3, 3, 0, -1],
    [True, 0, 1, False, 2],
    [1.5, 1, 2, 0.5],
])
@pytest.mark.parametrize("descending", [False, True])
def test_native_and_host_orders_agree_with_the_plain_sort(lib, values, descending):
    key = "name" if all(isinstance(value, str) for value in values) else "size"
    rows = [{**row("n"), key: value, "tag": index} for index, value in enumerate(values * 3)]
    assert lib.sort_files(rows, key, descending) == plain_sort(rows, key, descending)


def test_rows_that_are_not_dicts_are_read_once_each_in_order(lib):
    reads = []

    class Row:
        def __init__(self, name):
            self.name = name

        def __getitem__(self, key):
            reads.append((self.name, key))
            return self.name

    rows = [Row("b"), Row("A"), Row("c")]
    assert [r.name for r in lib.sort_files(rows, "name", False)] == ["A", "b", "c"]
    assert reads == [("b", "name"), ("A", "name"), ("c", "name")]


def test_a_comparison_error_after_native_keys_is_the_hosts(lib):
    rows = [row("a", 1), row("b", 2**80), row("c", "3")]
    with pytest.raises(TypeError) as raised:
        lib.sort_files(rows, "size", False)
    with pytest.raises(TypeError) as expected:
        plain_sort(rows, "size", False)
    assert str(raised.value) == str(expected.value)
