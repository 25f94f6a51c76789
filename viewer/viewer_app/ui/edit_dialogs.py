"""The edit and name dialogs: each form is checked by forms.py as it is typed, and nothing that
replaces an original runs before the person has said so in a confirmation whose default is No."""

import time
import tkinter as tk
from pathlib import Path
from tkinter import ttk

from PIL import Image

from ..media import formats, forms
from .dialogs import NOTE_WIDTH, Form, confirm

MEASURED = 300
RESIZE_IN_PLACE_NOTE = ("In the photos' own folder each resized picture replaces its original "
                        "(you are asked first).")
REPLACED_SLICE = 200
DONT_ENLARGE = ("dont_enlarge", "Don't enlarge smaller photos", "check", True, None)
METADATA_FIELDS = [
    ("keep_metadata", "Keep EXIF and colour profile", "check", True, None),
    ("remove_gps", "Remove location (GPS)", "check", False, None),
]
OUT_FIELDS = [
    ("folder", "Output folder", "folder", "", None),
    ("in_place", "Write into the photos' own folder", "check", False, None),
    ("policy", "When the name is taken", "choice", "rename", forms.CONFLICT_POLICIES),
]


def _animated(paths):
    for path in paths[:200]:
        if formats.is_raw(path):
            continue  # never animated; opening one extracts its whole preview
        try:
            with Image.open(path) as picture:
                if getattr(picture, "n_frames", 1) > 1 and picture.format != formats.MULTI_PICTURE_FORMAT:
                    return True
        except Exception:
            continue
    return False


def _later_notes(paths, action=None):
    """The notes that need the files opened: run on the form's thread, never on the event loop."""
    return lambda: ([forms.ANIMATION_NOTE] if _animated(paths) else []) + formats.edit_notes(paths, action)


class _Headers:
    """Picture sizes of the first photos, read once on the form's thread and kept for every check."""

    def __init__(self, paths):
        self._paths, self._sizes = paths[:MEASURED], None

    def sizes(self):
        if self._sizes is None:
            self._sizes = {path: forms.upright_size(path) for path in self._paths}
        return self._sizes


def _quick(check, paths, *args):
    """The form's check on the event loop: the values' own rules, one photo's names, no headers."""
    return lambda values: check(values, paths[:1], *args)


def _replaced_in_slices(paths, folder, suffix, policy):
    """forms.replaced_originals over every photo, a slice at a time with a pause between: a thread
    that only stats files takes the interpreter lock back at once after each call and would hold
    the event loop off for tens of milliseconds."""
    replaced = []
    for start in range(0, len(paths), REPLACED_SLICE):
        replaced += forms.replaced_originals(paths[start:start + REPLACED_SLICE], folder, suffix, policy)
        time.sleep(0.001)
    return replaced


def _thorough(check, paths, suffix_of, *args):
    """The form's check off the loop, with the result of check(values, paths, *args): the rules and
    the default folder need the first photo only, the originals replaced need them all."""
    def run(values):
        checked = check(values, paths[:1], *args)
        if checked.ok:
            found = checked.values
            found["replaced"] = _replaced_in_slices(paths, found["folder"], suffix_of(found), found["policy"])
        return checked
    return run


def _confirm_replacing(parent, title, replaced):
    if not replaced:
        return True
    count = len(replaced)
    names = ", ".join(Path(path).name for path in replaced[:5]) + (" …" if count > 5 else "")
    return confirm(parent, title,
                   f"This replaces {count} original{'s' if count != 1 else ''} ({names}). "
                   "The replaced pictures cannot be recovered.",
                   yes="Replace")


def _with_default_folder(paths, name):
    fields = [list(field) for field in OUT_FIELDS]
    fields[0][3] = str(Path(paths[0]).parent / name) if paths else ""
    return [tuple(field) for field in fields]


def _folder_follows_in_place(form):
    """The folder field is greyed out while the photos' own folder is chosen."""
    entry = form.widgets.get("folder")
    if entry is not None and "in_place" in form.vars:
        entry.config(state="disabled" if form.vars["in_place"].get() else "normal")


def _in_place_note(form, body, row):
    """A line under the fields, shown while the photos' own folder is chosen."""
    form.in_place_note = ttk.Label(body, wraplength=form.px(NOTE_WIDTH), justify="left")
    form.in_place_note.grid(row=row, column=0, columnspan=3, sticky="w", pady=(6, 0))


def _show(widgets, shown):
    for widget in widgets:
        widget.grid() if shown else widget.grid_remove()


def _resize_follows_in_place(form):
    """In the photos' own folder each output has its source's name and replaces it, whatever the
    choice for a taken name: that choice is hidden there, and a line says what happens instead."""
    _folder_follows_in_place(form)
    in_place = form.vars["in_place"].get()
    _show((form.labels["policy"], form.widgets["policy"]), not in_place)
    form.in_place_note.config(text=RESIZE_IN_PLACE_NOTE)
    _show((form.in_place_note,), in_place)


def _convert_in_place_text(paths, fmt):
    """Which originals a conversion in their own folder replaces: those already named with the new suffix."""
    names = (Path(path).name for path in paths)
    same = [name for name in names if Path(name).suffix == "." + fmt]
    if not same:
        return ("In the photos' own folder no original is replaced by its own conversion; the choice for a "
                "taken name applies where another file has the new name.")
    listed = ", ".join(same[:3]) + (" …" if len(same) > 3 else "")
    if len(same) == 1:
        what = f"the photo already named .{fmt} ({listed}) is replaced by its conversion"
    else:
        what = f"the {len(same)} photos already named .{fmt} ({listed}) are replaced by their conversions"
    return (f"In the photos' own folder, {what} (you are asked first); the choice for a taken name applies "
            "to the others.")


def _convert_follows_in_place(paths):
    texts = {}

    def follow(form):
        _folder_follows_in_place(form)
        in_place, fmt = form.vars["in_place"].get(), form.vars["fmt"].get()
        if in_place and fmt not in texts:  # only when asked: a selection may hold thousands of names
            texts[fmt] = _convert_in_place_text(paths, fmt)
        form.in_place_note.config(text=texts.get(fmt, ""))
        _show((form.in_place_note,), in_place)

    return follow


def _with_dont_enlarge(check):
    """The resize form's check, its values also saying whether photos smaller than asked are left as they are."""
    def run(values):
        checked = check(values)
        if checked.ok:
            checked.values["dont_enlarge"] = bool(values.get("dont_enlarge", True))
        return checked
    return run


def rotate(parent, ctl, paths):
    values = Form(parent, "Rotate", [
        ("degrees", "Clockwise by", "choice", "90", forms.ROTATIONS),
        ("keep", "Keep originals of re-encoded photos (in “OXA originals”)", "check", True, None),
        ("method", "How", "choice", forms.ROTATE_METHODS[0], forms.ROTATE_METHODS),
    ], lambda v: forms.check_rotate(v, paths), notes=[forms.ROTATE_NOTE],
        prepare=_later_notes(paths, "rotate")).run()
    if values and _confirm_replacing(parent, "Rotate", formats.written_only(values["replaced"], "rotate")):
        return ctl.rotate(values["degrees"], values["keep"], values["pixels"], paths)
    return None


def resize(parent, ctl, paths):
    # Headers of a bounded number of photos, read off the event loop; the batch checks every photo
    # again before it is resized.
    headers = _Headers(paths)
    values = Form(parent, "Resize", [
        ("basis", "Basis", "choice", "long", forms.RESIZE_BASES),
        ("value", "Percent or pixels", "number", "1600", None),
        ("width", "Width (resolution)", "number", "1920", None),
        ("height", "Height (resolution)", "number", "1080", None),
        DONT_ENLARGE,
        *_with_default_folder(paths, forms.RESIZED_FOLDER),
        *METADATA_FIELDS,
    ], _with_dont_enlarge(_quick(forms.check_resize, paths, {})), notes=[forms.METADATA_NOTE],
        on_change=_resize_follows_in_place,
        slow_check=_with_dont_enlarge(
            lambda v: _thorough(forms.check_resize, paths, lambda _found: None, headers.sizes())(v)),
        prepare=_later_notes(paths, "resize"), extra=_in_place_note).run()
    if values and _confirm_replacing(parent, "Resize", formats.written_only(values["replaced"], "resize")):
        return ctl.resize(values["basis"], values["value"], values["width"], values["height"], values["folder"],
                          values["policy"], values["keep_metadata"], values["remove_gps"],
                          values.get("dont_enlarge", True), paths)
    return None


def convert(parent, ctl, paths):
    formats = tuple(ctl.library.SAVE_FORMATS)
    values = Form(parent, "Convert", [
        ("fmt", "Format", "choice", "jpg", formats),
        ("quality", "JPEG quality", "number", "90", None),
        *_with_default_folder(paths, forms.CONVERTED_FOLDER),
        ("delete", "Move originals to the trash", "check", False, None),
        *METADATA_FIELDS,
    ], _quick(forms.check_convert, paths, formats), notes=[forms.METADATA_NOTE],
        on_change=_convert_follows_in_place(paths),
        slow_check=_thorough(forms.check_convert, paths, lambda found: "." + found["fmt"], formats),
        prepare=_later_notes(paths, "convert"), extra=_in_place_note).run()
    if not values or not _confirm_replacing(parent, "Convert", values["replaced"]):
        return None
    return ctl.convert(values["fmt"], values["quality"], values["folder"], values["policy"], values["delete"],
                       values["keep_metadata"], values["remove_gps"], paths)


def rename(parent, ctl, path):
    name = Path(path).name
    values = Form(parent, "Rename", [("name", "New name", "text", name, None)], forms.check_rename,
                  select=forms.stem_length(name)).run()
    if not values:
        return None
    new_name = values["name"]
    if not ctl.library.is_image(Path(new_name)) and not confirm(
            parent, "Rename", f"“{new_name}” does not end in an image suffix such as .jpg: the photo would no "
                              "longer be shown in this folder. Rename it anyway?", yes="Rename anyway"):
        ctl.say(f"{name} was not renamed")
        return None
    return ctl.rename(path, new_name)


def pattern_rename(parent, ctl, paths):
    def preview_list(form, body, row):
        ttk.Label(body, text="Tokens: [%YYYY] [%MM] [%DD] today's date, [%P] folder name, [%N] old name, "
                             "[%PD] the file's modification time, ### counter", wraplength=form.px(NOTE_WIDTH),
                  justify="left").grid(row=row, column=0, columnspan=3, sticky="w", pady=(6, 2))
        form.preview = tk.Listbox(body, width=70, height=10)
        form.preview.grid(row=row + 1, column=0, columnspan=3, sticky="nsew")

    def show_rows(form, checked):
        rows = checked.values.get("rows", []) if checked.values else []
        form.preview.delete(0, "end")
        form.preview.insert("end", *[f"{Path(path).name}  →  {name if name is not None else '?'}"
                                     + (f"   ({problem})" if problem else "") for path, name, problem in rows])
        for number, (_, _, problem) in enumerate(rows):
            if problem:
                form.preview.itemconfig(number, foreground=ttk.Style(form).lookup("Error.TLabel", "foreground"))

    # Each photo's new name is checked against the disk on the form's own thread: thousands of
    # photos would hold the window for a key typed.
    preview = ctl.pattern_previewer(paths, pause_every=REPLACED_SLICE)
    values = Form(parent, "Rename with pattern", [
        ("pattern", "Pattern", "text", "[%N]_###", None),
        ("start", "First number", "number", "1", None),
    ], lambda v: forms.check_pattern(v, lambda pattern, start: []), extra=preview_list,
        slow_check=lambda v: forms.check_pattern(v, preview), on_checked=show_rows).run()
    if values:
        return ctl.pattern_rename(values["pattern"], values["start"], paths, values["rows"])
    return None


def copy_or_move(parent, ctl, paths, move):
    title = "Move to" if move else "Copy to"
    base = str(Path(paths[0]).parent) if paths else None
    values = Form(parent, title, [("folder", "Folder", "folder", "", None)],
                  lambda v: forms.check_folder_choice(v, base),
                  notes=["A different file of the same name there is never replaced; "
                         "the same file there counts as already there."]).run()
    if values:
        return ctl.copy_to(values["folder"], move, paths)
    return None
