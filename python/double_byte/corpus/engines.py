"""Where the chunks of a run are done: in this process, in a pool of
processes (pool.py), or on a Dask cluster (cluster.py). Each engine gives
the results of the chunks as they complete, holds a bounded number of them
in flight, and when the run stops early (a signal, a failure) ends or
releases its work and removes the temporary files of the chunks it had in
flight. Each engine hands the results of every chunk to `count` (set by
the runner) as soon as it has them, at a step that a signal does not cut
short, also those that its workers finished while the run stopped; then
it gives them, in any order, for the lines to come out in order."""

import collections
import contextlib
import os
import signal
import threading

from double_byte.corpus import outputs
from double_byte.corpus.errors import Interrupted, UsageError

# The work of a run: `each(source, *extra)` gives a file's result;
# `targets(chunk)` the files it writes (None: it writes none), for removing
# the temporary files of a chunk that was cut short; `token` names those
# files.
Task = collections.namedtuple("Task", "each extra targets token")

# How long a run waits for its workers to end, once told to.
END_WAIT = 5.0


def add_options(parser):
    """The options that choose the engine, for a command that has one."""
    parser.add_argument("--workers", type=int, default=None, metavar="N",
                        help="processes of the pool (default: the CPUs; 1: no pool)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://HOST:8786)")
    parser.add_argument("--worker-timeout", type=float, default=60.0, metavar="SECONDS",
                        help="with --scheduler: how long the run waits while the cluster has "
                             "no worker (default: 60)")


def start(options):
    """The engine the options choose, to be used as a context manager."""
    if options.workers is not None and options.workers < 1:
        raise UsageError("--workers must be at least 1")
    if options.scheduler and options.workers is not None:
        raise UsageError("--workers and --scheduler exclude each other")
    if not options.worker_timeout > 0:
        raise UsageError("--worker-timeout must be more than 0 seconds")
    if options.scheduler:
        from double_byte.corpus import cluster
        return cluster.Cluster(options.scheduler, options.worker_timeout)
    processes = options.workers or worker_count()
    if processes == 1:
        return InProcess()
    from double_byte.corpus import pool
    return pool.Pool(processes)


def worker_count():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Stopped(BaseException):
    """The run said to stop: the chunk under way ends between two steps."""


# In each thread: the test of the chunk under way, whether the run said to
# stop.
_here = threading.local()


def check_stop():
    """Ends the chunk under way (Stopped) where the run has said to stop.
    Called between the files of a chunk and between the pieces of a file,
    never while a file is renamed into place: a file is either done and
    counted, or its temporary file goes."""
    stopped = getattr(_here, "stopped", None)
    if stopped is not None and stopped():
        raise Stopped()


def run_chunk(each, chunk, extra, stopped=None, results=None):
    """The results of each(source, *extra) for the files of `chunk` (in
    `results`, if given, as they come), their outputs committed at the end
    (synced and renamed into place together); fewer, those of the files
    done, when `stopped()` says to stop."""
    results = [] if results is None else results
    _here.stopped = stopped
    outputs.start_batch()
    try:
        for source in chunk:
            check_stop()
            outputs.set_position(len(results))
            results.append(each(source, *extra))
    except Stopped:
        pass
    except BaseException:
        outputs.discard_batch()
        raise
    finally:
        _here.stopped = None
    for position, failed in outputs.commit():
        results[position] = failed
    return results


# The command's ending signal, while an engine is at a step that it must
# not leave half done (a message half sent to a worker or half read, a chunk
# in this process): taken once the step is done.
_deferring = []
_deferred = []


@contextlib.contextmanager
def interrupts_deferred():
    """A step of an engine that an ending signal does not cut short: the
    signal is taken after it (raise_if_interrupted)."""
    _deferring.append(True)
    try:
        yield
    finally:
        _deferring.pop()


def defer_interrupt(signum):
    """Called by the command's signal handler: True when the signal is taken
    at the end of the step under way, so that the handler need not end it at
    once. A chunk in this process stops at its next step; should that not
    come within a second (a read that waits), SIGALRM ends it wherever it
    is."""
    if not _deferring:
        return False
    _deferred.append(signum)
    if getattr(_here, "stopped", None) is _signalled and hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, _end_now)
        signal.setitimer(signal.ITIMER_REAL, 1.0)
    return True


def raise_if_interrupted():
    """Raises the Interrupted of an ending signal that came during a step."""
    if _deferred:
        raise _take_deferred()


def count(engine, results):
    """Hands the results of a chunk to the engine's `count`."""
    if engine.count is not None:
        engine.count(results)


def _end_now(_signum, _frame):
    raise Interrupted(_deferred[0])


def _disarm():
    if _deferred and hasattr(signal, "setitimer"):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)


def _take_deferred():
    _disarm()
    return Interrupted(_deferred.pop(0))


def _signalled():
    return bool(_deferred)


def remove_temporaries(task, chunks):
    """Removes the temporary files that the run left for the files of
    `chunks`."""
    if task.targets is not None:
        outputs.remove_temporaries([target for chunk in chunks for target in task.targets(chunk)],
                                   task.token)


def in_order(completed):
    """The results of (index, result) pairs that come in any order, in the
    order of their indexes, each as soon as all before it are there."""
    held, next_index = {}, 0
    for index, result in completed:
        held[index] = result
        while next_index in held:
            yield held.pop(next_index)
            next_index += 1


class InProcess:
    """The chunks one after another in this process. A signal stops the
    chunk at its next step; one that finds it blocked (a read that waits)
    ends it a second later wherever it is, its temporary file removed."""

    parallelism = 1
    count = None

    def results(self, work, task):
        for index, chunk in enumerate(work):
            done = []
            counted = False
            try:
                with interrupts_deferred():
                    run_chunk(task.each, chunk, task.extra, _signalled, done)
                    _disarm()  # it came to its step: no need to end it where it is
                    count(self, done)
                    counted = True
            except BaseException:
                # Cut short where it was: the files done so far are counted,
                # and a temporary file that the signal caught goes.
                if _deferred:
                    _take_deferred()
                if not counted:
                    count(self, done)
                remove_temporaries(task, [chunk])
                raise
            raise_if_interrupted()
            yield index, done

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False
