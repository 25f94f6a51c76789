"""Browsing: list a folder, order its photos four ways, find where browsing starts, make a folder."""

import datetime

SHOWN = 8  # rows printed per order; a big folder is summed up after them


def names(rows):
    shown = ", ".join(row["name"] for row in rows[:SHOWN])
    return shown + (f" … and {len(rows) - SHOWN} more" if len(rows) > SHOWN else "") if rows else "(none)"


def tour(library, folder, out, problems):
    listing = library.list_dir(str(folder))
    print("list_dir: sub-folders sorted by name, image files in the folder's own order; other files"
          " and dot-entries are left out.")
    print(f"  path {listing['path']!r}, parent {listing['parent']!r}")
    print("  folders:", names(listing["folders"]))
    print("  files:  ", names(listing["files"]))
    hidden = library.list_dir(str(folder), show_hidden=True)
    extra = [row for row in hidden["folders"] + hidden["files"]
             if row["name"] not in {r["name"] for r in listing["folders"] + listing["files"]}]
    print("list_dir(show_hidden=True) adds the dot-entries:", names(extra))

    orders = [("name", "by name, ignoring letter case"), ("size", "by size in bytes, smallest first"),
              ("date", "by modification time, oldest first"), ("type", "by lower-cased suffix; equal suffixes keep their order")]
    for key, meaning in orders:
        rows = library.sort_files(listing["files"], key, False)
        print(f"\nsort_files(files, {key!r}, False): {meaning}.")
        for row in rows[:SHOWN]:
            when = datetime.datetime.fromtimestamp(row["mtime"]).strftime("%Y-%m-%d %H:%M")
            print(f"  {row['name']:<16} {row['size']:>9} bytes  {when}")
        if len(rows) > SHOWN:
            print(f"  … and {len(rows) - SHOWN} more")
    newest_first = library.sort_files(listing["files"], "date", True)
    print("\nsort_files(files, 'date', True) is the exact reverse, newest first:", names(newest_first))

    print(f"\nhome_folder(), where the viewer starts: {library.home_folder()!r}")
    made = library.make_folder(str(out), "New album")
    print(f"make_folder(out, 'New album') creates one folder and returns its path: {made!r}")
