"""docs/api.md against the module: every function has its section, headed by its declared signature,
the page's examples, errors included, give what the page says when run in order, and each edit keeps
the metadata its table says."""

import ast
import doctest
import inspect
import re
from pathlib import Path

import pytest
from PIL import Image, ImageCms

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


TABLES = {"IMAGE_SUFFIXES": "set[str]", "SAVE_FORMATS": "dict[str, str]"}


def test_every_function_and_table_has_a_section_headed_by_its_declared_signature():
    headings = re.findall(r"^### `(.+)`$", PAGE.read_text(encoding="utf-8"), re.M)
    assert len(FUNCTIONS) == 20
    tables = [f"{name}: {kind}" for name, kind in TABLES.items()]
    assert sorted(headings) == sorted([declared_signature(name) for name in FUNCTIONS] + tables)


def sections():
    """Each section of the page by the name it documents: its text before the first example, with
    the parameter list moved after the description (how a docstring reads)."""
    text = PAGE.read_text(encoding="utf-8")
    found = {}
    for heading in re.finditer(r"^### `([A-Za-z_]+)[(:].*`$", text, re.M):
        rest = text[heading.end():]
        end = min(at for at in (rest.find("\n```"), rest.find("\n### "), rest.find("\n## ")) if at >= 0)
        lines, listed = rest[:end].strip("\n").split("\n"), 0
        while listed < len(lines) and (lines[listed].startswith(("- ", "  ")) or (
                not lines[listed].strip() and lines[listed + 1:listed + 2] != [] and
                lines[listed + 1].startswith(("- ", "  ")))):
            listed += 1
        parameters, description = "\n".join(lines[:listed]), "\n".join(lines[listed:])
        found[heading.group(1)] = " ".join((description + " " + parameters).split())
    return found


def stub_docstrings():
    tree = ast.parse(Path(library.__file__).with_name("library.pyi").read_text(encoding="utf-8"))
    found = {}
    for node, after in zip(tree.body, tree.body[1:] + [None]):
        if isinstance(node, ast.FunctionDef):
            found[node.name] = ast.get_docstring(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant):
            found[node.target.id] = inspect.cleandoc(after.value.value)
    return found


def test_the_stub_gives_each_function_and_table_its_section_as_docstring():
    # Editors show a stub's docstrings; the module's own __doc__ is fixed, so it comes first.
    docstrings = stub_docstrings()
    for name, section in sections().items():
        own = getattr(library, name).__doc__ if name in FUNCTIONS else None
        expected = (inspect.cleandoc(own) + " " if own else "") + section
        assert " ".join((docstrings.get(name) or "").split()) == " ".join(expected.split()), name
    assert set(sections()) == set(FUNCTIONS) | set(TABLES)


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


# ---- what an edit keeps and drops ------------------------------------------------------------------

KEPT_HEADING = "| Output format | EXIF | ICC profile | comment |"
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
COMMENT = b"Harbour at dawn"
# What each format's writer takes from Pillow: EXIF and a profile, a comment, or both.
HOLDS = {"jpg": {"EXIF", "ICC profile", "comment"}, "png": {"EXIF", "ICC profile"},
         "tif": {"EXIF", "ICC profile"}, "webp": {"EXIF", "ICC profile"}, "gif": {"comment"}, "bmp": set()}


def kept_table():
    """The page's table as {format key: {item: "kept" or "dropped"}}."""
    text = PAGE.read_text(encoding="utf-8")
    lines = text[text.index(KEPT_HEADING):].split("\n")
    items = [cell.strip() for cell in lines[0].strip("|").split("|")][1:]
    keys = {encoder.lower(): key for key, encoder in library.SAVE_FORMATS.items()}
    table = {}
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        name, *cells = [cell.strip() for cell in line.strip("|").split("|")]
        table[keys[name.lower()]] = dict(zip(items, cells))
    return table


def source(path, key):
    """A picture in that format with the EXIF, profile and comment the format holds."""
    extras = {}
    if "EXIF" in HOLDS[key]:
        exif = Image.Exif()
        exif[271] = "Tovrel"
        extras["exif"] = exif.tobytes()
    if "ICC profile" in HOLDS[key]:
        extras["icc_profile"] = SRGB
    if "comment" in HOLDS[key]:
        extras["comment"] = COMMENT
    Image.new("RGB", (40, 30), "navy").save(path, format=library.SAVE_FORMATS[key], **extras)
    return path


def items_in(path):
    with Image.open(path) as picture:
        found = {"EXIF": picture.getexif().get(271) == "Tovrel", "ICC profile": picture.info.get("icc_profile") == SRGB,
                 "comment": picture.info.get("comment") == COMMENT}
    return {item for item, present in found.items() if present}


@pytest.mark.parametrize("output", sorted(library.SAVE_FORMATS))
def test_each_edit_keeps_what_the_table_says(tmp_path, output):
    """Rotation and resizing of a photo in that format, and conversion into it from every format: each
    item the source has is in the output exactly where the table says kept."""
    row = kept_table()[output]
    assert set(row) == {"EXIF", "ICC profile", "comment"} and set(row.values()) <= {"kept", "dropped"}
    outputs = []
    for edit in ("rotate", "resize"):
        photo = source(tmp_path / f"{edit}.{output}", output)
        assert items_in(photo) == HOLDS[output]  # what Pillow wrote, so that a dropped item means something
        made = (library.rotate_files([str(photo)], 90, False) if edit == "rotate" else
                library.resize_files([str(photo)], "percent", 50, None, None, None, "rename"))
        outputs.append((edit, HOLDS[output], made[0]))
    for key in library.SAVE_FORMATS:
        photo = source(tmp_path / f"from_{key}.{key}", key)
        (made,) = library.convert_files([str(photo)], output, 90, str(tmp_path / "converted"), "rename", False)
        outputs.append((f"convert from {key}", HOLDS[key], made))
    for edit, had, made in outputs:
        expected = {item for item in had if row[item] == "kept"}
        assert items_in(made) == expected, (edit, made)
