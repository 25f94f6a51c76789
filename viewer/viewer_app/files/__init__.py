"""What the viewer does to files on disk: copying and naming, the trash, undo, watching a folder and
keeping the thumbnail cache. Uses only the model."""
