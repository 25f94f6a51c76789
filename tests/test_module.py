"""The module as the host sees it: import, attributes, function objects and argument binding."""

import ctypes
import importlib
import inspect
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

NAME = "tovrel_image_viewer.library"

FUNCTIONS = [
    ("is_image", [("path", "Path")], (), "bool"),
    ("open_oriented", [("path", "Path")], (), "Image.Image"),
    ("list_dir", [("folder", "str"), ("show_hidden", "bool")], (False,), "dict"),
    ("sort_files", [("files", "list[dict]"), ("key", "str"), ("descending", "bool")], (), "list[dict]"),
    ("file_info", [("path", "str")], (), "dict"),
    ("thumb_cache_dir", [], (), "Path"),
    ("thumbnail_bytes", [("path", "str"), ("long_edge", "int")], (256,), "bytes"),
    ("display_source", [("path", "str")], (), "tuple[Path | bytes, str]"),
    ("_media_type", [("suffix", "str")], (), "str"),
    ("_destination", [("path", "Path"), ("folder", "str | None"), ("suffix", "str | None"),
                      ("on_conflict", "str")], (), "Path"),
    ("rotate_files", [("paths", "list[str]"), ("degrees", "int"), ("keep_original", "bool")], (), "list[str]"),
    ("_save_image", [("image", "Image.Image"), ("dest", "Path"), ("fmt_key", "str"), ("quality", "int")],
     (), "None"),
    ("resize_files", [("paths", "list[str]"), ("basis", "str"), ("value", "float"), ("width", "int | None"),
                      ("height", "int | None"), ("folder", "str | None"), ("on_conflict", "str")], (),
     "list[str]"),
    ("_fmt_key", [("suffix", "str")], (), "str"),
    ("convert_files", [("paths", "list[str]"), ("fmt", "str"), ("quality", "int"), ("folder", "str | None"),
                       ("on_conflict", "str"), ("delete_source", "bool")], (), "list[str]"),
    ("rename_file", [("path", "str"), ("new_name", "str")], (), "str"),
    ("apply_rename_pattern", [("name", "str"), ("pattern", "str"), ("index", "int"), ("folder", "str"),
                              ("shot", "str | None")], (), "str"),
    ("delete_files", [("paths", "list[str]")], (), "list[str]"),
    ("make_folder", [("parent", "str"), ("name", "str")], (), "str"),
    ("home_folder", [], (), "str"),
]

DISPLAY_SOURCE_DOC = "\n".join([
    "Return the file itself when the pixels are already upright.",
    "",
    "    Re-encoding every JPEG is what makes a folder feel slow. Orientation",
    "    other than 1 still goes through Pillow.",
    "    ",
])


def run_python(code):
    """Runs `code` in a fresh interpreter of the one running the tests; returns its stdout."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_attributes_are_bound_in_order(lib):
    names = list(vars(lib))
    expected = ["__name__", "__doc__", "__loader__", "__file__", "__package__", "__builtins__", "hashlib",
                "shutil", "datetime", "BytesIO", "Path", "Image", "ImageOps", "IMAGE_SUFFIXES",
                "SAVE_FORMATS", *[f[0] for f in FUNCTIONS], "__test__"]
    # The import system adds __spec__ (and may add __cached__) between creation and execution.
    assert [n for n in names if n in expected] == expected
    assert set(names) - set(expected) <= {"__spec__", "__cached__", "__path__"}


def test_attribute_values(lib):
    import builtins
    import datetime
    import hashlib
    import io
    import pathlib
    import shutil

    from PIL import Image, ImageOps

    assert lib.__name__ == NAME
    assert lib.__doc__ == "Folder listing and image edits. Paths stay on this machine."
    assert lib.__package__ == "tovrel_image_viewer"
    assert lib.__file__ == lib.__spec__.origin
    assert lib.__builtins__ is builtins
    assert (lib.hashlib, lib.shutil, lib.datetime, lib.BytesIO, lib.Path) == (
        hashlib, shutil, datetime.datetime, io.BytesIO, pathlib.Path)
    assert lib.Image is Image and lib.ImageOps is ImageOps
    assert lib.IMAGE_SUFFIXES == {".avif", ".bmp", ".gif", ".ico", ".jfif", ".jpe", ".jpeg", ".jpg", ".pbm",
                                  ".pgm", ".png", ".ppm", ".tif", ".tiff", ".webp"}
    assert type(lib.IMAGE_SUFFIXES) is set
    assert list(lib.SAVE_FORMATS.items()) == [("bmp", "BMP"), ("gif", "GIF"), ("jpg", "JPEG"), ("png", "PNG"),
                                              ("tif", "TIFF"), ("webp", "WEBP")]
    assert lib.__test__ == {}
    assert sys.modules[NAME] is lib


@pytest.mark.parametrize("name, parameters, defaults, returns", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_function_objects(lib, name, parameters, defaults, returns):
    function = getattr(lib, name)
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == NAME
    assert function.__doc__ == (DISPLAY_SOURCE_DOC if name == "display_source" else None)
    assert function.__defaults__ == (defaults or None)
    assert function.__annotations__ == {**dict(parameters), "return": returns}
    assert list(function.__annotations__) == [p for p, _ in parameters] + ["return"]

    signature = inspect.signature(function)
    assert [(p.name, p.kind, p.annotation) for p in signature.parameters.values()] == [
        (p, inspect.Parameter.POSITIONAL_OR_KEYWORD, a) for p, a in parameters]
    assert tuple(p.default for p in signature.parameters.values() if p.default is not p.empty) == defaults
    assert signature.return_annotation == returns


def test_help_shows_the_real_signature(lib):
    import pydoc

    text = pydoc.render_doc(lib.thumbnail_bytes, renderer=pydoc.plaintext)
    assert "thumbnail_bytes(path: 'str', long_edge: 'int' = 256) -> 'bytes'" in text
    assert "Re-encoding every JPEG" in pydoc.render_doc(lib.display_source, renderer=pydoc.plaintext)


def test_functions_do_not_bind_as_methods(lib):
    class Holder:
        fmt_key = lib._fmt_key

    assert Holder().fmt_key is lib._fmt_key


BINDING_ERRORS = [
    ("list_dir", (), {}, "list_dir() takes at least 1 positional argument (0 given)"),
    ("list_dir", ("a", True, 3), {}, "list_dir() takes at most 2 positional arguments (3 given)"),
    ("list_dir", (), {"show_hidden": True}, "list_dir() takes at least 1 positional argument (0 given)"),
    ("list_dir", ("a",), {"folder": "b"}, "list_dir() got multiple values for keyword argument 'folder'"),
    ("thumbnail_bytes", (), {"long_edge": 3}, "thumbnail_bytes() takes at least 1 positional argument (0 given)"),
    ("sort_files", ([], "size"), {}, "sort_files() takes exactly 3 positional arguments (2 given)"),
    ("sort_files", (), {"files": [], "descending": True},
     "sort_files() takes exactly 3 positional arguments (1 given)"),
    ("sort_files", (), {"key": "x", "descending": True},
     "sort_files() takes exactly 3 positional arguments (0 given)"),
    ("resize_files", (), {"paths": [], "basis": "x", "width": 1},
     "resize_files() takes exactly 7 positional arguments (2 given)"),
    ("is_image", (), {}, "is_image() takes exactly 1 positional argument (0 given)"),
    ("is_image", (1, 2), {}, "is_image() takes exactly 1 positional argument (2 given)"),
    ("rename_file", ("a", "b", "c"), {}, "rename_file() takes exactly 2 positional arguments (3 given)"),
    ("rename_file", ("a", "b", "c"), {"path": 1},
     "rename_file() takes exactly 2 positional arguments (3 given)"),
    ("make_folder", ("a",), {"parent": "b"}, "make_folder() got multiple values for keyword argument 'parent'"),
    ("is_image", (1,), {"extra": 1}, "is_image() got an unexpected keyword argument 'extra'"),
    ("delete_files", (), {"path": []}, "delete_files() got an unexpected keyword argument 'path'"),
    ("home_folder", (), {"x": 1}, "home_folder() takes no keyword arguments"),
    ("home_folder", (1,), {"x": 1}, "home_folder() takes no keyword arguments"),
    ("home_folder", (1,), {}, "home_folder() takes no arguments (1 given)"),
    ("thumb_cache_dir", (1, 2), {}, "thumb_cache_dir() takes no arguments (2 given)"),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_ERRORS)
def test_binding_errors(lib, name, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(lib, name)(*args, **kwargs)
    assert str(raised.value) == message


def test_keywords_must_be_strings(lib):
    # The interpreter refuses such calls itself; only a direct vectorcall reaches the module's check.
    call_method = ctypes.pythonapi.PyObject_VectorcallMethod
    call_method.restype = ctypes.py_object
    call_method.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    holder = types.SimpleNamespace(call=lib.list_dir)
    args = (ctypes.py_object * 3)(holder, "folder", True)
    with pytest.raises(TypeError) as raised:
        call_method("call", args, 2, (1,))
    assert str(raised.value) == "list_dir() keywords must be strings"


def test_a_keyword_given_twice_is_refused_as_the_host_refuses_it(lib):
    # Only a C caller can build such a call; a Python function then says "multiple values".
    call_method = ctypes.pythonapi.PyObject_VectorcallMethod
    call_method.restype = ctypes.py_object
    call_method.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]

    def plain(parent, name):
        pass

    for function, message in [(lib.make_folder, "make_folder() got multiple values for argument 'name'"),
                              (plain, f"{plain.__qualname__}() got multiple values for argument 'name'")]:
        holder = types.SimpleNamespace(call=function)
        args = (ctypes.py_object * 4)(holder, "a", "b", "c")
        with pytest.raises(TypeError) as raised:
            call_method("call", args, 2, ("name", "name"))
        assert str(raised.value) == message


def test_the_function_type_cannot_be_instantiated(lib):
    with pytest.raises(TypeError):
        type(lib.is_image)()


def test_arguments_reach_the_body_unconverted(lib):
    # No type is checked at binding: a None path binds and fails in the path class.
    with pytest.raises(TypeError) as raised:
        lib.list_dir(folder=None)
    assert "NoneType" in str(raised.value)


def test_failures_carry_a_traceback_entry_for_the_function(lib):
    with pytest.raises(TypeError) as raised:
        lib.list_dir(None)
    names = [entry.name for entry in raised.traceback]
    assert f"{NAME}.list_dir" in names


def test_missing_name_raises_name_error(namespace):
    del namespace.Path
    with pytest.raises(NameError, match=r"^name 'Path' is not defined$"):
        namespace.list_dir(".")


def test_names_fall_back_to_builtins(namespace, monkeypatch, tmp_path):
    import builtins
    import pathlib

    del namespace.Path
    monkeypatch.setattr(builtins, "Path", pathlib.Path, raising=False)
    assert namespace.list_dir(str(tmp_path))["path"] == str(tmp_path.resolve())


def test_second_import_returns_the_same_module(lib):
    marker = object()
    lib.__test__["marker"] = marker
    suffixes = lib.IMAGE_SUFFIXES
    try:
        del sys.modules[NAME]
        again = importlib.import_module(NAME)
        assert again is lib
        assert again.IMAGE_SUFFIXES is suffixes
        assert again.__test__["marker"] is marker
    finally:
        sys.modules[NAME] = lib
        lib.__test__.clear()


def test_re_initialising_another_module_object_is_refused(lib):
    init = ctypes.PyDLL(lib.__file__).PyInit_library
    init.restype = ctypes.c_void_p
    definition = init()
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.restype = ctypes.c_int
    exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
    with pytest.raises(RuntimeError) as raised:
        exec_def(types.ModuleType("other"), definition)
    assert str(raised.value) == ("Module 'library' has already been imported. "
                                 "Re-initialisation is not supported.")
    assert exec_def(lib, definition) == 0


def test_a_second_interpreter_cannot_load_the_module(tmp_path):
    pytest.importorskip("_testcapi")
    report = tmp_path / "report.txt"
    inner = (f"try:\n    import {NAME}\n"
             f"except ImportError as error:\n    open({str(report)!r}, 'w').write(str(error))\n")
    out = run_python(f"""
        import _testcapi
        import {NAME}
        _testcapi.run_in_subinterp({inner!r})
        print("main still works:", {NAME}._fmt_key is not None)
    """)
    assert "main still works: True" in out
    assert report.read_text() == (
        "Interpreter change detected - this module can only be loaded into one interpreter per process.")


def test_failed_initialisation_forgets_the_module():
    out = run_python(f"""
        import sys, traceback
        sys.modules["PIL"] = None
        try:
            import {NAME}
        except ImportError as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            print("init entry:", "init {NAME}" in names)
            print("error:", error)
        del sys.modules["PIL"]
        sys.modules.pop("{NAME}", None)
        import {NAME} as library
        print("second try:", library.SAVE_FORMATS["jpg"])
    """)
    assert "init entry: True" in out
    assert "error: import of PIL halted; None in sys.modules" in out
    assert "second try: JPEG" in out


def test_exported_symbols(lib):
    if shutil.which("nm") is None:
        pytest.skip("nm is not available")
    nm = subprocess.run(["nm", "-D", "--defined-only", lib.__file__], capture_output=True, text=True)
    assert nm.returncode == 0, nm.stderr
    # Every defined dynamic symbol counts: weak (W, V) and unique (u) template instances too.
    exported = [line.split()[-1] for line in nm.stdout.splitlines() if len(line.split()) == 3]
    assert exported == ["PyInit_library"]


@pytest.mark.parametrize("name", [f[0] for f in FUNCTIONS])
def test_type_hints_resolve_in_the_module_namespace(lib, name):
    import typing

    function = getattr(lib, name)
    assert function.__globals__ is vars(lib)
    hints = typing.get_type_hints(function)
    assert list(hints) == list(function.__annotations__)
    assert all(not isinstance(hint, str) for hint in hints.values())


def test_hints_name_the_hosts_classes(lib):
    import typing

    from PIL import Image

    assert typing.get_type_hints(lib.is_image) == {"path": lib.Path, "return": bool}
    assert typing.get_type_hints(lib.open_oriented)["return"] is Image.Image


def test_functions_pickle_and_copy_by_reference(lib):
    import copy
    import pickle

    for function in (lib.is_image, lib._fmt_key, lib.home_folder):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(function, protocol)) is function
        assert copy.copy(function) is function
        assert copy.deepcopy({"f": function})["f"] is function


def test_functions_run_in_a_process_pool(lib, tmp_path):
    import concurrent.futures
    import multiprocessing
    import pathlib

    paths = [pathlib.Path("a.jpg"), pathlib.Path("b.txt")]
    for method in ("fork", "spawn"):
        context = multiprocessing.get_context(method)
        with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
            assert list(pool.map(lib.is_image, paths)) == [True, False]


def test_functions_accept_weak_references(lib):
    import weakref

    reference = weakref.ref(lib.list_dir)
    assert reference() is lib.list_dir
    assert weakref.WeakValueDictionary({"f": lib.list_dir})["f"] is lib.list_dir


EMBEDDING_HOST = r"""
#define PY_SSIZE_T_CLEAN
#include <Python.h>

/* Starts the interpreter twice in one process, as an embedding host may. */
int main(int argc, char** argv) {
    for (int run = 1; run <= 2; ++run) {
        Py_Initialize();
        PyObject* number = PyLong_FromLong(run);
        PyObject* main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyDict_SetItemString(main_dict, "run", number);
        Py_DECREF(number);
        if (PyRun_SimpleString(argv[1]) != 0) return 10 + run;
        if (Py_FinalizeEx() != 0) return 20 + run;
    }
    return 0;
}
"""

# What the module's execution step imports, without the module.
EMBEDDED_HOST_IMPORTS = "import pathlib, shutil, hashlib, datetime, io; from PIL import Image, ImageOps"

EMBEDDED_CODE = f"""
import {NAME} as library
print("run", run, "fresh:", library.__test__ == {{}}, "suffixes:", len(library.IMAGE_SUFFIXES))
library.__test__["run"] = run
library.IMAGE_SUFFIXES.add(".run")
try:
    library.list_dir(None)
except TypeError:
    print("run", run, "binds")
print("run", run, "media:", library._media_type(".png"), library.is_image(library.Path("a.JPG")))
"""


def test_a_host_that_starts_the_interpreter_again_gets_a_clean_module(tmp_path):
    import os
    import sysconfig

    compiler = shutil.which(sysconfig.get_config_var("CC").split()[0] if sysconfig.get_config_var("CC") else "cc")
    libdir = sysconfig.get_config_var("LIBDIR")
    if compiler is None or not libdir:
        pytest.skip("no C compiler to build an embedding host")
    source = tmp_path / "host.c"
    source.write_text(EMBEDDING_HOST)
    program = tmp_path / "host"
    version = sysconfig.get_config_var("LDVERSION") or sysconfig.get_config_var("VERSION")
    command = [compiler, str(source), "-o", str(program), f"-I{sysconfig.get_paths()['include']}",
               f"-L{libdir}", f"-Wl,-rpath,{libdir}", f"-lpython{version}",
               *(sysconfig.get_config_var("LIBS") or "").split(), *(sysconfig.get_config_var("SYSLIBS") or "").split(),
               *(sysconfig.get_config_var("LINKFORSHARED") or "").split()]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0:
        pytest.skip(f"the embedding host does not build here: {built.stderr[-300:]}")
    environment = dict(os.environ, PYTHONHOME=sys.base_prefix,
                       PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    # Some interpreters (CPython 3.12.1, for one) crash on their own when started again after
    # importing hashlib or datetime, with no extension of ours loaded: nothing to learn there.
    bare = subprocess.run([str(program), EMBEDDED_HOST_IMPORTS], capture_output=True, text=True, timeout=120,
                          env=environment)
    if bare.returncode != 0:
        pytest.skip(f"this interpreter cannot start again after importing what the module imports "
                    f"(exit {bare.returncode} without the module)")
    result = subprocess.run([str(program), EMBEDDED_CODE], capture_output=True, text=True, timeout=120,
                            env=environment)
    assert result.returncode == 0, result.stdout + result.stderr
    for run in (1, 2):
        assert f"run {run} fresh: True suffixes: 15" in result.stdout
        assert f"run {run} binds" in result.stdout
        assert f"run {run} media: image/png True" in result.stdout
