"""Drag and drop between the viewer and another program's window, as real XDND sessions under Xvfb:
photos dragged out are offered as files and never removed; folders and photos dropped in open."""

import hashlib
import os
import shutil
from pathlib import Path

import pytest

from viewer_helpers import COLOURS, photo
from driving import run_scenario
from viewer_app.ui import xvfb
from viewer_app.ui.drag_drop import file_uris, path_of_uri, paths_of_uris, plan_drop

DRIVER = Path(__file__).with_name("dnd_driver.py")
needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))
needs_mouse = pytest.mark.skipif(shutil.which("xdotool") is None,
                                 reason="a real drag needs xdotool (Debian package xdotool) to move the mouse")


def drive(base, folder, scenario, args, env=None):
    """Runs dnd_driver.py in a child process on a private X server; returns its report."""
    return run_scenario(DRIVER, base, folder, scenario, args, env=env)[1]

@pytest.fixture
def album(tmp_path):
    """photos/ with three photos, a sub-folder trip/ of two more (one with a space), and a text file."""
    folder = tmp_path / "photos"
    trip = folder / "trip"
    trip.mkdir(parents=True)
    for number in range(3):
        photo(folder / f"p{number}.jpg", COLOURS[number])
    photo(trip / "beach 1.jpg", COLOURS[3])
    photo(trip / "t2.jpg", COLOURS[4])
    photo(trip / "t3.jpg", COLOURS[5])
    (folder / "notes.txt").write_text("not a picture")
    return folder


def is_image(path):
    return path.suffix.lower() in (".jpg", ".png")


@pytest.mark.parametrize("dropped, folder, chosen, problem", [
    (["trip"], "trip", [], None),
    (["trip/t2.jpg"], "trip", ["trip/t2.jpg"], None),
    # the first folder wins over photos; photos of another folder are not selected
    (["p0.jpg", "trip", "trip/t2.jpg"], "trip", ["trip/t2.jpg"], None),
    (["trip/t2.jpg", "p0.jpg", "trip/beach 1.jpg"], "trip", ["trip/t2.jpg", "trip/beach 1.jpg"], None),
    (["notes.txt"], None, [], "Not a picture: notes.txt"),
    (["gone.jpg"], None, [], "Not found: gone.jpg"),
    (["gone.jpg", "p1.jpg"], ".", ["p1.jpg"], "Not found: gone.jpg"),
    ([], None, [], "Nothing to open in what was dropped"),
])
def test_a_drop_opens_the_first_folder_or_the_first_photos_folder(album, dropped, folder, chosen, problem):
    opened, selected, said = plan_drop([str(album / name) for name in dropped], is_image)
    assert opened == (None if folder is None else os.path.normpath(album / folder))
    assert selected == [str(album / name) for name in chosen]
    assert said == problem


@pytest.mark.parametrize("uri, path, refused", [
    ("file:///photos/beach%201.jpg", "/photos/beach 1.jpg", None),
    ("file:///photos/%C3%A9t%C3%A9%232.jpg", "/photos/été#2.jpg", None),
    ("file://localhost/photos/a.jpg", "/photos/a.jpg", None),
    ("file://LocalHost/photos/a.jpg", "/photos/a.jpg", None),
    ("file:/photos/a.jpg", "/photos/a.jpg", None),
    ("file:///photos/caf%E9.jpg", os.fsdecode(b"/photos/caf\xe9.jpg"), None),  # Latin-1 bytes on disk
    ("file:///photos/caf\xc3\xa9.jpg", "/photos/café.jpg", None),  # UTF-8 left unescaped, one character a byte
    ("/photos/100%.jpg", "/photos/100%.jpg", None),  # a bare path is taken as it is
    ("file:///photos/a%00b.jpg", None, "a name with a zero byte: file:///photos/a%00b.jpg"),
    ("file://camera/photos/a.jpg", None, "on another computer: file://camera/photos/a.jpg"),
    ("https://example.org/a.jpg", None, "not a file: https://example.org/a.jpg"),
    ("file://", None, "no file named: file://"),
])
def test_dropped_uris_are_read_as_the_bytes_of_their_names(uri, path, refused):
    assert path_of_uri(uri) == (path, refused)


def test_a_drop_with_a_name_that_cannot_be_is_refused_with_the_others_opened(album):
    paths, refused = paths_of_uris(["file:///x%00.jpg", *file_uris([album / "p1.jpg"])])
    assert paths == [str(album / "p1.jpg")]
    folder, chosen, said = plan_drop(paths, is_image, refused)
    assert folder == str(album) and chosen == [str(album / "p1.jpg")]
    assert said == "Not opened: a name with a zero byte: file:///x%00.jpg"
    assert plan_drop(["/x\0.jpg"], is_image) == (None, [], "Not found: x\0.jpg")  # never raised


def test_dragged_paths_are_percent_encoded_uris_that_come_back_whole(tmp_path):
    names = ["beach 1.jpg", "été#2.jpg", "; rm -rf ~.jpg", "-n.jpg", "100%.jpg"]
    uris = file_uris([str(tmp_path / name) for name in names])
    assert all(uri.startswith("file:///") and " " not in uri and "#" not in uri[8:] for uri in uris)
    from urllib.parse import unquote, urlparse
    assert [unquote(urlparse(uri).path) for uri in uris] == [str(tmp_path / name) for name in names]
    odd = os.fsdecode(b"caf\xe9 \xff.jpg")  # a name that is not UTF-8, as the disk holds it
    assert [path_of_uri(uri)[0] for uri in file_uris([tmp_path / odd])] == [str(tmp_path / odd)]


@needs_display
@needs_mouse
def test_folders_and_photos_dropped_from_another_program_open_there(tmp_path, album):
    trip = album / "trip"
    offers = [  # as a file manager offers them: percent-encoded file:// URIs
        [trip],
        [album / "p1.jpg"],
        [trip / "t3.jpg", album / "p0.jpg", trip / "beach 1.jpg"],
        [album / "notes.txt", album / "gone.jpg"],
    ]
    odd = tmp_path / "odd" / os.fsdecode(b"caf\xe9.jpg")  # a name that is not UTF-8
    odd.parent.mkdir()
    photo(odd, COLOURS[0])
    uris = [file_uris(offer) for offer in offers]
    uris += [["file:///x%00.jpg", *file_uris([album / "p0.jpg"])], [f"file://localhost{album / 'p2.jpg'}"],
             file_uris([odd])]
    report = drive(tmp_path, album, "drop_in", {"offers": uris})
    folder_drop, photo_drop, many_drop, bad_drop, zero_drop, localhost_drop, odd_drop = report["drops"]
    assert folder_drop["folder"] == str(trip) and folder_drop["opened"] is None
    assert folder_drop["action"] == "copy"  # the viewer never asks the source to move its files
    assert photo_drop["folder"] == str(album) and photo_drop["opened"] == str(album / "p1.jpg")
    assert many_drop["folder"] == str(trip) and many_drop["opened"] is None
    assert sorted(many_drop["selection"]) == [str(trip / "beach 1.jpg"), str(trip / "t3.jpg")]
    assert bad_drop["folder"] == str(trip)  # where it was: nothing to open
    assert "Not found: gone.jpg" in bad_drop["status"] and "Not a picture: notes.txt" in bad_drop["status"]
    assert localhost_drop["opened"] == str(album / "p2.jpg")
    assert zero_drop["status"].startswith("Not opened: a name with a zero byte: file:///x%00.jpg")
    assert zero_drop["folder"] == str(album) and zero_drop["opened"] is None  # the drop thread lived on
    assert zero_drop["selection"] == [str(album / "p0.jpg")]
    assert odd_drop["opened"] == str(odd)
    assert os.path.exists(album / "p0.jpg") and os.path.exists(album / "notes.txt")


@needs_display
@needs_mouse
@pytest.mark.parametrize("answer", ["copy", "move"])
def test_photos_dragged_to_another_program_are_offered_as_files_and_kept(tmp_path, album, answer):
    trip = album / "trip"
    before = {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in trip.iterdir()}
    report = drive(tmp_path, trip, "drag_out", {"select": ["beach 1.jpg", "t3.jpg"], "answer": answer})
    received = report["received"]
    assert received is not None, report
    assert "text/uri-list" in received["types"]
    assert received["files"] == [str(trip / "beach 1.jpg"), str(trip / "t3.jpg")]
    assert report["action"] == answer  # the target said what it did ...
    after = {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in trip.iterdir()}
    assert after == before  # ... and even "move" removes nothing here
    assert sorted(report["selection"]) == received["files"]


@needs_display
@needs_mouse
def test_a_photo_whose_name_is_not_utf8_is_dragged_out_as_the_disk_holds_it(tmp_path):
    folder = tmp_path / "odd"
    folder.mkdir()
    name = os.fsdecode(b"caf\xe9 1.jpg")
    photo(folder / name, COLOURS[0])
    report = drive(tmp_path, folder, "drag_out", {"select": [name]})
    assert report["received"] is not None, report
    uri, = report["received"]["uris"]
    assert uri.endswith("/odd/caf%E9%201.jpg")  # the byte itself, escaped
    assert report["received"]["files"] == [str(folder / name)]
