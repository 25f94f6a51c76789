"""Move to, Copy to, putting back from the trash and the lossless turn, when a naming call is done
but answered with an error (a share's retransmitted request, a reply that timed out): the photo
stands, with its bytes, under exactly the names the result gives; no empty or hidden file is left."""

import contextlib
import errno
import os
import shutil
from pathlib import Path

import pytest

import mounts
from viewer_helpers import photo
from viewer_app.files import copying, naming, temporary_names, trash
from viewer_app.files.outcomes import OriginalKept
from viewer_app.media import lossless_turn, metadata


class LostReply:
    """Makes the first matching naming call take effect and then answer `number`."""

    def __init__(self, monkeypatch, lib, call, number):
        self.fired = False
        self.number = number
        real = {"link": os.link, "unlink": os.unlink, "create": os.open,
                "rename": os.replace, "rename_file": lib.rename_file}

        def answered(name, performs=lambda *args: True):
            def wrapper(*args, **kwargs):
                result = real[name](*args, **kwargs)
                if self.fired or not performs(*args):
                    return result
                self.fired = True
                if name == "create":
                    os.close(result)  # the descriptor went with the lost reply
                raise OSError(number, os.strerror(number), args[0])
            return wrapper

        if call == "create":
            monkeypatch.setattr(os, "open", answered("create", lambda path, flags, *rest: flags & os.O_EXCL))
        elif call == "rename":
            monkeypatch.setattr(os, "replace", answered("rename"))
            monkeypatch.setattr(lib, "rename_file", answered("rename_file"))
        else:
            monkeypatch.setattr(os, call, answered(call))


def refuse_links(monkeypatch):
    """A folder that keeps no hard links, as a card or an SMB share: link refuses before acting."""
    def refused(*args, **kwargs):
        raise OSError(errno.EPERM, os.strerror(errno.EPERM))

    monkeypatch.setattr(os, "link", refused)


def standing(*folders):
    """Every regular file in the folders, hidden ones too: its bytes by path."""
    return {str(path): path.read_bytes() for folder in folders for path in Path(folder).rglob("*")
            if path.is_file() and not path.is_symlink()}


def pictures(jpeg):
    """A JPEG's compressed picture, from its scan on: what a lossless turn keeps byte for byte."""
    return jpeg[jpeg.index(b"\xff\xda"):]


def assert_nothing_left_over(files):
    assert [path for path in files if Path(path).name.startswith(temporary_names.TEMPORARY_PREFIX)] == []
    assert [path for path, data in files.items() if not data] == []


@pytest.fixture
def scene(tmp_path, trash_home):
    """A photo in photos/, an empty target/ beside it, and the desktop trash under tmp_path."""
    folder, target = tmp_path / "photos", tmp_path / "target"
    folder.mkdir()
    target.mkdir()
    return photo(folder / "a.jpg", (200, 30, 30)), target, trash_home


def move_to(lib, source, target):
    return copying.move_into(lib, str(source), str(target)), [target / source.name]


def copy_to(lib, source, target):
    return copying.copy_into(lib, str(source), str(target)), [source, target / source.name]


def put_back(lib, source, target):
    return trash.restore(str(source), lib), [source]


def lossless_turn_of(lib, source, target):
    [turned] = lossless_turn.turn(str(source), 90)
    return turned, [source]


ACTIONS = {"move_to": move_to, "copy_to": copy_to, "put_back": put_back, "lossless_turn": lossless_turn_of}
# What stands before the action: the photo in the trash, for putting it back.
BEFORE = {"put_back": lambda source: trash.move_to_trash(str(source))}
# The naming calls each action makes where links are kept, and where they are refused (a copy).
CALLS = {
    "move_to": ({"link", "unlink"}, {"create", "rename", "unlink"}),
    "copy_to": ({"create", "rename"}, {"create", "rename"}),
    "put_back": ({"link", "unlink"}, {"create", "rename", "unlink"}),
    "lossless_turn": ({"create", "rename"}, {"create", "rename"}),
}
ANSWERS = {"rename": (errno.ENOENT, errno.EIO), "link": (errno.EEXIST, errno.EIO),
           "unlink": (errno.ENOENT, errno.EIO), "create": (errno.EEXIST, errno.EIO)}
CASES = [pytest.param(action, links, call, number, id=f"{action}-{'links' if links else 'no_links'}-{call}-"
                      f"{errno.errorcode[number]}")
         for action, kinds in CALLS.items() for links, calls in zip((True, False), kinds)
         for call in sorted(calls) for number in ANSWERS[call]]


def run_under(lib, action, source, target, call=None, number=None):
    """Runs the action, under a lost reply to its first `call` if one is given: (result, names)."""
    BEFORE.get(action, lambda source: None)(source)
    with pytest.MonkeyPatch.context() as patch:
        fault = call and LostReply(patch, lib, call, number)
        outcome = ACTIONS[action](lib, source, target)
    assert fault is None or fault.fired, "the action made no such call"
    return outcome


def check_outcome(action, source, target, trash_folder, data, result, names):
    """The photo under exactly the names the result gives, with its bytes (turned, for a turn),
    and nothing else: no temporary, no empty file, no copy left in the trash or its record."""
    assert result == str(names[-1])
    files = standing(source.parent, target, trash_folder)
    assert_nothing_left_over(files)
    assert sorted(files) == sorted(str(path) for path in names)
    if action == "lossless_turn":
        assert metadata.read_orientation(str(source)) == 6 and pictures(files[str(source)]) == pictures(data)
    else:
        assert all(files[str(path)] == data for path in names)
    assert not list(trash_folder.glob("info/*"))


@pytest.mark.parametrize("action, links, call, number", CASES)
def test_a_naming_call_done_but_answered_with_an_error_counts_as_done(
        lib, scene, monkeypatch, action, links, call, number):
    source, target, trash_folder = scene
    data = source.read_bytes()
    if not links:
        refuse_links(monkeypatch)
    result, names = run_under(lib, action, source, target, call, number)
    check_outcome(action, source, target, trash_folder, data, result, names)


def refused(monkeypatch, name, number, when=lambda *args: True):
    """os.<name> refuses with `number` before acting, for the calls `when` picks."""
    real = getattr(os, name)

    def refusing(*args, **kwargs):
        if when(*args):
            raise OSError(number, os.strerror(number), args[0])
        return real(*args, **kwargs)

    monkeypatch.setattr(os, name, refusing)


def test_a_move_whose_source_cannot_go_takes_back_only_the_proven_second_name(lib, scene, monkeypatch):
    source, target, _ = scene
    data = source.read_bytes()
    refused(monkeypatch, "unlink", errno.EACCES, lambda path: Path(path) == source)
    with pytest.raises(PermissionError):
        copying.move_into(lib, str(source), str(target))
    monkeypatch.undo()
    assert standing(source.parent, target) == {str(source): data}

    # The second name cannot be taken back either: the photo is said to be under both.
    refused(monkeypatch, "unlink", errno.EACCES)
    with pytest.raises(OriginalKept) as kept:
        copying.move_into(lib, str(source), str(target))
    monkeypatch.undo()
    assert kept.value.written == [str(target / "a.jpg")]
    assert standing(source.parent, target) == {str(source): data, str(target / "a.jpg"): data}


@pytest.mark.parametrize("name", ["copy_to", "lossless_turn"])
def test_a_photo_at_neither_name_after_a_failed_rename_is_named_and_nothing_is_removed(
        lib, scene, monkeypatch, name):
    source, target, trash_folder = scene
    data = source.read_bytes()
    elsewhere = source.parent / "elsewhere"
    real_rename, real_replace = lib.rename_file, os.replace

    def done_then_moved_away(do):
        def wrapper(old, new):
            named = do(old, new)
            real_replace(named, elsewhere)  # another program takes the new name away at once
            raise OSError(errno.EIO, os.strerror(errno.EIO), old)
        return wrapper

    monkeypatch.setattr(lib, "rename_file", done_then_moved_away(
        lambda old, new: real_rename(old, new)))
    monkeypatch.setattr(os, "replace", done_then_moved_away(lambda old, new: (real_replace(old, new), new)[1]))
    with pytest.raises(naming.OutcomeUnknown) as unknown:
        ACTIONS[name](lib, source, target)
    monkeypatch.undo()
    new = str(target / "a.jpg") if name == "copy_to" else str(source)
    [temporary] = [path for path in unknown.value.paths if path != new]
    assert Path(temporary).name.startswith(temporary_names.TEMPORARY_PREFIX) and new in unknown.value.paths
    assert pictures(elsewhere.read_bytes()) == pictures(data)  # the photo, wherever it went


@pytest.mark.parametrize("number", [errno.ENOSYS, errno.EPERM])
def test_a_file_system_that_keeps_no_mode_bits_still_takes_copies_and_turns(lib, scene, monkeypatch, number):
    source, target, trash_folder = scene
    data = source.read_bytes()
    refused(monkeypatch, "fchmod", number)
    assert copying.copy_into(lib, str(source), str(target)) == str(target / "a.jpg")
    assert lossless_turn.turn(str(source), 90) == [str(source)]
    monkeypatch.undo()
    assert (target / "a.jpg").read_bytes() == data and metadata.read_orientation(str(source)) == 6


@contextlib.contextmanager
def fusefat_card(size_mb=32):
    """A FAT card image served by fusefat, which keeps no mode bits (chmod answers ENOSYS) and no
    hard links; the kernel's own FAT driver would keep mode bits quietly, so it is not used."""
    mounts.need_root()
    if not shutil.which("fusefat") or not shutil.which("mkfs.vfat"):
        pytest.skip("fusefat or dosfstools is not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    with mounts.reachable_folder() as base:
        image, point = mounts.blank_card(base, "vfat", size_mb)
        mounts.mounted(["fusefat", "-o", "rw+", str(image), str(point)], "FAT through fusefat", point)
        try:
            yield point
        finally:
            mounts.unmount(point)


@pytest.fixture(scope="module")
def card():
    with fusefat_card() as point:
        yield point


@pytest.fixture
def card_scene(card, request, trash_home):
    """As scene, on the fusefat card, in a folder of this case's own; the card's trash at its top."""
    case = card / f"case{abs(hash(request.node.nodeid)) % 10**8}"
    case.mkdir()
    (case / "photos").mkdir()
    (case / "target").mkdir()
    yield photo(case / "photos" / "a.jpg", (30, 200, 30)), case / "target", card / f".Trash-{os.getuid()}"
    shutil.rmtree(case, ignore_errors=True)
    shutil.rmtree(card / f".Trash-{os.getuid()}", ignore_errors=True)


CARD_CASES = [pytest.param(action, call, number, id=f"{action}-{call}-{errno.errorcode[number]}")
              for action, (_, calls) in CALLS.items() for call in sorted(calls) for number in ANSWERS[call]]


@pytest.mark.parametrize("action", list(ACTIONS))
def test_the_viewer_file_actions_work_on_a_fusefat_card(lib, card_scene, action):
    source, target, trash_folder = card_scene
    data = source.read_bytes()
    result, names = run_under(lib, action, source, target)
    check_outcome(action, source, target, trash_folder, data, result, names)


@pytest.mark.parametrize("action, call, number", CARD_CASES)
def test_a_naming_call_done_but_answered_with_an_error_on_a_fusefat_card(lib, card_scene, action, call, number):
    source, target, trash_folder = card_scene
    data = source.read_bytes()
    result, names = run_under(lib, action, source, target, call, number)
    check_outcome(action, source, target, trash_folder, data, result, names)


# The same table where the share itself performs the call and answers the error, through the tests'
# own FUSE layer: what the module's rename and the viewer's own calls see is what a share gives.
# CARD: the layer served from a fusefat card, so that each call is the card's own (no mode bits,
# no hard links) with the reply lost on its way back.
CARD = "card"


@pytest.fixture(scope="module")
def share(request):
    from fault_layer import failing_disk

    with contextlib.ExitStack() as stack:
        backing = None
        if request.param == CARD:
            backing = stack.enter_context(fusefat_card()) / "layer"
            backing.mkdir()
        point, control = stack.enter_context(failing_disk(hard_links=request.param is True, backing=backing))
        yield request.param, point, control


@pytest.fixture
def share_scene(share, request, trash_home):
    """As scene, in a folder of this case's own on the share; the share's trash at its top."""
    links, point, control = share
    case = point / f"case{abs(hash(request.node.nodeid)) % 10**8}"
    (case / "photos").mkdir(parents=True)
    (case / "target").mkdir()
    trash_folder = point / f".Trash-{os.getuid()}"
    yield photo(case / "photos" / "a.jpg", (30, 30, 200)), case / "target", trash_folder, control
    control.clear()
    shutil.rmtree(case, ignore_errors=True)
    shutil.rmtree(trash_folder, ignore_errors=True)


# The calls each action makes on the share, with its links and without: the module's own rename
# takes a link there, and a write's descriptor is flushed and closed before it is named.
SHARE_CALLS = {
    "move_to": ({"link", "unlink"}, {"create", "rename", "unlink", "fsync", "flush"}),
    "copy_to": ({"create", "link", "unlink", "fsync", "flush"}, {"create", "rename", "fsync", "flush"}),
    "put_back": ({"link", "unlink"}, {"create", "rename", "unlink", "fsync", "flush"}),
    "lossless_turn": ({"create", "rename", "fsync", "flush"}, {"create", "rename", "fsync", "flush"}),
}
SHARE_ANSWERS = {**ANSWERS, "fsync": (errno.EIO,), "flush": (errno.EIO,)}
VIEWS = {True: "links", False: "no_links", CARD: "fusefat_card"}
SHARE_CASES = [pytest.param(view, action, call, number, id=f"{action}-{VIEWS[view]}-{call}-{errno.errorcode[number]}")
               for action, (with_links, without) in SHARE_CALLS.items()
               for view, calls in ((True, with_links), (False, without), (CARD, without))
               for call in sorted(calls) for number in SHARE_ANSWERS[call]]


@pytest.mark.parametrize("share, action, call, number", SHARE_CASES, indirect=["share"])
def test_a_naming_call_a_share_did_but_answered_with_an_error_counts_as_done(
        lib, share, share_scene, action, call, number):
    source, target, trash_folder, control = share_scene
    data = source.read_bytes()
    BEFORE.get(action, lambda source: None)(source)
    before = standing(source.parent, target, trash_folder)
    control.lose_reply(call, number)
    try:
        try:
            outcome, error = ACTIONS[action](lib, source, target), None
        except OSError as raised:
            outcome, error = None, raised
        hits = control.hits()
    finally:
        control.clear()
    assert any(hit["call"] == call for hit in hits), "the action made no such call"
    if call in ("fsync", "flush"):
        # A write that cannot be known complete fails, and leaves everything as it stood.
        assert error is not None
        assert standing(source.parent, target, trash_folder) == before
    else:
        assert error is None, error
        check_outcome(action, source, target, trash_folder, data, *outcome)


@pytest.mark.parametrize("refusals", [1, 3, None], ids=["once", "three times", "always"])
@pytest.mark.parametrize("share", [True, False], ids=["links", "no_links"], indirect=True)
def test_a_turn_whose_replace_removed_the_photo_and_failed_keeps_the_turned_one(
        lib, share, share_scene, refusals):
    # A share client that replaces by removing the old file and then renaming, refused the rename
    # while a handle of the old file is still closing: the turned file is all there is of the photo.
    source, target, trash_folder, control = share_scene
    data = source.read_bytes()
    control.lose_reply("replace", errno.EBUSY, times=refusals)
    try:
        try:
            outcome, error = lossless_turn.turn(str(source), 90), None
        except OSError as raised:
            outcome, error = None, raised
    finally:
        control.clear()
    files = standing(source.parent)
    if refusals is not None:  # asked again a little later, the share takes it
        assert error is None and outcome == [str(source)], error
        assert_nothing_left_over(files)
    else:
        assert isinstance(error, naming.OnlyCopyLeft) and error.kept in str(error), error
        assert sorted(files) == [error.kept] and str(source) not in files
        source = Path(error.kept)
    assert metadata.read_orientation(str(source)) == 6 and pictures(source.read_bytes()) == pictures(data)
