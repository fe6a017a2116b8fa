"""The corpus command's subcommands, one module each, and the registry of
them. A module has NAME, HELP (a line for the command's --help),
add_arguments(parser) and run(options, closed), which gives the exit status
(`closed`: the standard descriptors that were closed at the start). Its run
takes place in a context.RunContext: the files walked, a job over each
(a function `job(source, settings, batch)`, run by the engines in chunks,
writing through the batch it is given), and a summary. A module's
EXIT_STATUSES, where it has one, ends its --help in place of the command's.

COMMANDS lists them in the order --help shows them, and is the only place
a new one is added."""

import argparse
from typing import Protocol

from double_byte.corpus.commands import convert, detect, normalize, report, triage


class Command(Protocol):
    """What the command line needs of a subcommand's module."""

    NAME: str
    HELP: str
    def add_arguments(self, parser: argparse.ArgumentParser) -> None:
        """The subcommand's options and arguments."""

    def run(self, options: argparse.Namespace, closed: set[int]) -> int:
        """The subcommand's run: its exit status."""


COMMANDS: tuple[Command, ...] = (detect, triage, normalize, convert, report)
