"""One photo: read, decoded as PIL decodes it, and its boxes run through the library ten
at a time."""

import io
import warnings

import numpy as np

from .. import _lib
from ..nv12 import rgb_to_nv12
from ..preprocessor import PreprocessError
from .layout import LIBRARY, MAX_EDGE, MIN_EDGE, NO_FACE, NOT_AN_IMAGE, UNREADABLE


class _NotAnImage(Exception):
    pass


def decode_photo(data):
    """Photo bytes to an (h, w, 3) uint8 RGB array, as Image.open(...).convert("RGB")
    gives it (16-bit grey PNG: the high byte of each value, as for 16-bit colour);
    _NotAnImage with the reason when that cannot be done."""
    from PIL import Image
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        try:
            im = Image.open(io.BytesIO(data))
        except Image.UnidentifiedImageError:
            raise _NotAnImage("unknown format or bad header") from None
        except Exception as e:
            raise _NotAnImage(str(e) or type(e).__name__) from None
        with im:
            w, h = im.size
            if not (MIN_EDGE <= w <= MAX_EDGE and MIN_EDGE <= h <= MAX_EDGE):
                raise _NotAnImage("size %dx%d not supported (%d to %d pixels a side)"
                                  % (w, h, MIN_EDGE, MAX_EDGE))
            if im.format == "JPEG" and im.mode == "CMYK":
                # Its RGB is not defined by the file; the tool refuses it too.
                raise _NotAnImage("CMYK JPEG files are not supported")
            try:
                if im.format == "PNG" and im.mode in ("I", "I;16", "I;16B"):
                    # 16-bit grey: PIL's convert would clip the values to 255; the tool
                    # (stb_image), like PIL for 16-bit colour, keeps the high byte.
                    grey = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
                    return np.repeat(grey[..., None], 3, axis=2)
                return np.asarray(im.convert("RGB"))
            except Exception as e:
                raise _NotAnImage(str(e) or type(e).__name__) from None


def process_photo(pp, path, boxes, roll):
    """Reads, decodes and runs one photo on the Preprocessor pp.

    Returns (faces, records, failure): faces (k, 112, 112, 3) uint8, records k tuples
    (face index, box, result dict), failure None or (kind, message, result, meaning). Never
    raises for a fault of the photo.
    """
    empty = np.zeros((0, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
    rgb, failure = _photo_rgb(path, boxes)
    if failure is not None:
        return empty, [], failure
    frame = rgb_to_nv12(rgb)
    faces, records = [], []
    for start in range(0, len(boxes), _lib.MAX_FACES):
        chunk = boxes[start:start + _lib.MAX_FACES]
        got, results, failure = _run_chunk(pp, frame, chunk, boxes, start, roll)
        for j, result in enumerate(results):
            records.append((start + j, chunk[j], result))
        if len(results):
            faces.append(got[:len(results)])
        if failure is not None:
            break
    stack = np.concatenate(faces) if faces else empty
    return stack, records, failure


def _photo_rgb(path, boxes):
    """(rgb, None) of a photo with boxes; (None, failure) when it cannot be read or
    decoded, or has no boxes."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        reason = e.strerror or str(e)
        return None, (UNREADABLE, "cannot read image '%s': %s" % (path, reason), None, None)
    try:
        rgb = decode_photo(data)
    except _NotAnImage as e:
        return None, (NOT_AN_IMAGE, "cannot decode image '%s': %s" % (path, e), None, None)
    if not boxes:
        return None, (NO_FACE, "no face boxes for '%s'" % path, None, None)
    return rgb, None


def _run_chunk(pp, frame, chunk, boxes, start, roll):
    """One frame call of chunk, the boxes from boxes[start] on: (faces, results, failure);
    the faces finished before a failing one come with it."""
    try:
        got, results = pp.process(frame, chunk, roll=roll)
    except PreprocessError as e:
        return e.faces, e.results, _library_failure(e, boxes, start)
    if len(results) < len(chunk):
        # Bypass mode: result 0 and nothing written. Listed, so that the photo is neither
        # lost without a word nor taken again on every run.
        return got, results, (LIBRARY, "NotFirstFramePreProcess returned 0 but wrote %d of "
                              "%d faces (bypass mode)" % (len(results), len(chunk)), _lib.OK,
                              _lib.meaning(_lib.FRAME_MEANINGS, _lib.OK))
    return got, results, None


def _library_failure(e, boxes, start):
    """The failure of a frame call that returned non-zero (PreprocessError e)."""
    message = "%s returned %d: %s" % (e.function, e.code, e.meaning)
    if e.face_index is not None:
        i = start + e.face_index
        message += " (face %d: %s)" % (i, ",".join(str(v) for v in boxes[i]))
    return (LIBRARY, message, e.code, e.meaning)
