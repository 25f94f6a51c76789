"""docs/api.md against the module: every function has its section, headed by its declared signature,
and the page's examples, errors included, give what the page says when run in order."""

import doctest
import re
from pathlib import Path

import pytest

import tovrel_image_viewer.library as library

PAGE = Path(__file__).resolve().parents[1] / "docs" / "api.md"
FUNCTIONS = [name for name, value in vars(library).items()
             if callable(value) and getattr(value, "__module__", None) == library.__name__]


def declared_signature(name):
    function = getattr(library, name)
    annotations = dict(function.__annotations__)
    result = annotations.pop("return")
    defaults = list(function.__defaults__ or ())
    parameters = [f"{p}: {t}" for p, t in annotations.items()]
    for offset, default in enumerate(defaults, start=len(parameters) - len(defaults)):
        parameters[offset] += f" = {default!r}"
    return f"{name}({', '.join(parameters)}) -> {result}"


def test_every_function_has_a_section_headed_by_its_declared_signature():
    headings = re.findall(r"^### `(.+)`$", PAGE.read_text(encoding="utf-8"), re.M)
    assert len(FUNCTIONS) == 20
    assert sorted(headings) == sorted(declared_signature(name) for name in FUNCTIONS)


def test_the_examples_give_what_the_page_says(tmp_path, monkeypatch):
    (tmp_path / "home").mkdir()
    (tmp_path / "photos").mkdir()
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.chdir(tmp_path / "photos")
    text = PAGE.read_text(encoding="utf-8")
    blocks = list(re.finditer(r"^```pycon\n(.*?)^```$", text, re.M | re.S))
    assert blocks
    # One namespace for the whole page: each block goes on from the ones before it.
    names, report = {}, []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for block in blocks:
        line = text.count("\n", 0, block.start(1))
        test = doctest.DocTestParser().get_doctest(block.group(1), names, "docs/api.md", str(PAGE), line)
        runner.run(test, out=report.append, clear_globs=False)
        names = test.globs  # a doctest runs in a copy of the names it is given
    if runner.failures:
        pytest.fail("".join(report), pytrace=False)
