"""What the tour could not do, file by file, and why: the module raises, the tour notes it and goes on."""

from pathlib import Path


class Problems:
    def __init__(self):
        self.by_file = {}  # file name -> (the first reason, the calls that failed on it)

    def attempt(self, call, path, action):
        """The result of action(), or None after noting why it failed for this file."""
        try:
            return action()
        except Exception as error:  # a tour of someone's folder goes on past any one file
            name = Path(path).name
            reason, calls = self.by_file.setdefault(name, (f"{type(error).__name__}: {error}", []))
            if call not in calls:
                calls.append(call)
            return None

    def passed_over(self, call, paths):
        """One line naming the files of `paths` that this call could not handle, if any."""
        names = [Path(p).name for p in paths if call in self.by_file.get(Path(p).name, ("", []))[1]]
        if names:
            print(f"  {call} could not read {', '.join(names)} (why: at the end of the tour)")

    def report(self):
        if not self.by_file:
            print("Every file could be read.")
            return
        print(f"\nCould not read {len(self.by_file)} file(s); the tour went on without them:")
        for name, (reason, calls) in self.by_file.items():
            print(f"  {name}: {reason}  (in {', '.join(calls)})")
