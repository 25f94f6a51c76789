"""The built distributions in dist/: each wheel installs into a fresh venv with no compiler and passes
the suite there; the sdist carries what a build needs, builds and imports.

Those create venvs and install from the package index, so they run only when LIBRARY_DIST_TESTS is
set (`make wheel test-dist`, as CI does)."""

import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

dist_only = pytest.mark.skipif(not os.environ.get("LIBRARY_DIST_TESTS"),
                               reason="installs the built distributions into fresh venvs: `make wheel test-dist`")

ROOT = Path(__file__).resolve().parents[1]
DIST = ROOT / "dist"
VERSIONS = ["3.10", "3.11", "3.12", "3.13"]
# The installed suite checks the stub against the module too.
MYPY = os.environ.get("LIBRARY_MYPY_PIN", "mypy")
FUSEPY = os.environ.get("LIBRARY_FUSEPY_PIN", "fusepy")
XDIST = os.environ.get("LIBRARY_XDIST_PIN", "pytest-xdist")
WORKERS = os.environ.get("LIBRARY_TEST_WORKERS", "2")
# The platform tag that `make wheel` asks auditwheel for.
WHEEL_PLAT = os.environ.get("LIBRARY_WHEEL_PLAT", "manylinux_2_28_x86_64")


def run(args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=1800, **kwargs)
    assert result.returncode == 0, f"{args}\n{result.stdout[-6000:]}\n{result.stderr[-6000:]}"
    return result.stdout


def clean_env(**extra):
    """The environment of the nested runs: no compiler, nothing that leads back to this tree."""
    env = {k: v for k, v in os.environ.items()
           if k not in {"LIBRARY_DIST_TESTS", "PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME"}}
    return {**env, "CC": "false", "CXX": "false", **extra}


def fresh_venv(python, folder):
    run([python, "-m", "venv", folder])
    return folder / "bin" / "python"


def imported_from(python, cwd):
    """Where the module comes from; its import warns (here: fails) unless built for this interpreter."""
    code = "import tovrel_image_viewer.library as m; print(m.__file__)"
    return Path(run([python, "-W", "error::RuntimeWarning", "-c", code], cwd=cwd, env=clean_env()).strip())


def interpreter(version):
    found = subprocess.run([ROOT / "scripts" / "find-pythons", version], capture_output=True, text=True)
    if found.returncode != 0:
        pytest.skip(f"no CPython {version} on this machine")
    return found.stdout.strip()


def only(pattern):
    matches = sorted(DIST.glob(pattern))
    assert len(matches) == 1, f"expected one {pattern} in {DIST} (run `make wheel`), found {matches}"
    return matches[0]


def test_the_module_was_built_for_the_running_interpreter():
    import tovrel_image_viewer.library as library

    tag = "cpython-%d%d-" % sys.version_info[:2]
    assert tag in Path(library.__file__).name
    # The import warns when the versions differ; here that warning fails it.
    assert imported_from(sys.executable, ROOT) == Path(library.__file__)


@pytest.mark.dist
@dist_only
@pytest.mark.parametrize("version", VERSIONS)
def test_the_wheel_installs_without_a_compiler_and_passes_the_suite(version, tmp_path):
    python = interpreter(version)
    tag = "cp" + version.replace(".", "")
    wheel = only(f"tovrel_image_viewer_library-*-{tag}-{tag}-*manylinux*_x86_64.whl")
    assert wheel.name.endswith(f"-{tag}-{tag}-{WHEEL_PLAT}.whl"), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = archive.read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
        wheel_tags = archive.read(next(n for n in names if n.endswith(".dist-info/WHEEL"))).decode()
    assert f"Tag: {tag}-{tag}-{WHEEL_PLAT}" in wheel_tags.splitlines(), wheel_tags
    package = sorted(n for n in names if n.startswith("tovrel_image_viewer/") and not n.endswith("/"))
    assert [Path(n).name.split(".")[0] for n in package] == ["library", "library", "py"], package
    assert package[0].endswith(f".cpython-{tag[2:]}-x86_64-linux-gnu.so")
    assert any(n.endswith(".dist-info/licenses/LICENSE") for n in names)
    assert "License-Expression: MIT" in metadata

    venv = fresh_venv(python, tmp_path / "venv")
    run([venv, "-m", "pip", "install", "-q", "--only-binary=:all:", wheel, "pytest", XDIST, MYPY,
         "-r", str(ROOT / "viewer" / "requirements.txt")], env=clean_env())
    # The failing FUSE layer's bindings: pure Python, and only a source archive on the index.
    run([venv, "-m", "pip", "install", "-q", FUSEPY], env=clean_env())
    # A copy of the suite, away from this checkout, so nothing but the installed module can be found.
    tree = tmp_path / "tree"
    for part in ("tests", "examples", "viewer", "demo", "docs"):
        shutil.copytree(ROOT / part, tree / part, ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("pyproject.toml", "README.md"):  # the README for its example, run against the wheel
        shutil.copy(ROOT / name, tree)
    # The one source file the suite reads as text (the temporary-name rule the viewer follows): no
    # module can be built or found from it.
    rule = Path("library", "disk", "temporary_file.cpp")
    (tree / rule.parent).mkdir(parents=True)
    shutil.copy(ROOT / rule, tree / rule)
    assert imported_from(venv, tree).is_relative_to(tmp_path / "venv")
    # Pillow's image collection is fetched and run once, by the main suite, not once per wheel.
    out = run([venv, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-m", "not corpus",
               "-n", WORKERS, "--dist", "load"],
              cwd=tree, env=clean_env(HOME=str(tmp_path)))
    assert " passed" in out.splitlines()[-1] and "failed" not in out.splitlines()[-1], out[-3000:]


@pytest.mark.dist
@dist_only
def test_the_sdist_carries_the_build_and_the_tests_and_installs(tmp_path):
    sdist = only("tovrel_image_viewer_library-*.tar.gz")
    with tarfile.open(sdist) as archive:
        files = {member.name.split("/", 1)[1] for member in archive.getmembers() if member.isfile()}
    # Exactly the files git tracks (and the metadata the build adds), never a stray file of the checkout.
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True)
    assert files - {"PKG-INFO"} == set(tracked.stdout.splitlines())

    venv = fresh_venv(sys.executable, tmp_path / "venv")
    run([venv, "-m", "pip", "install", "-q", sdist], env={**clean_env(), "CC": "cc", "CXX": "c++"})
    assert imported_from(venv, tmp_path).is_relative_to(tmp_path / "venv")
    out = run([venv, "-c", "from tovrel_image_viewer import library; print(sorted(library.SAVE_FORMATS))"],
              cwd=tmp_path, env=clean_env())
    assert out.strip() == "['bmp', 'gif', 'jpg', 'png', 'tif', 'webp']"
