"""The photo list of a run: its (path, boxes) items checked, repeats dropped, and the
run's roll and format checked, all before anything is written."""

import operator
import os

from .layout import _INT32, FORMATS
from .records import image_text


def check_items(items):
    """items as [(path str, [(l, t, r, b), ...])]; ValueError on the first bad entry, before
    anything is written (as the tool refuses a bad boxes file)."""
    photos = []
    for n, item in enumerate(items):
        try:
            path, boxes = item
        except (TypeError, ValueError):
            raise ValueError("items[%d]: expected a (path, boxes) pair, got %r" % (n, item)) \
                from None
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        try:
            path = os.fspath(path)
        except TypeError:
            raise ValueError("items[%d]: the path %r is no file path" % (n, path)) from None
        checked = [_check_box(n, path, box) for box in ([] if boxes is None else boxes)]
        photos.append((path, checked))
    return photos


def _check_box(n, path, box):
    """Box box of items[n] as a tuple of four 32-bit integers; ValueError when it is not."""
    try:
        values = [operator.index(v) for v in box]
    except TypeError:
        raise ValueError("items[%d] (%s): box %r: expected four integers l, t, r, b"
                         % (n, path, box)) from None
    if len(values) != 4 or not all(_INT32[0] <= v <= _INT32[1] for v in values):
        raise ValueError("items[%d] (%s): box %r: expected four 32-bit integers "
                         "l, t, r, b" % (n, path, box))
    return tuple(values)


def plan(items):
    """(path, boxes) of each photo, first listing of each path only, and how many
    listings were dropped as repeats."""
    photos = check_items(items)
    seen = set()
    out = []
    for path, boxes in photos:
        key = image_text(path)
        if key in seen:
            continue
        seen.add(key)
        out.append((path, boxes))
    return out, len(photos) - len(out)


def check_format(fmt):
    if fmt not in FORMATS:
        raise ValueError("format: expected one of %s, got %r" % (", ".join(FORMATS), fmt))
    return fmt


def check_roll(roll):
    try:
        v = operator.index(roll)
    except TypeError:
        raise ValueError("roll: expected an integer, got %r" % (roll,)) from None
    if not _INT32[0] <= v <= _INT32[1]:
        raise ValueError("roll: %d is not a 32-bit integer" % v)
    return v
