"""Work off the window's thread: batch edits, listing, opening pictures, the thumbnail processes and
the memory they may hold. Threads post to a results queue and never touch a widget."""
