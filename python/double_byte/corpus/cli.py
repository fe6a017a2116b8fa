"""The command line of python3 -m double_byte.corpus: the subcommands of
the registry, the signals that stop a run, and the exit statuses of the
ways a run ends."""

import argparse
import signal

from double_byte.corpus import engines, streams
from double_byte.corpus.commands import COMMANDS
from double_byte.corpus.errors import BrokenOutput, Interrupted, RunFailed, UsageError
from double_byte.corpus.streams import console

# (Windows has no SIGHUP.)
ENDING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP")
                       if hasattr(signal, name))

EXIT_STATUSES = """\
exit status:
  0    every file went well
  1    a file failed or was left out, or the run itself failed (a worker or
       the cluster lost, standard output not writable)
  2    a usage error: the command line, the table, an output tree
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left
  a reader of standard output that has gone ends the command by SIGPIPE,
  as it ends a filter"""


def parsers():
    """The command's parser, and the parser of each subcommand by name."""
    top = argparse.ArgumentParser(
        prog="python3 -m double_byte.corpus",
        description="enc_detect and b5_norm over a corpus, in a pool of processes or on a "
                    "Dask cluster.",
        epilog=EXIT_STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter)
    names = ",".join(command.NAME for command in COMMANDS)
    verbs = top.add_subparsers(dest="verb", required=True, metavar=f"{{{names}}}")
    for command in COMMANDS:
        verb = verbs.add_parser(command.NAME, help=command.HELP, description=command.HELP,
                                epilog=getattr(command, "EXIT_STATUSES", EXIT_STATUSES),
                                formatter_class=argparse.RawDescriptionHelpFormatter)
        command.add_arguments(verb)
        verb.set_defaults(command=command)
    return top, verbs.choices


def parser():
    return parsers()[0]


def _stop(signum, _frame):
    # The first ending signal stops the run; those that follow while it
    # cleans up are taken as the same request. Work in this process stops
    # at its next step, or a second later wherever it waits.
    for each in ENDING_SIGNALS:
        if signal.getsignal(each) is _stop:
            signal.signal(each, signal.SIG_IGN)
    if engines.defer_interrupt(signum):
        return
    raise Interrupted(signum)


def catch_ending_signals():
    """SIGINT, SIGTERM and SIGHUP stop the run; one that the caller ignores
    (nohup, a background job) stays ignored."""
    for signum in ENDING_SIGNALS:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _stop)


def main(argv=None):
    closed = streams.guard()
    catch_ending_signals()
    try:
        options = parser().parse_args(argv)
        return options.command.run(options, closed)
    except UsageError as error:
        console.say(str(error))
        return 2
    except Interrupted as stop:
        console.end_counter(keep=False)
        return 128 + stop.signum
    except KeyboardInterrupt:  # before the handler was in place
        return 128 + signal.SIGINT
    except BrokenOutput:
        streams.end_by_broken_pipe()
    except RunFailed as failure:
        console.end_counter(keep=False)
        console.say(str(failure))
        return 1
    except SystemExit:
        raise
    except Exception as error:  # a fault of the command itself
        console.end_counter(keep=False)
        console.say(f"the run failed: {type(error).__name__}: {error}")
        return 1
    return 0
