"""The window's look: a neutral dark theme by default and a light one, built by ttkbootstrap.

Photos are judged against a neutral surround, so both themes are pure greys (red, green and blue
equal) wherever they stand beside a picture; colour is kept for the keyboard's focus ring and for
errors. ttkbootstrap draws the ttk widgets, and draws its check boxes, radio buttons and arrows
at Tk's scaling, so they grow on a HiDPI screen. The classic Tk widgets that remain (the grid and
picture canvases, lists, text, menus, dialog windows) take their colours from `CLASSIC` below, the
one place where they are set: through Tk's option database for those made later, and repainted
here when the theme changes.
"""

import dataclasses
import tkinter as tk

from ttkbootstrap.style import Style, ThemeDefinition

DARK, LIGHT = "dark", "light"
NAMES = (DARK, LIGHT)
DEFAULT = DARK
SETTING = "theme"  # its key in the viewer's settings file
FOCUS = "#2a62b8"  # the ring of the pane that has the keyboard, the same in both themes


@dataclasses.dataclass(frozen=True)
class Colours:
    """The colours the viewer draws with itself, beside those of ttkbootstrap's palette."""

    surface: str  # window, frames and dialogs
    text: str
    muted: str  # labels of values, the elided path
    error: str
    field: str  # lists and text boxes
    field_text: str
    chosen: str  # a chosen row of a list
    chosen_text: str
    active: str  # a menu entry under the pointer
    grid: str  # behind the thumbnails
    picture: str  # around the opened photo
    pending: str  # a thumbnail not made yet
    failed: str
    failed_text: str
    selected: str  # a selected cell of the grid
    placeholder_line: str
    unfocused_cursor: str  # the cursor of a grid without the keyboard
    tip: str
    tip_line: str


COLOURS = {
    DARK: Colours(surface="#2b2b2b", text="#dcdcdc", muted="#9a9a9a", error="#ff7a7a", field="#333333",
                  field_text="#e6e6e6", chosen="#555555", chosen_text="#ffffff", active="#444444",
                  grid="#262626", picture="#1e1e1e", pending="#3a3a3a", failed="#4a3636", failed_text="#e0a0a0",
                  selected="#4c4c4c", placeholder_line="#555555", unfocused_cursor="#8a8a8a", tip="#3c3c3c",
                  tip_line="#777777"),
    LIGHT: Colours(surface="#ececec", text="#202020", muted="#555555", error="#b00000", field="#fafafa",
                   field_text="#202020", chosen="#b8b8b8", chosen_text="#000000", active="#dcdcdc",
                   grid="#f4f4f4", picture="#bebebe", pending="#d8d8d8", failed="#f0d0d0", failed_text="#804040",
                   selected="#d0d0d0", placeholder_line="#b0b0b0", unfocused_cursor="#8a8a8a", tip="#fafafa",
                   tip_line="#888888"),
}


def _definition(name):
    """ttkbootstrap's palette for a theme: its accents are greys too, so that no button, check mark
    or bar brings a colour cast to the window."""
    c = COLOURS[name]
    dark = name == DARK
    return ThemeDefinition(f"viewer-{name}", dict(
        primary="#6e6e6e" if dark else "#7a7a7a", secondary="#4a4a4a" if dark else "#a8a8a8",
        success="#5e9e5e", info="#7a7a7a", warning="#c8a040", danger=c.error,
        light="#c8c8c8" if dark else "#f4f4f4", dark="#202020" if dark else "#404040",
        bg=c.surface, fg=c.text, selectbg=c.chosen, selectfg=c.chosen_text,
        border="#454545" if dark else "#b4b4b4", inputfg=c.field_text, inputbg=c.field,
        active=c.active), mode=name)


# Classic Tk widgets by class: the options the theme gives them, by their names in Tk's option
# database (configure takes the same names in lower case).
CLASSIC = {
    "Tk": lambda c: dict(background=c.surface),
    "Toplevel": lambda c: dict(background=c.surface),
    "Frame": lambda c: dict(background=c.surface, highlightBackground=c.surface, highlightColor=FOCUS),
    "Listbox": lambda c: dict(background=c.field, foreground=c.field_text, selectBackground=c.chosen,
                              selectForeground=c.chosen_text, highlightBackground=c.surface, highlightColor=FOCUS,
                              relief="flat"),
    "Text": lambda c: dict(background=c.field, foreground=c.field_text, insertBackground=c.field_text,
                           selectBackground=c.chosen, selectForeground=c.chosen_text,
                           highlightBackground=c.surface, highlightColor=FOCUS, relief="flat"),
    "Menu": lambda c: dict(background=c.surface, foreground=c.text, activeBackground=c.active,
                           activeForeground=c.text, selectColor=c.text, disabledForeground=c.muted,
                           relief="flat"),
    "Canvas": lambda c: dict(background=c.grid),
}
# Canvases whose ground is not the grid's: the picture's surround.
CANVAS_ROLES = {"picture": lambda c: c.picture, "grid": lambda c: c.grid}
# The ttk styles of the widgets the viewer uses. ttkbootstrap builds a style when a widget of its
# own classes asks for it; the viewer's are tkinter's, so their styles are built for each theme here.
TTK_STYLES = ("TButton", "TCheckbutton", "TRadiobutton", "TEntry", "TCombobox", "Vertical.TScrollbar",
              "Horizontal.TScrollbar", "Horizontal.TProgressbar", "TLabel", "TFrame", "TPanedwindow")
# Named ttk styles of the viewer's own labels.
LABEL_STYLES = {"Muted.TLabel": lambda c: c.muted, "Error.TLabel": lambda c: c.error}


class _ViewerStyle(Style):
    """ttkbootstrap's Style with the viewer's two themes among those it knows from the start, so that
    it builds the viewer's theme first rather than its own default one (27 ms at start-up) as well."""

    def _load_themes(self, *args, **kwargs):
        super()._load_themes(*args, **kwargs)
        for each in NAMES:
            self.register_theme(_definition(each))


def chosen_name(settings):
    """The theme a settings mapping names; a missing or unknown value is the default."""
    value = settings.get(SETTING) if isinstance(settings, dict) else None
    return value if value in NAMES else DEFAULT


class Theme:
    """The theme of one window: `use(name)` switches it, `colours` are the current ones, and views that
    draw with them register `on_change(callback)` to redraw."""

    def __init__(self, root, name=DEFAULT):
        self.root = root
        stale = Style.instance
        if stale is not None and stale.master is not root:
            Style.instance = None  # ttkbootstrap keeps one Style a process; a new Tk root needs its own
        self.style = _ViewerStyle(theme=f"viewer-{name if name in NAMES else DEFAULT}")
        self._roles = {}  # canvas -> its role in CANVAS_ROLES
        self._callbacks = []
        self.name = None
        self.use(name)

    @property
    def colours(self):
        return COLOURS[self.name]

    def use(self, name):
        if name not in NAMES:
            raise ValueError(f"the theme is one of {', '.join(NAMES)}, not “{name}”")
        if name == self.name:
            return
        classic = list(self._classic_widgets())
        for widget in classic:  # painted below from CLASSIC, not by ttkbootstrap's own choices
            widget._tb_no_autostyle = True
        self.name = name
        self.style.theme_use(f"viewer-{name}")
        for style in TTK_STYLES:
            self.style.configure(style)  # built for this theme if it is not yet
        colours = self.colours
        for style, colour in LABEL_STYLES.items():
            self.style.configure(style, foreground=colour(colours))
        for cls, options in CLASSIC.items():  # for the widgets made from now on
            for option, value in options(colours).items():
                self.root.option_add(f"*{cls}.{option}", value)
        for widget in classic:
            self.paint(widget)
        for callback in list(self._callbacks):
            callback(colours)

    def toggle(self):
        self.use(LIGHT if self.name == DARK else DARK)
        return self.name

    def on_change(self, callback):
        self._callbacks.append(callback)

    def paint(self, widget, role=None):
        """Gives a classic widget its colours now; a canvas's role (CANVAS_ROLES) is kept for later."""
        if role is not None:
            self._roles[widget] = role
        options = CLASSIC.get(widget.winfo_class())
        if options is None:
            return
        values = {name.lower(): value for name, value in options(self.colours).items()}
        if widget in self._roles:
            values["background"] = CANVAS_ROLES[self._roles[widget]](self.colours)
        widget._tb_no_autostyle = True
        try:
            widget.configure(**values)
        except tk.TclError:  # an option the widget's class lacks on this Tk, or a widget gone meanwhile
            pass

    def _classic_widgets(self):
        stack = [self.root]
        while stack:
            widget = stack.pop()
            try:
                if widget.winfo_class() in CLASSIC:
                    yield widget
                stack.extend(widget.winfo_children())
            except tk.TclError:  # destroyed while walking
                continue
