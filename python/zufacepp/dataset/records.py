"""Manifest lines as the tool writes them: its float text, its strings, the keys of a face
line and of a failure line."""

import ctypes
import json
import os

import numpy as np

from .layout import LIBRARY

_libc = ctypes.CDLL(None)
_strtof = _libc.strtof
_strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
_strtof.restype = ctypes.c_float


def json_float(value):
    """The tool's text of a 32-bit float: '%.Ng' with the smallest N in 6..9 that strtof
    reads back as the same float; 'null' for inf and NaN."""
    f = np.float32(value)
    if not np.isfinite(f):
        return "null"
    d = float(f)
    for precision in range(6, 10):
        text = "%.*g" % (precision, d)
        if np.float32(_strtof(text.encode("ascii"), None)) == f:
            break
    return text


def image_text(path):
    """The path as the manifest's "image" holds it: bytes that are no UTF-8 (a file name
    in another encoding) become U+FFFD, as in the tool's JSON strings."""
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


class _FloatText(str):
    """A float of a manifest kept as its text, so that a line is written back unchanged."""


def _json_value(v):
    if isinstance(v, _FloatText):
        return str.__str__(v)
    if isinstance(v, bool) or v is None:
        return json.dumps(v)
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    if isinstance(v, (float, np.floating)):
        return json_float(v)
    if isinstance(v, str):
        return json.dumps(image_text(v), ensure_ascii=False)
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_json_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join("%s: %s" % (_json_value(str(k)), _json_value(x))
                               for k, x in v.items()) + "}"
    raise TypeError("no JSON text for %r" % (v,))


def manifest_line(obj):
    """One manifest line (without its line end) for a dict whose keys are in order; every
    float in it is a 32-bit value."""
    return _json_value(obj)


def _head(image, frame):
    return {"image": image} if frame is None else {"image": image, "frame": frame}


def face_record(image, index, roll, rect, result, where, frame=None):
    """A face line's dict; roll the roll the face was processed with, where is ("file",
    "faces/..png") or ("row", n); frame: a clip's frame ("frame" after "image")."""
    return {**_head(image, frame), "face": index, "roll": roll, "faceRect": list(rect),
            "rectExpand": list(result["rectExpand"]), "scaleW": np.float32(result["scaleW"]),
            "scaleH": np.float32(result["scaleH"]), where[0]: where[1]}


def failure_record(image, kind, message, result=None, meaning=None, frame=None):
    rec = {**_head(image, frame), "error": kind, "message": message}
    if kind == LIBRARY:
        rec["result"] = result
        rec["meaning"] = meaning
    return rec
