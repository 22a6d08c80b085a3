"""The names of a dataset directory, the failure kinds of its manifest, the photo size
limits and the summary of a run: what every part of zufacepp.dataset shares."""

import collections

from .. import _lib

MANIFEST = "manifest.jsonl"
JOURNAL = "manifest.journal.jsonl"   # the lines of a run that is not complete yet
FACES_DIR = "faces"
FACES_NPY = "faces.npy"
SHARDS_DIR = "shards"
PARTITION_FILE = "partition.json"
FORMATS = ("png", "npy")

UNREADABLE = "unreadable"
NOT_AN_IMAGE = "not_an_image"
NO_FACE = "no_face"
LIBRARY = "library"

MIN_EDGE = 2        # an NV12 frame needs 2 x 2 pixels
MAX_EDGE = 65535    # no JPEG or GIF is larger; the tool refuses more
# The default limit of width x height (photo.MAX_PIXELS, prepare's max_pixels), as the
# tool's --max-pixels: a photo of 16384 x 16384 passes, a header asking for more is
# refused before the pixels are allocated.
DEFAULT_MAX_PIXELS = 16384 * 16384
MAX_PIXEL_LIMIT = MAX_EDGE * MAX_EDGE

_INT32 = (-(1 << 31), (1 << 31) - 1)
ROW_BYTES = _lib.CANVAS_EDGE * _lib.CANVAS_EDGE * 3

PrepareSummary = collections.namedtuple("PrepareSummary",
                                        "photos skipped faces failures")
PrepareSummary.__doc__ = """What a prepare run did: photos processed now, photos skipped
(already in the manifest, or listed twice), faces written and failure lines written."""
