"""Browsing in the window: the folder pane, the path field, the folder's order and the grid's
cells, clicks and the wheel."""

from ..control import redraw


class FolderBrowsing:
    """The folder pane, the path field and the grid; a part of ViewerWindow, sharing its state."""

    def go(self, folder):
        self.act(self.ctl.request_folder, folder)

    def _fill_folders(self):
        model = self.ctl.model
        self.folder_list.delete(0, "end")
        self._folder_paths = []
        if model.parent is not None:
            self.folder_list.insert("end", "⬑ ..")
            self._folder_paths.append(model.parent)
        for row in model.folders:
            self.folder_list.insert("end", "▸ " + row["name"])
            self._folder_paths.append(row["path"])
        if self.root.focus_get() is self.folder_list and self._folder_paths:
            # Walking the folders by keyboard: the one just left stays chosen, else the first.
            came_from = self._came_from
            self._choose_folder_row(self._folder_paths.index(came_from) if came_from in self._folder_paths else 0)
        self._came_from = None

    def _choose_folder_row(self, row):
        self.folder_list.selection_clear(0, "end")
        self.folder_list.selection_set(row)
        self.folder_list.activate(row)
        self.folder_list.see(row)

    def _enter_folder(self, keep_keyboard=False):
        chosen = self.folder_list.curselection()
        if chosen:
            path = self._folder_paths[chosen[0]]
            self._came_from = self.ctl.model.path if path == self.ctl.model.parent else None
            self.go(path)
            if not keep_keyboard:
                self.grid.canvas.focus_set()
        return "break"

    def _up_from_pane(self):
        self._came_from = self.ctl.model.path
        self.up()

    def go_to(self):
        self.path_field.open(before=self.body)

    def find_name(self):
        self.find_field.open(before=self.body)

    def _find(self, prefix):
        """Type-to-find, from the find field: the same matching as ever, by the start of a name."""
        found = self.act(self.ctl.find, prefix)
        self.grid.scroll_to_cursor()
        self.changed(redraw.GRID)
        return found

    def _go_typed(self, folder, photo):
        if photo is not None and self.ctl.opened is None:
            self.ctl.box = self._picture_box()  # the photo opens at the grid's size, as Enter opens it
        self.act(self.ctl.request_folder, folder, False, photo)

    def _say(self, text):
        self.ctl.say(text)
        self.changed(redraw.STATUS)

    def _path_field_closed(self):
        (self.picture.canvas if self.picture.canvas.winfo_ismapped() else self.grid.canvas).focus_set()

    def up(self):
        if self.ctl.model.parent is not None:
            self.go(self.ctl.model.parent)

    def refresh(self):
        self.act(self.ctl.refresh)

    def _hidden(self):
        self.act(self.ctl.set_hidden, self.hidden_var.get())

    def _order(self):
        self.act(self.ctl.set_order, self.sort_var.get(), self.desc_var.get())
        self.grid.canvas.focus_set()  # keys go on moving in the grid

    def select_all(self):
        self.act(self.ctl.select_all)

    def columns(self):
        return self.grid.columns()

    def visible_indices(self):
        return self.grid.visible_indices()

    def cell_rect(self, index):
        return self.grid.cell_rect(index)

    def draw_grid(self):
        self.grid.draw()

    @property
    def tip(self):
        return self.grid.tip

    def _click(self, event, extend=False, toggle=False):
        self.grid.canvas.focus_set()
        index = self.grid.index_at(event.x, event.y)
        if index is not None:
            self.act(self.ctl.click, index, extend, toggle)

    def _move(self, step, extend):
        self.act(self.ctl.move, step, extend)
        self.grid.scroll_to_cursor()
        self.changed(redraw.GRID)

    def _wheel(self, direction):
        if self.ctl.opened is not None:
            self._move(direction, False)
        else:
            self.grid.wheel(direction)
