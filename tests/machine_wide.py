"""What several test runs on one machine share: kernel settings, system folders and ports.

CI runs the suite on several interpreters and builds at once, so two runs may reach for the same
machine-wide thing in the same second. Each is taken here under a lock that every run sees (an
flock on a file in the system's lock folder, never under TMPDIR, which each run has of its own).
"""

import contextlib
import fcntl
import os
import random
import socket
import time
from pathlib import Path

LOCKS = Path("/run/lock") if os.access("/run/lock", os.W_OK) else Path("/tmp")
# Below the kernel's ephemeral range (32768-60999 by default), so that no outgoing connection can
# take a port between its check and the server's bind.
TEST_PORTS = range(20000, 30000)


def lock_file(name):
    return LOCKS / f"tovrel-tests-{name}.lock"


@contextlib.contextmanager
def held(name):
    """Holds the machine-wide lock `name` for the block, waiting for it as long as it takes."""
    descriptor = os.open(lock_file(name), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield descriptor
    finally:
        os.close(descriptor)


@contextlib.contextmanager
def kernel_setting(path, value):
    """`value` written to a /proc/sys setting for the block, then the setting as it was; runs that
    need the same setting take turns, so that none restores it under another."""
    setting = Path(path)
    with held(f"setting-{setting.name}"):
        was = setting.read_text()
        setting.write_text(value)
        try:
            yield
        finally:
            setting.write_text(was)


@contextlib.contextmanager
def system_folder(path, mode=0o755):
    """A system folder that a server insists on (sshd's /run/sshd): made if missing, and removed
    again by the last run that uses it, if a run made it."""
    folder = Path(path)
    with held(f"folder-{folder.name}") as descriptor:
        count, made = _read_users(descriptor)
        if not folder.exists():  # a count left by a run that was killed does not stand in its way
            folder.mkdir(mode=mode)
            made = True
        _write_users(descriptor, count + 1, made)
    try:
        yield folder
    finally:
        with held(f"folder-{folder.name}") as descriptor:
            count, made = _read_users(descriptor)
            if count <= 1 and made:
                with contextlib.suppress(OSError):
                    folder.rmdir()
            _write_users(descriptor, max(count - 1, 0), made and count > 1)


def _read_users(descriptor):
    text = os.pread(descriptor, 64, 0).decode() or "0 0"
    count, made = text.split()
    return int(count), made == "1"


def _write_users(descriptor, count, made):
    os.ftruncate(descriptor, 0)
    os.pwrite(descriptor, f"{count} {int(made)}".encode(), 0)


def _bindable(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


@contextlib.contextmanager
def reserved_port():
    """A port on 127.0.0.1 that no other test run takes while the block runs and that nothing else
    listens on as it starts: a server started in the block may bind it."""
    start = random.randrange(len(TEST_PORTS))
    for offset in range(len(TEST_PORTS)):
        port = TEST_PORTS[(start + offset) % len(TEST_PORTS)]
        descriptor = os.open(lock_file(f"port-{port}"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(descriptor)
            continue
        try:
            if _bindable(port):
                yield port
                return
        finally:
            os.close(descriptor)
    raise RuntimeError(f"no free port in {TEST_PORTS}")


def _pids_hierarchy():
    """The folder under which pids cgroups are made: cgroup v1's pids hierarchy, or the v2 tree
    where it offers the pids controller; None where neither can be written."""
    v1 = Path("/sys/fs/cgroup/pids")
    if (v1 / "cgroup.procs").exists() and os.access(v1, os.W_OK):
        return v1
    for v2 in (Path("/sys/fs/cgroup"), Path("/sys/fs/cgroup/unified")):
        controllers = v2 / "cgroup.controllers"
        if controllers.exists() and "pids" in controllers.read_text().split() and os.access(v2, os.W_OK):
            return v2
    return None


@contextlib.contextmanager
def pids_cgroup():
    """A fresh pids cgroup of this run's own (its folder): a child moves itself in and sets its
    `pids.max`; removed once the block ends and its processes are gone."""
    import pytest

    hierarchy = _pids_hierarchy()
    if hierarchy is None:
        pytest.skip("this machine offers no writable pids cgroup")
    group = hierarchy / f"tovrel-tests-{os.getpid()}-{random.randrange(1 << 32):08x}"
    try:
        group.mkdir()
    except OSError as error:
        pytest.skip(f"this machine refuses a pids cgroup: {error}")
    try:
        if not (group / "pids.max").exists():  # v2: the controller is given to children explicitly
            pytest.skip("the cgroup tree does not give the pids controller to new groups")
        yield str(group)
    finally:
        for _ in range(100):
            try:
                group.rmdir()
                break
            except OSError:  # busy until the last process in it has been reaped
                time.sleep(0.05)
