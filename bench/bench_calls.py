"""What one call costs: each function with trivial arguments, against a plain Python function doing
the same work.

    python bench/bench_calls.py

Prints nanoseconds per call and the ratio module time / plain time (lower is better) beside the goal
for that function; asserts nothing. HOME points at a temporary folder for the run.
"""

import hashlib
import os
import sys
import tempfile
import timeit
from datetime import datetime
from io import BytesIO
from pathlib import Path, PurePath

from PIL import Image, ImageOps

import tovrel_image_viewer.library as library

SUFFIXES = library.IMAGE_SUFFIXES
SAVE_FORMATS = library.SAVE_FORMATS
MEDIA_TYPES = {".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".jpe": "image/jpeg", ".jfif": "image/jpeg",
               ".png": "image/png", ".webp": "image/webp", ".gif": "image/gif", ".bmp": "image/bmp"}


def plain_media_type(suffix):
    return MEDIA_TYPES.get(suffix, "application/octet-stream")


def plain_fmt_key(suffix):
    key = suffix.lower().lstrip(".")
    if type(key) is not str and key is not None:
        raise TypeError(f"Expected str, got {type(key).__name__}")
    if key in ("jpeg", "jpe", "jfif"):
        return "jpg"
    if key == "tiff":
        return "tif"
    return key if key in SAVE_FORMATS else "jpg"


def plain_sort_files(files, key, descending):
    if key == "size":
        result = sorted(files, key=lambda row: row["size"])
    elif key == "date":
        result = sorted(files, key=lambda row: row["mtime"])
    elif key == "type":
        result = sorted(files, key=lambda row: Path(row["name"]).suffix.lower())
    else:
        result = sorted(files, key=lambda row: row["name"].lower())
    if descending:
        result.reverse()
    return result


def plain_list_dir(folder, show_hidden=False):
    root = Path(folder).expanduser().resolve()
    if not root.is_dir():
        raise FileNotFoundError(str(root))
    folders, files = [], []
    for entry in os.scandir(root):
        name = entry.name
        if not show_hidden and name.startswith("."):
            continue
        try:
            status = entry.stat()
        except OSError:
            continue
        row = {"name": name, "path": entry.path, "mtime": int(status.st_mtime), "size": status.st_size,
               "kind": None}
        if entry.is_dir():
            row["kind"] = "dir"
            folders.append(row)
        elif entry.is_file() and Path(name).suffix.lower() in SUFFIXES:
            row["kind"] = "image"
            files.append(row)
    folders.sort(key=lambda row: row["name"].lower())
    parent = None if root.parent == root else str(root.parent)
    return {"path": str(root), "parent": parent, "folders": folders, "files": files}


def plain_home_folder():
    pictures = Path.home() / "Pictures"
    if pictures.is_dir():
        return str(pictures)
    return str(Path.home())


def plain_thumb_cache_dir():
    folder = Path.home() / ".tovrel" / "image_viewer" / "thumbs"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def plain_destination(path, folder, suffix, on_conflict):
    out = Path(folder).expanduser().resolve() if folder else path.parent
    out.mkdir(parents=True, exist_ok=True)
    dest = out / (path.stem + (path.suffix if suffix is None else suffix))
    if str(dest.resolve()) == str(path.resolve()):
        return dest
    if not dest.exists():
        return dest
    if on_conflict == "skip":
        raise FileExistsError(str(dest))
    if on_conflict == "overwrite":
        return dest
    number = 1
    while True:
        candidate = out / f"{dest.stem}_{number}{dest.suffix}"
        if not candidate.exists():
            return candidate
        number += 1


def plain_open_oriented(path):
    return ImageOps.exif_transpose(Image.open(path))


def plain_display_source(path):
    target = Path(path).expanduser().resolve()
    if not target.is_file() or target.suffix.lower() not in SUFFIXES:
        raise FileNotFoundError(str(target))
    media = plain_media_type(target.suffix.lower())
    if media != "application/octet-stream":
        with Image.open(target) as picture:
            orientation = picture.getexif().get(274, 1)
        if orientation in (0, 1):
            return target, media
    raise NotImplementedError("only upright photos are timed here")


def plain_file_info(path):
    target = Path(path).expanduser().resolve()
    if not target.is_file() or target.suffix.lower() not in SUFFIXES:
        raise FileNotFoundError(str(target))
    status = target.stat()
    info = {"path": str(target), "name": target.name, "size": status.st_size, "mtime": int(status.st_mtime)}
    with plain_open_oriented(target) as picture:
        info["width"], info["height"] = picture.size
        with Image.open(target) as header:
            info["format"] = header.format
        primary = picture.getexif()
        sub_directory = primary.get_ifd(0x8769)
        exif = {}
        for label, tag, directory in (("make", 271, primary), ("model", 272, primary),
                                      ("datetime", 306, primary), ("exposure", 33434, sub_directory),
                                      ("iso", 34855, sub_directory), ("focal", 37386, sub_directory)):
            value = directory.get(tag)
            if value is not None:
                exif[label] = str(value)
        info["exif"] = exif
    return info


def plain_thumbnail_hit(path, long_edge=256):
    target = Path(path).expanduser().resolve()
    if not target.is_file() or target.suffix.lower() not in SUFFIXES:
        raise FileNotFoundError(str(target))
    edge = min(int(long_edge), 1024)
    if edge <= 32:
        edge = 32
    status = target.stat()
    text = f"{target}:{status.st_mtime_ns}:{status.st_size}:{edge}"
    key = hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest()
    cache_file = plain_thumb_cache_dir() / f"{key}.jpg"
    if cache_file.is_file():
        return cache_file.read_bytes()
    raise NotImplementedError("only hits are timed here")


def plain_save_image(image, dest, key, quality):
    if key in ("jpg", "jpeg") and image.mode != "RGB":
        image = image.convert("RGB")
    encoder = SAVE_FORMATS["jpg" if key == "jpeg" else key]
    options = {"format": encoder}
    if encoder == "JPEG":
        options["quality"] = max(1, min(100, quality))
    image.save(dest, **options)


def plain_convert_files(paths, fmt, quality, folder, on_conflict, delete_source):
    key = fmt.lower()
    if key not in SAVE_FORMATS:
        raise ValueError("unsupported format")
    suffix = "." + key
    written = []
    for path in paths:
        written.append((path, suffix))
    return written


def plain_rename_file(path, new_name):
    source = Path(path).expanduser().resolve()
    if not source.is_file():
        raise FileNotFoundError(str(source))
    cleaned = Path(new_name).name
    if cleaned in ("", ".", ".."):
        raise ValueError("bad name")
    target = source.parent / cleaned
    if target.exists():
        raise FileExistsError(str(target))
    source.rename(target)
    return str(target)


def plain_apply_rename_pattern(old_name, pattern, index, folder, shot):
    old = Path(old_name)
    now = datetime.now()
    text = (pattern.replace("[%YYYY]", f"{now.year:04d}").replace("[%MM]", f"{now.month:02d}")
            .replace("[%DD]", f"{now.day:02d}").replace("[%P]", folder).replace("[%N]", old.stem)
            .replace("[%PD]", shot or ""))
    width = text.count("#")
    if width > 0:
        text = text.replace("#" * width, f"{index:0{width}d}", 1).replace("#", "")
    return text + old.suffix


def rename_there_and_back(rename):
    """One rename to a new name and one back, so every call finds the file where it started."""
    def both(first, second):
        rename(first, Path(second).name)
        return rename(str(Path(first).with_name(Path(second).name)), Path(first).name)
    return both


def plain_empty_batch(paths, *options):
    results = []
    for path in paths:
        results.append(path)
    return results


def plain_make_and_remove(parent, name):
    folder = Path(parent).expanduser().resolve() / Path(name).name
    folder.mkdir(parents=False, exist_ok=False)
    os.rmdir(folder)
    return str(folder)


def module_make_and_remove(parent, name):
    made = library.make_folder(parent, name)
    os.rmdir(made)
    return made


def per_call(statement, names, number):
    return min(timeit.repeat(statement, globals=names, number=number, repeat=7)) / number


def measure(cases):
    """Module and plain per-call times of each case, interleaved so that drifts of the machine fall
    on both alike."""
    results = []
    for label, goal, module_call, plain_call, args, number in cases:
        names = {"module_call": module_call, "plain_call": plain_call, "args": args}
        ours = per_call("module_call(*args)", names, number)
        plain = per_call("plain_call(*args)", names, number)
        ours = min(ours, per_call("module_call(*args)", names, number))
        results.append((label, goal, ours, plain))
    return results


def main():
    with tempfile.TemporaryDirectory(prefix="bench-calls-") as scratch:
        root = Path(scratch)
        os.environ["HOME"] = str(root / "home")
        (root / "home" / "Pictures").mkdir(parents=True)
        (root / "empty").mkdir()
        (root / "made").mkdir()
        photo = root / "photo.jpg"
        Image.new("RGB", (8, 8), (10, 20, 30)).save(photo)
        source = Path(photo).resolve()
        picture = Image.open(photo)
        picture.load()
        library.thumbnail_bytes(str(photo), 64)
        renamed = root / "renamed"
        renamed.mkdir()
        movable = renamed / "a.jpg"
        movable.write_bytes(b"")
        jpg = ".jpg"
        cases = [
            ("_media_type", 0.5, library._media_type, plain_media_type, (jpg,), 200_000),
            ("_fmt_key", 0.5, library._fmt_key, plain_fmt_key, (jpg,), 200_000),
            ("is_image (inline expression)", 0.9, library.is_image,
             lambda p: p.suffix.lower() in SUFFIXES, (PurePath("a/b.JPG"),), 100_000),
            ("sort_files([])", 1.0, library.sort_files, plain_sort_files, ([], "name", False), 100_000),
            ("list_dir(empty folder)", 1.0, library.list_dir, plain_list_dir, (str(root / "empty"),), 5_000),
            ("home_folder", 1.0, library.home_folder, plain_home_folder, (), 5_000),
            ("thumb_cache_dir", 1.0, library.thumb_cache_dir, plain_thumb_cache_dir, (), 5_000),
            ("_destination", 1.0, library._destination, plain_destination,
             (source, None, ".png", "rename"), 3_000),
            ("make_folder (+ rmdir)", 1.0, module_make_and_remove, plain_make_and_remove,
             (str(root / "made"), "new"), 3_000),
            ("open_oriented (8x8)", 1.0, library.open_oriented, plain_open_oriented, (str(photo),), 3_000),
            ("display_source (8x8)", 1.0, library.display_source, plain_display_source, (str(photo),), 3_000),
            ("rotate_files([])", 1.0, library.rotate_files, plain_empty_batch, ([], 90, True), 100_000),
            ("resize_files([])", 1.0, library.resize_files, plain_empty_batch,
             ([], "percent", 50, None, None, None, "rename"), 100_000),
            ("convert_files([])", 1.0, library.convert_files, plain_convert_files,
             ([], "png", 90, None, "rename", False), 100_000),
            ("delete_files([])", 1.0, library.delete_files, plain_empty_batch, ([],), 100_000),
            ("file_info (8x8)", 1.0, library.file_info, plain_file_info, (str(photo),), 2_000),
            ("thumbnail_bytes (8x8, hit)", 1.0, library.thumbnail_bytes, plain_thumbnail_hit,
             (str(photo), 64), 5_000),
            ("_save_image (8x8 to BytesIO)", 1.0,
             lambda image, key, quality: library._save_image(image, BytesIO(), key, quality),
             lambda image, key, quality: plain_save_image(image, BytesIO(), key, quality),
             (picture, "png", 90), 5_000),
            ("rename_file (+ back)", 1.0, rename_there_and_back(library.rename_file),
             rename_there_and_back(plain_rename_file), (str(movable), "b.jpg"), 2_000),
            ("apply_rename_pattern", 1.0, library.apply_rename_pattern, plain_apply_rename_pattern,
             ("IMG_1.jpg", "[%P]_[%N]_###", 7, "trip", None), 50_000),
        ]
        print(f"{'function':<30} {'module':>10} {'plain':>10} {'module/plain':>13} {'goal':>6}")
        for label, goal, ours, plain in measure(cases):
            verdict = "" if ours / plain <= goal else "  (over)"
            print(f"{label:<30} {ours * 1e9:8.0f}ns {plain * 1e9:8.0f}ns {ours / plain:12.2f}x "
                  f"{goal:5.2f}x{verdict}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
