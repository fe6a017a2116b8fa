"""The command line of python3 -m double_byte.corpus: the subcommands of
the registry, and the exit statuses of the ways a run ends."""

import argparse
import signal
import sys
from collections.abc import Iterable, Sequence

import double_byte
from double_byte.corpus import signals, streams
from double_byte.corpus.commands import COMMANDS, load
from double_byte.corpus.errors import BrokenOutput, Interrupted, RunFailed, UsageError
from double_byte.corpus.streams import console

DESCRIPTION = """\
Triage, enc_detect, b5_norm and the conversion to UTF-8 over the files of a
corpus, in a pool of processes or on a Dask cluster."""

EXIT_STATUSES = """\
exit status:
  0    every file went well
  1    a file failed or was left out, or the run itself failed (a worker or
       the cluster lost, standard output not writable)
  2    a usage error: the command line, the table, an output tree (also one
       that another run holds), a manifest that is none
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left
  a reader of standard output that has gone ends the command by SIGPIPE,
  as it ends a filter"""


# The command as Python runs it; installed, it is also `double-byte`.
MODULE_PROG = "python3 -m double_byte.corpus"


def parsers(loaded: Iterable[str] | None = None, prog: str = MODULE_PROG) \
        -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    """The command's parser, and the parser of each subcommand by name: with
    its options where it is `loaded` (None: every one)."""
    top = argparse.ArgumentParser(
        prog=prog, description=DESCRIPTION,
        epilog=EXIT_STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter)
    top.add_argument("--version", action="version",
                     version=f"{prog.split()[-1]} {double_byte.__version__}")
    verbs = top.add_subparsers(dest="verb", required=True, metavar=f"{{{','.join(COMMANDS)}}}")
    for name, purpose in COMMANDS.items():
        command = load(name) if loaded is None or name in loaded else None
        verb = verbs.add_parser(name, help=purpose, description=purpose,
                                epilog=getattr(command, "EXIT_STATUSES", EXIT_STATUSES),
                                formatter_class=argparse.RawDescriptionHelpFormatter)
        if command is not None:
            command.add_arguments(verb)
            streams.add_options(verb)
            verb.set_defaults(command=command)
    return top, verbs.choices


def parser(argv: Sequence[str], prog: str = MODULE_PROG) -> argparse.ArgumentParser:
    """The parser of the command line `argv`, with the options of its
    subcommand (the first argument that is no option) alone."""
    verb = next((argument for argument in argv if not argument.startswith("-")), "")
    return parsers([verb], prog)[0]


def main(argv: Sequence[str] | None = None, prog: str = MODULE_PROG) -> int:
    """The command `prog`: its messages start with "corpus: " as the module
    runs it, with the command's own name as a command of its own."""
    closed = streams.guard_standard_streams()
    signals.catch_ending_signals()
    console.name = "corpus" if prog == MODULE_PROG else prog
    try:
        arguments = sys.argv[1:] if argv is None else list(argv)
        options = parser(arguments, prog).parse_args(arguments)
        status: int = options.command.run(options, closed)
    except UsageError as error:
        console.say(str(error))
        return 2
    except Interrupted as stop:
        console.end_counter()
        return 128 + stop.signum
    except KeyboardInterrupt:  # before the handler was in place
        return 128 + signal.SIGINT
    except BrokenOutput:
        streams.end_by_broken_pipe()
    except RunFailed as failure:
        console.end_counter()
        console.say(str(failure))
        return 1
    except SystemExit:
        raise
    except Exception as error:  # a fault of the command itself
        console.end_counter()
        console.say(f"the run failed: {type(error).__name__}: {error}")
        return 1
    return status
