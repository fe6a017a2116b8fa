"""The chunks of a run on the workers of a Dask cluster."""

import double_byte
from double_byte.corpus.errors import UsageError


def connect(address):
    """A dask.distributed Client of the scheduler at `address`."""
    try:
        from distributed import Client
    except ImportError:
        raise UsageError("--scheduler needs dask.distributed (Debian: python3-distributed)") \
            from None
    try:
        return Client(address, timeout="20s", set_as_default=False)
    except (OSError, TimeoutError) as error:
        raise ConnectionError(f"no Dask scheduler at {address}: {error}") from None


def thread_count(client):
    return max(1, sum(client.nthreads().values()))


def results(function, work, extra, client):
    """(index, result) of function(chunk, *extra) for each chunk of `work`,
    as they complete on the cluster's workers."""
    from distributed import as_completed

    if extra:
        # The table once to every worker, not once a chunk.
        extra = tuple(client.scatter(value, broadcast=True)
                      if isinstance(value, double_byte.Table) else value for value in extra)
    futures = [client.submit(function, chunk, *extra, pure=False) for chunk in work]
    index = {future.key: number for number, future in enumerate(futures)}
    try:
        for future, result in as_completed(futures, loop=client.loop, with_results=True):
            yield index[future.key], result
    finally:
        client.cancel(futures)
