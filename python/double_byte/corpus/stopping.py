"""SIGTERM and SIGHUP as exceptions in the command's process, as Python
makes SIGINT a KeyboardInterrupt, so that a run cut short ends its work and
writes what it has; the exit status is 128 + the signal's number."""

import contextlib
import signal


class Stopped(BaseException):
    """An ending signal arrived."""

    def __init__(self, number):
        super().__init__(f"stopped by {signal.Signals(number).name}")
        self.number = number


def status_of(stop):
    """The exit status of a run cut short by `stop` (Stopped or KeyboardInterrupt)."""
    return 128 + (stop.number if isinstance(stop, Stopped) else signal.SIGINT)


def _raise(number, frame):
    raise Stopped(number)


@contextlib.contextmanager
def ending_signals():
    """SIGTERM and SIGHUP raise Stopped while the block runs."""
    previous = {number: signal.signal(number, _raise)
                for number in (signal.SIGTERM, signal.SIGHUP)}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
