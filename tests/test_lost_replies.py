"""Every write and rename of the module on a share that performs a naming call and then answers an
error (a lost reply, answered again from the new state), on a view with hard links (as sshfs) and
one without (as a card or an SMB share). Afterwards the photo stands, with its bytes, under exactly
the names the result or the exception gives; no empty file stands under a user's name; no hidden
`.tovrel-` file is left (a user's link moved aside and not given its name back is named); nothing is listed that is not there, and no output is there unlisted."""

import errno
import itertools
import os
from pathlib import Path

import pytest

from fault_layer import failing_disk
from photos import decodes, photo

folders = itertools.count()


@pytest.fixture(scope="module")
def view(request):
    with failing_disk(hard_links=request.param == "with hard links") as (point, control):
        yield request.param, point, control


# (call, errno): every call of its kind lies, but an exclusive create only once, since each lie leaves
# a name taken that a numbered name would then step past without end. "create" lies at a user's
# name, "create .tovrel-" at a hidden temporary file's; "flush" first meets the close of the photo
# read, "flush .tovrel-" the close of the output written.
FAULTS = [("rename", errno.ENOENT), ("rename", errno.EIO), ("link", errno.EEXIST), ("link", errno.EIO),
          ("unlink", errno.ENOENT), ("unlink", errno.EIO), ("create", errno.EEXIST), ("create", errno.EIO),
          ("create .tovrel-", errno.EEXIST), ("create .tovrel-", errno.EIO), ("fsync", errno.EIO),
          ("flush", errno.EIO), ("flush .tovrel-", errno.EIO)]
# A view without hard links refuses every link before acting: no lost reply to give there.
CASES = [pytest.param(kind, fault, id=f"{kind}-{fault[0]} {errno.errorcode[fault[1]]}")
         for kind in ("with hard links", "without hard links") for fault in FAULTS
         if kind == "with hard links" or fault[0] != "link"]
LIES = {"create": ("create", "[!.]*", 1), "create .tovrel-": ("create", ".tovrel-*", 1),
        "flush .tovrel-": ("flush", ".tovrel-*", None)}


def arrange_plain(folder):
    photo(folder / "a.jpg", seed=1)
    photo(folder / "b.png", seed=2)


def arrange_taken(folder):
    arrange_plain(folder)
    photo(folder / "out" / "a.jpg", seed=3)
    photo(folder / "out" / "b.jpg", seed=4)


def arrange_link(folder):
    arrange_plain(folder)
    os.symlink("nowhere.jpg", folder / "c.jpg")


def thumbnail(lib, folder):
    os.environ["HOME"] = str(folder / "home")
    try:
        lib.thumbnail_bytes(str(folder / "a.jpg"), 64)
        return []
    finally:
        os.environ.pop("HOME")


CALLS = {
    "rename_file": (arrange_plain, lambda lib, f: [lib.rename_file(str(f / "a.jpg"), "renamed.jpg")]),
    "rename_file onto a dangling link": (arrange_link, lambda lib, f: [lib.rename_file(str(f / "a.jpg"), "c.jpg")]),
    **{f"resize into a new folder, {policy}": (arrange_plain, lambda lib, f, policy=policy: lib.resize_files(
        [str(f / "a.jpg")], "percent", 50, None, None, str(f / "out"), policy))
       for policy in ("skip", "rename", "overwrite")},
    **{f"resize onto taken names, {policy}": (arrange_taken, lambda lib, f, policy=policy: lib.resize_files(
        [str(f / "a.jpg")], "percent", 50, None, None, str(f / "out"), policy))
       for policy in ("rename", "overwrite")},
    **{f"convert into a new folder, {policy}": (arrange_plain, lambda lib, f, policy=policy: lib.convert_files(
        [str(f / "b.png")], "jpg", 80, str(f / "out"), policy, False))
       for policy in ("skip", "rename", "overwrite")},
    **{f"convert deleting the source, {policy}": (arrange_taken, lambda lib, f, policy=policy: lib.convert_files(
        [str(f / "b.png")], "jpg", 80, str(f / "out"), policy, True))
       for policy in ("rename", "overwrite")},
    "rotate": (arrange_plain, lambda lib, f: lib.rotate_files([str(f / "a.jpg")], 90, False)),
    "rotate keeping the original": (arrange_plain, lambda lib, f: lib.rotate_files([str(f / "a.jpg")], 90, True)),
    "thumbnail": (arrange_plain, thumbnail),
    "delete_files": (arrange_plain, lambda lib, f: lib.delete_files([str(f / "a.jpg"), str(f / "b.png")])),
}


def files_under(top):
    """Every regular file under `top` by its path, with its bytes; links apart."""
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = Path(folder, name)
            if path.is_file() and not path.is_symlink():
                found[str(path)] = path.read_bytes()
    return found


def hidden_names(top):
    """Every `.tovrel-` name under `top`, links and empty files included."""
    return sorted(str(Path(folder, name)) for folder, subfolders, names in os.walk(top)
                  for name in names + subfolders if name.startswith(".tovrel-"))


def run(lib, call, folder):
    try:
        return call(lib, folder), None
    except OSError as error:
        return None, error


@pytest.mark.parametrize("name", sorted(CALLS))
@pytest.mark.parametrize("view, fault", CASES, indirect=["view"])
def test_a_lost_reply_loses_nothing_and_lists_what_is_there(lib, view, name, fault):
    kind, point, control = view
    call_name, err = fault
    arrange, call = CALLS[name]
    folder = point / f"case{next(folders)}"
    arrange(folder)
    before = files_under(folder)
    control.clear()
    call_name, names, times = LIES.get(call_name, (call_name, None, None))
    control.lose_reply(call_name, err, names=names, times=times)
    try:
        result, error = run(lib, call, folder)
    finally:
        control.clear()
    after = files_under(folder)
    # The paths the exception gives: as its file names, or as its message (a name found taken).
    named = {str(value) for value in (getattr(error, "filename", None), getattr(error, "filename2", None),
                                      *(error.args if error else ())) if value}
    listed = set(result or [])
    deleted, listed = (listed, set()) if name == "delete_files" else (set(), listed)

    # A call that was performed was done: only a write that cannot be known to be complete fails,
    # and a deletion answered "not found", which a file gone before the unlink answers too.
    if call_name in ("rename", "link", "unlink") and (name, err) != ("delete_files", errno.ENOENT):
        assert error is None, error
    # A hidden name left standing is only the user's link, moved aside to make way: the exception
    # says where it is.
    hidden = hidden_names(folder)
    assert all(os.path.islink(path) and error is not None and path in str(error) for path in hidden), hidden
    for path in listed:
        assert path in after and decodes(path), (path, sorted(after))
    for path, data in after.items():
        if not data:
            # An empty claim left standing, its create perhaps done: the exception names it.
            assert path in named, (path, error)
        elif path not in before:
            # A new file with content is an output the result lists, or a thumbnail of the cache.
            assert path in listed or "/home/" in path or "/OXA originals/" in path, (path, result, error)
            decodes(path)
        elif path not in listed:
            assert data == before[path], path  # a file the call did not write is as it was

    source = folder / ("b.png" if name.startswith("convert") else "a.jpg")
    if name.startswith("rename_file"):
        target = str(folder / ("c.jpg" if "link" in name else "renamed.jpg"))
        holders = [path for path in (str(source), target) if after.get(path) == before[str(source)]]
        assert len(holders) == 1, (holders, error)
        assert (holders == [target]) == (error is None)
        assert error is None or holders[0] in named | {str(source)}  # refused: as it was
        if "link" in name:  # replaced only when renamed; else at its name, or where the exception says
            links = [path for path in (target, *hidden)
                     if os.path.islink(path) and os.readlink(path) == "nowhere.jpg"]
            assert len(links) == (error is not None), (links, error)
    elif name == "delete_files":
        # Gone only where the result lists it or the exception says it is not found.
        for path in (str(folder / "a.jpg"), str(folder / "b.png")):
            assert (path in after) != (path in deleted or isinstance(error, FileNotFoundError) and path in named)
            assert path not in after or after[path] == before[path]
    elif name.startswith("convert deleting"):
        # Deleted only once its output stands complete under the name reported.
        assert str(source) in after or listed, error
    elif not name.startswith("rotate") or error is not None:
        assert after[str(source)] == before[str(source)] or str(source) in listed
    if name == "rotate keeping the original":
        kept = {path: data for path, data in after.items() if "/OXA originals/" in path and data}
        assert len(kept) == 1 if error is None else len(kept) <= 1, sorted(kept)  # never kept twice
        assert all(data == before[str(source)] for data in kept.values())


# A share client that replaces a name by removing it and then renaming, refused the rename while a
# handle of the old file is still closing: the old file is gone, and the new one is all there is.
REPLACING = {
    "rotate": (arrange_plain, "a.jpg", lambda lib, f: lib.rotate_files([str(f / "a.jpg")], 90, False)),
    "resize onto a taken name, overwrite": (arrange_taken, "out/a.jpg", lambda lib, f: lib.resize_files(
        [str(f / "a.jpg")], "percent", 50, None, None, str(f / "out"), "overwrite")),
    "convert deleting the source, overwrite": (arrange_taken, "out/b.jpg", lambda lib, f: lib.convert_files(
        [str(f / "b.png")], "jpg", 80, str(f / "out"), "overwrite", True)),
}


@pytest.mark.parametrize("refusals", [1, 3, None], ids=["once", "three times", "always"])
@pytest.mark.parametrize("name", sorted(REPLACING))
@pytest.mark.parametrize("view", ["with hard links", "without hard links"], indirect=True)
def test_a_replace_that_removed_the_old_file_and_failed_keeps_the_new_one(lib, view, name, refusals):
    kind, point, control = view
    arrange, target, call = REPLACING[name]
    folder = point / f"case{next(folders)}"
    arrange(folder)
    before = files_under(folder)
    control.clear()
    control.lose_reply("replace", errno.EBUSY, times=refusals)
    try:
        result, error = run(lib, call, folder)
    finally:
        control.clear()
    after = files_under(folder)
    if refusals is not None:  # asked again a little later, the share takes it
        assert error is None, error
        assert str(folder / target) in after and decodes(str(folder / target))
        assert not [path for path in after if Path(path).name.startswith(".tovrel-")], sorted(after)
    else:
        # Never taken: the new file stays at its own name, and the call fails naming it.
        assert error is not None
        kept = [path for path in after if Path(path).name.startswith(".tovrel-")]
        assert len(kept) == 1 and decodes(kept[0]) and str(folder / target) not in after, sorted(after)
        assert error.filename2 == kept[0] and kept[0] in str(error), error
    source = str(folder / "b.png")
    if "deleting the source" in name:
        assert (source in after) == (error is not None)  # deleted only once its output stands
    for path, data in before.items():
        if path != str(folder / target) and path != source:
            assert after[path] == data, path
