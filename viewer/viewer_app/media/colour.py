"""Pictures with an embedded ICC profile, shown converted to sRGB (Pillow's ImageCms).

A transform is built once per profile and kept: building one costs milliseconds, applying one to a
thumbnail well under one. Pictures without a profile, and pictures already in sRGB, are returned
as they are; a profile that cannot be read, or that does not fit the picture's mode, leaves the
pixels as they are. Plain Python, called on worker threads only.
"""

import hashlib
import io
import threading

from PIL import Image, ImageCms

from . import formats

CACHED_TRANSFORMS = 32
THUMBNAIL_QUALITY = 90  # the thumbnail is encoded again after conversion: keep the second loss small
_SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB"))
_SPACES = {"RGB": "RGB ", "RGBA": "RGB ", "L": "GRAY"}  # picture mode -> the profile colour space it needs
_lock = threading.Lock()
_transforms = {}  # (profile digest, mode) -> ImageCms transform, or None for a profile that failed


def _is_srgb(profile):
    description = (ImageCms.getProfileDescription(profile) or "").strip().lower()
    return description.startswith("srgb")


def _build(icc, mode):
    """The transform from the profile to sRGB for pictures of `mode`; None when there is nothing to do."""
    profile = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    if profile.profile.xcolor_space != _SPACES[mode] or _is_srgb(profile):
        return None
    out_mode = "RGBA" if mode == "RGBA" else "RGB"
    return ImageCms.buildTransform(profile, _SRGB, mode, out_mode, ImageCms.Intent.PERCEPTUAL)


def transform_for(icc, mode):
    """The cached transform for a profile's bytes and a picture mode, or None."""
    if not icc or mode not in _SPACES:
        return None
    key = (hashlib.sha1(icc).digest(), mode)
    with _lock:
        if key in _transforms:
            return _transforms[key]
    try:
        built = _build(icc, mode)
    except Exception:  # a broken profile: the pixels are shown as they are
        built = None
    with _lock:
        if len(_transforms) >= CACHED_TRANSFORMS:
            _transforms.pop(next(iter(_transforms)))
        _transforms[key] = built
    return built


def to_srgb(picture, icc):
    """The picture converted from the profile `icc` (bytes or None) to sRGB; itself when there is nothing to do."""
    transform = transform_for(icc, picture.mode)
    if transform is None:
        return picture
    try:
        converted = ImageCms.applyTransform(picture, transform)
    except Exception:
        return picture
    converted.info.pop("icc_profile", None)
    return converted


def profile_of(path):
    """The ICC profile embedded in a picture file, from its header; None when it has none or cannot be read.

    Not asked of a RAW file: opening one extracts its whole preview, for every thumbnail, cache hits
    too; the picture view still applies a profile its preview carries."""
    if formats.is_raw(path):
        return None
    try:
        with Image.open(path) as source:
            return source.info.get("icc_profile") or None
    except Exception:
        return None


def thumbnails_in_srgb(make):
    """make(path, edge) -> JPEG bytes, with the picture's embedded profile applied.

    The module's thumbnails carry no profile: the source's own is read from its header and
    applied to the thumbnail's pixels, on the thumbnail worker that made it."""
    def made(path, edge):
        data = make(path, edge)
        icc = profile_of(path)
        if icc is None:
            return data
        try:
            with Image.open(io.BytesIO(data)) as thumbnail:
                thumbnail.load()
                converted = to_srgb(thumbnail, icc)
            if converted is thumbnail:
                return data
            out = io.BytesIO()
            converted.save(out, "JPEG", quality=THUMBNAIL_QUALITY)
            return out.getvalue()
        except Exception:  # the module's thumbnail as it is, rather than none
            return data
    return made
