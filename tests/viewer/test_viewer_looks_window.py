"""What the picture tells, on screen (H histogram, J clipping, F focus peaking, S shooting data),
and bursts stacked in the grid (G), through the real window's keys under Xvfb; the choices kept
in the settings file, and a folder whose bursts cannot be looked at."""

import json
from pathlib import Path

import pytest
from PIL import Image, ImageDraw, ImageFilter
from PIL.TiffImagePlugin import IFDRational

import thumbnail_makers
from driving import run_scenario
from test_viewer_bursts import scene, shoot
from viewer_helpers import VIEWER, settle  # noqa: F401  (puts the viewer on the path)
from viewer_app.control import controller as made
from viewer_app.control.looks import Looks
from viewer_app.work.burst_looks import BurstLooks
from viewer_app.files.cache_keeper import settings_file

DRIVER = Path(__file__).with_name("looks_driver.py")
EXIF_IFD = 0x8769
EXPOSURE, F_NUMBER, ISO, FOCAL, LENS = 33434, 33437, 34855, 37386, 42036
GREY, DARK, LIGHT = 128, 40, 220


def lit_scene(path, blown=True, sharp=True, exif=None):
    """Mid grey, its top-left corner blown white (or as grey), its bottom-right a pattern of crisp
    edges between tones nowhere near clipping (or nothing); the top right and bottom left plain."""
    picture = Image.new("RGB", (800, 600), (GREY,) * 3)
    draw = ImageDraw.Draw(picture)
    if blown:
        draw.rectangle((0, 0, 399, 299), fill=(255, 255, 255))
    if sharp:
        for x in range(400, 800, 16):
            for y in range(300, 600, 16):
                tone = DARK if (x // 16 + y // 16) % 2 else LIGHT
                draw.rectangle((x, y, x + 15, y + 15), fill=(tone,) * 3)
    data = Image.Exif()
    for tag, value in (exif or {}).items():
        data.get_ifd(EXIF_IFD)[tag] = value
    picture.save(path, quality=100, subsampling=0, exif=data.tobytes())
    return path


@pytest.fixture(scope="module")
def looks_shown(tmp_path_factory):
    base = tmp_path_factory.mktemp("looks")
    folder = base / "photos"
    folder.mkdir()
    lit_scene(folder / "a_blown.jpg", exif={EXPOSURE: IFDRational(1, 250), F_NUMBER: IFDRational(28, 10), ISO: 400,
                                             FOCAL: IFDRational(50, 1), LENS: "Tovrel 50mm F1.8"})
    lit_scene(folder / "b_soft.jpg", blown=False, sharp=False)
    home = base / "home"
    _, report = run_scenario(DRIVER, base, folder, "picture_looks", home=home)
    report["settings"] = json.loads((home / ".config" / "tovrel_image_viewer" / "settings.json").read_text())
    return report


def test_nothing_is_painted_over_a_photo_until_asked(looks_shown):
    plain = looks_shown["plain"]
    assert plain["drawn"] == [] and plain["blown_red"] == 0 and plain["pattern_red"] == 0


def test_the_histogram_counts_the_photo_on_show_and_clipping_paints_only_its_blown_corner(looks_shown):
    seen = looks_shown["histogram_clipping"]
    assert seen["photo"] == "a_blown.jpg" and seen["drawn"] == ["clipping", "histogram"]
    assert seen["white_share"] == pytest.approx(0.25, abs=0.02)
    assert seen["blown_red"] > 0.95
    assert seen["grey_red"] == 0 and seen["pattern_red"] == 0


def test_peaking_marks_the_crisp_edges_only_and_the_shooting_data_is_read_from_the_photo(looks_shown):
    seen = looks_shown["peaking_shooting"]
    assert seen["drawn"] == ["histogram", "peaking", "shooting_data"]
    assert seen["pattern_red"] > 0.1
    assert seen["grey_red"] == 0 and seen["blown_red"] == 0  # clipping off again, and no edge there
    assert seen["shooting_data"] == "1/250 s  f/2.8  ISO 400  50 mm     Tovrel 50mm F1.8"


def test_the_next_photo_shows_its_own_looks_never_the_previous_ones(looks_shown):
    seen = looks_shown["next"]
    assert seen["photo"] == "b_soft.jpg"
    assert seen["white_share"] == 0 and seen["pattern_red"] == 0  # a soft frame shows no peaking at all
    assert seen["shooting_data"] == "No shooting data in this photo"


def test_each_key_hides_what_it_showed_and_the_choices_are_kept(looks_shown):
    assert looks_shown["hidden"]["drawn"] == [] and looks_shown["hidden"]["pattern_red"] == 0
    assert looks_shown["settings"]["looks"] == {"histogram": False, "clipping": False, "peaking": False,
                                                "shooting_data": False, "stacks": True}


@pytest.fixture(scope="module")
def stacked(tmp_path_factory):
    """Camera A's burst of five frames, the fourth in focus; camera B's two frames of another scene
    at the same moment; camera A again a minute later."""
    base = tmp_path_factory.mktemp("stacks")
    folder = base / "photos"
    folder.mkdir()
    for index in range(5):
        shoot(folder / f"a{index}.jpg", scene("street", shift=4 * index), 10 + index / 10, blur=0 if index == 3 else 3)
    for index in range(2):
        shoot(folder / f"b{index}.jpg", scene("beach", shift=5 * index), 10.15 + index / 5)
    shoot(folder / "c.jpg", scene("street"), 70)
    return run_scenario(DRIVER, base, folder, "stacks")[1]


def test_a_burst_folds_into_one_cell_with_its_count_and_the_sharpest_frame_on_top(stacked):
    assert stacked["folded"] == ["a3.jpg", "b0.jpg", "c.jpg"]
    assert sorted(stacked["counts"]) == ["2", "5"]
    assert stacked["at_cursor"] == ["a3.jpg", "a0.jpg", "a1.jpg", "a2.jpg", "a4.jpg"]


def test_g_shows_every_frame_and_the_burst_is_still_known_and_enter_opens_the_top_frame(stacked):
    assert stacked["unfolded"] == ["a0.jpg", "a1.jpg", "a2.jpg", "a3.jpg", "a4.jpg", "b0.jpg", "b1.jpg", "c.jpg"]
    assert stacked["at_cursor_unfolded"] == ["a3.jpg", "a0.jpg", "a1.jpg", "a2.jpg", "a4.jpg"]
    assert stacked["opened"] == "a3.jpg"


def test_c_on_a_stack_compares_its_sharpest_frames(stacked):
    assert stacked["compared"] == ["a3.jpg", "a0.jpg", "a1.jpg", "a2.jpg"]


class Shared:
    def __init__(self):
        self.model, self.changed, self.said = None, set(), []

    def say(self, text, alert=False):
        self.said.append(text)


STRIPE = 7  # an odd width: no smaller copy of the photo has its edges on whole pixels
HALF = 2100


@pytest.fixture(scope="module")
def peaked_at_full_size(tmp_path_factory):
    """A 12-megapixel photo of upright stripes, sharp on its left half and blurred on its right,
    shown at 100 % with focus peaking."""
    base = tmp_path_factory.mktemp("full_size")
    folder = base / "photos"
    folder.mkdir()
    picture = Image.new("RGB", (2 * HALF, 2800), (LIGHT,) * 3)
    draw = ImageDraw.Draw(picture)
    for x in range(0, 2 * HALF, 2 * STRIPE):
        draw.rectangle((x, 0, x + STRIPE - 1, 2799), fill=(DARK,) * 3)
    picture.paste(picture.crop((HALF, 0, 2 * HALF, 2800)).filter(ImageFilter.GaussianBlur(6)), (HALF, 0))
    picture.save(folder / "stripes.jpg", quality=100, subsampling=0)
    return run_scenario(DRIVER, base, folder, "peaking_at_full_size")[1]


def test_at_100_percent_peaking_marks_the_photo_s_own_edges_at_full_resolution(peaked_at_full_size):
    report = peaked_at_full_size
    first, width = report["first_column"], report["width"]
    assert first < HALF - 200 and first + width > HALF + 200  # both halves on screen
    red = {first + x for x in report["red_columns"]}
    # The steep change from one pixel to the next is between stripes, at both pixels beside it;
    # nothing of the blurred half is marked.
    edges = {x for x in range(first, first + width) if x < HALF - 20 and x > 0 and x % STRIPE in (STRIPE - 1, 0)}
    assert {x for x in red if x < HALF - 20} == edges
    assert not {x for x in red if x > HALF + 40}


def test_the_choices_are_read_back_and_a_settings_file_that_cannot_be_read_is_never_overwritten(home):
    path = settings_file()
    path.parent.mkdir(parents=True)
    path.write_text('{"thumbnail_cache_limit_mb": 50, "looks": {"histogram": true, "peaking": "yes"}}')
    looks = Looks(Shared(), None, None, None, None, None)
    assert looks.shown["histogram"] and not looks.shown["peaking"]  # a value that is no choice is the default
    looks.toggle_look("peaking")
    kept = json.loads(path.read_text())
    assert kept["thumbnail_cache_limit_mb"] == 50 and kept["looks"]["peaking"] is True
    path.write_text("{not json")
    looks.toggle_look("clipping")
    assert path.read_text() == "{not json" and looks.shown["clipping"]
    assert "not kept" in looks.shared.said[-1]
    assert [entry.name for entry in path.parent.iterdir()] == ["settings.json"]


class Opened:
    def __init__(self, path):
        self.path, self.picture, self.levels = path, Image.new("RGB", (64, 48)), []
        self.animated = self.preview = self.full = False


class Picture:
    opened = None


class Asked:
    def __init__(self):
        self.requests = []

    def look(self, *request):
        self.requests.append(request)


def test_a_look_made_for_a_photo_moved_past_or_decoded_again_is_dropped_and_each_is_asked_once(home):
    picture, asked = Picture(), Asked()
    looks = Looks(Shared(), picture, None, asked, None, None)
    looks.shown["histogram"] = looks.shown["peaking"] = True
    picture.opened = Opened("/a.jpg")
    looks._look_at_picture()
    looks._look_at_picture()
    assert [request[1:2] + request[3:] for request in asked.requests] == [("/a.jpg", ("histogram", "peaking"))]
    picture.opened = Opened("/b.jpg")  # the person moved on before a's looks came
    looks._look_at_picture()
    looks.take_look(1, "/a.jpg", (64, 48), "histogram", "of a", None)
    looks.take_look(2, "/b.jpg", (64, 48), "histogram", "of b", None)
    assert looks.looks_on_show() == {"histogram": "of b"} and looks.looking
    looks.take_look(2, "/b.jpg", (64, 48), "peaking", "edges of b", None)
    assert not looks.looking and looks.looks_on_show() == {"histogram": "of b", "peaking": "edges of b"}
    looks.shown["peaking"] = False
    assert looks.looks_on_show() == {"histogram": "of b"}  # hidden at once, without asking again
    looks._look_at_picture()
    assert len(asked.requests) == 2
    # b turned half round by an edit: decoded again at the same size, and looked at again.
    picture.opened = Opened("/b.jpg")
    assert looks.looks_on_show() == {}
    looks._look_at_picture()
    assert [request[1:2] + request[3:] for request in asked.requests[2:]] == [("/b.jpg", ("histogram",))]


def test_bursts_whose_workers_cannot_be_had_show_unstacked_and_it_is_said_once(tmp_path, home, lib, monkeypatch):
    monkeypatch.setattr(made, "BurstLooks", lambda results: BurstLooks(results, maker=thumbnail_makers.look_never_made))
    folder = tmp_path / "burst"
    folder.mkdir()
    for index in range(12):
        shoot(folder / f"p{index:02d}.jpg", scene("street", shift=index, size=(240, 160)), index * 0.2)
    ctl = made.Controller(lib, workers=2)
    said = []
    saying = ctl.shared.say
    monkeypatch.setattr(ctl.shared, "say", lambda text, alert=False: said.append(str(text)) or saying(text, alert))
    try:
        ctl.open_folder(str(folder))
        settle(ctl, lambda: ctl.idle() and not ctl.stacking, timeout=120)
        assert ctl.model.stacks == {} and len(ctl.model.files) == 12
        shoot(folder / "p12.jpg", scene("street", size=(240, 160)), 2.4)  # listed again: tried again, silently
        ctl.refresh()
        settle(ctl, lambda: ctl.idle() and not ctl.stacking and len(ctl.model.files) == 13, timeout=120)
    finally:
        ctl.close()
    lost = [text for text in said if text.startswith("Bursts are not stacked")]
    assert len(lost) == 1 and "stop as they start" in lost[0]
