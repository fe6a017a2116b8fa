"""The corpus command: triage, enc_detect, b5_norm and the conversion to
UTF-8 over a whole corpus, in a pool of processes or on a Dask cluster, with
the results in the order of the files.

    python3 -m double_byte.corpus detect [OPTIONS] PATH...
    python3 -m double_byte.corpus triage [--format tsv|jsonl|csv] [OPTIONS] PATH...
    python3 -m double_byte.corpus normalize [OPTIONS] --out DIR [--logs DIR] PATH...
    python3 -m double_byte.corpus convert [OPTIONS] --out DIR PATH...
    python3 -m double_byte.corpus repair [OPTIONS] --out DIR PATH...
    python3 -m double_byte.corpus report [OPTIONS] -o FILE PATH...

A PATH that is a directory stands for the regular files under it, as
`find -H PATH -type f | LC_ALL=C sort` lists them (symbolic links inside it
are not followed); any other PATH is a file name, taken as it is. Only
regular files are read: a FIFO, a device or a socket, or a link where the
walk found a file, fails with what it is.

detect prints, for each file in that order, the line `enc_detect FILE`
prints. For a file that enc_detect fails on, that is its failure line
("Runtime error 002 at 0001:0002." for a missing file, 005 when access is
denied, 100 at 0001:0003 for an empty file), with the file's name and the
reason on standard error.

triage prints one record a file, in that order: path, family, encoding,
reason, bytes, pairs, big5_score, gb_score, verdict (as TSV with a header
line, JSON Lines or CSV), and a count of each family on standard error.

normalize writes, for each file that triage calls BIG5 (each file with
--force; the others are named on standard error with their family), the
output of `b5_norm FILE DIR/REL`, where REL is the file's path below the PATH it was found under (a file given as a
PATH: its last part), and with --logs the protokol.txt of that run as
LOGS/REL. The table is b5_stand.txt in the current directory, as b5_norm
reads it, or --table. b5_norm's progress lines are not written.

convert writes each file as UTF-8 to DIR/REL, decoded with the encoding that
triage names (UTF-8 and ASCII copied as they are, files that are no text
named and left out), each checked to encode back to its bytes, and a record
of every file in DIR/manifest.jsonl; --resume leaves alone what an earlier
run did that still holds. UTF-8 that repair finds garbled (wrong decodings
of the text, undone) is copied and named garbled; --repair repairs it.

repair writes each UTF-8 file that repair finds garbled to DIR/REL
repaired, with the account of the repair in DIR/manifest.jsonl, and copies
the other files as they are.

report writes one HTML page of charts and of the files that need a look,
from a convert manifest or from the triage of the files.

Work goes out in chunks of files, to --workers processes (the CPUs; 1 runs
in this process) or, with --scheduler ADDRESS, to the workers of the Dask
cluster at ADDRESS, which must see the files under the same names (a shared
file system) and have this module. A counter of the files done goes to
standard error when it is a terminal.

Exit status: 0 when every file went well, 1 when any failed (or the run
itself did), 2 for a usage error (also an unreadable or invalid table, and
an output directory that lies inside an input), 128+N when signal N stopped
the run.
"""

from double_byte.corpus.cli import main

__all__ = ["main"]
