"""A program that ends while its own threads are inside calls of the module: the module holds those
threads back at exit, so the process ends cleanly instead of aborting or crashing."""

import subprocess
import sys
import textwrap

import pytest
from PIL import Image

CHILD = textwrap.dedent("""
    import sys, threading, time
    import tovrel_image_viewer.library as library

    folder = sys.argv[1]

    def work(kind):
        n = 0
        while True:
            n += 1
            photo = f"{folder}/p{n % 8}.jpg"
            try:
                (library.list_dir(folder) if kind == 0 else library.file_info(photo) if kind == 1
                 else library.thumbnail_bytes(photo, 32 + n % 500))
            except Exception:
                pass

    for kind in range(6):
        threading.Thread(target=work, args=(kind % 3,), daemon=True).start()
    time.sleep(0.2)
""")


@pytest.fixture
def folder(tmp_path):
    for number in range(8):
        Image.new("RGB", (1200, 900), (number * 20, 40, 90)).save(tmp_path / f"p{number}.jpg")
    return tmp_path


def test_a_program_ending_while_its_threads_are_in_calls_ends_cleanly(folder, home):
    # Before, every run ended in "FATAL: exception not rethrown" (SIGABRT).
    for _ in range(8):
        child = subprocess.run([sys.executable, "-c", CHILD, str(folder)], capture_output=True, text=True,
                               timeout=60)
        assert child.returncode == 0 and child.stderr == "", (child.returncode, child.stderr[-2000:])
