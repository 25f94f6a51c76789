"""The ground floor: the folder on show and its selection, and the values every floor above shares
(problems as the person reads them, the latest request a worker takes next). No Tk, no threads of
its own."""
