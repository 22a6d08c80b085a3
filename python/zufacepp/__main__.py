"""python3 -m zufacepp: the package's version and the library it loads (exit 1 and the
reason when none loads)."""

import sys

from . import __version__, _lib


def main():
    print("zufacepp %s" % __version__)
    try:
        lib = _lib.library()
    except OSError as e:
        print("library: none loaded\n%s" % e, file=sys.stderr)
        return 1
    print("library: %s (interface version %d)" % (_lib.library_path(lib), lib.GetVersion()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
