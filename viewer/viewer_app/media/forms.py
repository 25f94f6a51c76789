"""What the edit and name forms accept, checked before the module is called.

Plain Python beside the model: each `check_*` takes the form's text values and returns a Checked
whose `values` are ready for the controller, or whose `error` says, in the form, why OK stays
disabled. Nothing here touches a file except to read picture headers and to test names.
"""

import math
import os
from dataclasses import dataclass, field
from pathlib import Path

from PIL import Image

# The largest side most encoders write, and the pixel count above which Pillow refuses to open a
# picture as a possible decompression bomb: an output beyond either could never be opened again.
MAX_SIDE = 65535
RESIZE_BASES = ("percent", "long", "short", "width", "height", "resolution")
CONFLICT_POLICIES = ("rename", "overwrite", "skip")
ROTATIONS = ("90", "180", "270")
RESIZED_FOLDER, CONVERTED_FOLDER = "resized", "converted"
ANIMATION_NOTE = "Animated pictures keep only their first frame."
ROTATE_METHODS = ("lossless for JPEG", "rotate pixels (re-encodes)")
JPEG_SUFFIXES = (".jpg", ".jpeg", ".jpe", ".jfif", ".mpo")  # an MPO is a JPEG with pictures after it
ROTATE_NOTE = ("Lossless: a JPEG is turned by its orientation tag alone; its pixels, EXIF and colour profile "
               "stay exact, so there is no original to keep. Other formats, and every photo with “rotate pixels” "
               "(for programs that ignore the tag), are re-encoded and keep no EXIF.")
METADATA_NOTE = ("“Keep EXIF and colour profile” gives each output its photo's EXIF, XMP, IPTC and colour profile, "
                 "upright and without the embedded preview; JPEG, PNG, WebP and TIFF outputs only: BMP and GIF "
                 "outputs keep none.")


@dataclass
class Checked:
    values: dict = field(default_factory=dict)
    error: str = None

    @property
    def ok(self):
        return self.error is None


def _refused(text):
    return Checked(error=text)


def positive_number(text, label, whole=False):
    """(number, None) or (None, reason) for a field that must hold a finite number above zero."""
    text = (text or "").strip()
    if not text:
        return None, f"{label}: enter a number"
    try:
        number = int(text) if whole else float(text)
    except ValueError:
        return None, f"{label}: {text!r} is not a {'whole ' if whole else ''}number"
    if not math.isfinite(number):
        return None, f"{label}: enter a finite number"
    if number <= 0:
        return None, f"{label}: must be more than 0"
    return number, None


def upright_size(path):
    """The picture's (width, height) as shown, read from its header; None when it cannot be read."""
    try:
        with Image.open(path) as picture:
            width, height = picture.size
            if picture.getexif().get(274, 1) in (5, 6, 7, 8):
                width, height = height, width
            return width, height
    except Exception:  # the module reports the file itself when the batch reaches it
        return None


def resized_size(size, basis, value, width=None, height=None):
    """The output size the module computes for one picture (its size rules, without the minimum of 1)."""
    w, h = size
    if basis == "resolution":
        return int(width), int(height)
    scale = {"percent": value / 100, "long": value / max(w, h), "short": value / min(w, h),
             "width": value / w, "height": value / h}[basis]
    new_w = round(value) if basis == "width" else round(w * scale)
    new_h = round(value) if basis == "height" else round(h * scale)
    return max(1, new_w), max(1, new_h)


def too_large(size):
    """Why an output of this size is refused, or None."""
    w, h = size
    limit = Image.MAX_IMAGE_PIXELS
    if w > MAX_SIDE or h > MAX_SIDE:
        return f"{w:,} × {h:,} px, too large: at most {MAX_SIDE:,} px a side"
    if limit and w * h > limit:
        return f"{w:,} × {h:,} px, too large: at most {limit:,} pixels"
    return None


def typed_folder(typed, base=None):
    """A folder as typed, made absolute: `~` expands, and a relative one is taken inside `base`
    (the photos' folder), never the folder the viewer was started from."""
    folder = os.path.expanduser(typed)
    if base is not None and not os.path.isabs(folder):
        folder = os.path.join(base, folder)
    return os.path.abspath(folder)


def output_folder(values, default_name, sources):
    """None for the photos' own folder, else the folder typed (empty: the default beside the first photo)."""
    if values.get("in_place"):
        return None
    typed = (values.get("folder") or "").strip()
    base = str(Path(sources[0]).parent) if sources else None
    if typed:
        return typed_folder(typed, base)
    return str(Path(base) / default_name) if sources else default_name


def _folder_problem(folder):
    if folder is None:
        return None
    if os.path.exists(folder) and not os.path.isdir(folder):
        return f"Output folder: {folder} is a file"
    return None


def replaced_originals(sources, folder, suffix, policy):
    """The files an edit would write over: its own sources, and existing files when the policy overwrites."""
    replaced = []
    for source in sources:
        source = Path(source)
        target = Path(folder or source.parent) / (source.stem + (suffix if suffix is not None else source.suffix))
        if not target.exists():
            continue
        try:
            same = os.path.samefile(target, source)
        except OSError:
            same = False
        if same or policy == "overwrite":
            replaced.append(str(target))
    return replaced


def check_resize(values, sources, sizes=None):
    """Resize form: basis, "value" or "width"/"height", output folder, policy. `sizes` maps path to upright size."""
    basis = values.get("basis")
    if basis not in RESIZE_BASES:
        return _refused("Basis: choose one of " + ", ".join(RESIZE_BASES))
    checked = {"basis": basis, "value": 0.0, "width": None, "height": None}
    if basis == "resolution":
        for key, label in (("width", "Width"), ("height", "Height")):
            number, problem = positive_number(values.get(key), label, whole=True)
            if problem:
                return _refused(problem)
            checked[key] = number
    else:
        label = "Percent" if basis == "percent" else "Pixels"
        number, problem = positive_number(values.get("value"), label)
        if problem:
            return _refused(problem)
        checked["value"] = number
    sizes = sizes if sizes is not None else {path: upright_size(path) for path in sources}
    for path in sizes:
        size = sizes.get(path)
        if size is None:
            continue
        problem = too_large(resized_size(size, basis, checked["value"], checked["width"], checked["height"]))
        if problem:
            return _refused(f"{Path(path).name} would become {problem}")
    checked.update(_metadata_choice(values))
    return _with_output(checked, values, RESIZED_FOLDER, sources, None)


def _metadata_choice(values):
    """Keep EXIF and colour profile unless unticked; GPS goes only when that is ticked."""
    return {"keep_metadata": bool(values.get("keep_metadata", True)), "remove_gps": bool(values.get("remove_gps"))}


def check_convert(values, sources, formats):
    fmt = (values.get("fmt") or "").lower()
    if fmt not in formats:
        return _refused("Format: choose one of " + ", ".join(formats))
    quality, problem = positive_number(values.get("quality"), "JPEG quality", whole=True)
    if problem:
        return _refused(problem)
    if quality > 100:
        return _refused("JPEG quality: at most 100")
    checked = {"fmt": fmt, "quality": quality, "delete": bool(values.get("delete")), **_metadata_choice(values)}
    return _with_output(checked, values, CONVERTED_FOLDER, sources, "." + fmt)


def _with_output(checked, values, default_name, sources, suffix):
    folder = output_folder(values, default_name, sources)
    problem = _folder_problem(folder)
    if problem:
        return _refused(problem)
    policy = values.get("policy") or "rename"
    if policy not in CONFLICT_POLICIES:
        return _refused("When the name is taken: choose one of " + ", ".join(CONFLICT_POLICIES))
    checked.update(folder=folder, policy=policy, replaced=replaced_originals(sources, folder, suffix, policy))
    return Checked(checked)


def check_rotate(values, sources):
    if values.get("degrees") not in ROTATIONS:
        return _refused("Clockwise by: choose 90, 180 or 270")
    method = values.get("method", ROTATE_METHODS[0])
    if method not in ROTATE_METHODS:
        return _refused("How: choose " + " or ".join(ROTATE_METHODS))
    pixels, keep = method == ROTATE_METHODS[1], bool(values.get("keep"))
    # A lossless turn keeps every pixel: only the photos re-encoded replace an original.
    reencoded = [path for path in sources if pixels or Path(path).suffix.lower() not in JPEG_SUFFIXES]
    return Checked({"degrees": int(values["degrees"]), "keep": keep, "pixels": pixels,
                    "replaced": [] if keep else reencoded})


def name_problem(name):
    """Why a file name is refused, or None: it must stay a visible file in its own folder."""
    if not name:
        return "the name is empty"
    if "/" in name or (os.sep != "/" and os.sep in name) or "\0" in name:
        return "a name cannot hold “/”"
    if name != name.strip():
        return "a name cannot start or end with a space"
    if name in (".", ".."):
        return "“.” and “..” name folders"
    if name.startswith(".") and name.count(".") == 1:
        return "the name before the extension is empty"
    if name.startswith("."):
        return "a name starting with “.” makes the file hidden"
    return None


def check_rename(values, old_name=None):
    name = values.get("name") or ""
    problem = name_problem(name)
    if problem:
        return _refused(f"New name: {problem}")
    return Checked({"name": name})


def stem_length(name):
    """How much of a name F2 selects: the stem, so that typing keeps the extension."""
    stem = Path(name).stem
    return len(stem) if stem and not name.startswith(".") else len(name)


def check_pattern(values, preview):
    """Pattern form: `preview(pattern, start)` gives [(path, name or None, problem or None)]."""
    pattern = values.get("pattern") or ""
    if not pattern.strip():
        return _refused("Pattern: enter a pattern")
    start_text = (values.get("start") or "").strip() or "1"
    try:
        start = int(start_text)
    except ValueError:
        return _refused(f"First number: {start_text!r} is not a whole number")
    if start < 0:
        return _refused("First number: must be 0 or more")
    rows = []
    for path, name, problem in preview(pattern, start):
        if problem is None:
            problem = name_problem(name)
        rows.append((path, name, problem))
    bad = [row for row in rows if row[2] is not None]
    checked = Checked({"pattern": pattern, "start": start, "rows": rows})
    if bad:
        checked.error = f"{Path(bad[0][0]).name}: {bad[0][2]}"
    return checked


def check_folder_choice(values, base=None):
    """Copy to / Move to: an existing folder, or one that can be made (no file in the way).

    A relative folder is taken inside `base`, the photos' folder.
    """
    folder = (values.get("folder") or "").strip()
    if not folder:
        return _refused("Folder: choose a folder")
    folder = typed_folder(folder, base)
    problem = _folder_problem(folder)
    return _refused(problem) if problem else Checked({"folder": folder})


def check_interval(values):
    seconds, problem = positive_number(values.get("seconds"), "Seconds")
    if problem:
        return _refused(problem)
    if seconds < 0.5:
        return _refused("Seconds: at least 0.5")
    return Checked({"seconds": seconds})
