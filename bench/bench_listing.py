"""Listing and ordering a folder of 100,000 entries, against the same work written in plain Python.

    python bench/bench_listing.py [ENTRIES]

Prints times and ratios (plain Python time / module time); asserts nothing.
"""

import os
import sys
import tempfile
import time
from pathlib import Path

import tovrel_image_viewer.library as library

SUFFIXES = set(library.IMAGE_SUFFIXES)


def plain_list_dir(folder, show_hidden=False):
    root = Path(folder).expanduser().resolve()
    if not root.is_dir():
        raise FileNotFoundError(str(root))
    folders, files = [], []
    for entry in root.iterdir():
        name = entry.name
        if not show_hidden and name.startswith("."):
            continue
        try:
            status = entry.stat()
        except OSError:
            continue
        row = {"name": name, "path": str(entry), "mtime": int(status.st_mtime), "size": status.st_size}
        if entry.is_dir():
            row["kind"] = "dir"
            folders.append(row)
        elif entry.is_file() and entry.suffix.lower() in SUFFIXES:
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
    """Mostly empty photos, with some other files, hidden files and sub-folders among them."""
    for number in range(entries):
        if number % 100 == 0:
            os.mkdir(root / f"Album {number:06d}")
        elif number % 50 == 0:
            (root / f"notes-{number}.txt").touch()
        elif number % 70 == 0:
            (root / f".hidden-{number}.jpg").touch()
        else:
            suffix = (".jpg", ".JPG", ".png", ".heic", ".jpeg")[number % 5]
            (root / f"IMG_{number:06d}{suffix}").touch()


def best_of(repeats, function, *args):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(*args)
        best = min(best, time.perf_counter() - start)
    return best


def report(label, plain, ours):
    print(f"{label:<24} plain {plain * 1000:8.1f} ms   module {ours * 1000:8.1f} ms   "
          f"ratio {plain / ours:5.1f}x")


def main():
    entries = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    with tempfile.TemporaryDirectory(prefix="bench-listing-") as folder:
        root = Path(folder)
        print(f"Making a folder of {entries:,} entries ...", flush=True)
        make_folder(root, entries)
        listing = library.list_dir(folder)
        print(f"{len(listing['files']):,} image rows, {len(listing['folders']):,} folder rows; "
              f"same listing as plain Python: {listing == plain_list_dir(folder)}\n")
        report("list_dir", best_of(3, plain_list_dir, folder), best_of(3, library.list_dir, folder))
        report("list_dir show_hidden", best_of(3, plain_list_dir, folder, True),
               best_of(3, library.list_dir, folder, True))
        files = listing["files"]
        for key in ["name", "size", "date", "type"]:
            report(f"sort_files by {key}", best_of(3, plain_sort_files, files, key, False),
                   best_of(3, library.sort_files, files, key, False))


if __name__ == "__main__":
    main()
