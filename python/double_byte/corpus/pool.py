"""The chunks of a run in a pool of processes on this machine."""

import concurrent.futures


def results(function, work, extra, processes):
    """(index, result) of function(chunk, *extra) for each chunk of `work`,
    as they complete, in `processes` processes."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(processes, len(work)) or 1) \
            as pool:
        futures = {pool.submit(function, chunk, *extra): index for index, chunk in enumerate(work)}
        try:
            for future in concurrent.futures.as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()
