"""Reading the manifest of an earlier run, and where a resumed run starts: a torn last
line and the last photo's lines before it are cut off."""

import json
import os

from .records import _FloatText


def read_manifest(path, cut_torn=False, raw_floats=False):
    """The parsed lines of a manifest, oldest first; [] when there is none.

    A torn last line (no line end: a run stopped in the middle of a photo's write) is
    dropped, and with it the lines of the last complete photo before it, which may be the
    same write cut short; so that photo is done again, which gives the same lines and
    bytes (as `zu-facepp batch` resumes). cut_torn also cuts them off the file. raw_floats
    keeps the floats as their text (for writing the lines again)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    end = data.rfind(b"\n") + 1
    lines, starts = _parse_lines(path, data[:end], raw_floats)
    if end < len(data):
        end = _drop_torn_photo(lines, starts, end)
        if cut_torn:
            os.truncate(path, end)
    return [obj for obj in lines if obj is not None]


def _parse_lines(path, data, raw_floats):
    """The complete lines of data (each ends in a line end): (lines, starts), a line's
    object (None for a blank line) and the offset where it starts."""
    lines, starts = [], []
    start = 0
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        starts.append(start)
        start += len(raw) + 1
        if not raw.strip():
            lines.append(None)
            continue
        try:
            obj = json.loads(raw.decode("utf-8"),
                             parse_float=_FloatText if raw_floats else float)
        except ValueError as e:
            raise ValueError("%s:%d: not a manifest line (%s)" % (path, number, e)) from None
        if not isinstance(obj, dict) or not isinstance(obj.get("image"), str):
            raise ValueError("%s:%d: not a manifest line" % (path, number))
        lines.append(obj)
    return lines, starts


def _drop_torn_photo(lines, starts, end):
    """Before a torn last line: drops the last photo's lines (and blank lines) from lines;
    the offset where the kept lines end (end, the end of the complete lines, when none
    is left to drop)."""
    while lines and lines[-1] is None:
        lines.pop()
    if lines:
        # A clip's frame is written in one write() as a photo is.
        def unit(obj):
            frame = obj.get("frame")
            return obj["image"], frame if type(frame) is int else None
        last = unit(lines[-1])
        while lines and (lines[-1] is None or unit(lines[-1]) == last):
            lines.pop()
        end = starts[len(lines)] if lines else 0
    return end
