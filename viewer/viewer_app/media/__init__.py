"""What a photo holds and how it reaches the screen: formats, decoding, colour, metadata, dates,
turns, previews and the edit forms. Uses the model and files, never Tk."""
