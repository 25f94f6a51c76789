"""Listing and ordering a large folder, against the same work written in plain Python and `find`.

    python bench/bench_listing.py [--entries N]

The folder (on tmpfs where /dev/shm is one) holds N files, 90 % photos and 10 % text files, and
N / 1000 sub-folders. Each listing runs in a fresh child process, so that its peak RSS is its own,
once alone and once beside a thread that counts as fast as it can. Prints times, peak RSS, the
listing's own size, the counting thread's rate and the sort times, with ratios module / other (lower
is better); asserts nothing.
"""

import argparse
import gc
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import tovrel_image_viewer.library as library

SUFFIXES = set(library.IMAGE_SUFFIXES)


def plain_list_dir(folder, show_hidden=False):
    """The listing at the Python floor: one os.scandir pass and one stat per entry."""
    root = Path(folder).expanduser().resolve()
    if not root.is_dir():
        raise FileNotFoundError(str(root))
    folders, files = [], []
    for entry in os.scandir(root):
        name = entry.name
        if not show_hidden and name.startswith("."):
            continue
        try:
            status = entry.stat()
        except OSError:
            continue
        row = {"name": name, "path": entry.path, "mtime": int(status.st_mtime), "size": status.st_size,
               "kind": None}
        if entry.is_dir():
            row["kind"] = "dir"
            folders.append(row)
        elif entry.is_file() and os.path.splitext(name)[1].lower() in SUFFIXES and name[0] != ".":
            row["kind"] = "image"
            files.append(row)
    folders.sort(key=lambda row: row["name"].lower())
    parent = None if root.parent == root else str(root.parent)
    return {"path": str(root), "parent": parent, "folders": folders, "files": files}


PLAIN_KEYS = {
    "size": lambda row: row["size"],
    "date": lambda row: row["mtime"],
    "type": lambda row: Path(row["name"]).suffix.lower(),
    "name": lambda row: row["name"].lower(),
}


def plain_sort_files(files, key, descending):
    result = sorted(files, key=PLAIN_KEYS.get(key, PLAIN_KEYS["name"]))
    if descending:
        result.reverse()
    return result


def make_folder(root, entries):
    for number in range(entries // 1000):
        os.mkdir(root / f"Album {number:04d}")
    flags = os.O_CREAT | os.O_WRONLY | os.O_CLOEXEC
    for number in range(entries):
        suffix = ".txt" if number % 10 == 9 else (".jpg", ".JPG", ".jpeg")[number % 3]
        os.close(os.open(root / f"IMG_{number:07d}{suffix}", flags, 0o644))


def own_size(listing):
    """The bytes of every object the listing holds, each object counted once."""
    seen = set()
    total = 0
    stack = [listing]
    while stack:
        value = stack.pop()
        if id(value) in seen:
            continue
        seen.add(id(value))
        total += sys.getsizeof(value)
        if isinstance(value, dict):
            stack.extend(value.keys())
            stack.extend(value.values())
        elif isinstance(value, list):
            stack.extend(value)
    return total


def peak_rss():
    """The process's own peak resident set (VmHWM); unlike ru_maxrss it starts afresh at exec."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def counting(stop, counts):
    count = 0
    while not stop.is_set():
        count += 1
    counts.append(count)


def counting_rate(seconds, work=None):
    """Counts a second thread reaches per second, while the main thread sleeps or does `work`."""
    stop, counts = threading.Event(), []
    thread = threading.Thread(target=counting, args=(stop, counts))
    start = time.perf_counter()
    thread.start()
    if work is None:
        time.sleep(seconds)
    else:
        work()
    stop.set()
    thread.join()
    return counts[0] / (time.perf_counter() - start), time.perf_counter() - start


def child(mode, folder):
    """One listing in this fresh process; prints its figures as JSON."""
    figures = {}
    if mode == "find":
        start = time.perf_counter()
        subprocess.run(["find", folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %T@ %p\n"],
                       stdout=subprocess.DEVNULL, check=True)
        figures["seconds"] = time.perf_counter() - start
        print(json.dumps(figures))
        return
    listing_function = library.list_dir if mode == "module" else plain_list_dir
    gc.collect()
    before = peak_rss()
    if mode.endswith("-counted"):
        listing_function = library.list_dir if mode.startswith("module") else plain_list_dir
        free, _ = counting_rate(1.0)
        result = []
        rate, seconds = counting_rate(None, lambda: result.append(listing_function(folder)))
        figures.update(free_rate=free, rate=rate, seconds=seconds)
        listing = result[0]
    else:
        start = time.perf_counter()
        listing = listing_function(folder)
        figures["seconds"] = time.perf_counter() - start
    figures["peak"] = peak_rss()
    figures["before"] = before
    figures["own"] = own_size(listing)
    figures["files"] = len(listing["files"])
    figures["folders"] = len(listing["folders"])
    print(json.dumps(figures))


def run_child(mode, folder):
    output = subprocess.run([sys.executable, __file__, "--child", mode, folder], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def best_of(repeats, function, *args):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(*args)
        best = min(best, time.perf_counter() - start)
    return best


def megabytes(count):
    return f"{count / 2**20:7.1f} MB"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--child", nargs=2, metavar=("MODE", "FOLDER"))
    options = parser.parse_args()
    if options.child:
        child(*options.child)
        return
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="bench-listing-", dir=base)
    try:
        root = Path(folder)
        print(f"Making a folder of {options.entries:,} files and {options.entries // 1000:,} folders "
              f"in {base or tempfile.gettempdir()} ...", flush=True)
        make_folder(root, options.entries)
        listing = library.list_dir(folder)
        print(f"{len(listing['files']):,} image rows, {len(listing['folders']):,} folder rows; "
              f"same listing as plain Python: {listing == plain_list_dir(folder)}\n", flush=True)
        files = listing["files"]
        del listing

        runs = {mode: run_child(mode, folder) for mode in ["module", "python", "find"]}
        ours, plain, find = runs["module"], runs["python"], runs["find"]
        print(f"{'listing':<26} {'time':>9} {'peak RSS':>11} {'RSS rise':>11} {'own size':>11}")
        for label, figures in [("list_dir", ours), ("os.scandir + stat", plain)]:
            print(f"{label:<26} {figures['seconds']:8.2f}s {megabytes(figures['peak'])} "
                  f"{megabytes(figures['peak'] - figures['before'])} {megabytes(figures['own'])}")
        print(f"{'find -printf':<26} {find['seconds']:8.2f}s")
        print(f"list_dir / os.scandir+stat time  {ours['seconds'] / plain['seconds']:5.2f}x")
        print(f"list_dir / find -printf time     {ours['seconds'] / find['seconds']:5.2f}x")
        print(f"list_dir peak RSS / own size     {ours['peak'] / ours['own']:5.2f}x "
              f"(rise over the process before the call: {(ours['peak'] - ours['before']) / ours['own']:.2f}x)")
        print(f"os.scandir peak RSS / own size   {plain['peak'] / plain['own']:5.2f}x\n", flush=True)

        for mode, label in [("module-counted", "list_dir"), ("python-counted", "os.scandir + stat")]:
            counted = run_child(mode, folder)
            print(f"counting thread beside {label:<18} {counted['rate'] / 1e6:6.2f} M/s of "
                  f"{counted['free_rate'] / 1e6:6.2f} M/s free-running = {counted['rate'] / counted['free_rate']:5.2f}; "
                  f"listing took {counted['seconds']:.2f}s", flush=True)
        print()

        for key in ["name", "size", "date", "type"]:
            plain_time = best_of(3, plain_sort_files, files, key, False)
            module_time = best_of(3, library.sort_files, files, key, False)
            print(f"sort_files by {key:<5} plain {plain_time * 1000:8.1f} ms   module {module_time * 1000:8.1f} ms   "
                  f"module/plain {module_time / plain_time:5.2f}x", flush=True)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
