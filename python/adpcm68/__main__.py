"""python3 -m adpcm68 batch SRC_DIR DST_DIR: see adpcm68.batch."""

import sys

from .batch import main

if __name__ == "__main__":
    sys.exit(main())
