"""A reference image viewer on tovrel_image_viewer.library.

Floors, each using only those below it: model, files, media, work, control, ui. Only ui knows Tk.
Workers never touch widgets: their results wait in a queue that the Tk thread drains with
`Controller.pump`, called from `after`.
"""
