"""``python -m zel``: the command-line tool zelctl (zel.cli)."""

import sys

from .cli import main

sys.exit(main(prog="python -m zel"))
