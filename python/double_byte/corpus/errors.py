"""How a corpus run ends when it cannot do its files' work."""

import signal


class UsageError(Exception):
    """A command line, table or place that no run can start from (exit
    status 2)."""


class RunFailed(Exception):
    """The run itself failed: a worker or the cluster lost, standard output
    that takes nothing (exit status 1, after one line)."""


class Interrupted(BaseException):
    """SIGINT, SIGTERM or SIGHUP: the run stops (exit status 128 + the
    signal's number). A BaseException, so that no handler of a file's
    errors takes it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self) -> str:
        return signal.Signals(self.signum).name


class BrokenOutput(BaseException):
    """Standard output's reader has gone: the run stops and ends as a
    filter does, by SIGPIPE, with no message."""
