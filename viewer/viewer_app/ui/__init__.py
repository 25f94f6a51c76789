"""The Tk layer: the window, the grid and picture views, dialogs and forms, keys, scaling, drag and
drop. The only floor that imports tkinter; it may use every floor below it."""
