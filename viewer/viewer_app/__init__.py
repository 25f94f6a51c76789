"""A reference image viewer on tovrel_image_viewer.library.

model, thumbs, jobs and controller are plain Python and know nothing of Tk; view and dialogs are the
thin Tk layer over them. Workers never touch widgets: their results wait in a queue that the Tk
thread drains with `Controller.pump`, called from `after`.
"""
