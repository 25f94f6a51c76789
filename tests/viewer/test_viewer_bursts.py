"""Bursts fold into one stack, the sharpest frame on top: photos taken within a moment of each
other that look alike. Generated bursts (JPEGs with their dates taken and sub-seconds), then the
rule itself over records."""

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFilter

from viewer_app.media import bursts
from viewer_app.media.bursts import BURST_GAP_S, LOOK_DISTANCE, Look, look_of, stack_bursts
from viewer_app.media.date_taken import read_date_taken

EXIF_IFD, DATE_TIME_ORIGINAL, SUB_SEC_TIME_ORIGINAL, ORIENTATION = 0x8769, 36867, 37521, 274


def scene(kind, shift=0, size=(1200, 800)):
    """Two unlike scenes: 'street' (dark blocks on a light ground) and 'beach' (bands and a sun)."""
    picture = Image.new("RGB", size, (200, 200, 190) if kind == "street" else (40, 90, 170))
    draw = ImageDraw.Draw(picture)
    if kind == "street":
        for left in range(50, size[0], 220):
            draw.rectangle((left + shift, 200, left + shift + 120, 700), fill=(40, 35, 30))
        draw.line((0, 750, size[0], 720), fill=(0, 0, 0), width=6)
    else:
        draw.rectangle((0, 500, size[0], size[1]), fill=(220, 200, 140))
        draw.ellipse((800 + shift, 80, 1000 + shift, 280), fill=(255, 240, 120))
    return picture


def shoot(path, picture, taken, blur=0, orientation=None):
    """Saves the frame as a camera would: its date taken to the hundredth of a second."""
    if blur:
        picture = picture.filter(ImageFilter.GaussianBlur(blur))
    exif = Image.Exif()
    whole = int(taken)
    exif.get_ifd(EXIF_IFD)[DATE_TIME_ORIGINAL] = f"2026:07:01 10:{whole // 60:02d}:{whole % 60:02d}"
    exif.get_ifd(EXIF_IFD)[SUB_SEC_TIME_ORIGINAL] = f"{round((taken - whole) * 100):02d}"
    if orientation:
        exif[ORIENTATION] = orientation
    picture.save(path, quality=90, exif=exif.tobytes())
    return path


def looks_in(folder):
    return [look_of(path, read_date_taken(path)) for path in sorted(folder.iterdir())]


def test_a_burst_folds_into_one_stack_with_its_sharpest_frame_on_top(tmp_path):
    # Camera A fires five frames of the street at 10 fps, the fourth in focus; camera B, at the same
    # moment, two frames of the beach; then camera A the street again a minute later.
    frames = [shoot(tmp_path / f"a{index}.jpg", scene("street", shift=4 * index), 10 + index / 10,
                    blur=0 if index == 3 else 3) for index in range(5)]
    beach = [shoot(tmp_path / f"b{index}.jpg", scene("beach", shift=5 * index), 10.15 + index / 5)
             for index in range(2)]
    later = shoot(tmp_path / "c.jpg", scene("street"), 70)
    stacks = stack_bursts(looks_in(tmp_path))
    assert [stack.paths for stack in stacks] == [
        (str(frames[3]), str(frames[0]), str(frames[1]), str(frames[2]), str(frames[4])),
        tuple(str(path) for path in beach),
        (str(later),),
    ]
    assert stacks[0].top == str(frames[3])


def test_a_turned_frame_is_hashed_upright(tmp_path):
    """A frame stored sideways with its orientation set looks like its upright neighbours."""
    upright = shoot(tmp_path / "a.jpg", scene("street"), 5.0)
    sideways = shoot(tmp_path / "b.jpg", scene("street").transpose(Image.Transpose.ROTATE_90), 5.2, orientation=6)
    first, second = look_of(upright), look_of(sideways)
    assert first.hash - second.hash <= LOOK_DISTANCE


def test_a_damaged_photo_stands_alone_and_nothing_is_raised(tmp_path):
    good = shoot(tmp_path / "a.jpg", scene("street"), 5.0)
    broken = tmp_path / "b.jpg"
    broken.write_bytes(good.read_bytes()[:300])
    (tmp_path / "c.dng").write_bytes(b"no raw")
    looks = looks_in(tmp_path)
    assert [look.hash is None for look in looks] == [False, True, True]
    assert [stack.paths for stack in stack_bursts(looks)] == [(str(good),), (str(broken),), (str(tmp_path / "c.dng"),)]


def look(name, taken, bits=0, score=1.0):
    """A record whose hash differs from the all-zero hash in its first `bits` bits."""
    flat = np.zeros(64, bool)
    flat[:bits] = True
    return Look(name, taken, bursts.imagehash.ImageHash(flat.reshape(8, 8)), score)


@pytest.mark.parametrize("records, expected", [
    # within the gap, and just past it
    ([look("a", 0), look("b", BURST_GAP_S)], [("a", "b")]),
    ([look("a", 0), look("b", BURST_GAP_S + 0.01)], [("a",), ("b",)]),
    # chained frame to frame: a burst longer than the gap stays one
    ([look("a", 0), look("b", 1.5), look("c", 3.0), look("d", 4.5)], [("a", "b", "c", "d")]),
    # alike within the distance, unlike past it; a pan drifts frame to frame
    ([look("a", 0), look("b", 0.1, LOOK_DISTANCE)], [("a", "b")]),
    ([look("a", 0), look("b", 0.1, LOOK_DISTANCE + 1)], [("a",), ("b",)]),
    ([look("a", 0, 0), look("b", 0.1, 10), look("c", 0.2, 20)], [("a", "b", "c")]),
    # two scenes interleaved (two cameras) make two stacks
    ([look("a1", 0, 0), look("b1", 0.05, 40), look("a2", 0.1, 1), look("b2", 0.15, 41)],
     [("a1", "a2"), ("b1", "b2")]),
    # the sharpest on top, the rest by time; equals: the earliest
    ([look("a", 0, score=1), look("b", 0.2, score=9), look("c", 0.4, score=3)], [("b", "a", "c")]),
    ([look("a", 0, score=5), look("b", 0.2, score=5)], [("a", "b")]),
    # the input's order does not matter; undated photos stand alone, after the dated ones
    ([look("b", 0.2), Look("z", None), look("a", 0.0)], [("a", "b"), ("z",)]),
    ([Look("x", 0.0), look("y", 0.1)], [("y",), ("x",)]),  # no hash: never folded
    ([], []),
])
def test_the_rule_over_records(records, expected):
    assert [stack.paths for stack in stack_bursts(records)] == expected


def test_a_raw_is_looked_at_through_its_embedded_preview_upright(tmp_path):
    import format_samples

    preview = scene("street", size=(640, 480))
    format_samples.dng(tmp_path / "r.dng", flip=6, picture=preview)  # the camera held on its side
    shoot(tmp_path / "a.jpg", preview.transpose(Image.Transpose.ROTATE_270), 1.0)  # the same, upright
    raw, upright = look_of(tmp_path / "r.dng"), look_of(tmp_path / "a.jpg")
    assert raw.hash is not None and raw.hash - upright.hash <= 4 and raw.score > 0
