"""Lossless turns, and resize and convert keeping EXIF and colour profiles, driven in a real window.

    python metadata_driver.py FOLDER OUTPUT_DIR SCENARIO

As files_driver.py: the scenario's arguments come from OUTPUT_DIR/args.json, what it saw goes into
report.json, and the files after each step are copied into OUTPUT_DIR/after-<step>/ for the test
to read.
"""

import shutil
import sys
from pathlib import Path

from files_driver import FilesDriver
from viewer_app.media import forms


class MetadataDriver(FilesDriver):
    def snapshot(self, step):
        """The folder's photos as they are now, with their mode bits."""
        target = self.output / f"after-{step}"
        target.mkdir()
        for path in Path(self.controller.model.path).iterdir():
            if path.is_file():
                shutil.copy2(path, target / path.name)

    def edit(self, key, label, settings=(), ticks=()):
        """Opens an edit form with its key, sets the fields given, ticks check boxes with Space,
        presses Enter and waits for the batch; returns the form's notes and defaults."""
        ctl = self.controller
        ctl.last_batch = None
        self.key(key)
        yield self.wait_dialog()
        form = self.form()
        yield lambda: self.form().settled
        seen = {"notes": form.notes(), "defaults": {name: var.get() for name, var in form.vars.items()}}
        for name, value in settings:
            form.vars[name].set(value)
        for name in ticks:
            yield from self.focus_on(form.widgets[name])
            self.key("space")
            yield lambda name=name: form.vars[name].get()
        yield lambda: self.form().settled and self.form_state()["ok"]
        self.key("Return")
        yield self.finished(label)
        seen["report"] = ctl.last_batch.report()
        self.report.setdefault("edits", []).append(seen)

    def ready(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()

    def turns(self):
        """Four turns of every JPEG with Ctrl+R and Enter, then pixels rotated where asked."""
        ctl = self.controller
        yield from self.ready()
        png = ctl.model.index_of(str(Path(ctl.model.path) / "zz_shot.png"))
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        self.window.act(ctl.click, png, False, True)  # Ctrl+click: the JPEGs only
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files) - 1
        for turn in range(1, 5):
            yield from self.edit("ctrl+r", "Rotate")
            self.snapshot(turn)
        # The PNG can only be re-encoded; so can a JPEG when "rotate pixels" is chosen.
        self.window.act(ctl.click, png)
        yield lambda: ctl.model.selection() == [ctl.model.files[png]["path"]]
        yield from self.edit("ctrl+r", "Rotate")
        self.window.act(ctl.click, ctl.model.index_of(str(Path(ctl.model.path) / "phone.jpg")))
        yield lambda: ctl.model.selection()[0].endswith("phone.jpg")
        yield from self.edit("ctrl+r", "Rotate", settings=[("method", forms.ROTATE_METHODS[1])])
        self.snapshot("pixels")

    def resize_convert(self):
        """Resize to half with the defaults; convert to PNG without GPS; to BMP; to WebP without metadata."""
        ctl = self.controller
        yield from self.ready()
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        args = self.args
        yield from self.edit("ctrl+e", "Resize", settings=[("basis", "percent"), ("value", "50")])
        yield from self.edit("ctrl+k", "Convert", settings=[("fmt", "png"), ("folder", args["png"])],
                             ticks=["remove_gps"])
        yield from self.edit("ctrl+k", "Convert", settings=[("fmt", "bmp"), ("folder", args["bmp"])])
        self.key("ctrl+k")
        yield self.wait_dialog()
        form = self.form()
        form.vars["fmt"].set("webp")
        form.vars["folder"].set(args["bare"])
        yield from self.focus_on(form.widgets["keep_metadata"])
        self.key("space")  # unticks it
        yield lambda: not form.vars["keep_metadata"].get() and self.form().settled
        self.key("Return")
        yield self.finished("Convert")
        self.report["bare_report"] = ctl.last_batch.report()


if __name__ == "__main__":
    MetadataDriver(*sys.argv[1:4])
    import tkinter
    tkinter.mainloop()
