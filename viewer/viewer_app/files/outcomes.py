"""How a file step can end other than plainly: raised by the steps, read by the batch runner and
the controller."""


class AlreadyThere(Exception):
    """Raised by a step whose file is already where it was to go, byte for byte: no failure."""


class OriginalKept(Exception):
    """Raised by a step whose files were written, but whose original could not go as asked."""

    def __init__(self, written, error, action):
        super().__init__(str(error))
        self.written, self.error, self.action = list(written), error, action


class MetadataNotCopied(Exception):
    """Raised by a step whose output was written as the module wrote it, without its source's metadata."""

    def __init__(self, written, error, original_kept=False):
        super().__init__(str(error))
        self.written, self.error, self.original_kept = list(written), error, original_kept
