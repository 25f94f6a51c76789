"""The grid filtered by marks and file type, and RAW+JPEG pairs shown as one photo, in the folder model."""

import pytest

from viewer_app.media.formats import RAW_SUFFIXES
from viewer_app.media.xmp_marks import PAIR_RULE
from viewer_app.model import pairs
from viewer_app.model.folder import FolderModel
from viewer_app.model.marks import PICK, REJECT, MarkFilter, Marks

NAMES = ["IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.NEF", "IMG_4.CR2", "IMG_4.DNG", "IMG_4.JPG",
         "IMG_5.HEIC", "IMG_5.ARW", "IMG_6.JPG", "img_6.cr2", "IMG_7.PNG"]
MARKS = {
    "IMG_1.CR2": Marks(rating=5, label="Red", keywords=("Harbour",)),
    "IMG_2.JPG": Marks(rating=3, flag=PICK),
    "IMG_3.NEF": Marks(flag=REJECT),
    "IMG_5.HEIC": Marks(rating=3, label="Green", keywords=("harbour", "boats")),
    "IMG_6.JPG": Marks(rating=1),
}


@pytest.fixture
def model(lib, tmp_path):
    lib.IMAGE_SUFFIXES.update(RAW_SUFFIXES)
    lib.IMAGE_SUFFIXES.add(".heic")
    for name in NAMES:
        (tmp_path / name).write_bytes(b"x")
    made = FolderModel(lib)
    made.pair_rule = PAIR_RULE
    made.load(str(tmp_path))
    made.set_marks({str(tmp_path / name): marks for name, marks in MARKS.items()})
    return made


def shown(model):
    return [row["name"] for row in model.files]


def test_pairs_are_a_raw_and_a_jpeg_or_heic_of_one_stem_and_nothing_ambiguous(model, tmp_path):
    # IMG_4 has two RAWs and img_6.cr2 is another stem (letter case counts): neither is paired.
    assert shown(model) == ["IMG_1.JPG", "IMG_2.JPG", "IMG_3.NEF", "IMG_4.CR2", "IMG_4.DNG", "IMG_4.JPG",
                            "IMG_5.HEIC", "img_6.cr2", "IMG_6.JPG", "IMG_7.PNG"]
    assert model.members(str(tmp_path / "IMG_1.JPG")) == [str(tmp_path / "IMG_1.CR2"), str(tmp_path / "IMG_1.JPG")]
    assert model.members(str(tmp_path / "IMG_2.JPG")) == [str(tmp_path / "IMG_2.JPG")]
    # The pair's marks are its RAW's (from the raw converters' sidecar), else its partner's.
    assert model.marks_of(str(tmp_path / "IMG_1.JPG")) == MARKS["IMG_1.CR2"]
    assert model.marks_of(str(tmp_path / "IMG_5.HEIC")) == MARKS["IMG_5.HEIC"]

    # Seen apart, both files are there, and the cursor on a pair stays on the file it showed.
    model.cursor = model.index_of(str(tmp_path / "IMG_1.JPG"))
    model.set_pairs_folded(False)
    assert len(model.files) == len(NAMES) and model.current_path() == str(tmp_path / "IMG_1.JPG")
    model.cursor = model.index_of(str(tmp_path / "IMG_1.CR2"))
    model.set_pairs_folded(True)
    assert model.current_path() == str(tmp_path / "IMG_1.JPG")  # the RAW's entry is its pair's


def test_what_acts_on_the_selection_takes_both_files_of_each_pair(model, tmp_path):
    for name in ("IMG_5.HEIC", "IMG_2.JPG", "IMG_1.JPG"):
        model.click(model.index_of(str(tmp_path / name)), toggle=True)
    assert model.selected_files() == [str(tmp_path / name) for name in
                                      ("IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_5.ARW", "IMG_5.HEIC")]


@pytest.mark.parametrize("mark_filter, expected", [
    (MarkFilter(rating=3), ["IMG_1.JPG", "IMG_2.JPG", "IMG_5.HEIC"]),
    (MarkFilter(rating=3, exact=True), ["IMG_2.JPG", "IMG_5.HEIC"]),
    (MarkFilter(rating=0, exact=True), ["IMG_3.NEF", "IMG_4.CR2", "IMG_4.DNG", "IMG_4.JPG", "img_6.cr2", "IMG_7.PNG"]),
    (MarkFilter(labels=frozenset({"Red", "Green"})), ["IMG_1.JPG", "IMG_5.HEIC"]),
    (MarkFilter(labels=frozenset({""}), rating=1), ["IMG_2.JPG", "IMG_6.JPG"]),
    (MarkFilter(flags=frozenset({PICK})), ["IMG_2.JPG"]),
    (MarkFilter(flags=frozenset({REJECT})), ["IMG_3.NEF"]),
    (MarkFilter(flags=frozenset({"", PICK}), rating=1), ["IMG_1.JPG", "IMG_2.JPG", "IMG_5.HEIC", "IMG_6.JPG"]),
    (MarkFilter(keywords=("HARBOUR",)), ["IMG_1.JPG", "IMG_5.HEIC"]),
    (MarkFilter(keywords=("harbour", "boats")), ["IMG_5.HEIC"]),
    (MarkFilter(suffixes=frozenset({".cr2"})), ["IMG_1.JPG", "IMG_4.CR2", "img_6.cr2"]),  # a pair by its RAW
    (MarkFilter(suffixes=frozenset({".png", ".heic"})), ["IMG_5.HEIC", "IMG_7.PNG"]),
])
def test_the_filter_shows_exactly_the_photos_it_asks_for(model, mark_filter, expected):
    model.set_filter(mark_filter)
    assert shown(model) == expected
    model.set_filter(MarkFilter())
    assert len(model.files) == 10


def test_a_photo_marked_out_of_the_filter_leaves_and_the_cursor_goes_on_to_its_neighbour(model, tmp_path):
    model.set_filter(MarkFilter(rating=3))
    model.click(model.index_of(str(tmp_path / "IMG_2.JPG")))
    model.set_marks({str(tmp_path / "IMG_2.JPG"): Marks(rating=2)})
    assert shown(model) == ["IMG_1.JPG", "IMG_5.HEIC"]
    assert model.current_path() == str(tmp_path / "IMG_5.HEIC") and not model.selected
    model.set_marks({str(tmp_path / "IMG_6.JPG"): Marks(rating=4)})  # rated into the filter: it appears
    assert shown(model) == ["IMG_1.JPG", "IMG_5.HEIC", "IMG_6.JPG"]
    assert model.current_path() == str(tmp_path / "IMG_5.HEIC")


def test_marks_still_to_read_are_the_listed_files_without_them(model, tmp_path):
    assert sorted(model.marks_missing()) == sorted(str(tmp_path / name) for name in NAMES if name not in MARKS)


def test_pairs_are_found_among_paths_as_given():
    rule = pairs.PairRule(frozenset({".cr2"}), frozenset({".jpg"}))
    found = pairs.find_pairs(["/a/x.CR2", "/a/x.jpg", "/b/x.jpg", "/a/y.cr2", "/a/y.jpg", "/a/y.JPG"], rule)
    assert found == {"/a/x.jpg": "/a/x.CR2"}  # another folder's x.jpg and y's two partners are left alone


def test_a_renamed_photo_keeps_its_marks_and_its_place_under_the_filter(model, tmp_path):
    model.set_filter(MarkFilter(rating=3))
    old, new = str(tmp_path / "IMG_2.JPG"), str(tmp_path / "IMG_9.JPG")
    model.follow_renames({old: new})
    assert model.marks_of(new) == MARKS["IMG_2.JPG"] and old not in model.marks
    assert shown(model) == ["IMG_1.JPG", "IMG_5.HEIC", "IMG_9.JPG"]
