"""python3 -m double_byte.corpus COMMAND ..."""

import sys

from double_byte.corpus.cli import main

sys.exit(main())
