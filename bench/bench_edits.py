"""The batch edits against the bare Pillow pipeline that they wrap: time and peak memory.

    python bench/bench_edits.py [PHOTOS]

The plain pipeline opens each photo, turns it upright, edits it and saves it straight to its path:
no temporary file, no checked writes, no flush. The module's edits write new outputs through an
anonymous temporary file and a checked write loop, and replace files (rotation in place) with their
metadata carried over and a flush to the disk; a replace is therefore measured against the plain
durable replace as well (save to a temporary file, fsync it, rename it over the photo, fsync the
folder). Prints times per photo, the ratio module / plain (1.00 is the same cost; above is slower)
and the ratio of peak resident memory, each measured in a fresh process; asserts nothing. The
scratch folder is taken from BENCH_DIR, to measure another file system.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageOps

import tovrel_image_viewer.library as library


def plain_convert(paths, out):
    for path in paths:
        with Image.open(path) as opened:
            picture = ImageOps.exif_transpose(opened)
            picture.convert("RGB").save(out / (Path(path).stem + ".jpg"), format="JPEG", quality=90)


def plain_resize(paths, out):
    for path in paths:
        with Image.open(path) as opened:
            picture = ImageOps.exif_transpose(opened)
            size = (max(1, round(picture.width * 0.5)), max(1, round(picture.height * 0.5)))
            resized = picture.resize(size, Image.Resampling.LANCZOS)
            resized.save(out / Path(path).name, format="JPEG", quality=90)


def plain_rotate(paths, out):
    for path in paths:
        with Image.open(path) as opened:
            picture = ImageOps.exif_transpose(opened)
            picture.rotate(-90, expand=True).save(path, format="JPEG", quality=90)


def plain_durable_rotate(paths, out):
    for path in paths:
        with Image.open(path) as opened:
            picture = ImageOps.exif_transpose(opened)
            temporary = Path(path).with_name(".plain-" + Path(path).name)
            with open(temporary, "wb") as file:
                picture.rotate(-90, expand=True).save(file, format="JPEG", quality=90)
                file.flush()
                os.fsync(file.fileno())
            os.rename(temporary, path)
            folder = os.open(Path(path).parent, os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)


def module_convert(paths, out):
    library.convert_files(paths, "jpg", 90, str(out), "skip", False)


def module_resize(paths, out):
    library.resize_files(paths, "percent", 50, None, None, str(out), "skip")


def module_rotate(paths, out):
    library.rotate_files(paths, 90, False)


EDITS = {
    "convert to new JPEGs": (plain_convert, module_convert),
    "resize into new files": (plain_resize, module_resize),
    "rotate in place, bare save": (plain_rotate, module_rotate),
    "rotate in place, durable": (plain_durable_rotate, module_rotate),
}


def make_photos(folder, count, kind):
    """Camera-sized pictures with some texture: PNGs for conversion, JPEGs for the rest."""
    base = Image.effect_mandelbrot((3000, 2000), (-2.2, -1.2, 1.0, 1.2), 60).convert("RGB")
    paths = []
    for number in range(count):
        path = folder / f"IMG_{number:04d}.{kind}"
        if kind == "png":
            base.save(path, compress_level=1)
        else:
            base.save(path, quality=90)
        paths.append(str(path))
    return paths


def timed(plain, module, paths, scratch, rounds):
    """The best time per photo of each side over `rounds`. The two take turns, in both orders, and
    each starts on a file system with nothing left to write back: whichever ran second would
    otherwise pay for the blocks the first one freed. Each round writes a fresh folder."""
    best = {plain: float("inf"), module: float("inf")}
    for round_number in range(rounds):
        for function in (plain, module) if round_number % 2 == 0 else (module, plain):
            out = Path(tempfile.mkdtemp(prefix=f"out-{function.__name__}-{round_number}-", dir=scratch))
            os.sync()
            start = time.perf_counter()
            function(paths, out)
            best[function] = min(best[function], time.perf_counter() - start)
    return best[plain] / len(paths), best[module] / len(paths)


def peak_in_fresh_process(edit, side, photos):
    """Peak resident memory (KiB) of a process that runs one edit over the photos."""
    done = subprocess.run([sys.executable, __file__, "--peak", edit, side, *photos],
                          capture_output=True, text=True, check=True)
    return int(done.stdout.split()[-1])


def run_for_peak(edit, side, photos):
    plain, module = EDITS[edit]
    with tempfile.TemporaryDirectory(prefix="bench-edits-peak-") as out:
        (plain if side == "plain" else module)(photos, Path(out))
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 6
    with tempfile.TemporaryDirectory(prefix="bench-edits-", dir=os.environ.get("BENCH_DIR")) as scratch:
        root = Path(scratch)
        print(f"Making {count} photos of 3000x2000 ...", flush=True)
        sources = {}
        for kind in ("png", "jpg"):
            (root / kind).mkdir()
            sources[kind] = make_photos(root / kind, count, kind)
        print(f"{'edit':<28} {'plain':>9} {'module':>9} {'time':>7} {'peak memory':>12}")
        for edit, (plain, module) in EDITS.items():
            photos = sources["png" if edit.startswith("convert") else "jpg"]
            plain_time, module_time = timed(plain, module, photos, root, 8)
            plain_peak = peak_in_fresh_process(edit, "plain", photos)
            module_peak = peak_in_fresh_process(edit, "module", photos)
            print(f"{edit:<28} {plain_time * 1e3:7.1f}ms {module_time * 1e3:7.1f}ms "
                  f"{module_time / plain_time:6.3f}x {module_peak / plain_peak:11.3f}x", flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--peak"]:
        run_for_peak(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        main()
