"""One photo: read, decoded as PIL decodes it, and its boxes run through the library ten
at a time.

Only the parts of the frame that the library reads are converted to NV12. For a face the
library crops rectExpand clipped to the frame (rectSrcCrop; a right or bottom edge below 0
counts as the frame's far edge), and rectExpand depends on the box and the frame size
only. So before a frame call the parts of the faces' rectExpand as the library forms it
(expanded_rect) are converted, with two pixels to spare on each side, in whole 2 x 2
blocks, into the worker's frame buffer; a face whose crop would be empty (rectExpand
starting past the frame) gets the whole frame. After the call the rectExpand that the
library reports for each face is checked against what was converted; should one reach
further, that part is converted too and the call made again. So the faces are those of
the whole frame's conversion, byte for byte, at a fraction of its cost on large photos.
"""

import io
import threading
import warnings

import numpy as np

from .. import _lib
from ..nv12 import convert_region
from ..preprocessor import PreprocessError
from . import turbojpeg
from .layout import LIBRARY, MAX_EDGE, MIN_EDGE, NO_FACE, NOT_AN_IMAGE, UNREADABLE


class _NotAnImage(Exception):
    """A photo that cannot be decoded; size: for one of a size that is not taken. The text
    is the tool's reason."""

    def __init__(self, reason, size=False):
        super().__init__(reason)
        self.size = size


# The reasons, in the tool's words, where PIL's own differ from the tool's decoder's.
_UNKNOWN_FORMAT = "not a PNG, JPEG, BMP, GIF, PNM, TGA or PSD file"


def _format_name(data):
    """The format the first bytes name, as the tool names it in its reasons."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "PNG"
    if data[:2] == b"BM":
        return "BMP"
    if data[:4] == b"GIF8":
        return "GIF"
    if data[:4] == b"8BPS":
        return "PSD"
    if data[:1] == b"P" and data[1:2] in (b"1", b"2", b"3", b"4", b"5", b"6"):
        return "PNM"
    return "image"


class _Photo:
    """A decoded photo: its size and its RGB pixels by region. image is a loaded PIL image
    of mode RGB, or array an (h, w, 3) uint8 array (shared: a decoder's buffer, which its
    next photo overwrites)."""

    def __init__(self, image=None, array=None, shared=False):
        self.image = image
        self.array = array
        self.shared = shared
        if array is not None:
            self.height, self.width = array.shape[:2]
        else:
            self.width, self.height = image.size

    def region(self, left, top, right, bottom):
        """Pixels of columns left..right-1 and rows top..bottom-1, (rows, columns, 3)."""
        if self.array is not None:
            return self.array[top:bottom, left:right]
        return np.asarray(self.image.crop((left, top, right, bottom)))

    def rgb(self):
        """All the pixels, an array of the photo's own."""
        rgb = self.region(0, 0, self.width, self.height)
        return rgb.copy() if self.shared else rgb


def load_decoders():
    """Loads TurboJPEG, which the first JPEG photo would load (PIL, for the other photos,
    is loaded when one comes)."""
    turbojpeg.available()


def _check_size(w, h):
    if not (MIN_EDGE <= w <= MAX_EDGE and MIN_EDGE <= h <= MAX_EDGE):
        raise _NotAnImage("size %dx%d not supported (%d to %d pixels a side)"
                          % (w, h, MIN_EDGE, MAX_EDGE), size=True)


def _check_jpeg_size(w, h):
    # The tool's JPEG reader refuses what is beyond its edge limit before it decodes.
    if not (1 <= w <= MAX_EDGE and 1 <= h <= MAX_EDGE):
        raise _NotAnImage("JPEG size %dx%d not supported (edges up to %d)" % (w, h, MAX_EDGE),
                          size=True)
    _check_size(w, h)


def _open_photo(data):
    """Photo bytes, decoded as Image.open(...).convert("RGB") decodes them (16-bit grey PNG:
    the high byte of each value, as for 16-bit colour; JPEG through TurboJPEG where it
    loads, as the tool decodes it, with PIL's pixels); _NotAnImage with the reason when
    that cannot be done."""
    if not data:
        raise _NotAnImage("empty file")
    if turbojpeg.is_jpeg(data) and turbojpeg.available():
        try:
            return _Photo(array=turbojpeg.decode(data, _check_jpeg_size), shared=True)
        except turbojpeg.JpegError as e:
            raise _NotAnImage(str(e)) from None
    from PIL import Image
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        try:
            im = Image.open(io.BytesIO(data))
        except Exception:
            raise _NotAnImage(_UNKNOWN_FORMAT) from None
        try:
            _check_size(*im.size)
        except _NotAnImage:
            im.close()
            raise
        if im.format == "JPEG" and im.mode == "CMYK":
            # Its RGB is not defined by the file; the tool refuses it too.
            im.close()
            raise _NotAnImage("CMYK JPEG files are not supported")
        try:
            if im.format == "PNG" and im.mode in ("I", "I;16", "I;16B"):
                # 16-bit grey: PIL's convert would clip the values to 255; the tool
                # (stb_image), like PIL for 16-bit colour, keeps the high byte.
                grey = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
                return _Photo(array=np.repeat(grey[..., None], 3, axis=2))
            im.load()
            # convert("RGB") of an RGB image is a copy: the decoded image serves as it is.
            return _Photo(image=im if im.mode == "RGB" else im.convert("RGB"))
        except Exception:
            # PIL's words differ from the tool's decoder's: the tool's are given.
            raise _NotAnImage("damaged or truncated %s data" % _format_name(data)) from None


def decode_photo(data):
    """Photo bytes to an (h, w, 3) uint8 RGB array, as Image.open(...).convert("RGB")
    gives it (16-bit grey PNG: the high byte of each value, as for 16-bit colour);
    _NotAnImage with the reason when that cannot be done."""
    return _open_photo(data).rgb()


# Per thread: the memory of the NV12 frames, kept from photo to photo (only the parts
# that a photo's faces need are written, so what a frame holds elsewhere is never read).
_frames = threading.local()


def _frame_buffer(height, width):
    """This thread's NV12 frame of height x width: its memory grows to the largest frame
    asked for, and holds what the last photo left there (zeros at first)."""
    rows = height * 3 // 2
    memory = getattr(_frames, "memory", None)
    if memory is None or memory.size < rows * width:
        memory = _frames.memory = None   # the old one goes first
        _frames.memory = memory = np.zeros(rows * width, dtype=np.uint8)
    return memory[:rows * width].reshape(rows, width)


def process_photo(pp, path, boxes, roll):
    """Reads, decodes and runs one photo on the Preprocessor pp.

    Returns (faces, records, failure): faces (k, 112, 112, 3) uint8, records k tuples
    (face index, box, result dict), failure None or (kind, message, result, meaning). Never
    raises for a fault of the photo.
    """
    empty = np.zeros((0, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
    photo, failure = _read_photo(path, boxes)
    if failure is not None:
        return empty, [], failure
    frame = _FrameParts(photo)
    faces, records = [], []
    for start in range(0, len(boxes), _lib.MAX_FACES):
        chunk = boxes[start:start + _lib.MAX_FACES]
        frame.prepare(chunk)
        got, results, failure = _run_chunk(pp, path, frame.frame, chunk, start, roll)
        while not frame.complete(results):
            got, results, failure = _run_chunk(pp, path, frame.frame, chunk, start, roll)
        for j, result in enumerate(results):
            records.append((start + j, chunk[j], result))
        if len(results):
            faces.append(got[:len(results)])
        if failure is not None:
            break
    stack = np.concatenate(faces) if faces else empty
    return stack, records, failure


class _FrameParts:
    """The photo's NV12 frame (odd last column and row dropped), converted part by part as
    its faces need them."""

    def __init__(self, photo):
        self.photo = photo
        self.height = photo.height & ~1
        self.width = photo.width & ~1
        self.frame = _frame_buffer(self.height, self.width)
        self._done = []   # (left, top, right, bottom) converted, right and bottom exclusive

    def prepare(self, chunk):
        """Converts what a frame call of chunk will read, as far as expanded_rect foresees
        it: the faces up to the first one that the library refuses for its size."""
        for box in chunk:
            expand = expanded_rect(box, self.width, self.height)
            if expand is None:
                break
            self._convert(self._crop_part(expand))

    def complete(self, results):
        """Converts what the frame call that gave results read and was not converted yet;
        False when there was such a part (the call is to be made again)."""
        complete = True
        for result in results:
            complete &= self._convert(self._crop_part(result["rectExpand"]))
        return complete

    def _crop_part(self, expand):
        """The part of the frame that the crop of rectExpand reads, with two pixels to spare
        on each side, in whole 2 x 2 blocks: (left, top, right, bottom), exclusive right and
        bottom; the whole frame when the crop would be empty."""
        left, top, right, bottom = expand
        w, h = self.width, self.height
        if left >= w or top >= h or right < left or bottom < top:
            return (0, 0, w, h)
        x0 = max(left - 2, 0) & ~1
        y0 = max(top - 2, 0) & ~1
        x1 = w if right < 0 else min((right + 4) & ~1, w)
        y1 = h if bottom < 0 else min((bottom + 4) & ~1, h)
        return (x0, y0, x1, y1)

    def _convert(self, part):
        """Converts part unless it is converted already; whether it was."""
        x0, y0, x1, y1 = part
        for a0, b0, a1, b1 in self._done:
            if a0 <= x0 and b0 <= y0 and x1 <= a1 and y1 <= b1:
                return True
        convert_region(self.photo.region(x0, y0, x1, y1), self.frame, y0, x0)
        self._done.append(part)
        return False


_FACTOR = np.float32(0.6)
_HALF = np.float32(0.5)
_ASPECT_THRESHOLD = np.float32(1.5500001)
_ASPECT_TARGET = np.float32(1.45)


def _align_even(v):
    # The magnitude rounded up to even, the sign kept: 5 -> 6, -5 -> -6.
    if v % 2 == 0:
        return v
    return v + 1 if v > 0 else v - 1


def expanded_rect(box, width, height):
    """The library's rectExpand of a face box in a frame of width x height, in its 32-bit
    float steps; None when the library refuses the box for its size (narrower or shorter
    than 2 pixels, or larger than the frame). Used to foresee what a frame call reads; the
    call's own rectExpand decides."""
    left, top, right, bottom = box
    dx, dy = right - left, bottom - top
    if not (1 <= dx < width and 1 <= dy < height):
        return None
    fdx, fdy = np.float32(dx), np.float32(dy)
    mx = int(fdx * _FACTOR * _HALF)
    my = int(fdy * _FACTOR * _HALF)
    l, t = _align_even(left - mx), _align_even(top - my)
    r2, b2 = _align_even(right + mx), _align_even(bottom + my)
    r, b = r2 + 1, b2 + 1
    cross_l, cross_t, cross_r, cross_b = l < 0, t < 0, r2 >= width, b2 >= height
    if not ((cross_l and cross_r) or (cross_t and cross_b)):
        nw, nh = r - l + 1, b - t + 1
        tw, th = nw, nh
        if fdx / fdy > _ASPECT_THRESHOLD:
            th = int(np.float32(nw) / _ASPECT_TARGET)
        elif fdy / fdx > _ASPECT_THRESHOLD:
            tw = int(np.float32(nh) / _ASPECT_TARGET)
        if cross_l:
            l = r - tw
        elif cross_r:
            r = l + tw
        if cross_t:
            t = b - th
        elif cross_b:
            b = t + th
    return (_align_even(l), _align_even(t), _align_even(r) + 1, _align_even(b) + 1)


def _read_photo(path, boxes):
    """(photo, None) of a photo with boxes; (None, failure) when it cannot be read or
    decoded, or has no boxes."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        reason = e.strerror or str(e)
        return None, (UNREADABLE, "cannot read image '%s': %s" % (path, reason), None, None)
    try:
        photo = _open_photo(data)
    except _NotAnImage as e:
        text = ("image '%s': %s" if e.size else "'%s' is not a readable image: %s") % (path, e)
        return None, (NOT_AN_IMAGE, text, None, None)
    if not boxes:
        return None, (NO_FACE, "no face boxes given for '%s'" % path, None, None)
    return photo, None


def _run_chunk(pp, path, frame, chunk, start, roll):
    """One frame call of chunk, the boxes of the photo at path from face start on: (faces,
    results, failure); the faces finished before a failing one come with it."""
    try:
        got, results = pp.process(frame, chunk, roll=roll)
    except PreprocessError as e:
        return e.faces, e.results, _library_failure(path, e.code, e.meaning, len(e.results),
                                                    chunk, start)
    if len(results) < len(chunk):
        # Bypass mode: result 0 and nothing written. Listed, so that the photo is neither
        # lost without a word nor taken again on every run.
        return got, results, _library_failure(path, _lib.OK,
                                              _lib.meaning(_lib.FRAME_MEANINGS, _lib.OK),
                                              len(results), chunk, start)
    return got, results, None


def _library_failure(path, code, meaning, done, chunk, start):
    """The failure of a frame call of chunk (from face start on) that returned code with done
    faces finished, in the tool's words: the face it stopped at, with its box."""
    i = min(done, len(chunk) - 1)
    box = ", ".join(str(v) for v in chunk[i])
    if code != _lib.OK:
        why = "NotFirstFramePreProcess returned %d (%s)" % (code, meaning)
    else:
        why = "NotFirstFramePreProcess returned 0 but wrote no result for the face (bypass mode?)"
    return (LIBRARY, "'%s' face %d [%s]: %s" % (path, start + i, box, why), code, meaning)
