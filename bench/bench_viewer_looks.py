"""What the picture tells, and what it costs on a 24-megapixel photo: histogram, clipping, focus
peaking and score, shooting data, RAW development, and stacking bursts on a folder of 10,000.

    python bench/bench_viewer_looks.py [PHOTOS]

Makes PHOTOS (default 6) distinct 24-megapixel JPEGs and one 24-megapixel DNG (a Bayer mosaic
written by pidng) under /tmp, kept for the next run. Each figure is the median of its runs, with
the page cache warm (the decode dominates, not the disk), beside Pillow's own full decode of the
same photo as the ratio to read; the load average is printed beside them. The 10,000-photo total
of stacking is the per-photo step measured on a pool of STACKING_WORKERS processes over the
photos made, scaled to 10,000, plus the rule over 10,000 records. Asserts nothing.
"""

import os
import statistics
import sys
import tempfile
import time
from multiprocessing import Pool
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "viewer"), str(ROOT / "tests" / "viewer")]

from viewer_app.media import bursts, focus, histogram, raw_development, shooting_data  # noqa: E402
from viewer_app.media.picture import decode_for_view  # noqa: E402

SIZE = (6000, 4000)
SCREEN = (1920, 1080)  # the picture as shown: a 24-megapixel photo fitted to this box
FOLDER_PHOTOS = 10_000
STACKING_WORKERS = 2  # the background's share of the machine: two workers beside the thumbnails
RUNS = 5


def _photo(path, seed):
    """A camera-like JPEG: shapes, a gradient and sensor noise, so that each file has its own bytes."""
    rng = np.random.default_rng(seed)
    small = Image.new("RGB", (SIZE[0] // 4, SIZE[1] // 4), (120, 140, 160))
    draw = ImageDraw.Draw(small)
    for _ in range(60):
        x, y = rng.integers(0, small.width), rng.integers(0, small.height)
        draw.rectangle((x, y, x + rng.integers(20, 300), y + rng.integers(20, 300)),
                       fill=tuple(int(v) for v in rng.integers(0, 256, 3)))
    picture = small.resize(SIZE, Image.BICUBIC).filter(ImageFilter.GaussianBlur(1))
    noise = rng.normal(0, 6, (SIZE[1], SIZE[0], 1)).astype(np.int16)
    pixels = np.clip(np.asarray(picture, np.int16) + noise, 0, 255).astype(np.uint8)
    Image.fromarray(pixels).save(path, quality=92)


def _raw(path):
    import raw_mosaics

    rng = np.random.default_rng(7)
    scene = np.clip(rng.normal(0.4, 0.15, (SIZE[1] // 8, SIZE[0] // 8, 3)), 0, 1)
    scene = np.kron(scene, np.ones((8, 8, 1)))  # blocks, so the demosaic has edges to work on
    raw_mosaics.write_dng(path, scene, orientation=1, neutral=(0.6, 1.0, 0.7))


def corpus(count):
    folder = Path(tempfile.gettempdir()) / f"bench-viewer-looks-{count}"
    folder.mkdir(exist_ok=True)
    photos = []
    for index in range(count):
        path = folder / f"photo{index:02d}.jpg"
        if not path.exists():
            _photo(path, index)
        photos.append(path)
    raw = folder / "photo.dng"
    if not raw.exists():
        _raw(raw)
    return photos, raw


def median_ms(work, runs=RUNS):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def full_decode(path):
    with Image.open(path) as picture:
        picture.load()


def synthetic_looks(count):
    """Records as a folder of bursts gives them: frames 0.1 s apart in runs of five, runs a minute apart."""
    rng = np.random.default_rng(3)
    looks = []
    for index in range(count):
        bits = rng.random((8, 8)) < 0.5 if index % 5 == 0 else looks[-1].hash.hash ^ (rng.random((8, 8)) < 0.05)
        looks.append(bursts.Look(f"p{index:05d}.jpg", (index // 5) * 60 + (index % 5) / 10,
                                 bursts.imagehash.ImageHash(bits), float(rng.random())))
    return looks


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 6
    load_start = os.getloadavg()
    photos, raw = corpus(count)
    first = photos[0]
    shown = decode_for_view(str(first), SCREEN).picture
    full = Image.open(first).convert("RGB")
    decode_ms = median_ms(lambda: full_decode(first))
    figures = [
        ("Pillow's full decode (the yardstick)", decode_ms),
        ("decode for the screen (draft)", median_ms(lambda: decode_for_view(str(first), SCREEN))),
        (f"histogram of the picture as shown ({shown.width}x{shown.height})", median_ms(lambda: histogram.histogram(shown))),
        ("histogram of the full 24 MP picture", median_ms(lambda: histogram.histogram(full))),
        ("clipping masks of the picture as shown", median_ms(lambda: histogram.clipping(shown))),
        ("clipping overlay of the picture as shown", median_ms(lambda: histogram.clipping(shown).overlay())),
        ("focus peaking overlay of the picture as shown", median_ms(lambda: focus.peaking_overlay(shown))),
        ("focus score of the picture as shown", median_ms(lambda: focus.focus_score(shown))),
        ("shooting data (of the 24 MP DNG, which has some)", median_ms(lambda: shooting_data.read_shooting_data(raw))),
        ("stacking's per-photo step (hash and score)", median_ms(lambda: bursts.look_of(first))),
        ("RAW developed, half size (24 MP DNG)", median_ms(lambda: raw_development.develop(raw, "half"), 3)),
        ("RAW developed, full size (24 MP DNG)", median_ms(lambda: raw_development.develop(raw, "full"), 2)),
    ]
    width = max(len(name) for name, _ in figures)
    for name, ms in figures:
        print(f"  {name:<{width}}  {ms:8.1f} ms  ({ms / decode_ms:5.2f} x the full decode)")

    with Pool(STACKING_WORKERS) as pool:
        pool.map(bursts.look_of, photos[:STACKING_WORKERS])  # the workers' imports, once
        start = time.perf_counter()
        pool.map(bursts.look_of, photos * 2, chunksize=1)
        per_photo_s = (time.perf_counter() - start) / (2 * len(photos))
    looks = synthetic_looks(FOLDER_PHOTOS)
    rule_ms = median_ms(lambda: bursts.stack_bursts(looks))
    stacks = bursts.stack_bursts(looks)
    total_s = per_photo_s * FOLDER_PHOTOS + rule_ms / 1000
    print(f"  stacking: {per_photo_s * 1000:.1f} ms a 24 MP photo on {STACKING_WORKERS} workers; the rule over "
          f"{FOLDER_PHOTOS:,} records {rule_ms:.0f} ms ({len(stacks):,} stacks); a folder of {FOLDER_PHOTOS:,} "
          f"24 MP photos in {total_s:.0f} s in the background")
    print(f"  load average {load_start[0]:.2f} at the start, {os.getloadavg()[0]:.2f} at the end "
          f"({os.cpu_count()} cores)")


if __name__ == "__main__":
    main()
