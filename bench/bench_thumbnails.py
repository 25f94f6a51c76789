"""Thumbnails from the cache (hits) and made anew (misses), against the same algorithm in plain Python.

    python bench/bench_thumbnails.py [PHOTOS]

Prints times per call and ratios (plain Python time / module time); asserts nothing. HOME points at a
temporary folder for the run, so the real thumbnail cache is never touched.
"""

import concurrent.futures
import hashlib
import multiprocessing
import os
import sys
import tempfile
import time
from io import BytesIO
from pathlib import Path

from PIL import Image, ImageOps

import tovrel_image_viewer.library as library

SUFFIXES = set(library.IMAGE_SUFFIXES)


def plain_cache_dir():
    folder = Path.home() / ".tovrel" / "image_viewer" / "thumbs"
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    return folder


def plain_open_oriented(path):
    opened = Image.open(path)
    return ImageOps.exif_transpose(opened)


def plain_thumbnail_bytes(path, long_edge=256):
    target = Path(path).expanduser().resolve()
    if not target.is_file() or target.suffix.lower() not in SUFFIXES:
        raise FileNotFoundError(str(target))
    edge = min(int(long_edge), 1024)
    if edge <= 32:
        edge = 32
    status = target.stat()
    text = f"{target}:{status.st_mtime_ns}:{status.st_size}:{edge}"
    key = hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest()
    cache_file = plain_cache_dir() / f"{key}.jpg"
    if cache_file.is_file():
        return cache_file.read_bytes()
    with plain_open_oriented(target) as picture:
        picture = picture.convert("RGBA" if picture.mode in ("P", "LA") else "RGB")
        picture.thumbnail((edge, edge))
        if picture.mode != "RGB":
            picture = picture.convert("RGB")
        stream = BytesIO()
        picture.save(stream, format="JPEG", quality=80)
        data = stream.getvalue()
    descriptor, temporary = tempfile.mkstemp(dir=cache_file.parent, prefix=f".{cache_file.name}.")
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.chmod(temporary, 0o600)
        os.replace(temporary, cache_file)
    except BaseException:
        os.unlink(temporary)
        raise
    return data


def make_photos(folder, count, size=(2400, 1600), prefix="IMG"):
    """JPEGs with some texture, every third one stored sideways."""
    base = Image.effect_mandelbrot(size, (-2.2, -1.2, 1.0, 1.2), 60).convert("RGB")
    paths = []
    for number in range(count):
        exif = Image.Exif()
        if number % 3 == 0:
            exif[274] = 6
        path = folder / f"{prefix}_{number:04d}.jpg"
        base.save(path, exif=exif.tobytes(), quality=90)
        paths.append(str(path))
    return paths


def clear(folder):
    for entry in folder.iterdir():
        entry.unlink()


def per_call(function, paths, repeats, before=None):
    """The best time of `repeats` rounds over every path, divided by the number of paths."""
    best = float("inf")
    for _ in range(repeats):
        if before:
            before()
        start = time.perf_counter()
        for path in paths:
            function(path)
        best = min(best, time.perf_counter() - start)
    return best / len(paths)


def misses_in_parallel(paths, cache, workers):
    """Seconds for thumbnail misses of every path: one after another, on `workers` threads, and on
    `workers` processes (each its own interpreter)."""
    def timed(run):
        best = float("inf")
        for _ in range(3):
            clear(cache)
            start = time.perf_counter()
            run()
            best = min(best, time.perf_counter() - start)
        return best

    serial = timed(lambda: [library.thumbnail_bytes(path) for path in paths])
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        threads = timed(lambda: list(pool.map(library.thumbnail_bytes, paths)))
    context = multiprocessing.get_context("forkserver")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        list(pool.map(abs, range(workers * 4)))  # every worker started before the clock runs
        processes = timed(lambda: list(pool.map(library.thumbnail_bytes, paths)))
    return serial, threads, processes


def report(label, plain, ours):
    unit, scale = ("us", 1e6) if ours < 1e-3 else ("ms", 1e3)
    print(f"{label:<34} plain {plain * scale:9.1f} {unit}   module {ours * scale:9.1f} {unit}   "
          f"ratio {plain / ours:5.2f}x", flush=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    with tempfile.TemporaryDirectory(prefix="bench-thumbnails-") as scratch:
        root = Path(scratch)
        os.environ["HOME"] = str(root / "home")
        (root / "home").mkdir()
        (root / "photos").mkdir()
        print(f"Making {count} photos of 2400x1600 ...", flush=True)
        paths = make_photos(root / "photos", count)
        cache = Path(library.thumb_cache_dir())
        same = library.thumbnail_bytes(paths[0]) == plain_thumbnail_bytes(paths[0])
        print(f"same bytes as plain Python: {same}\n")

        report("miss (decode, reduce, encode)",
               per_call(plain_thumbnail_bytes, paths, 3, lambda: clear(cache)),
               per_call(library.thumbnail_bytes, paths, 3, lambda: clear(cache)))
        for path in paths:
            library.thumbnail_bytes(path)
        hits = paths * 200
        report("hit (status, hash, read)", per_call(plain_thumbnail_bytes, hits, 5),
               per_call(library.thumbnail_bytes, hits, 5))

        workers = 8
        print(f"\nMaking {count * 2} camera photos of 4000x3000 ...", flush=True)
        large = make_photos(root / "photos", count * 2, (4000, 3000), "CAM")
        serial, threads, processes = misses_in_parallel(large, cache, workers)
        print(f"misses one after another {serial:6.2f}s; on {workers} threads {threads:6.2f}s "
              f"(speed-up {serial / threads:4.2f}x); on {workers} processes {processes:6.2f}s "
              f"(speed-up {serial / processes:4.2f}x)")
        print(f"thread speed-up / process speed-up  {processes / threads:5.2f}x (goal >= 0.95)", flush=True)


if __name__ == "__main__":
    main()
