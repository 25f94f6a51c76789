"""Browsing: list a folder, order its photos four ways, find where browsing starts, make a folder."""

import datetime


def tour(library, folder, out):
    listing = library.list_dir(str(folder))
    print(f"list_dir({listing['path']!r})  parent: {listing['parent']!r}")
    print("  folders:", ", ".join(row["name"] for row in listing["folders"]) or "(none)")
    print("  files, as the file system gives them:", ", ".join(row["name"] for row in listing["files"]))
    hidden = library.list_dir(str(folder), show_hidden=True)
    extra = {row["name"] for row in hidden["files"] + hidden["folders"]}
    extra -= {row["name"] for row in listing["files"] + listing["folders"]}
    print("  shown only with show_hidden:", ", ".join(sorted(extra)) or "(none)")

    for key in ["name", "size", "date", "type"]:
        rows = library.sort_files(listing["files"], key, False)
        print(f"\nsort_files by {key}:")
        for row in rows:
            when = datetime.datetime.fromtimestamp(row["mtime"]).strftime("%Y-%m-%d %H:%M:%S")
            print(f"  {row['name']:<16} {row['size']:>8} bytes  {when}")
    newest_first = library.sort_files(listing["files"], "date", True)
    print("\nnewest first:", ", ".join(row["name"] for row in newest_first))

    print(f"\nhome_folder() -> {library.home_folder()!r}")
    print(f"make_folder(out, 'New album') -> {library.make_folder(str(out), 'New album')!r}")
