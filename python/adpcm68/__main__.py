# SPDX-License-Identifier: MIT
"""python3 -m adpcm68 batch SRC_DIR DST_DIR: see adpcm68.batch."""

import sys


def _main() -> int:
    try:
        from .batch import main

        return main()
    except KeyboardInterrupt:
        print("adpcm68: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(_main())
