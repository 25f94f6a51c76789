"""The process's life around the module: its exit, a fork's child, finalizers and daemon threads.
Each case runs a child process with a timeout: it must end, in time, with its own status, and never
with a fatal error of the interpreter."""

import os
import shutil
import subprocess
import sys
import textwrap
import time

import pytest
from PIL import Image

import machine_wide
import mounts
from photos import noise

# The module's documented wait at exit, and room for a child's start and a loaded machine.
HOLD_BACK = 2.0
SLACK = 8.0


def run_child(code, *args, timeout=60, tracer=(), **options):
    started = time.monotonic()
    child = subprocess.run([*tracer, sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                           capture_output=True, text=True, timeout=timeout, **options)
    return child, time.monotonic() - started


def assert_clean_end(child, status=0):
    assert child.returncode == status, (child.returncode, child.stderr[-3000:])
    assert "Fatal Python error" not in child.stderr, child.stderr[-3000:]


@pytest.fixture
def photos(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    for number in range(6):
        noise((1600, 1200), seed=number).save(folder / f"p{number}.jpg", quality=90)
    return folder


# ---- a finalizer's call ---------------------------------------------------------------------------

FINALIZER = """
    import sys
    import tovrel_image_viewer.library as library

    folder, name = sys.argv[1], sys.argv[2]
    calls = {
        "list_dir": lambda: library.list_dir(folder),
        "thumbnail_bytes": lambda: library.thumbnail_bytes(f"{folder}/p0.jpg", 64),
        "resize_files": lambda: library.resize_files([f"{folder}/p1.jpg"], "long", 100, None, None,
                                                     f"{folder}/out", "rename"),
    }

    class Late:
        def __del__(self):
            try:
                calls[name]()
                print("completed", flush=True)
            except Exception as error:
                print("raised", type(error).__name__, flush=True)

    # Found by the interpreter's teardown of the main module, after the exit step.
    late = Late()
"""


@pytest.mark.parametrize("name", ["list_dir", "thumbnail_bytes", "resize_files"])
def test_a_call_from_a_finalizer_at_shutdown_completes_or_raises(photos, home, name):
    # Before, the guard parked the finalizing thread itself, and the child never ended.
    child, _ = run_child(FINALIZER, photos, name, timeout=30)
    assert_clean_end(child)
    assert child.stdout.split()[:1] in (["completed"], ["raised"]), child.stdout


# ---- a fork's child -------------------------------------------------------------------------------

FORK = """
    import os, sys, threading, time
    import tovrel_image_viewer.library as library

    use_module = sys.argv[1] == "module"
    inside, release = threading.Event(), threading.Event()

    class HeldPath:
        def __fspath__(self):
            inside.set()
            release.wait()
            return "."

    def work():
        (library.list_dir if use_module else os.listdir)(HeldPath())

    threading.Thread(target=work, daemon=True).start()
    inside.wait()
    times = []
    for _ in range(3):
        started = time.monotonic()
        pid = os.fork()
        if pid == 0:
            sys.exit(0)  # the normal way out, atexit functions and all
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        times.append(time.monotonic() - started)
    release.set()
    print(min(times))
"""


def test_a_forked_child_exits_as_quickly_as_with_os_listdir(tmp_path):
    # Before, the child inherited the parent's count of calls in flight and waited out the whole
    # hold-back for a call that did not exist in it.
    times = {}
    for kind in ("listdir", "module"):
        child, _ = run_child(FORK, kind, timeout=60, cwd=tmp_path)
        assert_clean_end(child)
        times[kind] = float(child.stdout.split()[-1])
    assert times["module"] < 10 * times["listdir"] + 0.05, times


# ---- daemon threads inside resize batches at exit -------------------------------------------------

BATCH = """
    import random, sys, threading, time
    import tovrel_image_viewer.library as library

    folder, threads, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    chance = random.Random(seed)
    photos = [f"{folder}/p{n}.jpg" for n in range(6)]

    def batch(number):
        out = f"{folder}/out{number}"
        while True:  # a batch longer than the wait at exit: the interpreter ends the thread inside it
            library.resize_files(chance.sample(photos, 6) * 8, "long", chance.choice([64, 300, 900]), None,
                                 None, out, "overwrite")

    for number in range(threads):
        threading.Thread(target=batch, args=(number,), daemon=True).start()
    time.sleep(chance.uniform(0.05, 1.5))
    print(time.monotonic(), flush=True)
    sys.exit(seed % 3)  # the program's own status, which the exit must keep
"""


@pytest.mark.parametrize("seed", range(20))
def test_daemon_threads_in_resize_batches_never_crash_or_hold_up_the_exit(photos, home, seed):
    # Before, the interpreter's pthread_exit unwound such threads through the module without the
    # lock: "Fatal Python error: PyThreadState_Get", "the GIL is released", segmentation faults.
    threads = 1 + seed % 8
    child, _ = run_child(BATCH, photos, threads, seed, timeout=60)
    ended = time.monotonic()
    assert_clean_end(child, status=seed % 3)
    assert ended - float(child.stdout.split()[-1]) < HOLD_BACK + SLACK
    # A write cut by the end of the process leaves no torn photo under a final name: at most a
    # temporary file, which a later write's sweep removes.
    for written in photos.glob("out*/*"):
        if written.name.startswith(".tovrel-"):
            continue
        assert written.suffix == ".jpg", written
        with Image.open(written) as picture:
            picture.load()


# ---- a daemon thread ended inside host code that a call runs --------------------------------------

HOST_CODE = """
    import pathlib, sys, threading, time
    import tovrel_image_viewer.library as library

    folder, name, entry, out = pathlib.Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    photo, text = folder / "p0.jpg", str(folder / "p0.jpg")
    # Each lambda runs no host code itself: the arguments are made beforehand, a generator's steps
    # are run by the call.
    calls = {
        "file_info": lambda: library.file_info(photo),
        "display_source": lambda: library.display_source(photo),
        "thumbnail_bytes": lambda: library.thumbnail_bytes(photo, 64),
        "list_dir": lambda: library.list_dir(folder),
        "resize_files": lambda: library.resize_files((path for path in [text]), "long", 50, None, None, out,
                                                     "overwrite"),
    }
    call = calls[name]
    entries = 0
    inside = threading.Event()

    def profile(frame, event, argument):
        # Host code that the module runs itself: its Python caller is the call's own lambda.
        global entries
        if event != "call" or frame.f_back is None or frame.f_back.f_code is not call.__code__:
            return
        entries += 1
        if entries == entry:
            print(threading.get_native_id(), flush=True)
            inside.set()
            deadline = time.monotonic() + 2.5  # past the wait at exit: the thread is ended in here
            while time.monotonic() < deadline:
                time.sleep(0.0005)  # each wake takes the lock back

    def work():
        sys.setprofile(profile)
        try:
            call()
        finally:
            sys.setprofile(None)
            inside.set()

    threading.Thread(target=work, daemon=True).start()
    inside.wait()
    if entry == 0:
        print(entries)
"""


@pytest.mark.parametrize("name", ["file_info", "display_source", "thumbnail_bytes", "list_dir", "resize_files"])
def test_a_daemon_thread_ended_in_host_code_that_a_call_runs_stops_there(photos, home, tmp_path, name):
    # Before, a path's join, str(), os.fspath(), a file's stat, its EXIF and a generator's next step
    # were bare host calls: the interpreter's pthread_exit unwound the thread through the module's
    # frames without the lock, and the wheels' unwinder crashed the process on the first of them.
    # The thread is ended in each piece of host code the call runs, in turn: it must stop there (no
    # thread of its own ends by unwinding, where strace shows it) and the process end cleanly.
    def arguments(entry):  # a home and an output folder of each run's own: a cache hit runs less
        run = tmp_path / f"run{entry}"
        (run / "home").mkdir(parents=True)
        return [str(photos), name, str(entry), str(run / "out")], dict(os.environ, HOME=str(run / "home"))

    argv, env = arguments(0)
    counted, _ = run_child(HOST_CODE, *argv, timeout=60, env=env)
    assert_clean_end(counted)
    entries = int(counted.stdout.split()[-1])
    assert entries > 0
    strace = shutil.which("strace")
    for first in range(1, entries + 1, 4):
        children = {}
        for entry in range(first, min(first + 4, entries + 1)):
            trace = tmp_path / f"{entry}.trace"
            tracer = [strace, "-f", "-qq", "-e", "trace=exit,pause", "-o", str(trace)] if strace else []
            argv, env = arguments(entry)
            code = [*tracer, sys.executable, "-c", textwrap.dedent(HOST_CODE), *argv]
            children[entry] = (subprocess.Popen(code, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                                env=env), trace)
        for entry, (child, trace) in children.items():
            out, err = child.communicate(timeout=60)
            assert child.returncode == 0 and "Fatal Python error" not in err, (entry, child.returncode, err[-3000:])
            assert out, f"entry {entry} of {entries} was not met"
            if strace:
                thread = out.split()[0]
                calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines()
                         if line.split(None, 1)[0] == thread]
                assert not any(call.startswith("exit(") for call in calls), (entry, calls)


# ---- an exit function that waits on a daemon thread's lock ----------------------------------------

LOCK_HOLDER = """
    import atexit, sys, threading, time

    lock = threading.Lock()

    def last():  # registered before the import, so it runs after the module's exit step
        with lock:
            print("acquired", flush=True)

    atexit.register(last)
    import tovrel_image_viewer.library as library

    holding = threading.Event()

    def work():
        with lock:  # held from before the exit step until after it, across the call
            holding.set()
            time.sleep(0.5)
            library.list_dir(sys.argv[1])

    threading.Thread(target=work, daemon=True).start()
    holding.wait()
"""


def test_an_exit_function_waiting_on_a_daemon_threads_lock_does_not_hang(photos):
    # Before, the daemon's next call after the exit step parked for ever holding the lock.
    child, took = run_child(LOCK_HOLDER, photos, timeout=30)
    assert_clean_end(child)
    assert "acquired" in child.stdout
    assert took < HOLD_BACK + SLACK


# ---- the naming steps in this process, where no helper can be started -----------------------------

UMASK = """
    import os, sys, threading, time
    import tovrel_image_viewer.library as library

    photo, out, others, cgroup = sys.argv[1:5]
    os.umask(0o077)
    stop = threading.Event()
    wrong = []

    def make_files():  # started before the limit: a thread is a task like any other
        number = 0
        while not stop.is_set():
            number += 1
            path = f"{others}/f{number % 64}"
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
            mode = os.fstat(descriptor).st_mode & 0o777
            os.close(descriptor)
            if mode != 0o600:
                wrong.append(oct(mode))

    maker = threading.Thread(target=make_files)
    maker.start()
    with open(f"{cgroup}/cgroup.procs", "w") as procs:
        procs.write(str(os.getpid()))
    with open(f"{cgroup}/pids.max", "w") as limit:
        limit.write("1")
    try:
        os.fork()
    except BlockingIOError:
        pass
    else:
        raise SystemExit("the pids limit let a fork through")
    written = []
    try:
        for number in range(60):  # a folder of fusefat's holds one cluster of names: a tree of them
            group = f"{out}{number // 15}"
            os.makedirs(group, exist_ok=True)
            written += library.resize_files([photo], "long", 32, None, None, f"{group}/{number % 15}", "rename")
    finally:
        stop.set()
        maker.join()
    print(len(written), ",".join(sorted(set(wrong))) or "none")
"""


def test_the_in_process_naming_fallback_leaves_the_umask_alone(tmp_path):
    # Where the kernel refuses the helper (clone fails under a pids limit), the steps run in this
    # process; they read the umask, which before was set to 0 and back, and another thread's files
    # made in that moment came out 0666 under a umask of 077. A card refuses O_TMPFILE, so its new
    # files are named by the helper's steps.
    photo = tmp_path / "photo.jpg"
    noise((400, 300)).save(photo)
    others = tmp_path / "others"
    others.mkdir()
    # The moment is two system calls wide: the other thread sees it only now and then, so the
    # child's calls of umask are also traced where strace is at hand, with those that would change
    # its working folder.
    trace = tmp_path / "umask.trace"
    tracer = (["strace", "-f", "-qq", "-e", "trace=umask,chdir,fchdir", "-o", str(trace)]
              if shutil.which("strace") else [])
    with mounts.fat() as card, machine_wide.pids_cgroup() as cgroup:
        out = os.path.join(card, "out")
        child, _ = run_child(UMASK, photo, out, others, cgroup, timeout=120, tracer=tracer)
        assert_clean_end(child)
        count, wrong = child.stdout.split()
        assert int(count) > 0
        assert wrong == "none", f"files made 0600 by the umask came out {wrong}"
    if tracer:
        calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines()]
        assert calls and all(call.startswith("umask(077)") for call in calls), calls  # the child's own
