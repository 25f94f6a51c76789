"""The edits' writes on the file systems photos live on: an exFAT card through FUSE, a second mount
of a folder, loop images of ext4 and xfs cut off as by a power cut, shared and sticky folders,
append-only and immutable folders, and photos shared between users. Each case mounts what it needs
and skips only where this machine refuses the mount or the privilege."""

import errno
import json
import os
import platform
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

import machine_wide
import mounts
from photos import decodes, noise, photo
from mounts import ALICE, BOB, MALLORY, SHARED_GROUP


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".tovrel-")]


# ---- one entry under two names -------------------------------------------------------------------

@pytest.fixture(params=["exFAT card, a.JPG to jpg", "bindfs view of an ext4 image"])
def one_file_two_names(request):
    """A source, and the conversion that writes its output onto the source's own entry by a name
    that neither the resolved paths nor device and inode show to be the same."""
    if request.param.startswith("exFAT"):
        with mounts.exfat() as card:
            source = photo(card / "DCIM" / "a.JPG")
            yield source, dict(fmt="jpg", folder=None)
    else:
        with mounts.loop_image("ext4") as disk, mounts.bindfs_view(disk) as view:
            source = photo(disk / "p" / "a.png")
            yield source, dict(fmt="png", folder=str(view / "p"))


def test_a_conversion_onto_the_sources_own_entry_never_deletes_it(lib, one_file_two_names):
    source, call = one_file_two_names
    written = lib.convert_files([str(source)], call["fmt"], 90, call["folder"], "overwrite", True)
    assert len(written) == 1 and decodes(written[0]) == (300, 200)
    # The source's path names the output itself: it stays, and so does the output.
    assert decodes(source) == (300, 200) and len(os.listdir(source.parent)) == 1


# ---- the naming helper killed or its caller's group killed -------------------------------------

NAMING = r"""
import json, sys
import tovrel_image_viewer.library as lib
name, args = sys.argv[1], json.loads(sys.argv[2])
try:
    print(json.dumps({"result": getattr(lib, name)(*args)}), flush=True)
except OSError as error:
    print(json.dumps({"errno": error.errno}), flush=True)
"""


def held_at(call, args, syscall, **popen):
    """The call in a child whose naming helper is held at the entry of `syscall` for two seconds."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={syscall}",
               "-e", f"inject={syscall}:delay_enter=2000000",
               sys.executable, "-c", NAMING, call, json.dumps(args)]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                status = Path(f"/proc/{entry}/status").read_text()
            except OSError:
                continue
            if f"\nPPid:\t{pid}\n" in status:
                found.append(int(entry))
    return found


def the_helper(tracer):
    """The naming helper: the child of the traced interpreter."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        for interpreter in children_of(tracer.pid):
            if helpers := children_of(interpreter):
                return helpers[0]
        if tracer.poll() is not None:
            pytest.fail(f"the child ended before naming: {tracer.communicate()}")
        time.sleep(0.02)
    pytest.fail("no naming helper appeared")


def test_a_killed_naming_helper_fails_the_call_and_deletes_nothing(lib, tmp_path):
    source = photo(tmp_path / "a.png")
    old = photo(tmp_path / "a.jpg", seed=2).read_bytes()
    child = held_at("convert_files", [[str(source)], "jpg", 90, None, "overwrite", True], "linkat")
    os.kill(the_helper(child), signal.SIGKILL)  # as the OOM killer would, this process alone
    out, err = child.communicate(timeout=60)
    assert json.loads(out.splitlines()[-1]) == {"errno": errno.EIO}, err
    assert source.exists() and (tmp_path / "a.jpg").read_bytes() == old
    assert temporaries(tmp_path) == []


def test_a_kill_of_the_callers_group_lets_the_naming_finish(lib, tmp_path):
    target = photo(tmp_path / "a.jpg")
    child = held_at("rotate_files", [[str(target)], 90, False], "renameat,renameat2", start_new_session=True)
    the_helper(child)
    deadline = time.monotonic() + 20
    while not temporaries(tmp_path) and time.monotonic() < deadline:  # linked, about to rename
        time.sleep(0.02)
    os.killpg(child.pid, signal.SIGKILL)  # a container stop, `kill -9 -PGID`
    child.communicate(timeout=60)
    deadline = time.monotonic() + 20
    while temporaries(tmp_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert sorted(os.listdir(tmp_path)) == ["a.jpg"]
    assert decodes(target) == (200, 300)


# ---- a power cut right after a turn with the original kept -------------------------------------

@pytest.mark.parametrize("kind", ["xfs", "ext4"])
def test_a_power_cut_after_a_turn_keeps_a_whole_original(lib, kind):
    with mounts.loop_image(kind) as disk:
        target = photo(disk / "p" / "a.jpg", quality=95)
        os.sync()  # the photo as it was is on the disk before the turn
        before = target.read_bytes()
        assert lib.rotate_files([str(target)], 90, True) == [str(target)]
        mounts.shut_down(disk)
        mounts.remount(disk)
        assert (disk / "p" / "OXA originals" / "a.jpg").read_bytes() == before
        assert decodes(target) == (200, 300)


def test_a_kill_during_the_copy_of_an_original_leaves_no_torn_copy(lib, tmp_path):
    target = photo(tmp_path / "a.jpg")
    before = target.read_bytes()
    child = held_at("rotate_files", [[str(target)], 90, True], "sendfile,copy_file_range")
    deadline = time.monotonic() + 20
    while not (tmp_path / "OXA originals").exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.5)  # the copy has opened its file and waits to write the bytes
    interpreter = children_of(child.pid)
    assert interpreter, "the traced child has gone"
    os.kill(interpreter[0], signal.SIGKILL)
    child.communicate(timeout=60)
    assert target.read_bytes() == before
    assert os.listdir(tmp_path / "OXA originals") == []


def test_a_kept_original_keeps_bytes_bits_times_and_attributes(lib, tmp_path):
    target = photo(tmp_path / "a.jpg")
    os.chmod(target, 0o640)
    os.utime(target, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321))
    os.setxattr(target, "user.tag", b"holiday")
    before, status = target.read_bytes(), os.stat(target)
    lib.rotate_files([str(target)], 90, True)
    kept = tmp_path / "OXA originals" / "a.jpg"
    copied = os.stat(kept)
    assert kept.read_bytes() == before and os.getxattr(kept, "user.tag") == b"holiday"
    assert (stat.S_IMODE(copied.st_mode), copied.st_mtime_ns, copied.st_atime_ns) == \
           (0o640, status.st_mtime_ns, status.st_atime_ns)


# ---- another user's link in a shared sticky folder ---------------------------------------------

@pytest.fixture
def protected_links():
    try:
        with machine_wide.kernel_setting("/proc/sys/fs/protected_symlinks", "1"):
            yield
    except OSError as error:
        pytest.skip(f"fs.protected_symlinks cannot be set here: {error}")


@pytest.mark.parametrize("planted", ["before the call", "during the decoding"])
def test_another_users_link_in_a_sticky_folder_is_never_written_through(namespace, tmp_path, protected_links,
                                                                          planted):
    lib = namespace
    thesis = tmp_path / "thesis.txt"
    thesis.write_bytes(b"four years of work")
    source = photo(tmp_path / "a.png")
    with mounts.tmpfs("size=16m,mode=1777") as shared:
        link = shared / "a.jpg"

        def plant():
            link.symlink_to(thesis)
            os.lchown(link, MALLORY, MALLORY)

        if planted == "before the call":
            plant()
            with pytest.raises(PermissionError):
                open(link, "wb")  # the kernel refuses a plain write through it
            call = lambda: lib._save_image(noise(), link, "jpg", 90)
        else:
            opened = lib.open_oriented

            def open_then_plant(path):
                picture = opened(path)
                plant()
                return picture

            lib.open_oriented = open_then_plant
            call = lambda: lib.convert_files([str(source)], "jpg", 90, str(shared), "overwrite", False)
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == errno.EACCES
        assert thesis.read_bytes() == b"four years of work"
        assert link.is_symlink() and os.listdir(shared) == ["a.jpg"]


# ---- camera cards: no links, no no-replace rename, no owners, no attributes -------------------

@pytest.fixture(scope="module", params=["exFAT through FUSE", "FAT"])
def card(request):
    with (mounts.exfat() if request.param.startswith("exFAT") else mounts.fat()) as point:
        yield point


@pytest.mark.parametrize("edit, expected", [
    ("resize skip", ["a.jpg"]),
    ("resize rename", ["a.jpg", "a_1.jpg"]),
    ("convert delete_source", ["a.jpg"]),
    ("convert rename", ["a.jpg", "a_1.jpg"]),
    ("rotate keeping the original", ["a.jpg"]),
])
def test_every_edit_writes_on_a_camera_card(lib, card, edit, expected):
    folder = card / edit.replace(" ", "_")
    out = folder if edit.startswith("rotate") else folder / "out"
    out.mkdir(parents=True)
    source = photo(folder / ("a.png" if edit.startswith("convert") else "a.jpg"))
    if edit.endswith("rename"):
        photo(out / "a.jpg", seed=9)
    if edit.startswith("resize"):
        lib.resize_files([str(source)], "percent", 50, None, None, str(out), edit.split()[1])
    elif edit.startswith("convert"):
        lib.convert_files([str(source)], "jpg", 90, str(out), edit.split()[1], edit.endswith("delete_source"))
    else:
        # Kept whole even where the host's own copy onto the card fails (fusefat has no chmod): the
        # copy is made in memory, and the card keeps what it can of its bits.
        before = source.read_bytes()
        lib.rotate_files([str(source)], 90, True)
        assert (folder / "OXA originals" / "a.jpg").read_bytes() == before
        assert decodes(folder / "OXA originals" / "a.jpg") == (300, 200)
    assert sorted(name for name in os.listdir(out) if name != "OXA originals") == expected
    assert all(decodes(out / name) for name in expected)
    assert source.exists() != edit.endswith("delete_source")
    assert temporaries(out) == [] and temporaries(folder) == []


def test_stale_temporary_files_are_cleared_where_the_module_writes(lib, card):
    folder = card / "stale"
    folder.mkdir()
    target = photo(folder / "a.jpg")
    hour_and_more = time.time() - 3700
    planted = {".tovrel-0123456789": hour_and_more,  # the module's, and stale
               ".tovrel-abcdefghij": time.time(),   # the module's, perhaps still being written
               ".tovrel-notours-0": hour_and_more}  # not a name of the module's
    for name, moment in planted.items():
        (folder / name).write_bytes(b"x" * 1000)
        os.utime(folder / name, (moment, moment))
    lib.rotate_files([str(target)], 90, False)
    assert sorted(os.listdir(folder)) == [".tovrel-abcdefghij", ".tovrel-notours-0", "a.jpg"]



def test_a_folder_is_swept_again_on_a_card_mounted_anew_whose_numbers_are_the_same(lib):
    # A card taken out and put back is a new mount whose device number and folder inodes are
    # handed out again, often the same; the process that wrote there before still sweeps it.
    if tuple(int(part) for part in re.findall(r"\d+", platform.release())[:2]) < (6, 8):
        pytest.skip("before Linux 6.8 a mount has no unique id to tell it from the one before")
    seen = []
    for _ in range(2):
        with mounts.fat() as card:  # a card takes no anonymous file: its writes are named, and swept
            folder = card / "p"
            folder.mkdir()
            target = photo(folder / "a.jpg")
            stale = folder / ".tovrel-0123456789"
            stale.write_bytes(b"x" * 1000)
            os.utime(stale, (time.time() - 3700,) * 2)
            seen.append((os.stat(folder).st_dev, os.stat(folder).st_ino))
            lib.rotate_files([str(target)], 90, False)
            assert sorted(os.listdir(folder)) == ["a.jpg"]
    if seen[0] != seen[1]:
        pytest.skip("the two mounts were numbered apart here, so they never met as one folder")

# ---- folders that take no rename: refused, never overwritten in place ---------------------------

@pytest.mark.parametrize("flag", ["a", "i"])
def test_a_photo_in_an_append_only_or_immutable_folder_is_refused_untouched(lib, flag):
    with mounts.loop_image("ext4") as disk:
        target = photo(disk / "p" / "a.jpg")
        before = target.read_bytes()
        with mounts.file_attributes(disk / "p", flag):
            with pytest.raises(PermissionError) as raised:
                lib.rotate_files([str(target)], 90, False)
            assert raised.value.filename == str(target)
            assert os.listdir(disk / "p") == ["a.jpg"]  # nothing left that even root could not remove
            if flag == "a":  # a new file may still be added there, whole, and nothing else is
                lib.convert_files([str(target)], "png", 90, None, "rename", False)
                assert sorted(os.listdir(disk / "p")) == ["a.jpg", "a.png"]
                assert decodes(disk / "p" / "a.png") == (300, 200)
        assert target.read_bytes() == before


def test_an_append_only_folder_on_a_full_disk_is_refused_before_any_encoding(lib):
    with mounts.loop_image("ext4", size="16M") as disk:
        target = photo(disk / "p" / "a.jpg", size=(600, 400), quality=20)
        before = target.read_bytes()
        mounts.fill_but(disk, 8192)
        with mounts.file_attributes(disk / "p", "a"):
            with pytest.raises(OSError) as raised:
                lib.rotate_files([str(target)], 90, False)
        assert raised.value.errno == errno.EPERM
        assert target.read_bytes() == before and os.listdir(disk / "p") == ["a.jpg"]


def test_a_file_mounted_on_its_own_is_refused_untouched(lib, tmp_path):
    mounts.need_root()
    backing, target = photo(tmp_path / "backing.jpg"), tmp_path / "folder" / "a.jpg"
    before = backing.read_bytes()
    target.parent.mkdir()
    target.write_bytes(b"")
    mounts.mounted(["mount", "--bind", str(backing), str(target)], "a single file", target)
    try:
        with pytest.raises(OSError) as raised:
            lib.rotate_files([str(target)], 90, False)
    finally:
        mounts.unmount(target)
    assert raised.value.errno == errno.EBUSY and raised.value.filename == str(target)
    assert backing.read_bytes() == before and os.listdir(target.parent) == ["a.jpg"]


# ---- a photo shared with another user ----------------------------------------------------------

@pytest.fixture(params=["ACL entry", "setgid group folder"])
def shared_photo(request):
    """Alice's photo that bob may write, in a folder bob may write: through ACL entries for bob, or
    through a setgid folder of a group both belong to."""
    if request.param == "ACL entry" and not shutil.which("setfacl"):
        pytest.skip("setfacl is not installed (the acl package)")
    with mounts.tmpfs() as disk:
        folder = disk / "alice"
        target = photo(folder / "a.jpg")
        if request.param == "ACL entry":
            os.chown(folder, ALICE, ALICE)
            os.chown(target, ALICE, ALICE)
            os.chmod(target, 0o644)
            for path, rights in ((folder, "rwx"), (target, "rw")):
                done = mounts.run("setfacl", "-m", f"u:{BOB}:{rights}", str(path))
                if done.returncode != 0:
                    pytest.skip(f"this file system takes no ACLs: {done.stderr.strip()}")
        else:
            os.chown(folder, ALICE, SHARED_GROUP)
            os.chmod(folder, 0o2775)
            os.chown(target, ALICE, SHARED_GROUP)
            os.chmod(target, 0o664)
        yield target


def test_a_shared_photo_is_never_taken_from_its_owner(lib, shared_photo):
    """A new file would belong to bob: the turn is refused, and the photo stays alice's and whole."""
    target = shared_photo
    before, data = os.stat(target), target.read_bytes()
    outcome = mounts.call_as(BOB, "rotate_files", [str(target)], 90, False, gid=BOB, groups=[SHARED_GROUP])
    assert outcome == {"error": "PermissionError", "errno": errno.EPERM}
    after = os.stat(target)
    assert (after.st_uid, after.st_gid, after.st_mode, after.st_ino) == \
           (before.st_uid, before.st_gid, before.st_mode, before.st_ino)
    assert target.read_bytes() == data and os.listdir(target.parent) == ["a.jpg"]
