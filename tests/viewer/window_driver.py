"""Drives the viewer in a real window, as a person would, and reports what it saw.

    python window_driver.py FOLDER OUTPUT_DIR [tour|big]

Run by test_viewer_window.py in a child process with DISPLAY set to a private Xvfb, so a Tk crash
cannot take pytest down. Writes OUTPUT_DIR/report.json and the screenshots grid.png and open.png.
Keys go through xdotool (real X key events) when it is installed, else through Tk's event_generate.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import tkinter as tk
from tkinter import ttk
from pathlib import Path

from PIL import ImageGrab

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "viewer"))

import tovrel_image_viewer.library as library  # noqa: E402
from viewer_app.control.controller import Controller  # noqa: E402
from viewer_app.control.start import started_controller  # noqa: E402
from viewer_app.ui import dialogs  # noqa: E402
from viewer_app.ui.grid_view import cell_tag  # noqa: E402
from viewer_app.ui.window import ViewerWindow, start  # noqa: E402
from viewer_app.ui.xvfb import plain_environment  # noqa: E402

# How long one step may wait for the window, counted from the step before: a long scenario on a busy
# machine takes longer as a whole, while a window that stopped answering still fails within a minute.
TIMEOUT = 60


class Driver:
    def __init__(self, folder, output, scenario="tour"):
        self.output = Path(output)
        self.display = os.environ["DISPLAY"]
        self.root = tk.Tk()
        if scenario == "command_line":  # as `python viewer/main.py FOLDER-OR-PHOTO` starts
            self.controller, later = started_controller(library, folder)
        else:
            self.controller = Controller(library)
        self.window = ViewerWindow(self.root, self.controller, alerts_as_dialogs=False)
        if scenario == "command_line":
            start(self.window, later)
        else:
            self.window.act(self.controller.open_folder, folder)
        self.report = {"keys": "xdotool" if shutil.which("xdotool") else "event_generate"}
        self.started = time.monotonic()
        self.steps = {"big": self.big, "safety": self.safety, "viewing": self.viewing,
                      "hiding_rename": self.hiding_rename, "undo_last": self.undo_last, "own_folder": self.own_folder,
                      "quitting": self.quitting, "command_line": self.command_line,
                      "responsive": self.responsive, "typed_at_once": self.typed_at_once}.get(scenario, self.tour)()
        self.waiting = None
        self.typing = None  # (field, its text before, the text typed, the tick to look at it)
        self.ticks = 0
        self.deadline = time.monotonic() + TIMEOUT
        self.root.after(200, self.tick)

    def tick(self):
        self.ticks += 1
        try:
            if self.typing is not None:
                self.check_typing()
            if time.monotonic() > self.deadline:
                try:
                    form = self.form()
                except KeyError:  # Tk's own box
                    form = None
                fields = {key: var.get() for key, var in form.vars.items()} if hasattr(form, "vars") else None
                raise TimeoutError(f"gave up waiting at {self.step_line()}; status {self.controller.status!r}, "
                                   f"dialog {self.dialog()} {type(form).__name__}, grab {self.root.tk.eval('grab current')!r}, "
                                   f"focus {self.root.tk.call('focus')}, fields {fields}")
            if self.waiting is None or (self.waiting() and self.keyboard_settled()):
                self.waiting = next(self.steps)
                self.deadline = time.monotonic() + TIMEOUT
            self.root.after(20, self.tick)
        except StopIteration:
            self.finish()
        except Exception as error:
            self.report["error"] = f"{type(error).__name__}: {error}"
            self.finish()

    def step_line(self):
        """Where the scenario waits: the innermost generator's file and line."""
        step, where = self.steps, "?"
        while step is not None and getattr(step, "gi_frame", None) is not None:
            where = f"{Path(step.gi_frame.f_code.co_filename).name}:{step.gi_frame.f_lineno}"
            step = step.gi_yieldfrom
        return where

    def finish(self):
        (self.output / "report.json").write_text(json.dumps(self.report, indent=1))
        self.controller.close()
        self.root.destroy()

    def keyboard_to_dialog(self):
        """Where a person's keys would go: a closed dialog may leave the keyboard nowhere, and a
        dialog that grabbed the window may not have the keyboard yet on a busy machine."""
        name = self.dialog()
        focus = str(self.root.tk.call("focus"))
        if name is None:
            if not focus:
                self.focus_grid()
            return
        if self.root.tk.eval("grab current") != name or not self.knows(name):
            return
        if focus.startswith(name + "."):
            # Tk may count the keyboard as the dialog's while the X server still sends it elsewhere
            # (seen on a loaded machine): asked again with force, the server hands it over.
            self.root.tk.call("focus", "-force", focus)
        else:  # elsewhere, or on the dialog's own window rather than a field or button of it
            self.focus_dialog(name)

    def knows(self, name):
        """True for a form or question of the viewer; Tk's own boxes take the keyboard themselves."""
        try:
            widget = self.root.nametowidget(name)
        except KeyError:
            return False
        return hasattr(widget, "body") or hasattr(widget, "no_button")

    def keyboard_settled(self):
        """False while a form or question of the viewer is mapped but has not taken the keyboard yet:
        it grabs and focuses its first field once it is visible, and a key sent before then goes to
        the window behind it (which a busy machine makes likely)."""
        name = self.dialog()
        if name is None or not self.knows(name):
            return True
        return bool(self.root.tk.eval("grab current"))

    def xdotool(self, *args):
        # A round trip first: once the X server has answered, it has carried out every focus change
        # this window asked of it, so that keys typed by another client cannot overtake one.
        self.root.tk.call("winfo", "pointerxy", ".")
        subprocess.run(["xdotool", *args], check=True, env=plain_environment())

    def key(self, name):
        self.keyboard_to_dialog()
        if self.report["keys"] == "xdotool":
            # Not --clearmodifiers: it puts back the modifiers it read as held, and on a busy X server
            # it can read them before the last key's release is processed, leaving Ctrl or Shift down
            # for every key after (typed text then never reaches a field).
            self.xdotool("key", name)
        else:
            self._generate(f"<{name}>")

    def type(self, text):
        self.keyboard_to_dialog()
        if self.report["keys"] == "xdotool":
            field = self.focused_entry()
            before = field.get() if field is not None else None
            self.xdotool("type", "--delay", "20", text)
            if field is not None:
                # Once the server has answered a round trip it has handled every key typed before
                # it: their events wait in this client's queue, and the next ticks see them handled.
                self.root.tk.call("winfo", "pointerxy", ".")
                self.typing = (field, before, text, self.ticks + 2)
        else:
            for char in text:
                self._generate("<Key>", "-keysym", {".": "period", "_": "underscore"}.get(char, char))

    def focused_entry(self):
        """The entry field that has the keyboard, if the keyboard is in one."""
        try:
            widget = self.root.focus_get()
        except KeyError:  # focus in Tk's own box, which tkinter does not know
            return None
        return widget if isinstance(widget, (tk.Entry, ttk.Entry)) else None

    def check_typing(self):
        """On a heavily loaded X server without a window manager, every key of a typing has been
        seen to go astray while Tk had the field focused: the text goes into the field as its keys
        would have put it, and is counted, so that the scenario goes on testing the viewer."""
        field, before, text, due = self.typing
        if self.ticks < due:
            return
        self.typing = None
        if field.winfo_exists() and field.get() == before and text not in before:
            self.report["typings_lost"] = self.report.get("typings_lost", 0) + 1
            if field.selection_present():
                field.delete("sel.first", "sel.last")
            field.insert("insert", text)

    def _generate(self, sequence, *options):
        # Through Tcl, since Tk's own message box is no widget that tkinter knows.
        call = self.root.tk.call
        target = call("focus") or "."
        call("event", "generate", target, sequence, *options, "-when", "tail")

    def dialog(self):
        """The name of the open dialog window, if any: a Form, or Tk's own confirmation box."""
        call = self.root.tk.call
        for name in self.root.tk.splitlist(call("winfo", "children", ".")):
            if call("winfo", "toplevel", name) == name and call("winfo", "ismapped", name):
                return name
        return None

    def focus_grid(self):
        """Real keyboard focus: the pointer in the grid (no window manager under Xvfb) and Tk's focus."""
        window = self.window
        self.root.focus_force()
        window.grid_canvas.focus_set()
        if self.report["keys"] == "xdotool":
            left, top, _, _ = window.cell_rect(0)
            self.xdotool("mousemove", str(left + 5), str(top + 5))

    def grab(self, name):
        self.root.update_idletasks()
        self.root.update()
        ImageGrab.grab(xdisplay=self.display).save(self.output / name)

    def tour(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        window.draw_grid()
        yield lambda: True
        self.grab("grid.png")
        self.report["columns"] = window.columns()
        self.report["cells"] = {
            row["name"]: window.cell_rect(index)
            for index, row in enumerate(ctl.model.files)
            if index in window.visible_indices()
        }
        self.report["states"] = {row["name"]: ctl.thumbnail(n)[0] for n, row in enumerate(ctl.model.files)}

        # The pointer over a failed thumbnail shows the module's reason.
        broken = ctl.model.index_of(str(Path(ctl.model.path) / "zz_broken.jpg"))
        left, top, right, bottom = window.cell_rect(broken)
        x, y = (left + right) // 2, (top + bottom) // 2
        if self.report["keys"] == "xdotool":
            self.xdotool("mousemove", str(x), str(y))
        else:
            canvas = window.grid_canvas
            canvas.event_generate("<Motion>", x=x - canvas.winfo_rootx(), y=y - canvas.winfo_rooty(), when="tail")
        yield lambda: window.tip is not None
        self.report["tip"] = window.tip

        for name in ("Right", "Right", "Down", "Left"):
            self.key(name)
        expected = 1 + window.columns()
        yield lambda: ctl.model.cursor == expected
        self.report["cursor"] = ctl.model.current_row()["name"]

        self.key("Return")
        yield lambda: ctl.opened is not None
        yield lambda: window.fitted is not None
        self.grab("open.png")
        self.report["opened"] = Path(ctl.opened.path).name
        self.report["image_rect"] = window.image_rect()
        self.report["view_rect"] = window.view_rect()
        self.report["info"] = window.info.text()

        self.key("Escape")
        yield lambda: ctl.opened is None
        # The grid is packed at the next frame and mapped by the X server after that.
        deadline = time.monotonic() + 5
        yield lambda: window.grid_canvas.winfo_ismapped() or time.monotonic() > deadline
        self.report["back_in_grid"] = window.grid_canvas.winfo_ismapped() == 1

        # Through the controller: a batch runs while the window keeps drawing, then the grid refreshes.
        ctl.model.click(0)
        window.act(ctl.rotate, 90, False)
        yield lambda: not ctl.busy and ctl.idle()
        self.report["after_rotate"] = ctl.status

        # F2 on the first photo: the stem is selected, typing replaces it and the extension stays.
        self.key("F2")
        yield lambda: self.dialog() is not None and isinstance(self.root.focus_get(), ttk.Entry)
        self.type("renamed")
        self.key("Return")
        yield lambda: self.dialog() is None and "Renamed" in ctl.status
        self.report["after_rename"] = [row["name"] for row in ctl.model.files]

        # A refused folder name comes up in a dialog in plain words; Enter closes it.
        window.alerts_as_dialogs = True
        window.act(ctl.make_folder, "")
        yield self.wait_dialog()
        alert = self.root.nametowidget(self.dialog())
        self.report["alert"] = alert.message
        # The technical text is one click away.
        self.report["details_before_click"] = alert.details_text.winfo_ismapped()
        button = alert.details_button
        if self.report["keys"] == "xdotool":
            self.xdotool("mousemove", str(button.winfo_rootx() + 5), str(button.winfo_rooty() + 5), "click", "1")
        else:
            button.invoke()
        yield lambda: alert.details_text.winfo_ismapped()
        self.report["details"] = alert.details_text.get("1.0", "end").strip()
        self.key("Return")
        yield lambda: self.dialog() is None

    def form(self):
        """The open Form (a Toplevel of the edit dialogs), or None."""
        name = self.dialog()
        return None if name is None else self.root.nametowidget(name)

    def form_state(self):
        form = self.form()
        return {"error": form.error_var.get(), "ok": str(form.ok["state"]) != "disabled"}

    def wait_dialog(self):
        def ready():
            name = self.dialog()
            if name is None:
                return False
            # In a field or button of the dialog: on the dialog's own window, keys would reach nothing.
            focus = str(self.root.tk.call("focus"))
            if not (focus.startswith(name + ".") or (focus == name and not self.knows(name))):
                self.focus_dialog(name)
                return False
            return True
        return ready

    def answer_yes(self):
        """Shift+Tab from a question's No to its other button, then Enter once the focus is seen to
        have moved there, as a person presses Enter only once the focus ring has moved."""
        self.keyboard_to_dialog()
        no = str(self.root.tk.call("focus"))
        while True:
            self.key("shift+Tab")
            # A key held past the server's repeat delay (its sender descheduled on a loaded machine)
            # repeats, and the focus moves on again, even back to No: Enter waits for it to rest.
            yield self.focus_at_rest()
            if str(self.root.tk.call("focus")) not in ("", no):
                break
        self.key("Return")

    def focus_on(self, widget, ticks=5):
        """The keyboard on a field of a form, kept there until it rests: a form focuses its first
        field once it is mapped, which on a busy machine can come after the focus given here."""
        def on_it():
            if self.root.focus_get() is not widget:
                widget.focus_set()
                return False
            return True

        widget.focus_set()
        for _ in range(ticks):
            yield on_it

    def focus_at_rest(self, ticks=10):
        """A condition that holds once the focus has stayed on one widget for `ticks` looks."""
        seen = {"focus": None, "looks": 0}

        def at_rest():
            focus = str(self.root.tk.call("focus"))
            seen["looks"] = seen["looks"] + 1 if focus == seen["focus"] else 0
            seen["focus"] = focus
            return seen["looks"] >= ticks
        return at_rest

    def focus_dialog(self, name):
        """The keyboard into the dialog, as a person's click would give it."""
        # No window manager under Xvfb: the keyboard follows the pointer into the dialog.
        widget = self.root.nametowidget(name)
        x = widget.winfo_rootx() + widget.winfo_width() // 2
        y = widget.winfo_rooty() + widget.winfo_height() // 2
        if self.report["keys"] == "xdotool":
            self.xdotool("mousemove", str(x), str(y))
        widget.focus_force()
        # Back to the widget the dialog itself focused: a Form's first field, a question's No.
        if hasattr(widget, "body"):
            widget.body.grid_slaves(row=0, column=1)[0].focus_set()
        elif hasattr(widget, "no_button"):
            widget.no_button.focus_set()

    @staticmethod
    def pause(seconds):
        until = time.monotonic() + seconds
        return lambda: time.monotonic() >= until

    def select_first(self):
        self.key("Home")
        return lambda: self.controller.model.cursor == 0

    def safety(self):
        """Every edit through its dialog, with keys: nothing replaces an original unasked."""
        window, ctl, report = self.window, self.controller, self.report
        folder = Path(ctl.model.path)
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        yield self.select_first()

        # A form left with Escape gives the keys back to the grid, wherever the pointer is: the next
        # key goes straight to the display, not through the helper that would focus the grid first.
        self.key("ctrl+e")
        yield self.wait_dialog()
        if report["keys"] == "xdotool":
            self.xdotool("mousemove", "400", "40")  # over the form, and the path field once it closes
        self.key("Escape")
        yield lambda: self.dialog() is None
        yield lambda: True
        if report["keys"] == "xdotool":
            self.xdotool("key", "End")
        else:
            self._generate("<End>")
        deadline = time.monotonic() + 2
        yield lambda: ctl.model.cursor == len(ctl.model.files) - 1 or time.monotonic() > deadline
        report["keys_after_form"] = ctl.model.cursor == len(ctl.model.files) - 1
        self.key("Home")
        yield lambda: ctl.model.cursor == 0

        # Resize: an empty size is refused in the form, an absurd one with the size it would make.
        self.key("ctrl+e")
        yield self.wait_dialog()
        self.key("Tab")  # from the basis to "Percent or pixels", its text selected
        yield lambda: isinstance(self.root.focus_get(), ttk.Entry)
        self.key("BackSpace")
        yield lambda: True
        report["resize_empty"] = self.form_state()
        self.key("Return")  # refused: the form stays
        yield lambda: True
        report["resize_empty_return_kept_form"] = self.dialog() is not None
        self.type("300000")
        yield lambda: self.form().settled
        report["resize_huge"] = self.form_state()
        for _ in range(6):
            self.key("BackSpace")
        self.type("320")
        yield lambda: True
        report["resize_folder"] = self.form().vars["folder"].get()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["after_resize"] = ctl.status

        # Into the photos' own folder: a confirmation names the count, and Enter means No.
        before = (folder / "s0.jpg").read_bytes()
        self.key("ctrl+e")
        yield self.wait_dialog()
        yield from self.focus_on(self.form().widgets["in_place"])
        self.key("space")
        yield lambda: self.form().vars["in_place"].get()
        self.key("Return")
        yield lambda: self.dialog() is not None and "replaces" in self._confirm_text()
        report["in_place_question"] = self._confirm_text()
        self.key("Return")
        yield lambda: self.dialog() is None
        yield lambda: not ctl.busy and ctl.idle()
        report["in_place_unchanged"] = (folder / "s0.jpg").read_bytes() == before

        # Rotate: originals are kept by default, and the form says EXIF is not kept.
        self.key("ctrl+r")
        yield self.wait_dialog()
        form = self.form()
        report["rotate_keep_default"] = form.vars["keep"].get()
        yield lambda: self.form().settled
        report["rotate_notes"] = form.notes()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["after_rotate"] = ctl.status

        # Convert everything, a broken file among them: it is skipped, the rest are written.
        self.key("ctrl+a")
        self.key("ctrl+k")
        yield self.wait_dialog()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["after_convert"] = ctl.status
        report["convert_report"] = str(ctl.last_batch.report())

        # A second edit while one runs is refused before its form opens; Escape then cancels a batch.
        self.key("ctrl+k")
        yield self.wait_dialog()
        self.form().vars["fmt"].set("png")
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        import threading

        held = threading.Event()  # a batch that runs until the key has been answered, however fast the disk
        window.act(ctl.start_batch, "Held", lambda path: [held.wait(30) and path], [ctl.model.current_path()])
        self.key("ctrl+r")
        yield self.until(lambda: "not started" in ctl.status or self.dialog() is not None)
        report["refused"] = ctl.status
        report["dialog_while_busy"] = self.dialog()
        if self.dialog() is not None:
            self.key("Escape")
        held.set()
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["last_after_refused"] = ctl.last_batch.label
        self.key("ctrl+k")
        yield self.wait_dialog()
        self.form().vars["fmt"].set("bmp")
        self.key("Return")
        yield lambda: self.dialog() is None and ctl.busy
        self.key("Escape")
        yield lambda: not ctl.busy and ctl.idle()
        report["cancelled"] = ctl.last_batch.summary()

        # F2 selects the stem; refused names say why and keep OK disabled.
        yield self.select_first()
        refused = report["rename_refused"] = {}
        for typed in ("a/b", ".b", " b", ""):
            self.key("F2")
            yield self.wait_dialog()
            if typed:
                self.type(typed)
            else:
                self.key("BackSpace")
            yield lambda expected=typed + ".jpg": self.form().vars["name"].get() == expected
            refused[typed] = self.form_state()
            self.key("Return")
            yield lambda: True
            refused[typed]["kept"] = self.dialog() is not None
            self.key("Escape")
            yield lambda: self.dialog() is None
        report["rename_refused"] = refused
        self.key("shift+F2")
        yield self.wait_dialog()
        report["pattern_tokens"] = " ".join(child.cget("text") for child in self.form().body.winfo_children()
                                            if isinstance(child, ttk.Label))
        self.key("BackSpace")
        yield lambda: self.form().vars["pattern"].get() == ""
        report["pattern_empty"] = self.form_state()
        self.type(".x")
        yield lambda: self.form().vars["pattern"].get() == ".x" and self.form().settled  # checked off the loop
        report["pattern_hidden"] = self.form_state()
        self.key("Escape")
        yield lambda: self.dialog() is None

        # Delete goes to the trash, Ctrl+Z brings it back; Shift+Delete asks, and Enter means No.
        yield self.select_first()
        first = ctl.model.current_path()
        self.key("Delete")
        yield lambda: not ctl.busy and ctl.idle() and not os.path.exists(first)
        report["trashed"] = sorted(os.listdir(Path(os.environ["XDG_DATA_HOME"]) / "Trash" / "files"))
        self.key("ctrl+z")
        yield lambda: not ctl.busy and ctl.idle() and os.path.exists(first)
        report["restored"] = os.path.exists(first)
        yield self.select_first()
        self.key("shift+Delete")
        yield lambda: self.dialog() is not None and "permanently" in self._confirm_text()
        report["permanent_question"] = self._confirm_text()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy
        report["kept_after_return"] = os.path.exists(first)
        self.key("shift+Delete")
        yield self.wait_dialog()
        yield from self.answer_yes()  # to the Delete permanently button
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["gone_after_yes"] = not os.path.exists(first)
        report["not_in_trash"] = sorted(os.listdir(Path(os.environ["XDG_DATA_HOME"]) / "Trash" / "files"))

        # Where the trash cannot take a file, the viewer says so and offers the permanent delete.
        trash = Path(os.environ["XDG_DATA_HOME"]) / "Trash"
        shutil.rmtree(trash)
        trash.write_text("not a folder")
        yield self.select_first()
        second = ctl.model.current_path()
        self.key("Delete")
        yield self.wait_dialog()
        report["no_trash_question"] = self._confirm_text()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["kept_without_trash"] = os.path.exists(second)
        report["files_left"] = sorted(p.name for p in folder.iterdir())

    def cell_items(self):
        """{index: its canvas items} for the grid's cells on screen."""
        grid = self.window.grid
        return {index: grid.canvas.find_withtag(cell_tag(index)) for index in grid.visible_indices()}

    def viewing(self):
        """Selection from an anchor, type-to-find, title, zoom, full screen, help, slideshow, wide modes."""
        window, ctl, report = self.window, self.controller, self.report
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        yield self.select_first()
        # A step of the cursor draws again the two cells it leaves and enters, not the whole screen.
        before = self.cell_items()
        self.key("Right")
        yield lambda: ctl.model.cursor == 1
        for _ in range(3):  # the redraw of the frame after the key
            yield lambda: True
        after = self.cell_items()
        report["cells_on_screen"] = len(before)
        report["cells_drawn_again_by_a_step"] = sorted(index for index in before if before[index] != after.get(index))
        yield self.select_first()
        for name in ["shift+Down"] * 2 + ["shift+Right"]:
            self.key(name)
        yield lambda: True
        report["range"] = len(ctl.model.selection())
        report["columns"] = window.columns()
        # Letters and digits mark photos now: a name is found after "/".
        self.key("2")
        yield lambda: ctl.idle()
        report["digit_rated"] = len(list(Path(ctl.model.path).glob("*.xmp")))
        self.key("ctrl+z")  # the two stars taken back: their sidecars go
        yield lambda: ctl.idle() and not list(Path(ctl.model.path).glob("*.xmp"))
        self.key("slash")
        yield lambda: self.focused_entry() is window.find_field.entry
        self.type("zz")
        yield lambda: window.find_field.var.get() == "zz"
        report["found"] = ctl.model.current_row()["name"]
        self.key("Return")
        yield lambda: not window.find_field.is_open()
        report["find_gives_keys_back"] = self.root.focus_get() is window.grid_canvas
        # A sort choice hands the keyboard back to the grid.
        window.sort_box.focus_set()
        window.sort_var.set("natural")
        window.sort_box.event_generate("<<ComboboxSelected>>")
        yield lambda: True
        report["sort_focus"] = self.root.focus_get() is window.grid_canvas
        # Copy to a folder typed in the form.
        yield self.select_first()
        self.key("F7")
        yield self.wait_dialog()
        target = str(Path(ctl.model.path).parent / "copies")
        self.type(target)
        yield lambda: self.form().vars["folder"].get() == target
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["copies"] = sorted(os.listdir(target))
        yield self.select_first()
        self.key("Return")
        yield lambda: ctl.opened is not None and window.fitted is not None
        report["title"] = self.root.title()
        report["fit_rect"] = window.image_rect()
        self.key("z")
        yield lambda: window.picture.zoom == 1.0
        report["zoomed"] = True
        yield lambda: ctl.opened.full and ctl.idle()
        self.root.update()
        report["actual_rect"] = window.image_rect()
        report["view_rect"] = window.view_rect()
        # Dragging pans the zoomed picture; Ctrl+wheel zooms at the pointer.
        left, top, right, bottom = window.view_rect()
        x, y = (left + right) // 2, (top + bottom) // 2
        before = window.picture.centre
        self.xdotool("mousemove", str(x), str(y), "mousedown", "1", "mousemove", str(x - 150), str(y - 90),
                     "mouseup", "1")
        yield lambda: window.picture.centre != before
        report["panned"] = [b - a for a, b in zip(before, window.picture.centre)]
        self.key("z")
        yield lambda: window.picture.zoom is None
        self.xdotool("mousemove", str(x), str(y), "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        yield lambda: window.picture.zoom is not None
        report["wheel_zoom"] = window.picture.zoom / window.picture.scale() if window.picture.zoom else None
        report["wheel_zoom_vs_fit"] = window.picture.zoom / min(
            (right - left) / 2000, (bottom - top) / 1500)
        self.key("z")
        yield lambda: window.picture.zoom == 1.0
        self.key("F11")
        yield lambda: True
        report["fullscreen"] = window.is_fullscreen
        self.key("Escape")
        yield lambda: True
        report["fullscreen_after_escape"] = window.is_fullscreen
        self.key("F1")
        yield lambda: window.help_window is not None
        report["help"] = window.help_window.winfo_children()[0].get("1.0", "end")
        self.key("Escape")
        yield lambda: not window.help_window.winfo_exists()
        yield lambda: True
        report["keys_after_help"] = str(self.root.tk.call("focus")) == str(window.picture.canvas)
        self.key("Escape")
        yield lambda: ctl.opened is None
        # The wide picture and the animation.
        ctl.jump(ctl.model.index_of(str(Path(ctl.model.path) / "wide16.tif")))
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("wide16.tif") and window.fitted
        self.root.update()
        left, top, right, bottom = window.image_rect()
        report["wide_rect"] = [left, top, right, bottom]
        self.grab("wide.png")
        report["wide_pixel"] = ImageGrab.grab(xdisplay=self.display).getpixel(((left + right) // 2, (top + bottom) // 2))
        self.key("Right")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("zz_anim.gif")
        yield lambda: getattr(window.picture, "frames_shown", 0) >= 3
        report["frames_shown"] = window.picture.frames_shown
        self.key("ctrl+r")
        yield self.wait_dialog()
        yield lambda: self.form().settled
        report["animated_notes"] = self.form().notes()
        self.key("Escape")
        yield lambda: self.dialog() is None
        window.slideshow_seconds = 0.5
        self.key("F9")
        yield lambda: ctl.opened is not None and not ctl.opened.path.endswith("zz_anim.gif")
        report["slide"] = Path(ctl.opened.path).name
        self.key("F9")
        self.key("ctrl+i")
        yield lambda: not window.info.frame.winfo_ismapped()
        self.key("ctrl+i")
        yield lambda: window.info.frame.winfo_ismapped()
        report["info_toggled"] = True

    def _confirm_text(self):
        name = self.dialog()
        if name is None:
            return ""
        texts = [child.cget("text") for child in self.root.nametowidget(name).winfo_children()
                 if isinstance(child, ttk.Label)]
        return " ".join(texts)

    def big(self):
        """A folder far larger than the screen: only the cells on screen become canvas items."""
        window, ctl = self.window, self.controller
        self.report["listed_after"] = time.monotonic() - self.started
        self.report["files"] = len(ctl.model.files)
        yield lambda: window.grid_canvas.winfo_width() > 100
        self.report["shown_after"] = time.monotonic() - self.started
        self.report["items_at_top"] = len(window.grid_canvas.find_all())
        self.focus_grid()
        yield lambda: True
        self.key("End")
        yield lambda: ctl.model.cursor == len(ctl.model.files) - 1
        yield lambda: ctl.thumbnail(ctl.model.cursor)[0] != "pending"
        self.report["items_at_end"] = len(window.grid_canvas.find_all())
        self.report["last_visible"] = ctl.model.cursor in window.visible_indices()

    def undo_label(self):
        image = self.window.menus["image"]
        entry = self.window.undo_entry
        return [image.entrycget(entry, "label"), str(image.entrycget(entry, "state"))]

    def rename_to(self, typed, drop_suffix=False):
        """F2 on the photo under the cursor; typing replaces the stem, Delete then eats the suffix."""
        self.key("F2")
        yield self.wait_dialog()
        self.type(typed)
        for _ in range(4 if drop_suffix else 0):
            self.key("Delete")
        expected = typed if drop_suffix else typed + ".jpg"
        yield lambda: self.form().vars["name"].get() == expected
        self.key("Return")

    def until(self, condition, patience=3):
        """Waits for condition; after `patience` seconds with nothing running, goes on regardless, so
        that a viewer which does something else is reported on rather than timed out."""
        given_up = time.monotonic() + patience
        ctl = self.controller
        return lambda: condition() or (time.monotonic() > given_up and not ctl.busy and ctl.idle())

    def ready_grid(self):
        window, ctl = self.window, self.controller
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        yield self.select_first()

    def hiding_rename(self):
        """F2 to a name without an image suffix asks first, and can be undone."""
        ctl, report = self.controller, self.report
        folder = Path(ctl.model.path)
        yield from self.ready_grid()
        yield from self.rename_to("holiday", drop_suffix=True)
        yield self.until(lambda: self.dialog() is not None and "Rename it anyway" in self._confirm_text())
        report["hiding_question"] = self._confirm_text()
        self.key("Return")  # No
        yield lambda: self.dialog() is None and ctl.idle()
        report["after_no"] = sorted(os.listdir(folder))
        yield from self.rename_to("holiday", drop_suffix=True)
        yield lambda: self.dialog() is not None and "Rename it anyway" in self._confirm_text()
        yield from self.answer_yes()  # to Rename anyway
        yield lambda: self.dialog() is None and (folder / "holiday").exists() and ctl.idle()
        report["after_yes"] = sorted(os.listdir(folder))
        report["grid_after_yes"] = [row["name"] for row in ctl.model.files]
        report["undo_label_after_rename"] = self.undo_label()
        self.key("ctrl+z")
        yield self.until(lambda: not ctl.busy and ctl.idle() and (folder / "n0.jpg").exists())
        report["after_undo"] = sorted(os.listdir(folder))

    def typed_at_once(self):
        """Keys typed the moment F2's form is up, with no help to the keyboard, as a person types."""
        ctl, report = self.controller, self.report
        yield from self.ready_grid()
        built = dialogs.Form.__init__

        def build_then_type(form, *args, **kwargs):
            dialogs.Form.__init__ = built
            built(form, *args, **kwargs)
            if report["keys"] == "xdotool":
                self.xdotool("type", "--delay", "20", "kp")  # "k" in the grid asks for keywords, "p" picks
            else:
                for char in "kp":
                    self._generate("<Key>", "-keysym", char)

        dialogs.Form.__init__ = build_then_type
        self.key("F2")
        yield self.until(lambda: self.dialog() is not None and self.form().vars["name"].get() == "kp.jpg")
        form = self.form()
        report["typed_at_once"] = [type(form).__name__, form.title(), form.vars["name"].get()] if form else None
        report["status_after_typing"] = ctl.status

        def closed():  # not with keys, since where keys go is in question; and whatever they opened too
            name = self.dialog()
            if name is not None:
                self.root.nametowidget(name).destroy()
            return name is None
        yield closed

    def undo_last(self):
        """Ctrl+Z takes back the last action only, says when it cannot, and never replaces a file."""
        ctl, report = self.controller, self.report
        folder = Path(ctl.model.path)
        trash_files = Path(os.environ["XDG_DATA_HOME"]) / "Trash" / "files"
        yield from self.ready_grid()
        # Trash one photo, rename another: Ctrl+Z takes back the rename, not the older trashing.
        self.key("Right")
        yield lambda: ctl.model.cursor == 1
        self.key("Delete")
        yield lambda: not ctl.busy and ctl.idle() and not (folder / "n1.jpg").exists()
        report["undo_label_after_trash"] = self.undo_label()
        yield self.select_first()
        yield from self.rename_to("kept")
        yield lambda: self.dialog() is None and (folder / "kept.jpg").exists() and ctl.idle()
        self.key("ctrl+z")
        yield self.until(lambda: not ctl.busy and ctl.idle() and (folder / "n0.jpg").exists())
        report["after_second_undo"] = sorted(os.listdir(folder))
        report["trash_after_second_undo"] = sorted(os.listdir(trash_files))
        self.key("ctrl+z")
        yield self.until(lambda: ctl.status == "Nothing to undo")
        report["third_undo"] = ctl.status

        # A JPEG turned by its tag is turned back by Ctrl+Z to the very bytes it had; the trash stays.
        yield self.select_first()
        first = folder / ctl.model.files[0]["name"]
        before_turn = first.read_bytes()
        self.key("ctrl+r")
        yield self.wait_dialog()
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["turned"] = first.read_bytes() != before_turn
        report["undo_label_after_rotate"] = self.undo_label()
        self.key("ctrl+z")
        yield self.until(lambda: not ctl.busy and ctl.idle() and ctl.status.startswith("Undo rotate"))
        report["undo_after_rotate"] = ctl.status
        report["turned_back_to_the_same_bytes"] = first.read_bytes() == before_turn
        report["trash_after_rotate_undo"] = sorted(os.listdir(trash_files))

        # An undo never replaces a file that took the name meanwhile, and says where the photo is.
        self.key("End")
        yield lambda: ctl.model.current_row()["name"] == "n5.jpg"
        self.key("Delete")
        yield lambda: not ctl.busy and ctl.idle() and not (folder / "n5.jpg").exists()
        (folder / "n5.jpg").write_bytes(b"a newer file")
        self.key("ctrl+z")
        yield self.until(lambda: not ctl.busy and ctl.idle() and ctl.last_batch.label == "Undo move to trash")
        report["taken_trash_undo"] = ctl.last_batch.report()
        report["taken_trash_kept"] = (folder / "n5.jpg").read_bytes() == b"a newer file"
        yield self.select_first()
        for _ in range(2):
            self.key("Right")
        yield lambda: ctl.model.current_row()["name"] == "n3.jpg"
        yield from self.rename_to("moved")
        yield lambda: self.dialog() is None and (folder / "moved.jpg").exists() and ctl.idle()
        (folder / "n3.jpg").write_bytes(b"another newer file")
        self.key("ctrl+z")
        yield self.until(lambda: not ctl.busy and ctl.idle() and ctl.last_batch.label == "Undo rename")
        report["taken_rename_undo"] = ctl.last_batch.report()
        report["taken_rename_kept"] = (folder / "n3.jpg").read_bytes() == b"another newer file"
        report["taken_rename_left"] = (folder / "moved.jpg").exists()

    def own_folder(self):
        """Resize: the choice for a taken name, which does nothing in the photos' own folder, is hidden
        there; a relative output folder lands beside the photos."""
        ctl, report = self.controller, self.report
        folder = Path(ctl.model.path)
        os.chdir(self.output)  # where a relative folder must not land
        yield from self.ready_grid()
        self.key("ctrl+e")
        yield self.wait_dialog()
        form = self.form()
        policy = (form.labels["policy"], form.widgets["policy"])
        # A slow machine (the sanitized run) maps the form's rows a little after the dialog appears.
        yield self.until(lambda: all(widget.winfo_ismapped() for widget in policy))
        report["policy_shown"] = [bool(widget.winfo_ismapped()) for widget in policy]
        report["note_shown"] = bool(form.in_place_note.winfo_ismapped())
        yield from self.focus_on(form.widgets["in_place"])
        self.key("space")
        yield lambda: form.vars["in_place"].get()
        yield self.until(lambda: not form.widgets["policy"].winfo_ismapped() and form.in_place_note.winfo_ismapped())
        report["policy_shown_in_place"] = [bool(widget.winfo_ismapped()) for widget in policy]
        report["note_in_place"] = form.in_place_note.cget("text")
        self.key("space")
        yield lambda: not form.vars["in_place"].get() and form.widgets["policy"].winfo_ismapped()
        yield lambda: not form.in_place_note.winfo_ismapped()
        report["policy_shown_again"] = [bool(widget.winfo_ismapped()) for widget in policy]
        form.vars["folder"].set("")
        form.vars["value"].set("200")  # smaller than the photo: Don't enlarge would leave it as it is
        yield from self.focus_on(form.widgets["folder"])
        self.type("small")
        yield lambda: form.vars["folder"].get() == "small"
        self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["relative_resize"] = sorted(os.listdir(folder / "small")) if (folder / "small").is_dir() else []
        report["written_in_cwd"] = os.path.exists(self.output / "small")
        # Convert keeps the choice in the photos' own folder, and says which originals are replaced.
        self.key("ctrl+k")
        yield self.wait_dialog()
        form = self.form()
        yield from self.focus_on(form.widgets["in_place"])
        self.key("space")
        yield lambda: form.vars["in_place"].get()
        yield self.until(lambda: getattr(form, "in_place_note", form).winfo_ismapped())
        report["convert_policy_in_place"] = bool(form.widgets["policy"].winfo_ismapped())
        report["convert_note"] = form.in_place_note.cget("text") if hasattr(form, "in_place_note") else ""
        self.key("Escape")
        yield lambda: self.dialog() is None

    def quitting(self):
        """Ctrl+Q and the close button during a batch ask, and a quit waits for the file in hand."""
        window, ctl, report = self.window, self.controller, self.report
        running = []

        def closed(event):
            if event.widget is self.root:
                report["busy_at_close"] = ctl.busy
                report["summary_at_close"] = running[0].summary() if running else None
                (self.output / "report.json").write_text(json.dumps(report, indent=1))
                ctl.close()  # as view.run does once the window is gone

        self.root.bind("<Destroy>", closed, add="+")
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        self.key("ctrl+a")
        self.key("ctrl+e")
        yield self.wait_dialog()
        self.form().vars["basis"].set("percent")
        self.form().vars["value"].set("100")
        self.key("Return")
        yield lambda: self.dialog() is None and ctl.busy and ctl.batches.current is not None
        batch = ctl.batches.current
        running.append(batch)
        yield lambda: batch.done >= 1
        self.key("ctrl+q")
        yield self.wait_dialog()
        report["quit_question"] = self._confirm_text()
        self.key("Return")
        yield lambda: self.dialog() is None
        report["running_after_no"] = ctl.busy and not batch.cancelled
        # The window's close button goes the same way (no window manager here to press it).
        self.root.after(1, lambda: self.root.tk.call(self.root.protocol("WM_DELETE_WINDOW")))
        yield self.wait_dialog()
        report["close_button_question"] = self._confirm_text()
        self.key("Return")
        yield lambda: self.dialog() is None
        self.key("ctrl+q")
        yield self.wait_dialog()
        yield from self.answer_yes()  # to Quit
        report["done_at_yes"] = batch.done
        yield lambda: False  # the window closes itself; `closed` writes the report

    def command_line(self):
        """The viewer started on a photo's path: that photo open, in its folder."""
        window, ctl, report = self.window, self.controller, self.report
        yield lambda: ctl.opened is not None and window.fitted is not None
        report["opened"] = ctl.opened.path
        report["folder"] = ctl.model.path
        report["cursor"] = ctl.model.current_row()["name"]
        report["title"] = self.root.title()

    def responsive(self):
        """Forms that check off the loop, zoom from the pyramid, an EXIF preview first, Tk images on screen only."""
        import threading

        from viewer_app.media import forms
        from viewer_app.ui import edit_dialogs
        from viewer_app.work import jobs

        window, ctl, report = self.window, self.controller, self.report
        loop = threading.current_thread()
        on_loop = []  # (function, photos it was given) called on the event loop

        def watched(function):
            def run(*args, **kwargs):
                if threading.current_thread() is loop:
                    given = args[0] if args and isinstance(args[0], list) else [args[0]] if args else []
                    on_loop.append((function.__name__, len(given)))
                return function(*args, **kwargs)
            return run

        gates, returned = [], []  # (value, Event) of each slow check; values whose check returned
        pure_resize = forms.check_resize

        def gated_resize(values, sources, sizes=None):
            if sizes:  # the slow check, with the headers read: held until the driver lets it go
                gate = threading.Event()
                gates.append((values["value"], gate))
                gate.wait(20)
            checked = pure_resize(values, sources, sizes)
            if sizes:
                returned.append(values["value"])
            return checked

        originals = forms.upright_size, forms.replaced_originals, edit_dialogs._animated
        forms.upright_size = watched(forms.upright_size)
        forms.replaced_originals = watched(forms.replaced_originals)
        edit_dialogs._animated = watched(edit_dialogs._animated)
        forms.check_resize = gated_resize
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        report["thumbnail_workers"] = ctl.pool.worker_pids()  # the grid's, checked after the window closed
        self.focus_grid()
        yield self.select_first()
        self.key("ctrl+a")
        self.key("ctrl+e")
        yield self.wait_dialog()
        yield lambda: len(gates) == 1  # the slow check of the values the form opened with, held
        report["while_checking"] = self.form_state()
        self.key("Return")  # Enter while checking waits for the check rather than accepting unchecked
        yield self.pause(0.3)
        report["open_after_early_return"] = self.dialog() is not None
        self.key("Escape")
        yield lambda: self.dialog() is None
        for _, gate in gates:
            gate.set()

        # A result for values typed over since is dropped.
        gates.clear()
        returned.clear()
        self.key("ctrl+e")
        yield self.wait_dialog()
        form = self.form()
        yield lambda: len(gates) == 1
        self.key("Tab")
        yield lambda: isinstance(self.root.focus_get(), ttk.Entry)
        self.type("300000")  # too large: its check says so, once it runs
        yield lambda: form.vars["value"].get() == "300000"
        yield self.pause(0.4)
        gates[0][1].set()
        yield lambda: len(gates) == 2 and gates[1][0] == "300000"
        for _ in range(6):
            self.key("BackSpace")
        self.type("320")
        yield lambda: form.vars["value"].get() == "320"
        yield self.pause(0.4)
        gates[1][1].set()  # the too-large answer arrives for values no longer in the form
        yield lambda: "300000" in returned
        yield self.pause(0.3)
        report["after_stale"] = self.form_state()
        yield lambda: len(gates) == 3
        for _, gate in gates:
            gate.set()
        yield lambda: form.settled
        report["settled"] = self.form_state()
        report["file_reads_on_loop"] = list(on_loop)
        forms.upright_size, forms.replaced_originals, edit_dialogs._animated = originals
        forms.check_resize = pure_resize
        paths = ctl.model.selection()
        expected = pure_resize(form.values(), paths, {path: forms.upright_size(path) for path in paths[:300]})
        # The form's values also carry its "Don't enlarge" box, which the check itself does not read.
        report["same_as_pure"] = (form.checked.values == dict(expected.values, dont_enlarge=True)
                                  and form.checked.error == expected.error)
        self.key("Escape")
        yield lambda: self.dialog() is None

        # Tk images only for the cells on screen, after paging down and back.
        for _ in range(3):
            self.key("Next")
            yield lambda: True
        yield lambda: ctl.idle()
        self.key("Home")
        yield lambda: ctl.model.cursor == 0 and ctl.idle()
        window.draw_grid()
        report["photos_kept"] = len(window.grid.photos)
        report["cells_on_screen"] = len(window.visible_indices())

        # Zoom out with Ctrl+wheel: drawn from the pyramid's nearest copy, and the colours where they belong.
        ctl.jump(ctl.model.index_of(str(Path(ctl.model.path) / "a_quadrants.jpg")))
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("a_quadrants.jpg") and window.fitted
        self.key("z")
        yield lambda: ctl.opened.full and ctl.idle()
        left, top, right, bottom = window.view_rect()
        x, y = (left + right) // 2, (top + bottom) // 2
        for _ in range(7):  # 1.25 ** -7: about 21 %
            self.xdotool("mousemove", str(x), str(y), "keydown", "ctrl", "click", "5", "keyup", "ctrl")
            yield lambda: True
        yield lambda: window.picture.zoom is not None and window.picture.zoom < 0.3
        self.root.update()
        report["zoom"] = window.picture.zoom
        report["levels"] = [list(level.size) for level in ctl.opened.levels]
        report["drawn_level"] = list(window.picture.drawn_level)
        report["zoom_rect"] = window.image_rect()
        self.grab("zoomed.png")
        self.key("Escape")
        yield lambda: ctl.opened is None

        # An EXIF preview is shown while the real decode is held, then replaced by it.
        decode_gate, real_decode = threading.Event(), jobs.decode_for_view

        def held_decode(*args, **kwargs):
            decode_gate.wait(20)
            return real_decode(*args, **kwargs)

        jobs.decode_for_view = held_decode
        ctl.opener.forget()
        ctl.jump(ctl.model.index_of(str(Path(ctl.model.path) / "b_preview.jpg")))
        self.key("Return")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith("b_preview.jpg") and window.fitted
        self.root.update()
        report["first_view_preview"] = ctl.opened.preview
        report["first_view_rect"] = window.image_rect()
        self.grab("preview.png")
        decode_gate.set()
        yield lambda: not ctl.opened.preview and ctl.idle()
        jobs.decode_for_view = real_decode
        self.root.update()
        report["real_rect"] = window.image_rect()
        self.grab("real.png")

        # The neighbour in the direction of travel is decoded while the photo is looked at, and the
        # next key shows it with no decode of its own.
        decoded = []

        def logged_decode(path, *args, **kwargs):
            decoded.append(Path(path).name)
            return real_decode(path, *args, **kwargs)

        jobs.decode_for_view = logged_decode
        names = [Path(row["path"]).name for row in ctl.model.files]
        self.key("Right")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith(names[names.index("b_preview.jpg") + 1])
        yield lambda: ctl.idle() and ctl.opener.idle()
        ahead, decoded[:] = names[names.index("b_preview.jpg") + 2], []
        self.key("Right")
        yield lambda: ctl.opened is not None and ctl.opened.path.endswith(ahead) and window.fitted
        report["decoded_after_the_key"] = list(decoded)
        report["shown_after_the_key"] = Path(ctl.opened.path).name
        jobs.decode_for_view = real_decode


if __name__ == "__main__":
    Driver(*sys.argv[1:4])
    tk.mainloop()
