"""Real file systems for the write tests: loop images (ext4, xfs), exFAT, FAT and NTFS images, bindfs
views, tmpfs, and SMB and sshfs shares served from this machine, each mounted under a fresh folder
that other users may reach, and unmounted on the way out (lazily when a plain unmount is refused) so
that no test leaves a mount behind. Also children run as another user, and the kernel's shutdown
call that stands for a power cut."""

import contextlib
import errno
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import machine_wide

IS_ROOT = os.geteuid() == 0
ALICE, BOB, MALLORY = 60001, 60002, 60003  # ids without accounts: a process may take them all the same
SHARED_GROUP = 60010

# _IOR('X', 125, __u32): XFS_IOC_GOINGDOWN, and EXT4_IOC_SHUTDOWN with the same number and flags.
SHUTDOWN = 0x8004587D
SHUTDOWN_WITHOUT_LOG_FLUSH = 2  # as a power cut: what is not yet in the log is lost


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def need_root():
    if not IS_ROOT:
        pytest.skip("mounting a file system needs root")


def unmount(point):
    if run("umount", str(point)).returncode != 0:
        run("umount", "-l", str(point))


@contextlib.contextmanager
def reachable_folder():
    """A folder under the system's temporary folder that every user may enter."""
    folder = Path(tempfile.mkdtemp(prefix="tovrel-mount-"))
    folder.chmod(0o755)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def mounted(command, what, point):
    done = run(*command)
    if done.returncode != 0:
        pytest.skip(f"this root cannot mount {what}: {(done.stderr or done.stdout).strip()}")
    return point


@contextlib.contextmanager
def loop_image(kind, size="64M", options=(), make_options=()):
    """An ext4 or xfs file system in a sparse file, mounted through a loop device; `make_options`
    go to its mkfs."""
    need_root()
    maker = shutil.which(f"mkfs.{kind}")
    if maker is None:
        pytest.skip(f"mkfs.{kind} is not installed")
    with reachable_folder() as base:
        image, point = base / f"{kind}.img", base / kind
        point.mkdir()
        # xfs takes no file system below 300 MB; the image is sparse, so that costs nothing.
        with open(image, "wb") as backing:
            backing.truncate(300 * 2**20 if kind == "xfs" else int(size.rstrip("M")) * 2**20)
        made = run(maker, "-q", *(["-F", "-m", "0"] if kind == "ext4" else []), *make_options, str(image))
        if made.returncode != 0:
            pytest.skip(f"mkfs.{kind} failed: {made.stderr.strip()}")
        mounted(["mount", "-o", ",".join(["loop", *options]), str(image), str(point)], kind, point)
        try:
            point.chmod(0o755)
            yield point
        finally:
            unmount(point)


def remount(image_point):
    """Unmounts a loop image and mounts it again at the same place (after a shutdown)."""
    source = run("findmnt", "-n", "-o", "SOURCE", str(image_point)).stdout.strip()
    backing = run("losetup", "-n", "-O", "BACK-FILE", source).stdout.strip() or source
    # A lazy unmount would leave the shut-down file system in use under the new mount (xfs then
    # refuses the image's second mount): wait for whatever still holds it, on a busy machine.
    deadline = time.monotonic() + 10
    while (done := run("umount", str(image_point))).returncode != 0:
        if time.monotonic() > deadline:
            pytest.fail(f"the shut-down file system at {image_point} cannot be unmounted: {done.stderr.strip()}")
        time.sleep(0.1)
    mounted(["mount", "-o", "loop", backing, str(image_point)], "the image again", image_point)


def shut_down(point):
    """The file system stops at once, as if the power went: nothing more reaches the disk."""
    descriptor = os.open(point, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(descriptor, SHUTDOWN, struct.pack("I", SHUTDOWN_WITHOUT_LOG_FLUSH))
    except OSError as error:
        pytest.skip(f"this file system cannot be shut down: {error}")
    finally:
        os.close(descriptor)


def blank_card(base, kind, size_mb):
    """A sparse card image of `size_mb` formatted by mkfs.`kind`, and an empty folder to mount it on."""
    image, point = base / "card.img", base / "card"
    point.mkdir()
    with open(image, "wb") as backing:
        backing.truncate(size_mb * 2**20)
    if run(f"mkfs.{kind}", str(image)).returncode != 0:
        pytest.skip(f"mkfs.{kind} failed")
    return image, point


@contextlib.contextmanager
def exfat(size_mb=64):
    """An exFAT card image, mounted through FUSE as a camera card is."""
    need_root()
    if not shutil.which("mkfs.exfat") or not shutil.which("mount.exfat-fuse"):
        pytest.skip("exfatprogs and exfat-fuse are not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    with reachable_folder() as base:
        image, point = blank_card(base, "exfat", size_mb)
        attached = run("losetup", "-f", "--show", str(image))
        if attached.returncode != 0:
            pytest.skip(f"no loop device: {attached.stderr.strip()}")
        device = attached.stdout.strip()
        try:
            mounted(["mount.exfat-fuse", device, str(point)], "exFAT through FUSE", point)
            try:
                yield point
            finally:
                unmount(point)
        finally:
            run("losetup", "-d", device)


@contextlib.contextmanager
def fat(size_mb=64):
    """A FAT card image: through the kernel's own driver, else through FUSE (fusefat)."""
    need_root()
    if not shutil.which("mkfs.vfat"):
        pytest.skip("dosfstools is not installed")
    with reachable_folder() as base:
        image, point = blank_card(base, "vfat", size_mb)
        kernel = run("mount", "-t", "vfat", "-o", "loop", str(image), str(point))
        if kernel.returncode != 0:
            if not shutil.which("fusefat"):
                pytest.skip(f"this root cannot mount FAT and fusefat is not installed: {kernel.stderr.strip()}")
            # "rw+" is fusefat's switch for writing; without it the card is read-only.
            mounted(["fusefat", "-o", "rw+", str(image), str(point)], "FAT through FUSE", point)
        try:
            yield point
        finally:
            unmount(point)


@contextlib.contextmanager
def bindfs_view(folder):
    """The same folder seen through a second, FUSE mount: another device number, the same files."""
    need_root()
    if not shutil.which("bindfs"):
        pytest.skip("bindfs is not installed")
    with reachable_folder() as base:
        point = base / "view"
        point.mkdir()
        mounted(["bindfs", str(folder), str(point)], "a bindfs view", point)
        try:
            yield point
        finally:
            unmount(point)


@contextlib.contextmanager
def tmpfs(options="size=16m"):
    need_root()
    with reachable_folder() as base:
        point = base / "tmpfs"
        point.mkdir()
        mounted(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(point)], "a tmpfs", point)
        try:
            yield point
        finally:
            unmount(point)


def fill_but(folder, spare):
    """Fills the file system of `folder` to the last block, then frees `spare` bytes again: what a
    file system reports as free is only an estimate."""
    filler = folder / "filler"
    descriptor = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        # Once in large pieces, then, with the blocks really taken, in single blocks to the end.
        for chunk in (bytes(2**20), bytes(4096)):
            try:
                while True:
                    os.write(descriptor, chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
            os.fsync(descriptor)
    finally:
        os.close(descriptor)
    size = filler.stat().st_size
    os.truncate(filler, max(0, size - spare))


@contextlib.contextmanager
def file_attributes(path, flags):
    """`chattr +flags` for the block, taken off again afterwards so the folder can be cleaned up."""
    done = run("chattr", f"+{flags}", str(path))
    if done.returncode != 0:
        pytest.skip(f"chattr +{flags} is refused here: {done.stderr.strip()}")
    try:
        yield path
    finally:
        run("chattr", f"-{flags}", str(path))


# Imports and plugins are loaded as root, since the interpreter's own files may be out of another
# user's reach; then the child becomes that user for the call under test.
AS_USER = r"""
import errno, json, os, sys
import tovrel_image_viewer.library as lib
from PIL import Image
Image.init()
uid, gid, groups = json.loads(sys.argv[1])
os.setgroups(groups)
os.setresgid(gid, gid, gid)
os.setresuid(uid, uid, uid)
name, args = sys.argv[2], json.loads(sys.argv[3])
try:
    outcome = {"result": getattr(lib, name)(*args)}
except OSError as error:
    outcome = {"error": type(error).__name__, "errno": error.errno}
print(json.dumps(outcome))
"""


def call_as(uid, name, *args, gid=None, groups=()):
    """`lib.<name>(*args)` in a child running as `uid`: its result or its OSError."""
    import json

    need_root()
    ids = json.dumps([uid, uid if gid is None else gid, list(groups)])
    done = subprocess.run([sys.executable, "-c", AS_USER, ids, name, json.dumps(args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


# ---- network shares on this machine -------------------------------------------------------------
# Each starts its own server on 127.0.0.1, on a port no other test run holds, with its configuration,
# keys and state in a temporary folder, so nothing of the machine's own set-up is read or changed,
# and stops it on the way out.

def wait_until(condition, seconds, server=None):
    """True once `condition()` holds; False after `seconds`, or as soon as `server` has exited."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        if server is not None and server.poll() is not None:
            return False
        time.sleep(0.05)
    return condition()


def listening(port):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def stop(server):
    """Ends a server this module started, and whatever it forked in its own session."""
    if server.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(server.pid, signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(server.pid, signal.SIGKILL)
            server.wait(timeout=10)
    # Children that outlive the server itself (smbd forks one per connection).
    with contextlib.suppress(ProcessLookupError):
        os.killpg(server.pid, signal.SIGKILL)


def started(command, log, **popen):
    """A server in a session of its own, so that `stop` reaches everything it forks."""
    with open(log, "ab") as out:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, **popen)


def log_tail(log, lines=8):
    try:
        return " | ".join(Path(log).read_text(errors="replace").strip().splitlines()[-lines:])
    except OSError:
        return "(no log)"


SSHD_CONFIG = """\
ListenAddress 127.0.0.1
Port {port}
HostKey {base}/host_ed25519
PidFile {base}/sshd.pid
AuthorizedKeysFile {base}/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
"""


def is_mount_point(point):
    """Read from the mount table, so that a hung FUSE server cannot hang the question itself."""
    wanted = str(point)
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == wanted for line in table)


@contextlib.contextmanager
def fuse_server(command, what, point, log, **popen):
    """A FUSE server kept in the foreground in a session of its own: mounted once the mount table
    shows `point`, then unmounted and stopped on the way out, even when it hangs."""
    server = started(command, log, **popen)
    try:
        if not wait_until(lambda: is_mount_point(point), 30, server):
            pytest.skip(f"this root cannot mount {what}: {log_tail(log)}")
        try:
            yield point
        finally:
            unmount(point)
    finally:
        stop(server)


@contextlib.contextmanager
def sshfs_share():
    """A fresh folder served by an sshd of its own on 127.0.0.1 (root, by key only) and mounted
    through sshfs."""
    need_root()
    sshd = shutil.which("sshd", path=f"{os.environ.get('PATH', '')}:/usr/sbin:/sbin")
    if sshd is None or not shutil.which("sshfs") or not shutil.which("ssh-keygen"):
        pytest.skip("openssh-server and sshfs are not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    # sshd refuses to start without /run/sshd, which the service manager makes when it runs sshd.
    with (reachable_folder() as base, machine_wide.system_folder("/run/sshd"),
          machine_wide.reserved_port() as port):
        keys, exported, point = base / "ssh", base / "exported", base / "sshfs"
        keys.mkdir(mode=0o700)
        exported.mkdir()
        point.mkdir()
        for key in ("host_ed25519", "client"):
            made = run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key, "-f", str(keys / key))
            if made.returncode != 0:
                pytest.skip(f"ssh-keygen failed: {made.stderr.strip()}")
        shutil.copy(keys / "client.pub", keys / "authorized_keys")
        (keys / "sshd_config").write_text(SSHD_CONFIG.format(port=port, base=keys))
        log = base / "sshd.log"
        server = started([sshd, "-D", "-e", "-f", str(keys / "sshd_config")], log)
        try:
            if not wait_until(lambda: listening(port), 15, server):
                pytest.skip(f"sshd did not start: {log_tail(log)}")
            options = ",".join([f"IdentityFile={keys / 'client'}", "IdentitiesOnly=yes", "BatchMode=yes",
                                "StrictHostKeyChecking=no", "UserKnownHostsFile=/dev/null", "LogLevel=ERROR"])
            with fuse_server(["sshfs", "-f", "-F", "/dev/null", "-p", str(port), "-o", options,
                              f"root@127.0.0.1:{exported}", str(point)], "sshfs", point, base / "sshfs.log"):
                yield point
        finally:
            stop(server)


SMB_CONF = """\
[global]
  server role = standalone server
  netbios name = TOVRELSHARE
  workgroup = WORKGROUP
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = {port}
  disable netbios = yes
  pid directory = {base}/run
  lock directory = {base}/lock
  state directory = {base}/state
  private dir = {base}/private
  cache directory = {base}/cache
  ncalrpc dir = {base}/ncalrpc
  binddns dir = {base}/binddns
  passdb backend = tdbsam:{base}/private/passdb.tdb
  log file = {base}/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
[photos]
  path = {share}
  read only = no
"""
SMB_USER, SMB_PASSWORD = "root", "tovrel-share"


@contextlib.contextmanager
def smb_share():
    """A fresh folder shared by an smbd of its own on 127.0.0.1, seen through smbnetfs; yields the
    share's folder inside the mount (mount point / 127.0.0.1:port / photos)."""
    need_root()
    smbd = shutil.which("smbd", path=f"{os.environ.get('PATH', '')}:/usr/sbin:/sbin")
    if smbd is None or not shutil.which("smbpasswd") or not shutil.which("smbnetfs"):
        pytest.skip("samba and smbnetfs are not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    with reachable_folder() as base, machine_wide.reserved_port() as port:
        state, exported, point, home = base / "samba", base / "exported", base / "smb", base / "home"
        for folder in ("run", "lock", "state", "private", "cache", "ncalrpc", "binddns"):
            (state / folder).mkdir(parents=True)
        exported.mkdir()
        point.mkdir()
        config = state / "smb.conf"
        config.write_text(SMB_CONF.format(port=port, base=state, share=exported))
        added = subprocess.run(["smbpasswd", "-c", str(config), "-s", "-a", SMB_USER], text=True,
                               input=f"{SMB_PASSWORD}\n{SMB_PASSWORD}\n", capture_output=True)
        if added.returncode != 0:
            pytest.skip(f"smbpasswd failed: {(added.stderr or added.stdout).strip()}")
        # smbnetfs takes its own settings and libsmbclient's from $HOME/.smb.
        (home / ".smb").mkdir(parents=True, mode=0o700)
        (home / ".smb" / "smb.conf").write_text("[global]\n  workgroup = WORKGROUP\n")
        (home / ".smb" / "smbnetfs.conf").write_text(
            f'auth "{SMB_USER}" "{SMB_PASSWORD}"\nsmb_query_browsers "false"\n')
        for name in ("smb.conf", "smbnetfs.conf"):
            (home / ".smb" / name).chmod(0o600)
        log = state / "smbd.log"
        server = started([smbd, "--foreground", "--no-process-group", "--debug-stdout", "-s", str(config)], log)
        try:
            if not wait_until(lambda: listening(port), 30, server):
                pytest.skip(f"smbd did not start: {log_tail(log)}")
            # After a failed call smbnetfs fails every call to the server for neg_cache_timeout
            # (3 s by default) and retries a dead connection max_retry_count times, 2 s apart: keep
            # both short so that one refused call (llistxattr) does not fail the calls after it.
            # (neg_cache=false itself hangs smbnetfs at start.)
            options = f"neg_cache_timeout=1,max_retry_count=1,log_file={state / 'smbnetfs.log'}"
            share = point / f"127.0.0.1:{port}" / "photos"
            with fuse_server(["smbnetfs", str(point), "-f", "-o", options], "smbnetfs", point,
                             state / "smbnetfs.out", env={**os.environ, "HOME": str(home)}):
                if not wait_until(share.is_dir, 30):
                    pytest.skip(f"the share never appeared through smbnetfs: {log_tail(state / 'smbnetfs.log')}")
                yield share
        finally:
            stop(server)


@contextlib.contextmanager
def ntfs(size_mb=64):
    """An NTFS image made by mkntfs and mounted through ntfs-3g."""
    need_root()
    if not shutil.which("mkntfs", path=f"{os.environ.get('PATH', '')}:/usr/sbin:/sbin") or not shutil.which("ntfs-3g"):
        pytest.skip("ntfs-3g is not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    with reachable_folder() as base:
        image, point = base / "ntfs.img", base / "ntfs"
        point.mkdir()
        with open(image, "wb") as backing:
            backing.truncate(size_mb * 2**20)
        mkntfs = shutil.which("mkntfs", path=f"{os.environ.get('PATH', '')}:/usr/sbin:/sbin")
        made = run(mkntfs, "-F", "-Q", "-q", str(image))
        if made.returncode != 0:
            pytest.skip(f"mkntfs failed: {(made.stderr or made.stdout).strip()}")
        mounted(["ntfs-3g", str(image), str(point)], "NTFS through ntfs-3g", point)
        try:
            yield point
        finally:
            unmount(point)
