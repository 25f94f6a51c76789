"""A worker's wake reaches the Tk loop at once, on the Tk thread, and never after the window closed."""

import os
import threading
import tkinter

from viewer_app.ui.wakeup import LoopWaker


def run_until(interp, done, seconds=10):
    """Turns the loop until `done`; a timer ends a loop nothing else would wake."""
    timed_out = []
    timer = interp.after(seconds * 1000, lambda: timed_out.append(True))
    while not done() and not timed_out:
        interp.dooneevent(0)  # waits for an event: no polling here
    interp.after_cancel(timer)
    return not timed_out


def test_a_wake_from_a_worker_thread_runs_the_callback_on_the_loop_thread():
    interp = tkinter.Tcl()
    woken = []
    waker = LoopWaker(interp, lambda: woken.append(threading.current_thread()))
    try:
        for _ in range(3):  # a burst of wakes is one callback or more, never a stuck loop
            worker = threading.Thread(target=lambda: [waker.wake() for _ in range(5000)])
            worker.start()
            worker.join()
            count = len(woken)
            assert run_until(interp, lambda: len(woken) > count)
        assert set(woken) == {threading.main_thread()}
    finally:
        waker.close()


def test_a_wake_after_close_writes_to_no_descriptor(tmp_path):
    interp = tkinter.Tcl()
    waker = LoopWaker(interp, lambda: None)
    waker.close()
    # The pipe's descriptor numbers are free again; a photo opened now may get one of them.
    with open(tmp_path / "photo.jpg", "wb") as photo, open(tmp_path / "other.jpg", "wb") as other:
        waker.wake()
        photo.flush(), other.flush()
    assert (tmp_path / "photo.jpg").read_bytes() == b"" and (tmp_path / "other.jpg").read_bytes() == b""
    waker.close()  # twice is harmless


def test_without_a_pipe_the_waker_does_nothing(monkeypatch):
    def no_pipe():
        raise OSError(24, "Too many open files")

    monkeypatch.setattr(os, "pipe", no_pipe)
    waker = LoopWaker(tkinter.Tcl(), lambda: None)
    waker.wake()
    waker.close()


def test_a_failing_callback_is_reported_and_the_loop_goes_on():
    interp = tkinter.Tcl()
    reported, calls = [], []

    def woken():
        calls.append(True)
        raise ValueError("a fault in a redraw")

    interp.report_callback_exception = lambda kind, value, trace: reported.append(str(value))
    waker = LoopWaker(interp, woken)
    try:
        waker.wake()
        assert run_until(interp, lambda: reported)
        waker.wake()
        assert run_until(interp, lambda: len(calls) == 2)
        assert reported[0] == "a fault in a redraw"
    finally:
        waker.close()
