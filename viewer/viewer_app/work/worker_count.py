"""How many thumbnail workers the machine can keep busy: its cores less one for the window, as many
as its free memory holds while each decodes the largest photo of a folder.

A worker process making a 24-megapixel photo's thumbnail peaks at 206 MB resident (185 MB of it the
decode; measured with the module's thumbnail_bytes on a 6000 × 4000 JPEG), and at 251 MB over a
mixed folder with the picture blocks it keeps for the next decode (memory.py), so that is the
memory counted for each, whatever the folder holds: a folder of such photos must not push the
machine into swap.
"""

import os

WORKER_BYTES = 256 * 2**20
WINDOW_CORES = 1  # the window's own thread and its decodes of the photo on show
MOST_WORKERS = 32  # more processes than this only queue on the disk
ENVIRONMENT = "VIEWER_THUMBNAIL_WORKERS"  # e.g. 2 where the viewer shares the machine with other work


def usable_cores():
    """The cores this process may run on (its affinity, which a container or taskset narrows)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # not Linux
        return os.cpu_count() or 1


def available_memory(source="/proc/meminfo"):
    """MemAvailable in bytes, or None where the kernel does not say (before Linux 3.14, or elsewhere)."""
    try:
        with open(source) as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def chosen_workers(environment=os.environ):
    """The count $VIEWER_THUMBNAIL_WORKERS asks for (a whole number from 1 to MOST_WORKERS), else None."""
    text = environment.get(ENVIRONMENT, "").strip()
    return int(text) if text.isdigit() and 1 <= int(text) <= MOST_WORKERS else None


def thumbnail_workers(cores=None, memory=None):
    """The number of thumbnail workers: at least one, however small the machine."""
    cores = usable_cores() if cores is None else cores
    memory = available_memory() if memory is None else memory
    count = min(cores - WINDOW_CORES, MOST_WORKERS)
    if memory is not None:
        count = min(count, memory // WORKER_BYTES)
    return max(1, int(count))
