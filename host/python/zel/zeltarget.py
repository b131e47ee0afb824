"""Runs the virtual target installed with this package, with the arguments
given: `python -m zel.zeltarget --port 0` (`pip install` also makes it the
command `zeltarget`). The process becomes zeltarget, so its listening line,
its exit code and the signals that end it are zeltarget's own."""

import os
import sys

from . import _config


def main():
    if not os.access(_config.ZELTARGET_PATH, os.X_OK):
        sys.exit(f"zeltarget is not installed with this package (no {_config.ZELTARGET_PATH})")
    os.execv(_config.ZELTARGET_PATH, [_config.ZELTARGET_PATH, *sys.argv[1:]])


if __name__ == "__main__":
    main()
