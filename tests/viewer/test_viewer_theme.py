"""The window's theme: neutral dark at start, light on Ctrl+T, the choice kept in the settings file
without losing the person's other settings; driven in a real window under Xvfb."""

import json
import os

import pytest

from desk_helpers import drive, exif_photo
from viewer_helpers import COLOURS
from viewer_app.files import settings
from viewer_app.ui import xvfb

windowed = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))
OTHER = {"thumbnail_cache_limit_mb": 300}


def neutral(pixel, tolerance=2):
    return max(pixel) - min(pixel) <= tolerance


def dark(pixel):
    return neutral(pixel) and max(pixel) < 80


def light(pixel):
    return neutral(pixel) and min(pixel) > 170


def run_themes(tmp_path, settings_text):
    folder = tmp_path / "photos"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        exif_photo(folder / f"p{number}.jpg", colour)
    home = tmp_path / "home"
    config = home / ".config" / "tovrel_image_viewer"
    config.mkdir(parents=True)
    if settings_text is not None:
        (config / "settings.json").write_text(settings_text)
    _, report = drive(tmp_path, folder, "themes", home=home)
    return report, config / "settings.json"


@windowed
@pytest.mark.parametrize("kept, start, then", [(None, "dark", "light"), ("light", "light", "dark")])
def test_ctrl_t_switches_the_theme_and_the_choice_is_kept(tmp_path, kept, start, then):
    text = None if kept is None else json.dumps({**OTHER, "theme": kept})
    report, path = run_themes(tmp_path, text)
    before, after = report["seen"]
    assert (before["theme"], after["theme"]) == (start, then)
    looks = {"dark": dark, "light": light}
    for seen in (before, after):
        for part in ("grid", "toolbar", "folders"):
            assert looks[seen["theme"]](seen[part]), (seen["theme"], part, seen[part])
    # The surround of an opened photo is a neutral grey in both, darker than the grid's in dark.
    surrounds = dict(report["surrounds"])
    assert set(surrounds) == {"dark", "light"} and all(neutral(pixel) for pixel in surrounds.values())
    assert max(surrounds["dark"]) < 48 and min(surrounds["light"]) > 120
    # A theme changes no photo the next action acts on.
    assert (after["cursor"], after["selected"]) == (before["cursor"], before["selected"]) == (1, before["selected"])
    assert report["opened"] == "p1.jpg"
    # The choice is written, the other settings kept, and no temporary is left beside it.
    assert json.loads(path.read_text()) == {**({} if kept is None else OTHER), "theme": start}
    assert report["config"] == ["tovrel_image_viewer", "tovrel_image_viewer/settings.json"]


@windowed
def test_a_settings_file_that_cannot_be_read_is_never_overwritten(tmp_path):
    broken = '{"thumbnail_cache_limit_mb": 300, '  # cut short by hand
    report, path = run_themes(tmp_path, broken)
    before, after = report["seen"]
    assert (before["theme"], after["theme"]) == ("dark", "light")
    assert "for this session only" in after["status"]
    assert path.read_text() == broken
    assert report["config"] == ["tovrel_image_viewer", "tovrel_image_viewer/settings.json"]


@pytest.mark.parametrize("kept", [
    "",  # no file
    '{"theme": "dark", "other": [1, 2]}',
    '{"theme": "sepia"}',  # an unknown theme is changed to a known one
])
def test_a_change_keeps_every_other_setting(tmp_path, kept):
    path = tmp_path / "settings.json"
    if kept:
        path.write_text(kept)
    settings.change("theme", "light", path)
    assert settings.read(path) == {**(json.loads(kept) if kept else {}), "theme": "light"}
    assert os.listdir(tmp_path) == ["settings.json"]


def test_a_linked_settings_file_stays_a_link(tmp_path):
    target = tmp_path / "dotfiles" / "settings.json"
    target.parent.mkdir()
    target.write_text('{"a": 1}')
    os.chmod(target, 0o600)
    link = tmp_path / "settings.json"
    link.symlink_to(target)
    settings.change("theme", "light", link)
    assert link.is_symlink() and json.loads(target.read_text()) == {"a": 1, "theme": "light"}
    assert target.stat().st_mode & 0o777 == 0o600


@pytest.mark.parametrize("content", ["[1, 2]", "{not json"])
def test_a_file_that_holds_no_settings_is_refused_and_left_as_it_is(tmp_path, content):
    path = tmp_path / "settings.json"
    path.write_text(content)
    with pytest.raises(ValueError):
        settings.change("theme", "light", path)
    assert path.read_text() == content and os.listdir(tmp_path) == ["settings.json"]


def test_a_write_that_fails_leaves_the_file_and_no_temporary(tmp_path, monkeypatch):
    path = tmp_path / "settings.json"
    path.write_text('{"a": 1}')

    def full_disk(*_args):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(os, "fsync", full_disk)
    with pytest.raises(OSError):
        settings.change("theme", "light", path)
    assert path.read_text() == '{"a": 1}' and os.listdir(tmp_path) == ["settings.json"]
