"""The viewer names its temporaries by the module's rule, so that the module's listing hides them
and its sweep takes one a killed copy left; the rule is read from the module's own source."""

import re
from pathlib import Path

import pytest

from viewer_app.files import temporary_names

MODULE_RULE = Path(__file__).resolve().parents[2] / "library" / "disk" / "temporary_file.cpp"


def module_constant(name):
    found = re.search(rf"constexpr [\w:]+ {name} = (\"[^\"]*\"|\d+);", MODULE_RULE.read_text())
    assert found, f"{name} is no longer a constant of {MODULE_RULE.name}"
    return found.group(1).strip('"') if found.group(1).startswith('"') else int(found.group(1))


@pytest.mark.parametrize("ours, theirs", [
    ("TEMPORARY_PREFIX", "temporary_prefix"),
    ("TEMPORARY_DIGITS", "name_digits"),
    ("TEMPORARY_LENGTH", "name_length"),
])
def test_the_viewer_names_temporaries_as_the_module_does(ours, theirs):
    assert getattr(temporary_names, ours) == module_constant(theirs)


@pytest.mark.parametrize("name, temporary", [
    (".tovrel-0123456789", True),
    (".tovrel-abcdefghuv", True),
    (".tovrel-abcdefghuw", False),  # w is not one of the 32 digits
    (".tovrel-012345678", False),  # one digit short
    (".tovrel-0123456789.jpg", False),
    ("tovrel-0123456789", False),
])
def test_a_temporary_is_known_by_its_whole_name(name, temporary):
    assert temporary_names.is_temporary_name(name) is temporary


def test_a_made_name_is_a_temporary_name():
    assert all(temporary_names.is_temporary_name(temporary_names.temporary_name()) for _ in range(100))
