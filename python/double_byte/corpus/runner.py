"""A run of one command's work over the files of a corpus: the chunks to
the engine, the lines they give to standard output in order, each failure
named on standard error."""

from double_byte.corpus import engines
from double_byte.corpus.files import chunks
from double_byte.corpus.progress import Progress


def run(verb, sources, failed, function, extra, engine, stdout, each=None):
    """Runs `function` over the chunks of `sources` and writes the lines it
    gives to `stdout` (None: it gives none) in order; reports each failure,
    and those of the walk in `failed`, with the file's name; hands each
    file's result to `each`, where given. A result is (line, None or the
    reason the file failed, ...). The number of failures."""
    progress = Progress(verb, len(sources), prints_lines=stdout is not None)
    for name, reason in failed:
        progress.message(name, reason)
    count = len(failed)
    work = chunks(sources, engines.parallelism(engine))
    position = 0
    for results in engines.run_chunks(function, work, extra, engine, progress):
        if stdout is not None:
            stdout.write(b"".join(result[0] for result in results))
            stdout.flush()
        for result in results:
            if each is not None:
                each(result)
            reason = result[1]
            if reason is not None:
                count += 1
                progress.message(sources[position].name, reason)
            position += 1
    progress.end()
    return count
