"""Where the chunks of a run are done: in this process, in a pool of
processes, or on a Dask cluster; their results come back in order."""

import os

from double_byte.corpus import cluster, pool
from double_byte.corpus.errors import UsageError


def add_options(parser):
    """The options that choose the engine, for a command that has one."""
    parser.add_argument("--workers", type=int, default=None,
                        help="processes of the pool (default: the CPUs; 1: no pool)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://HOST:8786)")


def check_options(options):
    if options.workers is not None and options.workers < 1:
        raise UsageError("--workers must be at least 1")
    if options.scheduler and options.workers is not None:
        raise UsageError("--workers and --scheduler exclude each other")


def start(options):
    """The engine the options choose: a number of processes (1: this
    process) or a dask.distributed Client, which the caller closes."""
    if options.scheduler:
        return cluster.connect(options.scheduler)
    return options.workers or worker_count()


def close(engine):
    if not isinstance(engine, int):
        engine.close()


def worker_count():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def parallelism(engine):
    """How many chunks the engine works on at once."""
    return engine if isinstance(engine, int) else cluster.thread_count(engine)


def in_order(completed):
    """The results of (index, result) pairs that come in any order, in the
    order of their indexes, each as soon as all before it are there."""
    held, next_index = {}, 0
    for index, result in completed:
        held[index] = result
        while next_index in held:
            yield held.pop(next_index)
            next_index += 1


def run_chunks(function, work, extra, engine, progress):
    """The results of function(chunk, *extra) for each chunk of `work`, in
    order. `engine` is the number of processes (1: in this process) or a
    dask.distributed Client."""
    def counted(completed):
        for index, result in completed:
            progress.advance(len(work[index]))
            yield index, result

    if engine == 1:
        return (result for _, result in counted((index, function(chunk, *extra))
                                                for index, chunk in enumerate(work)))
    if isinstance(engine, int):
        return in_order(counted(pool.results(function, work, extra, engine)))
    return in_order(counted(cluster.results(function, work, extra, engine)))
