"""Photos for the write tests: noise that does not compress, so that every write spans many blocks."""

import random

from PIL import Image


def noise(size=(300, 200), seed=1):
    return Image.frombytes("RGB", size, random.Random(seed).randbytes(size[0] * size[1] * 3))


def photo(path, size=(300, 200), seed=1, **options):
    path.parent.mkdir(parents=True, exist_ok=True)
    noise(size, seed).save(path, **options)
    return path


def decodes(path):
    with Image.open(path) as picture:
        picture.load()
        return picture.size
