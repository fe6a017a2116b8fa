"""The corpus command's subcommands, one module each. A module has NAME,
HELP (a line for the command's --help), add_arguments(parser) and
run(options), which gives the exit status; COMMANDS lists them in the
order --help shows them, and is the only place a new one is added."""

from double_byte.corpus.commands import convert, detect, normalize, report, triage

COMMANDS = (detect, triage, normalize, convert, report)
