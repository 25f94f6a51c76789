"""Whole RAW files for the development tests: DNGs written by pidng from a Bayer mosaic sampled
here from an RGB scene, with the DNG tags a camera writes (colour matrix, as-shot white balance,
black and white levels, orientation, exposure data).

No source archive on the package index ships a whole RAW file, so the scene is made here: what it
should develop to is then known exactly.
"""

import numpy as np
import pytest

WHITE_LEVEL = 4095  # a 12-bit sensor


def mosaic(scene, neutral=(1.0, 1.0, 1.0)):
    """The RGGB mosaic a sensor records of `scene` (height × width × 3, floats 0..1), each channel
    recorded at its `neutral` share: a grey scene under a warm light comes in with less blue."""
    height, width, _ = scene.shape
    recorded = np.clip(scene * np.asarray(neutral), 0, 1) * WHITE_LEVEL
    cfa = np.empty((height, width), np.uint16)
    cfa[0::2, 0::2] = recorded[0::2, 0::2, 0]
    cfa[0::2, 1::2] = recorded[0::2, 1::2, 1]
    cfa[1::2, 0::2] = recorded[1::2, 0::2, 1]
    cfa[1::2, 1::2] = recorded[1::2, 1::2, 2]
    return cfa


def halves_scene(width=600, height=400, left=(0.8, 0.1, 0.1), right=(0.1, 0.1, 0.8)):
    """A scene whose left half is one colour and right half another, so that a turn shows."""
    scene = np.empty((height, width, 3))
    scene[:, : width // 2] = left
    scene[:, width // 2:] = right
    return scene


def _rational(value, denominator=10000):
    return [round(value * denominator), denominator]


def write_dng(path, scene, orientation=1, neutral=(1.0, 1.0, 1.0), exposure=(1, 250), f_number=(28, 10),
              iso=None, focal=(50, 1), lens="Tovrel 50mm F2.8"):
    """Writes scene as the DNG a camera with this white balance and orientation would; returns path."""
    # pidng is built from source, so a venv without a compiler (the installed wheel's suite) has none.
    pytest.importorskip("pidng", reason="pidng (the Makefile's test packages) is not installed")
    from pidng.core import RAW2DNG
    from pidng.defs import CalibrationIlluminant, CFAPattern, DNGVersion, PhotometricInterpretation
    from pidng.dng import DNGTags, Tag

    height, width, _ = scene.shape
    tags = DNGTags()
    for tag, value in ((Tag.ImageWidth, width), (Tag.ImageLength, height), (Tag.TileWidth, width),
                       (Tag.TileLength, height), (Tag.Orientation, orientation),
                       (Tag.PhotometricInterpretation, PhotometricInterpretation.Color_Filter_Array),
                       (Tag.SamplesPerPixel, 1), (Tag.BitsPerSample, 12), (Tag.CFARepeatPatternDim, [2, 2]),
                       (Tag.CFAPattern, CFAPattern.RGGB), (Tag.BlackLevel, 0), (Tag.WhiteLevel, WHITE_LEVEL),
                       (Tag.ColorMatrix1, [[1, 1], [0, 1], [0, 1], [0, 1], [1, 1], [0, 1], [0, 1], [0, 1], [1, 1]]),
                       (Tag.CalibrationIlluminant1, CalibrationIlluminant.D65),
                       (Tag.AsShotNeutral, [_rational(share) for share in neutral]),
                       (Tag.BaselineExposure, [[0, 1]]), (Tag.Make, "Tovrel"), (Tag.Model, "Mosaic One"),
                       (Tag.DNGVersion, DNGVersion.V1_4), (Tag.DNGBackwardVersion, DNGVersion.V1_2),
                       (Tag.ExposureTime, [list(exposure)]), (Tag.FNumber, [list(f_number)]),
                       (Tag.FocalLength, [list(focal)]), (Tag.EXIFPhotoLensModel, lens)):
        tags.set(tag, value)
    if iso is not None:
        tags.set(Tag.ISOSpeedRatings, iso)
    writer = RAW2DNG()
    writer.options(tags, path="", compress=False)
    data = writer.convert(mosaic(scene, neutral))
    with open(path, "wb") as file:
        file.write(bytes(data))
    return path
