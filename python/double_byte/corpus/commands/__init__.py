"""The corpus command's subcommands, one module each, and the registry of
them. A module has NAME, add_arguments(parser) and run(options, closed),
which gives the exit status (`closed`: the standard descriptors that were
closed at the start). Its run takes place in a context.RunContext: the
files walked, a job over each (a function `job(source, settings, batch)`,
run by the engines in chunks, writing through the batch it is given), and a
summary. A module's EXIT_STATUSES, where it has one, ends its --help in
place of the command's.

COMMANDS lists them with the line of the command's --help for each, in the
order --help shows them, and is the only place a new one is added. A run
imports the module of its own subcommand alone."""

import argparse
import importlib
from typing import Protocol, cast

COMMANDS = {
    "detect": "the line of enc_detect FILE for each file",
    "triage": "the family, encoding and reason of each file, one record a file",
    "normalize": "b5_norm FILE OUT/REL for each file that triage calls BIG5",
    "convert": "each file triaged and written as UTF-8 below OUT, with a manifest",
    "repair": "each garbled UTF-8 file repaired below OUT, the others copied, with a manifest",
    "report": "an HTML page of a manifest (OUT/manifest.jsonl) or of the files' triage",
}


class Command(Protocol):
    """What the command line needs of a subcommand's module."""

    NAME: str

    def add_arguments(self, parser: argparse.ArgumentParser) -> None:
        """The subcommand's options and arguments."""

    def run(self, options: argparse.Namespace, closed: set[int]) -> int:
        """The subcommand's run: its exit status."""


def load(name: str) -> Command:
    """The module of the subcommand `name`."""
    return cast(Command, importlib.import_module(f"{__name__}.{name}"))
