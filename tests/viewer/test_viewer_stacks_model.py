"""Bursts folded into one entry in the folder model: with the pairs, the filter and the cursor."""

import pytest

from test_viewer_culling_model import model, shown  # noqa: F401  (the fixture)
from viewer_app.model.marks import MarkFilter


def burst(model, *names):
    folder = model.path
    return {f"{folder}/{names[0]}": tuple(f"{folder}/{name}" for name in names)}


def test_a_burst_is_its_top_frames_entry_in_place_and_unfolds_as_it_was(model):
    before = shown(model)
    model.cursor = model.index_of(f"{model.path}/IMG_2.JPG")  # a frame that folds under the top
    model.set_stacks(burst(model, "IMG_6.JPG", "IMG_2.JPG", "IMG_7.PNG"))
    assert shown(model) == ["IMG_1.JPG", "IMG_3.NEF", "IMG_4.CR2", "IMG_4.DNG", "IMG_4.JPG", "IMG_5.HEIC",
                            "img_6.cr2", "IMG_6.JPG"]
    assert model.current_path().endswith("IMG_6.JPG")  # the cursor goes to the stack of its frame
    assert [path.rsplit("/", 1)[1] for path in model.current_row()["stack"]] == ["IMG_6.JPG", "IMG_2.JPG", "IMG_7.PNG"]
    model.set_stacks_folded(False)
    assert shown(model) == before and all("stack" not in row for row in model.files)


def test_a_pair_stacks_as_one_entry_and_a_filter_applies_before_the_stacks(model):
    # IMG_1 (a RAW+JPEG pair, rated 5) tops a burst with IMG_2 (3 stars) and IMG_6 (1 star).
    model.set_stacks(burst(model, "IMG_1.JPG", "IMG_2.JPG", "IMG_6.JPG"))
    assert [row["name"] for row in model.entries()].count("IMG_1.CR2") == 0
    model.set_filter(MarkFilter(rating=3))
    assert shown(model) == ["IMG_1.JPG", "IMG_5.HEIC"]
    assert model.members(f"{model.path}/IMG_1.JPG") == [f"{model.path}/IMG_1.CR2", f"{model.path}/IMG_1.JPG"]
    model.set_filter(MarkFilter(rating=3, exact=True))  # the top left out: its frames stand alone
    assert shown(model) == ["IMG_2.JPG", "IMG_5.HEIC"]


@pytest.mark.parametrize("stacks", [{}, {"/elsewhere/a.jpg": ("/elsewhere/a.jpg",)}])
def test_no_burst_or_a_single_frame_folds_nothing(model, stacks):
    before = shown(model)
    model.set_stacks(stacks)
    assert shown(model) == before and model.stacks == {}
