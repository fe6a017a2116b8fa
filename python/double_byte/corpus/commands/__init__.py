"""The corpus command's subcommands, one module each. A module has NAME,
HELP (a line for the command's --help), add_arguments(parser) and
run(options, closed), which gives the exit status (`closed`: the standard
descriptors that were closed at the start; streams.Lines writes standard
output). Its work goes through engines.start(options) and runner.run, one
FileResult a file, and what it writes through outputs.Replacements: a run
then stops on the ending signals, and loses no file, as the others do. A
module's EXIT_STATUSES, where it has one, ends its --help in place of the
command's.
COMMANDS lists them in the order --help shows them, and is the only place
a new one is added."""

from double_byte.corpus.commands import convert, detect, normalize, report, triage

COMMANDS = (detect, triage, normalize, convert, report)
