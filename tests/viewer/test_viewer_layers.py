"""The viewer's floors: only ui/ knows Tk, and each floor imports only the floors below it, so no
two import each other. Read from the sources, so a lazy import inside a function counts."""

import ast
from pathlib import Path

import pytest

APP = Path(__file__).resolve().parents[2] / "viewer" / "viewer_app"


def imports_of(path):
    """The absolute names a module imports, its relative imports resolved."""
    package = ["viewer_app", *path.relative_to(APP).parent.parts]
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            yield from (alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = package[: len(package) - node.level + 1] if node.level else []
            module = ".".join([*base, *([node.module] if node.module else [])])
            yield module
            if not node.module:  # "from . import a, b": each name is a module
                yield from (f"{module}.{alias.name}" for alias in node.names)


def floor_of(name):
    parts = name.split(".")
    return parts[1] if parts[0] == "viewer_app" and len(parts) > 1 else None


MODULES = sorted(APP.rglob("*.py"))
FLOORS = sorted(path.parent.name for path in APP.glob("*/__init__.py"))
ORDER = ["model", "files", "media", "work", "control", "ui"]  # each may use those before it, as docs/viewer.md draws


@pytest.mark.parametrize("path", [p for p in MODULES if p.parent.name != "ui"], ids=lambda p: str(p.relative_to(APP)))
def test_only_the_ui_floor_knows_tk(path):
    wrong = [name for name in imports_of(path) if name.split(".")[0] == "tkinter" or floor_of(name) == "ui"]
    assert not wrong, f"{path.relative_to(APP)} imports {wrong}"


def test_the_floors_import_one_way():
    uses = {floor: set() for floor in FLOORS}
    for path in MODULES:
        here = path.relative_to(APP).parts[0]
        if here in uses:
            uses[here] |= {floor_of(name) for name in imports_of(path)} - {None, here}
    assert sorted(ORDER) == FLOORS, "a floor missing from ORDER, or named there and gone"
    upward = {floor: sorted(used - set(ORDER[: ORDER.index(floor)])) for floor, used in uses.items()}
    assert not any(upward.values()), f"floors importing a floor above them: { {k: v for k, v in upward.items() if v} }"
