"""The information panel's text, from a file_info record or a listing row. Plain Python."""

import datetime
from fractions import Fraction

DATE_FORMAT = "%Y-%m-%d %H:%M:%S"


def size_text(size):
    """The size in full bytes, then rounded for reading: "1,234,567 bytes (1.2 MB)"."""
    text, value = f"{size:,} bytes", float(size)
    for unit in ("kB", "MB", "GB", "TB"):
        value /= 1000
        if value < 1000 or unit == "TB":
            return text if size < 1000 else f"{text} ({value:.1f} {unit})"


def _number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def exposure_text(text):
    """0.004 -> "1/250 s"; 2.5 -> "2.5 s"; anything unreadable as it came."""
    seconds = _number(text)
    if seconds is None or seconds != seconds or seconds <= 0:
        return text
    if seconds >= 1:
        return f"{seconds:g} s"
    fraction = Fraction(seconds).limit_denominator(100000)
    denominator = round(1 / seconds)
    if abs(1 / denominator - seconds) / seconds < 0.01:
        return f"1/{denominator} s"
    return f"{fraction.numerator}/{fraction.denominator} s"


def focal_text(text):
    millimetres = _number(text)
    if millimetres is None or millimetres != millimetres:
        return text
    return f"{millimetres:g} mm"


def exif_date_text(text):
    """The camera's "2024:06:01 09:30:00" in the panel's one date format."""
    try:
        return datetime.datetime.strptime(text.strip(), "%Y:%m:%d %H:%M:%S").strftime(DATE_FORMAT)
    except (AttributeError, ValueError):
        return text


def date_text(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime(DATE_FORMAT)


_EXIF = [
    ("make", "Make", str),
    ("model", "Model", str),
    ("datetime", "Taken", exif_date_text),
    ("exposure", "Exposure", exposure_text),
    ("iso", "ISO", str),
    ("focal", "Focal length", focal_text),
]


def info_lines(info):
    """[(label, text)] for a file_info record; the path comes last, for the panel to elide."""
    lines = [
        ("Size", size_text(info["size"])),
        ("Pixels", f"{info['width']} × {info['height']}"),
        ("Format", info["format"]),
        ("Modified", date_text(info["mtime"])),
    ]
    exif = info.get("exif") or {}
    lines += [(label, shape(exif[key])) for key, label, shape in _EXIF if key in exif]
    return lines


def row_lines(row):
    return [("Size", size_text(row["size"])), ("Modified", date_text(row["mtime"]))]


def elide_middle(text, fits):
    """The longest text of the form head…tail for which fits(text) holds; the whole text if it fits."""
    if fits(text):
        return text
    low, high = 0, len(text)
    while low < high:
        keep = (low + high + 1) // 2
        head = (keep + 1) // 2
        candidate = text[:head] + "…" + text[len(text) - (keep - head):]
        if fits(candidate):
            low = keep
        else:
            high = keep - 1
    head = (low + 1) // 2
    return text[:head] + "…" + text[len(text) - (low - head):]
