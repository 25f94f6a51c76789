"""How a photo was taken, as a photographer reads it: "1/250 s", "f/2.8", "ISO 400", "50 mm", the lens.

Read from EXIF through exiv2 (RAW files included), then from XMP where a program moved it there,
then from Pillow's own EXIF reader (HEIC through pillow-heif, files exiv2 finds nothing in). Each
value is the first of its keys that can be read; APEX values (ShutterSpeedValue, ApertureValue)
stand in for a missing ExposureTime or FNumber. Plain Python, called off the event loop.
"""

from dataclasses import dataclass
from fractions import Fraction

from PIL import Image

from .describe import exposure_text, focal_text
from .lazy import exiv2

EXIF_IFD = 0x8769
# ISO's "65535 or more": the sensitivity itself is then in one of the newer tags.
ISO_OVERFLOW = 65535
# (exiv2 keys, Pillow's EXIF tag in the Exif IFD), for each value read. The Exif IFD is where
# cameras write them; TIFF/EP puts them in the first IFD ("Exif.Image."), as some RAW writers do,
# where exiv2 names a LensModel by its number.
SOURCES = {
    "exposure": (("Exif.Photo.ExposureTime", "Exif.Image.ExposureTime", "Xmp.exif.ExposureTime"), 33434),
    "shutter_apex": (("Exif.Photo.ShutterSpeedValue", "Exif.Image.ShutterSpeedValue",
                      "Xmp.exif.ShutterSpeedValue"), 37377),
    "f_number": (("Exif.Photo.FNumber", "Exif.Image.FNumber", "Xmp.exif.FNumber"), 33437),
    "aperture_apex": (("Exif.Photo.ApertureValue", "Exif.Image.ApertureValue", "Xmp.exif.ApertureValue"), 37378),
    "iso": (("Exif.Photo.ISOSpeedRatings", "Exif.Image.ISOSpeedRatings", "Xmp.exif.ISOSpeedRatings"), 34855),
    "iso_newer": (("Exif.Photo.RecommendedExposureIndex", "Exif.Photo.ISOSpeed"), 34866),
    "focal": (("Exif.Photo.FocalLength", "Exif.Image.FocalLength", "Xmp.exif.FocalLength"), 37386),
    "focal_35": (("Exif.Photo.FocalLengthIn35mmFilm", "Xmp.exif.FocalLengthIn35mmFilm"), 41989),
    "lens": (("Exif.Photo.LensModel", "Exif.Image.0xa434", "Xmp.exifEX.LensModel", "Xmp.aux.Lens"), 42036),
}
# Where cameras that write no LensModel name the lens in their maker notes: exiv2 prints each as
# the lens's name from its own tables.
MAKER_NOTE_LENSES = ("Exif.CanonCs.LensType", "Exif.NikonLd4.LensIDNumber", "Exif.NikonLd3.LensIDNumber",
                     "Exif.NikonLd2.LensIDNumber", "Exif.OlympusEq.LensType", "Exif.Panasonic.LensType",
                     "Exif.Sony1.LensID", "Exif.Sony2.LensID", "Exif.Pentax.LensType", "Exif.PentaxDng.LensType")
UNNAMED_LENSES = {"", "n/a", "unknown", "0"}
# Beyond these a value is damage, not a setting: no exposure lasts a day, no sensor reaches ISO 10^7.
LONGEST_EXPOSURE_S, HIGHEST_ISO = 86_400, 10_000_000


@dataclass(frozen=True)
class ShootingData:
    """Each value as text to show, or None where the photo does not say."""

    shutter: str = None
    aperture: str = None
    iso: str = None
    focal_length: str = None
    lens: str = None

    @property
    def exposure_line(self):
        """"1/250 s  f/2.8  ISO 400  50 mm", what the photo has of it; "" when it has none."""
        return "  ".join(part for part in (self.shutter, self.aperture, self.iso, self.focal_length) if part)

    def lines(self):
        """The overlay's lines: the exposure, then the lens."""
        return [line for line in (self.exposure_line, self.lens) if line]


def number(text):
    """A rational ("1/250", "28/10"), decimal or integer text as a Fraction; None when unreadable."""
    try:
        value = Fraction(str(text).strip().split()[0])
    except (ValueError, ZeroDivisionError, IndexError):
        return None
    return value if value > 0 else None


def shutter_text(exposure, apex=None):
    if exposure is not None and exposure <= LONGEST_EXPOSURE_S:
        return exposure_text(str(float(exposure)))
    if apex is not None:  # APEX Tv: the exposure is 2^-Tv seconds
        return exposure_text(str(2.0 ** -float(apex)))
    return None


def aperture_text(f_number, apex=None):
    if f_number is None and apex is not None:
        f_number = 2.0 ** (float(apex) / 2)  # APEX Av: N = sqrt(2)^Av
    if f_number is None:
        return None
    return f"f/{float(f_number):.1f}".replace(".0", "") if float(f_number) < 100 else None


def iso_text(iso, newer=None):
    if iso is not None and iso >= ISO_OVERFLOW and newer is not None:
        iso = newer
    iso = iso if iso is not None else newer
    return None if iso is None or iso > HIGHEST_ISO else f"ISO {int(iso)}"


def focal_length_text(focal, in_35mm=None):
    if focal is None:
        return None
    text = focal_text(f"{float(focal):.1f}".replace(".0", ""))
    if in_35mm is not None and abs(float(in_35mm) - float(focal)) >= 1:
        text += f" ({int(in_35mm)} mm equiv.)"  # a phone's 4.2 mm says little on its own
    return text


def shooting_data(values):
    """ShootingData from {name in SOURCES: text}, each text as the file holds it."""
    read = {name: number(text) for name, text in values.items() if name != "lens"}
    lens = " ".join(str(values.get("lens") or "").replace("\x00", " ").split()) or None
    return ShootingData(
        shutter=shutter_text(read.get("exposure"), read.get("shutter_apex")),
        aperture=aperture_text(read.get("f_number"), read.get("aperture_apex")),
        iso=iso_text(read.get("iso"), read.get("iso_newer")),
        focal_length=focal_length_text(read.get("focal"), read.get("focal_35")),
        lens=lens)


def _with_exiv2(path):
    image = exiv2.ImageFactory.open(str(path))
    image.readMetadata()
    exif, xmp = image.exifData(), image.xmpData()
    values = {}
    for name, (keys, _) in SOURCES.items():
        for key in keys:
            data, key_type = (exif, exiv2.ExifKey) if key.startswith("Exif.") else (xmp, exiv2.XmpKey)
            found = data.findKey(key_type(key))
            if found != data.end() and found.toString().strip():
                values[name] = found.toString()
                break
    if "lens" not in values:
        for key in MAKER_NOTE_LENSES:
            found = exif.findKey(exiv2.ExifKey(key))
            if found != exif.end():
                named = found.print(exif).strip()
                if named.lower() not in UNNAMED_LENSES and not named.startswith("("):  # "(65535)": unknown
                    values["lens"] = named
                    break
    return values


def _with_pillow(path):
    with Image.open(path) as picture:
        details = picture.getexif().get_ifd(EXIF_IFD)
    values = {}
    for name, (_, tag) in SOURCES.items():
        value = details.get(tag)
        if isinstance(value, tuple):  # ISO may come as a list of values: the first is the one used
            value = value[0] if value else None
        if value is None:
            continue
        try:
            values[name] = str(value) if name == "lens" else str(Fraction(float(value)).limit_denominator(100000))
        except (TypeError, ValueError, ZeroDivisionError, OverflowError):
            continue  # one damaged value hides that value only
    return values


def read_shooting_data(path):
    """The ShootingData of the photo at path; all None where it holds none or cannot be read."""
    for reader in (_with_exiv2, _with_pillow):
        try:
            values = reader(path)
        except Exception:  # an unreadable header: the next reader, then nothing to show
            continue
        if values:
            return shooting_data(values)
    return ShootingData()
