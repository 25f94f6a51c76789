"""Resize's "Don't enlarge": the photos the asked size would blow up are left as they are, and counted."""

import pytest
from PIL import Image

from viewer_app.media import enlarging, forms


def checked(values):
    result = forms.check_resize(values, [], sizes={})
    assert result.ok, result
    return result.values


@pytest.mark.parametrize("values, size, enlarged", [
    ({"basis": "long", "value": "2000"}, (4000, 3000), False),
    ({"basis": "long", "value": "2000"}, (1600, 1200), True),
    ({"basis": "long", "value": "2000"}, (1200, 2000), False),  # already the asked size: nothing to gain
    ({"basis": "short", "value": "1000"}, (1500, 900), True),
    ({"basis": "width", "value": "800"}, (600, 3000), True),  # narrower than asked, though tall
    ({"basis": "height", "value": "800"}, (600, 3000), False),
    ({"basis": "percent", "value": "100"}, (640, 480), False),
    ({"basis": "percent", "value": "150"}, (640, 480), True),
    ({"basis": "resolution", "width": "1024", "height": "768"}, (2000, 700), True),  # taller than it was
    ({"basis": "resolution", "width": "1024", "height": "768"}, (1024, 768), False),
])
def test_a_photo_is_left_as_it_is_when_the_output_would_be_larger_than_it(values, size, enlarged):
    assert enlarging.would_enlarge(size, checked(values)) is enlarged


def test_the_photos_left_are_found_from_their_upright_size_and_counted(tmp_path):
    exif = Image.Exif()
    exif[0x0112] = 6  # stored 1600 × 900, shown 900 × 1600: as shown, taller than asked
    Image.new("RGB", (1600, 900)).save(tmp_path / "turned.jpg", exif=exif.tobytes())
    Image.new("RGB", (800, 600)).save(tmp_path / "small.jpg")
    (tmp_path / "broken.jpg").write_bytes(b"not a photo")
    paths = [str(tmp_path / name) for name in ("turned.jpg", "small.jpg", "broken.jpg")]
    values = checked({"basis": "height", "value": "1200"})
    left = enlarging.left_as_they_are({path: forms.upright_size(path) for path in paths}, values)
    assert left == [paths[1]]  # the broken one goes to the batch, which says why it failed
    assert enlarging.DONT_ENLARGE_DEFAULT is True
    assert enlarging.left_note(len(left)) == "1 photo left unchanged (already within the size, not enlarged)"
    assert enlarging.left_note(0) == ""
