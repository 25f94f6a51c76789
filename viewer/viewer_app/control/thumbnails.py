"""The grid's cells: thumbnails asked for by what is on screen, the photos' own previews until they
come, and the thumbnail cache on disk."""

from ..work.memory import ByteLRU
from . import redraw

# Thumbnail JPEG bytes kept in memory, those on screen always; the module's disk cache serves
# the rest again quickly.
THUMBNAIL_BUDGET = 16 * 2**20
PREVIEW_BUDGET = 4 * 2**20  # the photos' own small pictures, until the module's thumbnails replace them


class Thumbnails:
    """What each cell shows and what is being made for it.

    `pool` makes the module's thumbnails (work/thumbs.py), `previews` reads the photos' own small
    JPEGs meanwhile, `keeper` tidies the cache on disk.
    """

    def __init__(self, shared, pool, previews, keeper):
        self.shared, self.model = shared, shared.model
        self.pool, self.previews, self.keeper = pool, previews, keeper
        self.on_screen = set()  # thumbnail keys of the cells on screen
        self.thumbs = ByteLRU(THUMBNAIL_BUDGET, keep=self.on_screen.__contains__)  # thumb_key(row) -> JPEG
        self.failed = {}  # thumb_key(row) -> reason
        self.embedded = ByteLRU(PREVIEW_BUDGET, keep=self.on_screen.__contains__)  # key -> the photo's own JPEG
        # Bumped for each file the viewer writes: a thumbnail made before is never shown for it,
        # even where the file system keeps the same time for two writes.
        self._writes = {}  # path -> how many times the viewer wrote it
        self._generation = 0

    def clear_thumbnail_cache(self):
        """Removes every thumbnail the module has cached, off the event loop; shown ones stay in memory."""
        self.keeper.clear()
        self.shared.say("Clearing the thumbnail cache…")

    def take_tidied(self, done, cleared):
        if done.problem:
            self.shared.say(done.problem, alert=cleared)
        elif cleared:
            self.shared.say(done.text(cleared))

    def set_thumbnail_edge(self, edge):
        """Thumbnails are asked for at this long edge: the grid's cells in the screen's real pixels."""
        self.pool.set_edge(edge)
        self.previews.set_edge(edge)

    def count_writes(self, paths):
        """The viewer wrote these files: their thumbnails are made again."""
        for path in paths:
            self._writes[path] = self._writes.get(path, 0) + 1

    def thumb_key(self, row):
        """The file as listed: any change of it, the viewer's own writes included, gives a new key."""
        path = row["path"]
        return path, row.get("mtime_ns", row["mtime"]), row["size"], self._writes.get(path, 0)

    def restart(self):
        """The whole folder is queued, from its top; what the old folder queued is dropped."""
        missing = [row["path"] for row in self.model.files if self._state(row) == "pending"]
        self._generation = self.pool.reset(missing)
        self.shared.changed.add(redraw.PROGRESS)

    def _state(self, row):
        key = self.thumb_key(row)
        if key in self.thumbs:
            return "ready"
        if key in self.failed:
            return "failed"
        return "pending"

    def thumbnail(self, index):
        """("ready", bytes), ("failed", reason) or ("pending", the photo's own small JPEG or None) for
        the file at index."""
        key = self.thumb_key(self.model.files[index])
        found = self.thumbs.get(key)
        if found is not None:
            return "ready", found
        if key in self.failed:
            return "failed", self.failed[key]
        return "pending", self.embedded.get(key)

    def show_cells(self, indices):
        """The view tells which cells are on screen: those are made first, then the folder outward from them."""
        files = self.model.files
        indices = [n for n in indices if 0 <= n < len(files)]
        if not indices:
            return
        self.on_screen.clear()
        self.on_screen.update(self.thumb_key(files[n]) for n in indices)
        first, last, count = indices[0], indices[-1], len(indices)
        nearby = list(range(last + 1, min(len(files), last + 1 + 2 * count)))
        nearby += range(max(0, first - count), first)
        wanted = [files[n]["path"] for n in indices + nearby if self._state(files[n]) == "pending"]
        self.pool.forget(wanted)  # made before and dropped from memory since
        on_screen = [files[n]["path"] for n in indices if self._state(files[n]) == "pending"]
        self.pool.show(on_screen, around=(files[first]["path"], files[last]["path"]))
        self.previews.show(self._generation, on_screen)

    def take_thumb(self, generation, path, ok, payload):
        if generation != self._generation:
            return  # a result from a folder or order left meanwhile
        index = self.model.index_of(path)
        if index is None:
            return
        key = self.thumb_key(self.model.files[index])
        if key in self.thumbs or key in self.failed:
            return
        if ok:
            self.thumbs.put(key, payload, len(payload))
        else:
            self.failed[key] = payload
        self.embedded.pop(key)
        self.shared.changed.add(redraw.THUMBS)

    def take_preview(self, generation, path, payload):
        index = self.model.index_of(path) if generation == self._generation else None
        if index is None:
            return
        key = self.thumb_key(self.model.files[index])
        if key not in self.thumbs and key not in self.failed:
            self.embedded.put(key, payload, len(payload))
            self.shared.changed.add(redraw.THUMBS)
