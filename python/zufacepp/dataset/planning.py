"""The photo list of a run: its items checked (pairs, boxes lines, or a boxes file), repeats
dropped, and the run's roll and format checked, all before anything is written."""

import json
import operator
import os

from .clips import ClipFrames
from .layout import _INT32, FORMATS
from .records import image_text

ROLLS = (0, 1, 2, 3)


def check_items(items, roll=0):
    """The photos of items as [(path str, [(l, t, r, b), ...], roll)]; ValueError on the
    first bad entry, before anything is written (as the tool refuses a bad boxes file).

    items is a list (any iterable) of (path, boxes) pairs and of dicts as `zu-facepp
    detect` writes its lines ({"image": path, "faces": [[l, t, r, b], ...], "roll": R},
    "faces" and "roll" optional, other keys ignored), or the path (str or os.PathLike) of
    a boxes file of such lines. roll is that of a photo whose entry gives none."""
    roll = check_roll(roll)
    if isinstance(items, (str, os.PathLike)):
        return _group_clips(read_boxes_file(items, roll))
    photos = []
    for n, item in enumerate(items):
        if isinstance(item, dict):
            photos.append(_dict_item(n, item, roll))
            continue
        try:
            path, boxes = item
        except (TypeError, ValueError):
            raise ValueError("items[%d]: expected a (path, boxes) pair or a boxes line's "
                             "dict, got %r" % (n, item)) from None
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        try:
            path = os.fspath(path)
        except TypeError:
            raise ValueError("items[%d]: the path %r is no file path" % (n, path)) from None
        photos.append((path, _check_boxes(n, path, boxes), roll))
    return _group_clips(photos)


def _group_clips(entries):
    """Photos as (path, boxes, roll); the entries with a frame (path, boxes, roll, frame)
    gathered into one (path, ClipFrames, None) per clip, in the place of its first frame,
    as `zu-facepp batch --boxes` gathers them."""
    out, clips = [], {}
    for entry in entries:
        if len(entry) == 3:
            out.append(entry)
            continue
        path, boxes, roll, frame = entry
        if path not in clips:
            clips[path] = ClipFrames()
            out.append((path, clips[path], None))
        clips[path][frame] = (boxes, roll)
    return out


def _frame_of(obj):
    """A line's "frame": None when absent; ValueError unless a whole number from 0."""
    frame = obj.get("frame")
    if frame is None:
        return None
    if type(frame) is not int or frame < 0 or frame > 2 ** 63 - 1:
        raise ValueError("\"frame\" is not a whole number from 0")
    return frame


def _check_boxes(n, path, boxes):
    return [_check_box(n, path, box) for box in ([] if boxes is None else boxes)]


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


def _dict_item(n, item, roll):
    """(path, boxes, roll) of items[n], a dict of a boxes line."""
    path = item.get("image")
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if not isinstance(path, str) or not path:
        raise ValueError("items[%d]: no \"image\" path" % n)
    boxes = item.get("faces")
    if boxes is not None and isinstance(boxes, (str, bytes, dict)):
        raise ValueError("items[%d] (%s): \"faces\" is not a list of boxes" % (n, path))
    try:
        checked = _check_boxes(n, path, boxes)
    except TypeError:
        raise ValueError("items[%d] (%s): \"faces\" is not a list of boxes" % (n, path)) \
            from None
    own = item.get("roll")
    if own is not None:
        try:
            roll = check_roll(own)
        except ValueError as e:
            raise ValueError("items[%d] (%s): %s" % (n, path, e)) from None
    try:
        frame = _frame_of(item)
    except ValueError as e:
        raise ValueError("items[%d] (%s): %s" % (n, path, e)) from None
    return (path, checked, roll) if frame is None else (path, checked, roll, frame)


# ---- Boxes files, read as `zu-facepp batch --boxes` reads them ----------------------------

def _json_int32(v):
    # A JSON integer (not true/false, not 1.0) within 32 bits.
    return type(v) is int and _INT32[0] <= v <= _INT32[1]


def _no_constant(name):
    raise ValueError("%s is not JSON" % name)


def parse_boxes_line(text, roll):
    """(path, boxes, roll) of one line of a boxes file; ValueError with the tool's reason
    when it is no JSON object with a non-empty string "image", "faces" (if present and not
    null) an array of [left, top, right, bottom] of 32-bit integers, and "roll" (if present
    and not null) one of 0, 1, 2, 3. A line without "faces" gives no faces; one without
    "roll" takes roll."""
    if text.startswith("\ufeff"):
        text = text[1:]   # a byte order mark, which the tool's JSON reader skips
    try:
        obj = json.loads(text, parse_constant=_no_constant)
    except ValueError:
        raise ValueError("not a JSON line") from None
    if not isinstance(obj, dict):
        raise ValueError("not a JSON object")
    path = obj.get("image")
    if not isinstance(path, str) or not path:
        raise ValueError("no \"image\" string")
    frame = _frame_of(obj)
    faces = obj.get("faces")
    boxes = []
    if faces is not None:
        if not isinstance(faces, list):
            raise ValueError("\"faces\" is not an array")
        for i, face in enumerate(faces):
            if not (isinstance(face, list) and len(face) == 4
                    and all(_json_int32(v) for v in face)):
                raise ValueError("face %d is not [left, top, right, bottom] of 32-bit "
                                 "integers" % i)
            boxes.append(tuple(face))
    own = obj.get("roll")
    if own is not None:
        if type(own) is not int or own not in ROLLS:
            raise ValueError("\"roll\" is not 0, 1, 2 or 3")
        roll = own
    return (path, boxes, roll) if frame is None else (path, boxes, roll, frame)


def read_boxes_file(path, roll=0):
    """The photos of a boxes file, one JSON line a photo (blank lines skipped, a '\\r'
    before a line end dropped), as [(path, boxes, roll)]; ValueError "FILE:LINE: reason"
    on the first bad line, or with the system's reason when the file cannot be read."""
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ValueError("cannot read '%s': %s" % (path, e.strerror or e)) from None
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    photos = []
    for number, raw in enumerate(lines, 1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        if not raw.strip(b" \t"):
            continue
        try:
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                raise ValueError("not a JSON line") from None
            photos.append(parse_boxes_line(text, roll))
        except ValueError as e:
            raise ValueError("%s:%d: %s" % (path, number, e)) from None
    return photos


def plan(items, roll=0):
    """(path, boxes, roll) of each photo, first listing of each path only, and how many
    listings were dropped as repeats."""
    photos = check_items(items, roll)
    seen = set()
    out = []
    for photo in photos:
        key = image_text(photo[0])
        if key in seen:
            continue
        seen.add(key)
        out.append(photo)
    return out, len(photos) - len(out)


def check_processes(processes):
    """processes as an int, or None; ValueError unless it is a whole number of at least 1."""
    if processes is None:
        return None
    try:
        n = operator.index(processes)
    except TypeError:
        raise ValueError("processes: expected a whole number of at least 1, got %r"
                         % (processes,)) from None
    if n < 1:
        raise ValueError("processes: expected at least 1, got %r" % (processes,))
    return n


def check_out_dir(out_dir):
    """out_dir as a str; ValueError when it is no path, or when it or the nearest of its
    parents that exists is not a folder (the run could not make the folder there)."""
    try:
        out_dir = os.fspath(out_dir)
    except TypeError:
        raise ValueError("out_dir: expected a folder path, got %r" % (out_dir,)) from None
    if isinstance(out_dir, bytes):
        out_dir = os.fsdecode(out_dir)
    if not out_dir:
        raise ValueError("out_dir: expected a folder path, got ''")
    if os.path.exists(out_dir):
        if not os.path.isdir(out_dir):
            raise ValueError("out_dir: '%s' exists and is not a folder; give a folder "
                             "(it is created when missing)" % out_dir)
        return out_dir
    parent = os.path.dirname(os.path.abspath(out_dir))
    while not os.path.exists(parent) and os.path.dirname(parent) != parent:
        parent = os.path.dirname(parent)
    if not os.path.isdir(parent):
        raise ValueError("out_dir: '%s' cannot be made: '%s' is not a folder"
                         % (out_dir, parent))
    return out_dir


def check_every(every):
    """every as an int; ValueError unless it is a whole number of at least 1."""
    try:
        n = operator.index(every)
    except TypeError:
        raise ValueError("every: expected a whole number of at least 1, got %r"
                         % (every,)) from None
    if n < 1:
        raise ValueError("every: expected at least 1, got %r" % (every,))
    return n


def check_format(fmt):
    if fmt not in FORMATS:
        raise ValueError("format: expected one of %s, got %r" % (", ".join(FORMATS), fmt))
    return fmt


def check_roll(roll):
    """roll as an int; ValueError unless it is one of 0, 1, 2, 3 (quarter turns)."""
    try:
        v = operator.index(roll)
    except TypeError:
        raise ValueError("roll: expected an integer 0..3, got %r" % (roll,)) from None
    if v not in ROLLS:
        raise ValueError("roll: %d is not 0, 1, 2 or 3" % v)
    return v
