"""Every function over Pillow's own collection of test images: CMYK and progressive JPEGs, 16-bit
PNGs, truncated and corrupt files, palette transparency, multi-frame GIF and TIFF, and many more.

Each call must end in a result or in an exception raised by Pillow (or one the module raises by
itself, such as FileNotFoundError for a file it does not take); never a crash, never a SystemError,
never a changed source file, and never a half-written or temporary file left behind.

The collection comes from Pillow's source distribution of the installed version, fetched with pip
into a cache folder on first use (never committed). The calls run in a child process, so that a
crash fails this test and names the file instead of ending pytest.

    LIBRARY_CORPUS_DIR    where the collection is kept (default: build/corpus in this checkout)
    LIBRARY_CORPUS_LIMIT  use only about this many files, spread over the collection
"""

import fcntl
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import traceback

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def corpus_folder():
    import PIL

    cache = pathlib.Path(os.environ.get("LIBRARY_CORPUS_DIR", ROOT / "build" / "corpus"))
    images = cache / f"pillow-{PIL.__version__}" / "images"
    if images.is_dir():
        return images
    cache.mkdir(parents=True, exist_ok=True)
    # Two runs at once (CI's sanitized one beside the plain one) fetch it once: the second waits.
    with open(cache / ".fetching", "w") as fetching:
        fcntl.flock(fetching, fcntl.LOCK_EX)
        if not images.is_dir():
            fetch_collection(cache, images)
    return images


def fetch_collection(cache, images):
    import PIL

    download = cache / "download"
    download.mkdir(exist_ok=True)
    fetched = subprocess.run(
        [sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--no-binary", ":all:",
         f"pillow=={PIL.__version__}", "-d", str(download)],
        capture_output=True, text=True, timeout=900)
    assert fetched.returncode == 0, f"pip could not fetch Pillow's sources:\n{fetched.stderr}"
    (archive,) = download.glob(f"[Pp]illow-{PIL.__version__}.tar.gz")
    unpacked = cache / f"pillow-{PIL.__version__}.partial"
    shutil.rmtree(unpacked, ignore_errors=True)
    with tarfile.open(archive) as sources:
        for member in sources.getmembers():
            parts = pathlib.PurePosixPath(member.name).parts
            if len(parts) > 3 and parts[1:3] == ("Tests", "images") and member.isfile():
                target = unpacked / "images" / pathlib.Path(*parts[3:])
                target.parent.mkdir(parents=True, exist_ok=True)
                with sources.extractfile(member) as data:
                    target.write_bytes(data.read())
    unpacked.rename(images.parent)  # whole or not at all
    archive.unlink()


def chosen_files(images):
    files = sorted(p for p in images.rglob("*") if p.is_file())
    limit = int(os.environ.get("LIBRARY_CORPUS_LIMIT", "0") or 0)
    if 0 < limit < len(files):
        step = len(files) / limit
        files = [files[int(i * step)] for i in range(limit)]
    return files


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.mark.corpus
def test_every_function_over_pillows_test_images(tmp_path):
    images = corpus_folder()
    files = chosen_files(images)
    before = {str(p): digest(p) for p in files}
    plan = tmp_path / "plan.json"
    plan.write_text(json.dumps({"files": [str(p) for p in files], "work": str(tmp_path / "work")}))
    report = tmp_path / "report.json"
    progress = tmp_path / "progress.txt"
    # The child's progress lines go to the terminal; its error output is kept for the report.
    child = subprocess.run([sys.executable, __file__, str(plan), str(report), str(progress)],
                           stderr=subprocess.PIPE, text=True, timeout=1800, env=dict(os.environ, HOME=str(tmp_path)))
    last = progress.read_text().splitlines()[-1:] if progress.exists() else []
    assert child.returncode == 0, f"the child ended with {child.returncode} at {last}:\n{child.stderr[-3000:]}"
    outcome = json.loads(report.read_text())
    assert outcome["faults"] == [], "\n\n".join(outcome["faults"][:20])
    assert {str(p): digest(p) for p in files} == before, "a source file of the collection changed"
    # The collection is there for its decoders: most of it must have reached them.
    assert outcome["results"] > outcome["calls"] // 3, outcome


# ---- the child -----------------------------------------------------------------------------------

def acceptable(error):
    """Raised by Pillow (its innermost Python frame lies in Pillow), or by the module itself: a file it
    does not take, or a suffix without a writer of its own that rotation hands to `_save_image`."""
    if isinstance(error, SystemError):
        return False
    if isinstance(error, (FileNotFoundError, FileExistsError)):
        return True
    frames = traceback.extract_tb(error.__traceback__)
    if not frames:
        return False
    if isinstance(error, KeyError) and frames[-1].name == "tovrel_image_viewer.library._save_image":
        return True
    return f"{os.sep}PIL{os.sep}" in frames[-1].filename


def names_in(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


class Checker:
    def __init__(self, progress):
        self.progress = progress
        self.faults = []
        self.calls = 0
        self.results = 0

    def call(self, label, function, *args, watch=None, unchanged=None):
        """One call: its result, or an acceptable error; never anything else. `watch` is a folder in
        which a failed call must leave no new entry, `unchanged` a file a failed call must not touch."""
        self.progress.write(f"{label}\n")
        self.progress.flush()
        self.calls += 1
        entries = names_in(watch) if watch else None
        content = unchanged.read_bytes() if unchanged else None
        try:
            result = function(*args)
        except Exception as error:
            if not acceptable(error):
                self.faults.append(f"{label}: {''.join(traceback.format_exception(error))}")
            if watch and names_in(watch) != entries:
                self.faults.append(f"{label}: failed and left {sorted(set(names_in(watch)) - set(entries))}")
            if unchanged and unchanged.read_bytes() != content:
                self.faults.append(f"{label}: failed and changed the file")
            return None
        self.results += 1
        return result

    def left_only(self, label, folder, allowed):
        """After one file's edits: nothing but their outputs in `folder`, which is then emptied."""
        extra = set(names_in(folder)) - set(allowed)
        if extra:
            self.faults.append(f"{label}: left {sorted(extra)[:10]} in {folder.name}")
        for entry in folder.iterdir():
            shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()


def run_child(plan_file, report_file, progress_file):
    import tovrel_image_viewer.library as library
    from PIL import Image

    plan = json.loads(pathlib.Path(plan_file).read_text())
    files = [pathlib.Path(p) for p in plan["files"]]
    work = pathlib.Path(plan["work"])
    out, copies = work / "out", work / "copies"
    out.mkdir(parents=True)
    copies.mkdir()
    # Every suffix of the collection counts as an image, so that every decoder is reached.
    library.IMAGE_SUFFIXES.update(p.suffix.lower() for p in files if p.suffix)
    formats = list(library.SAVE_FORMATS)
    with open(progress_file, "w") as progress:
        check = Checker(progress)
        for folder in sorted({p.parent for p in files}):
            listing = check.call(f"list_dir {folder}", library.list_dir, str(folder), True)
            for key in ("name", "size", "date", "type"):
                if listing:
                    check.call(f"sort_files {key}", library.sort_files, listing["files"], key, True)
        for index, source in enumerate(files):
            if index % max(1, len(files) // 20) == 0:  # on the terminal with `pytest -s` (make test-corpus)
                print(f"corpus: {index} of {len(files)} files", flush=True)
            path = str(source)
            label = source.name
            check.call(f"is_image {label}", library.is_image, source)
            check.call(f"_media_type {label}", library._media_type, source.suffix.lower())
            opened = check.call(f"open_oriented {label}", library.open_oriented, path)
            if opened is not None:
                with opened:
                    if opened.format is not None or not isinstance(opened, Image.Image):
                        check.faults.append(f"open_oriented {label}: not a derived picture")
            check.call(f"file_info {label}", library.file_info, path)
            shown = check.call(f"display_source {label}", library.display_source, path)
            if shown is not None and isinstance(shown[0], bytes) and not shown[0].startswith(b"\xff\xd8"):
                check.faults.append(f"display_source {label}: bytes that are no JPEG")
            thumbnail = check.call(f"thumbnail_bytes {label}", library.thumbnail_bytes, path, 64,
                                   watch=library.thumb_cache_dir())
            if thumbnail is not None and not thumbnail.startswith(b"\xff\xd8"):
                check.faults.append(f"thumbnail_bytes {label}: bytes that are no JPEG")
            written = check.call(f"resize_files {label}", library.resize_files, [path], "percent", 50, None, None,
                                 str(out), "rename", watch=out) or []
            fmt = formats[index % len(formats)]
            written += check.call(f"convert_files {label} {fmt}", library.convert_files, [path], fmt, 85, str(out),
                                  "rename", False, watch=out) or []
            check.left_only(label, out, {pathlib.Path(p).name for p in written})
            # The edits in place work on copies, which a failure must leave as they were.
            copy = copies / f"{index}{source.suffix}"
            shutil.copyfile(source, copy)
            check.call(f"rotate_files {label}", library.rotate_files, [str(copy)], 90, index % 2 == 0,
                       unchanged=copy)
            renamed = check.call(f"rename_file {label}", library.rename_file, str(copy), f"r{index}{source.suffix}")
            if renamed:
                check.call(f"delete_files {label}", library.delete_files, [renamed])
            kept = copies / "OXA originals"
            check.left_only(label, copies, {copy.name, pathlib.Path(renamed or copy).name, kept.name,
                                            *(f"{kept.name}/{n}" for n in (names_in(kept) if kept.is_dir() else []))})
    pathlib.Path(report_file).write_text(
        json.dumps({"faults": check.faults, "calls": check.calls, "results": check.results}))


if __name__ == "__main__":
    run_child(*sys.argv[1:4])
