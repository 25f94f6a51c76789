"""Culling through the controller, as the window asks for it: marks written and undone as batches,
the grid's filter and pairs, a RAW+JPEG pair moved, copied, trashed and renamed as one with its
sidecars, the undo of Copy to and Move to, and Resize's Don't enlarge."""

import hashlib
import json
import os
import shutil
import subprocess
import threading
import time

import pytest

from viewer_helpers import photo, settle
from viewer_app.control.marking import AUTO_ADVANCE_SETTING
from viewer_app.files.settings import read_settings
from viewer_app.media import jpeg_segments
from viewer_app.model.marks import PICK, REJECT, MarkFilter, Marks

EXIFTOOL = shutil.which("exiftool")
needs_exiftool = pytest.mark.skipif(EXIFTOOL is None, reason="exiftool is not installed (libimage-exiftool-perl)")


def exiftool(path):
    done = subprocess.run([EXIFTOOL, "-j", "-G1", "-n", "-XMP:all", str(path)], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)[0]


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def picture_bytes(path):
    data = open(path, "rb").read()
    return data[jpeg_segments.segments(data)[-1].start:]


def contents(folder):
    return {os.path.relpath(os.path.join(root, name), folder): digest(os.path.join(root, name))
            for root, _, names in os.walk(folder) for name in names}


@pytest.fixture(autouse=True)
def settings_home(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return tmp_path / "config"


@pytest.fixture
def shoot(tmp_path):
    """A card: three JPEGs, one of them half of a RAW+JPEG pair whose RAW has a sidecar."""
    folder = tmp_path / "card"
    folder.mkdir()
    for number, colour in enumerate([(200, 40, 40), (40, 170, 60), (40, 70, 210)]):
        photo(folder / f"IMG_{number}.JPG", colour)
    (folder / "IMG_0.CR2").write_bytes(os.urandom(4000))  # its thumbnail fails; as a file it is all a RAW needs
    (folder / "IMG_0.xmp").write_text(packet("xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/x-canon-cr2'"))
    for path in folder.iterdir():
        os.utime(path, (1_700_000_000, 1_700_000_000))
    return folder


def packet(attributes):
    """A sidecar as another program left it."""
    return ("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            f"<rdf:Description rdf:about='' {attributes}/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")


def opened(controller, folder):
    controller.open_folder(str(folder))
    settle(controller)
    return [row["name"] for row in controller.model.files]


def choose(controller, *names):
    model = controller.model
    model.selected = {os.path.join(model.path, name) for name in names}
    model.cursor = model.index_of(os.path.join(model.path, names[0]))


def test_a_pair_is_one_entry_and_both_its_files_on_ctrl_b(controller, shoot):
    assert opened(controller, shoot) == ["IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG"]
    controller.set_pairs_folded(False)
    assert [row["name"] for row in controller.model.files] == ["IMG_0.CR2", "IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG"]


@needs_exiftool
def test_rating_a_jpeg_writes_a_sidecar_exiftool_reads_and_leaves_the_photo_alone(controller, shoot):
    opened(controller, shoot)
    before = digest(shoot / "IMG_1.JPG")
    choose(controller, "IMG_1.JPG")
    controller.rate(3)
    assert controller.model.marks_of(str(shoot / "IMG_1.JPG")).rating == 3  # shown before it is written
    settle(controller)
    assert exiftool(shoot / "IMG_1.JPG.xmp")["XMP-xmp:Rating"] == 3
    assert digest(shoot / "IMG_1.JPG") == before


@needs_exiftool
def test_in_the_file_when_chosen_the_picture_keeps_its_bytes_and_the_choice_is_remembered(controller, shoot,
                                                                                          settings_home):
    opened(controller, shoot)
    controller.set_marks_in_file(True)
    assert read_settings(settings_home / "tovrel_image_viewer" / "settings.json")["marks_in_file"] is True
    pixels = picture_bytes(shoot / "IMG_2.JPG")
    choose(controller, "IMG_2.JPG")
    controller.label("Green")
    settle(controller)
    assert exiftool(shoot / "IMG_2.JPG")["XMP-xmp:Label"] == "Green" and not (shoot / "IMG_2.JPG.xmp").exists()
    assert picture_bytes(shoot / "IMG_2.JPG") == pixels


@needs_exiftool
def test_marks_of_a_pair_go_to_both_files_and_undo_gives_them_back(controller, shoot):
    opened(controller, shoot)
    choose(controller, "IMG_0.JPG")
    controller.flag(REJECT)
    settle(controller)
    assert exiftool(shoot / "IMG_0.xmp")["XMP-xmp:Rating"] == -1  # the RAW's, as the raw converters read it
    assert exiftool(shoot / "IMG_0.JPG.xmp")["XMP-xmp:Rating"] == -1
    assert controller.model.marks_of(str(shoot / "IMG_0.JPG")).flag == REJECT
    assert controller.undo_label() == "Undo reject"
    controller.undo()
    settle(controller)
    assert not (shoot / "IMG_0.JPG.xmp").exists()  # the sidecar it made, removed
    kept = exiftool(shoot / "IMG_0.xmp")  # the one another program made keeps what it held
    assert kept["XMP-xmp:Rating"] == 0 and kept["XMP-dc:Format"] == "image/x-canon-cr2"
    assert controller.model.marks_of(str(shoot / "IMG_0.JPG")) == Marks()


def test_the_same_key_again_takes_a_label_or_flag_off_and_a_rating_lifts_a_reject(controller, shoot):
    opened(controller, shoot)
    path = str(shoot / "IMG_1.JPG")
    choose(controller, "IMG_1.JPG")
    for act, expected in [(lambda: controller.label("Red"), Marks(label="Red")),
                          (lambda: controller.label("Red"), Marks()),
                          (lambda: controller.flag(REJECT), Marks(flag=REJECT)),
                          (lambda: controller.rate(4), Marks(rating=4)),
                          (lambda: controller.flag(PICK), Marks(rating=4, flag=PICK)),
                          (lambda: controller.flag(PICK), Marks(rating=4))]:
        act()
        settle(controller)
        assert controller.model.marks_of(path) == expected


def test_a_filter_shows_exactly_the_rated_photos_and_all_clears_it(controller, shoot):
    opened(controller, shoot)
    choose(controller, "IMG_0.JPG", "IMG_2.JPG")
    controller.rate(2)
    settle(controller)
    choose(controller, "IMG_2.JPG")
    controller.rate(5)
    settle(controller)
    controller.set_filter(MarkFilter(rating=2))
    assert [row["name"] for row in controller.model.files] == ["IMG_0.JPG", "IMG_2.JPG"]
    controller.set_filter(MarkFilter(rating=2, exact=True))
    assert [row["name"] for row in controller.model.files] == ["IMG_0.JPG"]
    controller.set_filter(MarkFilter(suffixes=frozenset({".cr2"})))
    assert [row["name"] for row in controller.model.files] == ["IMG_0.JPG"]  # the pair, by its RAW
    assert controller.clear_filter() and len(controller.model.files) == 3


def test_marks_written_by_another_program_are_read_with_the_folder(controller, shoot):
    (shoot / "IMG_2.JPG.xmp").write_text(packet("xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4' "
                                                "xmp:Label='Blue'"))
    opened(controller, shoot)
    assert controller.model.marks_of(str(shoot / "IMG_2.JPG")) == Marks(rating=4, label="Blue")


def test_a_large_folder_s_marks_come_in_pieces_the_screen_first_and_a_filter_takes_them_as_they_come(
        controller, tmp_path, monkeypatch):
    from PIL import Image

    from viewer_app.media import xmp_marks

    folder = tmp_path / "day"
    folder.mkdir()
    names = [f"DSC_{number:03d}.jpg" for number in range(200)]
    for number, name in enumerate(names):
        Image.new("RGB", (16, 12), (number, 80, 80)).save(folder / name)
        if number % 10 == 3:  # every tenth rated by another program
            (folder / f"{name}.xmp").write_text(packet("xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'"))
    rated = {name for number, name in enumerate(names) if number % 10 == 3}
    go, reads, real = threading.Event(), [], xmp_marks.read_marks

    def slowly(path):  # a card reader's pace, held until the screen is known
        go.wait(60)
        reads.append(os.path.basename(path))
        time.sleep(0.01)
        return real(path)

    monkeypatch.setattr(xmp_marks, "read_marks", slowly)
    model = controller.model
    controller.open_folder(str(folder))
    settle(controller, lambda: len(model.files) == 200 and controller.marks_asked)
    screen = range(150, 170)  # scrolled down to the middle
    controller.show_cells(screen)
    go.set()
    on_screen = {names[n] for n in screen}
    settle(controller, lambda: all(str(folder / name) in model.marks for name in on_screen))
    assert controller.marks_asked and len(model.marks) < 100  # the screen's marks came before the rest

    controller.set_filter(MarkFilter(rating=4))  # while the rest is read: exactly the rated ones read so far
    seen = []
    while controller.marks_asked:
        controller.pump()
        shown = {row["name"] for row in model.files}
        read = {os.path.basename(path) for path in model.marks}
        assert shown == rated & read
        seen.append((len(shown), controller.filter_text()))
        time.sleep(0.005)
    assert {row["name"] for row in model.files} == rated and controller.filter_text() == "20 photos shown"
    assert any("so far, marks still being read (" in text and count < 20 for count, text in seen)
    # The first read may have begun before the screen was known; then the screen, then outward from it.
    started = int(reads[0] not in on_screen)
    assert set(reads[started:started + 20]) == on_screen
    assert reads[started + 20:started + 23] == ["DSC_170.jpg", "DSC_171.jpg", "DSC_149.jpg"]
    assert sorted(reads) == names  # each photo read once


def test_auto_advance_moves_on_after_a_rating_and_is_remembered(controller, shoot, settings_home, lib):
    opened(controller, shoot)
    choose(controller, "IMG_1.JPG")
    controller.set_auto_advance(True)
    controller.rate(1)
    assert controller.model.current_path() == str(shoot / "IMG_2.JPG")
    settle(controller)
    from viewer_app.control.controller import Controller
    again = Controller(lib, workers=1)
    try:
        assert again.auto_advance
    finally:
        again.close()
    assert read_settings(settings_home / "tovrel_image_viewer" / "settings.json")[AUTO_ADVANCE_SETTING] is True


@pytest.mark.parametrize("move", [True, False], ids=["move", "copy"])
def test_a_pair_moves_or_copies_with_its_sidecars_and_undo_leaves_the_card_as_it_was(controller, shoot, tmp_path,
                                                                                   move):
    opened(controller, shoot)
    before = contents(tmp_path)
    controller.copy_to(str(tmp_path / "keepers"), move, [str(shoot / "IMG_0.JPG")])
    settle(controller)
    assert sorted(os.listdir(tmp_path / "keepers")) == ["IMG_0.CR2", "IMG_0.JPG", "IMG_0.xmp"]
    assert sorted(os.listdir(shoot)) == (["IMG_1.JPG", "IMG_2.JPG"] if move else sorted(before_names(before)))
    assert controller.undo_label() == ("Undo move to keepers" if move else "Undo copy to keepers")
    controller.undo()
    settle(controller)
    assert contents(tmp_path) == before


def before_names(before):
    return [name.split("/", 1)[1] for name in before if name.startswith("card/")]


@pytest.mark.parametrize("move", [True, False], ids=["move", "copy"])
def test_undo_refuses_a_file_changed_meanwhile_and_names_it(controller, shoot, tmp_path, move):
    opened(controller, shoot)
    controller.copy_to(str(tmp_path / "keepers"), move, [str(shoot / "IMG_1.JPG")])
    settle(controller)
    changed = tmp_path / "keepers" / "IMG_1.JPG"
    with open(changed, "ab") as out:
        out.write(b"edited")
    controller.undo()
    settle(controller)
    assert changed.exists() and changed.read_bytes().endswith(b"edited")
    assert str(changed) in controller.alerts[-1].text and "changed" in controller.alerts[-1].text
    assert (shoot / "IMG_1.JPG").exists() != move


def test_trash_takes_the_pair_and_its_sidecar_and_undo_puts_them_back(controller, shoot, trash_home):
    opened(controller, shoot)
    before = contents(shoot)
    controller.delete([str(shoot / "IMG_0.JPG")])
    settle(controller)
    assert sorted(os.listdir(shoot)) == ["IMG_1.JPG", "IMG_2.JPG"]
    controller.undo()
    settle(controller)
    assert contents(shoot) == before


def test_a_rename_of_a_pair_renames_both_files_and_the_sidecar_and_undo_gives_all_back(controller, shoot):
    opened(controller, shoot)
    before = contents(shoot)
    assert controller.rename(str(shoot / "IMG_0.JPG"), "harbour.JPG") == str(shoot / "harbour.JPG")
    assert sorted(os.listdir(shoot)) == ["IMG_1.JPG", "IMG_2.JPG", "harbour.CR2", "harbour.JPG", "harbour.xmp"]
    settle(controller)
    assert [row["name"] for row in controller.model.files][0] == "harbour.JPG"
    controller.undo()
    settle(controller)
    assert contents(shoot) == before


def test_a_rename_takes_the_sidecar_along_and_undo_both_back(controller, shoot):
    (shoot / "IMG_1.JPG.xmp").write_text(packet(""))
    opened(controller, shoot)
    controller.rename(str(shoot / "IMG_1.JPG"), "harbour.JPG")
    assert (shoot / "harbour.JPG.xmp").exists() and not (shoot / "IMG_1.JPG.xmp").exists()
    settle(controller)
    controller.undo()
    settle(controller)
    assert (shoot / "IMG_1.JPG.xmp").exists() and (shoot / "IMG_1.JPG").exists()


def test_resize_leaves_photos_it_would_enlarge_and_says_how_many(controller, tmp_path):
    folder = tmp_path / "sizes"
    folder.mkdir()
    photo(folder / "small.jpg", (10, 10, 10), size=(320, 240))
    photo(folder / "large.jpg", (200, 200, 200), size=(2400, 1600))
    opened(controller, folder)
    controller.select_all()
    controller.resize("long", 1600, 0, 0, str(tmp_path / "out"), "rename")
    settle(controller)
    assert os.listdir(tmp_path / "out") == ["large.jpg"]
    assert "1 photo left unchanged" in controller.status


def test_a_pattern_rename_takes_each_sidecar_along_and_undo_gives_both_names_back(controller, shoot):
    (shoot / "IMG_1.JPG.xmp").write_text(packet(""))
    opened(controller, shoot)
    controller.pattern_rename("trip_###", 1, [str(shoot / "IMG_1.JPG"), str(shoot / "IMG_2.JPG")])
    settle(controller)
    assert sorted(os.listdir(shoot)) == ["IMG_0.CR2", "IMG_0.JPG", "IMG_0.xmp", "trip_001.JPG", "trip_001.JPG.xmp",
                                         "trip_002.JPG"]
    controller.undo()
    settle(controller)
    assert sorted(os.listdir(shoot)) == ["IMG_0.CR2", "IMG_0.JPG", "IMG_0.xmp", "IMG_1.JPG", "IMG_1.JPG.xmp",
                                         "IMG_2.JPG"]


@pytest.mark.parametrize("choices, expected", [
    ({}, MarkFilter()),
    ({"stars": "≥ 3"}, MarkFilter(rating=3)),
    ({"stars": "= 0"}, MarkFilter(rating=0, exact=True)),
    ({"label": "none"}, MarkFilter(labels=frozenset({""}))),
    ({"label": "Purple", "flag": "not rejected"}, MarkFilter(labels=frozenset({"Purple"}), flags=frozenset({PICK, ""}))),
    ({"flag": "unflagged", "keywords": " harbour ,boats,", "suffix": ".cr2"},
     MarkFilter(flags=frozenset({""}), keywords=("harbour", "boats"), suffixes=frozenset({".cr2"}))),
])
def test_the_filter_bar_choices_stand_for_their_filter(choices, expected):
    from viewer_app.ui.filter_bar import mark_filter

    assert mark_filter(**choices) == expected


def test_a_broken_settings_file_reads_as_defaults_and_a_setting_keeps_the_others(tmp_path):
    from viewer_app.files.settings import change, setting

    path = tmp_path / "settings.json"
    path.write_text("{not json")
    assert setting("advance_after_rating", False, path) is False
    path.write_text(json.dumps({"thumbnail_cache_limit_mb": 200, "advance_after_rating": "yes"}))
    assert setting("advance_after_rating", False, path) is False  # not a yes or no: the default
    change("advance_after_rating", True, path)
    assert json.loads(path.read_text()) == {"thumbnail_cache_limit_mb": 200, "advance_after_rating": True}
    assert os.listdir(tmp_path) == ["settings.json"]  # no temporary left beside it


def test_keywords_typed_for_several_photos_keep_each_photos_own(controller, shoot):
    opened(controller, shoot)
    one, two = str(shoot / "IMG_1.JPG"), str(shoot / "IMG_2.JPG")
    controller.set_keywords("harbour, boats", [one])
    controller.set_keywords("harbour, dusk", [two])
    settle(controller)
    assert controller.keywords_of([one, two]) == "harbour"
    controller.set_keywords("quay", [one, two])  # harbour taken out, quay added
    settle(controller)
    assert controller.model.marks_of(one).keywords == ("boats", "quay")
    assert controller.model.marks_of(two).keywords == ("dusk", "quay")


def test_a_permanent_delete_takes_the_pair_and_its_sidecar(controller, shoot):
    opened(controller, shoot)
    controller.delete_permanently([str(shoot / "IMG_0.JPG")])
    settle(controller)
    assert not controller.last_batch.skipped, controller.last_batch.report()
    assert sorted(os.listdir(shoot)) == ["IMG_1.JPG", "IMG_2.JPG"]
