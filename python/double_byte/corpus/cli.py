"""The command line of python3 -m double_byte.corpus: the subcommands of
the registry, and the exit statuses of the ways a run ends."""

import argparse
import sys

from double_byte.corpus.commands import COMMANDS
from double_byte.corpus.errors import UsageError


def parsers():
    """The command's parser, and the parser of each subcommand by name."""
    top = argparse.ArgumentParser(
        prog="python3 -m double_byte.corpus",
        description="enc_detect and b5_norm over a corpus, in a pool of processes or on a "
                    "Dask cluster.")
    names = ",".join(command.NAME for command in COMMANDS)
    verbs = top.add_subparsers(dest="verb", required=True, metavar=f"{{{names}}}")
    for command in COMMANDS:
        verb = verbs.add_parser(command.NAME, help=command.HELP, description=command.HELP)
        command.add_arguments(verb)
        verb.set_defaults(command=command)
    return top, verbs.choices


def parser():
    return parsers()[0]


def main(argv=None):
    options = parser().parse_args(argv)
    try:
        return options.command.run(options)
    except UsageError as error:
        print(f"corpus: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except ConnectionError as error:
        print(f"corpus: {error}", file=sys.stderr)
        return 1
    except Exception as error:  # a worker lost, or a task that could not run there
        print(f"corpus: the run failed: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
