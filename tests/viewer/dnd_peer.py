"""Another program's window for the drag and drop tests: an XDND source or target of its own process.

    python dnd_peer.py source|target FOLDER X Y

source: a drag from its label offers the paths listed in FOLDER/offer.json as files.
target: a drop on it is written to FOLDER/received.json (the URIs as sent, and the paths they
name, read byte for byte as a file manager would); it answers with the action in
FOLDER/answer (as a file manager that moves might), "copy" when that file is missing.
It writes FOLDER/ready once it is on screen, and closes when FOLDER/stop appears.
"""

import json
import sys
import tkinter as tk
from pathlib import Path

from tkinterdnd2 import DND_FILES, TkinterDnD

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "viewer"))

from viewer_app.ui.drag_drop import URI_LIST_AS_BYTES, URI_LIST_AS_SENT, path_of_uri  # noqa: E402

SIZE = 160


def write_whole(path, text):
    """The driver waits for a file to appear and reads it at once: it must never see it half written."""
    part = path.with_name(path.name + ".part")
    part.write_text(text)
    part.replace(path)


def main(mode, folder, x, y):
    folder = Path(folder)
    root = TkinterDnD.Tk()
    root.title(f"peer {mode}")
    root.geometry(f"{SIZE}x{SIZE}+{x}+{y}")
    label = tk.Label(root, text=mode, background="#ffe0a0")
    label.pack(fill="both", expand=True)

    if mode == "source":
        root.tk.eval(URI_LIST_AS_BYTES)  # as a file manager's drag would send it
        def offer(_event):
            paths = json.loads((folder / "offer.json").read_text())
            return (("copy",), (DND_FILES,), tuple(paths))

        label.drag_source_register(1, DND_FILES)
        label.dnd_bind("<<DragInitCmd>>", offer)
        label.dnd_bind("<<DragEndCmd>>", lambda event: write_whole(folder / "ended", str(event.action)))
    else:
        def answer_action():
            answer = folder / "answer"
            return answer.read_text().strip() if answer.exists() else "copy"

        root.tk.eval(URI_LIST_AS_SENT)

        def dropped(event):
            uris = list(root.tk.splitlist(event.data))
            action = answer_action()
            write_whole(folder / "received.json", json.dumps(
                {"uris": uris, "files": [path_of_uri(uri)[0] for uri in uris], "types": list(event.types),
                 "action": action}))
            return action

        label.drop_target_register(DND_FILES)
        label.dnd_bind("<<DropPosition>>", lambda _event: answer_action())
        label.dnd_bind("<<Drop>>", dropped)

    def watch():
        if (folder / "stop").exists():
            root.destroy()
            return
        root.after(50, watch)

    def ready():
        root.update_idletasks()
        write_whole(folder / "ready", json.dumps({"x": label.winfo_rootx(), "y": label.winfo_rooty(),
                                                  "width": label.winfo_width(), "height": label.winfo_height()}))

    root.after(300, ready)
    root.after(50, watch)
    root.mainloop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
