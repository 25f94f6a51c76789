"""Names of an object that belong to one of its parts: read, called and assigned on the part, so
that the part's own calls see what a test or a script puts in a name's place."""


class Forwarded:
    def __init__(self, part, name):
        self.part, self.name = part, name

    def __get__(self, owner, owner_type=None):
        if owner is None:
            return self
        return getattr(getattr(owner, self.part), self.name)

    def __set__(self, owner, value):
        setattr(getattr(owner, self.part), self.name, value)


def forward(surface):
    """A class decorator: {part attribute: names} become the class's names, each its part's."""

    def decorate(cls):
        for part, names in surface.items():
            for name in names:
                if name in cls.__dict__:
                    raise TypeError(f"{cls.__name__}.{name} is its own and {part}'s")
                setattr(cls, name, Forwarded(part, name))
        return cls

    return decorate


def check(owner, surface):
    """Raises where a part lacks a name forwarded to it: a misspelt name fails when the owner is
    made, not when it is first used."""
    missing = [f"{part}.{name}" for part, names in surface.items() for name in names
               if not hasattr(getattr(owner, part), name)]
    if missing:
        raise LookupError(f"{type(owner).__name__} forwards names its parts do not have: {', '.join(missing)}")
