"""The controller: what the window asks for, carried out on the floors below, its answers drained
from the results queue on the Tk thread. Knows nothing of Tk itself."""
