"""One photo: read (a regular file only, at most the size it had when opened), decoded as
the tool decodes it (JPEG, PNG and GIF, with PIL's pixels), and its boxes run through the
library ten at a time.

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

import errno
import io
import operator
import os
import stat
import struct
import threading
import warnings
import zlib

import numpy as np

from .. import _lib
from ..nv12 import convert_region
from ..preprocessor import PreprocessError
from . import turbojpeg
from .layout import (DEFAULT_MAX_PIXELS, LIBRARY, MAX_EDGE, MAX_PIXEL_LIMIT, MIN_EDGE, NO_FACE,
                     NOT_AN_IMAGE, UNREADABLE)


class _NotAnImage(Exception):
    """A photo that cannot be decoded; the text is the tool's reason where Python can tell
    it."""


class _SizeRefused(_NotAnImage):
    """A photo of a size the tool does not take (its message names no decoding fault)."""


class _Unreadable(Exception):
    """A path that is no regular file (the text says what it is)."""


# The pixel limit of the photos decoded (width x height), as the tool's --max-pixels:
# prepare's max_pixels, when not given, and decode_photo's. Set it to raise or lower the
# limit for the whole process, as PIL.Image.MAX_IMAGE_PIXELS is set for PIL.
MAX_PIXELS = DEFAULT_MAX_PIXELS


def check_max_pixels(max_pixels):
    """max_pixels as an int (None: MAX_PIXELS); ValueError unless it lies in
    4..65535 * 65535, the range of the tool's --max-pixels."""
    if max_pixels is None:
        max_pixels = MAX_PIXELS
    try:
        n = operator.index(max_pixels)
    except TypeError:
        raise ValueError("max_pixels: expected a whole number, got %r" % (max_pixels,)) from None
    if not MIN_EDGE * MIN_EDGE <= n <= MAX_PIXEL_LIMIT:
        raise ValueError("max_pixels: %d is not in %d to %d" % (n, MIN_EDGE * MIN_EDGE,
                                                                  MAX_PIXEL_LIMIT))
    return n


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


def _check_size(w, h, max_pixels):
    """The tool's size check, with its words: sides of 2 to 65535, at most max_pixels."""
    size = "%dx%d" % (w, h)
    if not (MIN_EDGE <= w <= MAX_EDGE and MIN_EDGE <= h <= MAX_EDGE):
        raise _SizeRefused("size %s not supported (%d to %d pixels a side)"
                           % (size, MIN_EDGE, MAX_EDGE))
    if w * h > max_pixels:
        raise _SizeRefused("size %s is %d pixels, more than the limit of %d"
                           % (size, w * h, max_pixels))


_PNG = b"\x89PNG\r\n\x1a\n"
_GIFS = (b"GIF87a", b"GIF89a")


def _format_of(data):
    """"JPEG", "PNG" or "GIF" as the tool tells them by their first bytes; _NotAnImage
    with the tool's words for any other file."""
    if turbojpeg.is_jpeg(data):
        return "JPEG"
    if data[:8] == _PNG:
        return "PNG"
    if data[:6] in _GIFS:
        return "GIF"
    if not data:
        raise _NotAnImage("empty file")
    name = None
    if data[:2] == b"BM":
        name = "BMP"
    elif data[:1] == b"P" and data[1:2] in (b"1", b"2", b"3", b"4", b"5", b"6", b"7"):
        name = "PNM"
    elif data[:4] == b"8BPS":
        name = "PSD"
    elif data[:4] in (b"II*\0", b"MM\0*"):
        name = "TIFF"
    elif data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        name = "WebP"
    elif data[:4] == b"GIF8":
        name = "GIF of an unknown version"
    if name is not None:
        raise _NotAnImage("%s files are not read (PNG, JPEG and GIF are)" % name)
    raise _NotAnImage("not a PNG, JPEG or GIF file")


# Deflate's largest ratio of output to input (a 258-byte match in two bits).
_MAX_INFLATE_RATIO = 1032
_PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def _check_png(data, max_pixels):
    """What the tool's PNG reader (libpng) checks before and beyond PIL: the size from
    the header, a file too short to hold it, and the checksum of every image data chunk
    (PIL checks those of the chunks before them only)."""
    if len(data) < 33 or data[12:16] != b"IHDR":
        return   # PIL refuses it
    w, h = struct.unpack(">II", data[16:24])
    depth, colour = data[24], data[25]
    _check_size(w, h, max_pixels)
    raw = (w * _PNG_CHANNELS.get(colour, 1) * depth + 7) // 8 * h
    if raw > _MAX_INFLATE_RATIO * len(data):
        raise _NotAnImage("damaged or truncated PNG data (a file of %d bytes cannot hold "
                          "%dx%d pixels)" % (len(data), w, h))
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 12 + length
        if end > len(data) or kind == b"IEND":
            return
        if kind == b"IDAT":
            stored = struct.unpack(">I", data[end - 4:end])[0]
            if zlib.crc32(data[pos + 4:end - 4]) != stored:
                raise _NotAnImage("damaged or truncated PNG data (IDAT: CRC error)")
        pos = end


def _png_ends_early(data):
    """A PNG whose chunks run past the end of the file, or that ends before its IEND chunk:
    the tool's reader (libpng) runs out of bytes on it."""
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IEND":
            return False
        pos += 12 + length
    return True


def _broken(fmt, data):
    """The reason for a photo that PIL does not decode. PIL's words differ from those of
    the tool's decoders: the tool's are given, with libpng's reason where Python can tell
    it (a PNG cut short)."""
    if fmt == "PNG" and _png_ends_early(data):
        return "damaged or truncated PNG data (the file ends early)"
    return "damaged or truncated %s data" % fmt


def _gif_canvas(data):
    """The (width, height) of a GIF's first image as PIL and the tool make it (the logical
    screen grown to hold the first image), or None where the file does not tell it (PIL
    then refuses it)."""
    try:
        w, h = struct.unpack("<HH", data[6:10])
        pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
        while pos < len(data):
            kind = data[pos]
            if kind == 0x2C:   # image descriptor
                left, top, iw, ih = struct.unpack("<HHHH", data[pos + 1:pos + 9])
                return max(w, left + iw), max(h, top + ih)
            if kind != 0x21:
                return None
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
    except (IndexError, struct.error):
        pass
    return None


# The PIL plugins of the formats read, opened straight, not through Image.open: its bomb
# check (PIL.Image.MAX_IMAGE_PIXELS) would put PIL's limit over max_pixels.
def _plugin(fmt):
    from PIL import GifImagePlugin, JpegImagePlugin, PngImagePlugin
    return {"JPEG": JpegImagePlugin.JpegImageFile, "PNG": PngImagePlugin.PngImageFile,
            "GIF": GifImagePlugin.GifImageFile}[fmt]


def _open_photo(data, max_pixels=None):
    """Photo bytes, decoded as the tool decodes them, which is as Image.open(...)
    .convert("RGB") decodes them (16-bit grey PNG: the high byte of each value, as for
    16-bit colour; JPEG through TurboJPEG where it loads, with PIL's pixels); only JPEG,
    PNG and GIF (its first image) are read. _NotAnImage with the reason (_SizeRefused for a
    size the tool does not take) when that cannot be done."""
    max_pixels = check_max_pixels(max_pixels)
    fmt = _format_of(data)
    if fmt == "JPEG" and turbojpeg.available():
        try:
            return _Photo(array=turbojpeg.decode(data, lambda w, h: _check_size(w, h, max_pixels)),
                          shared=True)
        except turbojpeg.JpegError as e:
            raise _NotAnImage(str(e)) from None
    if fmt == "PNG":
        _check_png(data, max_pixels)
    elif fmt == "GIF":
        canvas = _gif_canvas(data)
        if canvas is not None:
            _check_size(*canvas, max_pixels)
    from PIL import Image
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        try:
            im = _plugin(fmt)(io.BytesIO(data))
        except Exception:
            raise _NotAnImage(_broken(fmt, data)) from None
        try:
            _check_size(*im.size, max_pixels)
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
                # (libpng), like PIL for 16-bit colour, keeps the high byte.
                grey = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
                return _Photo(array=np.repeat(grey[..., None], 3, axis=2))
            im.load()
            # convert("RGB") of an RGB image is a copy: the decoded image serves as it is.
            return _Photo(image=im if im.mode == "RGB" else im.convert("RGB"))
        except Exception:
            raise _NotAnImage(_broken(fmt, data)) from None


def decode_photo(data, max_pixels=None):
    """Photo bytes (JPEG, PNG or GIF) to an (h, w, 3) uint8 RGB array, as the tool decodes
    them and Image.open(...).convert("RGB") gives them (16-bit grey PNG: the high byte of
    each value, as for 16-bit colour; GIF: the first image); _NotAnImage with the reason
    when that cannot be done, also for a photo above max_pixels pixels (default
    MAX_PIXELS) or with a side outside 2..65535."""
    return _open_photo(data, max_pixels).rgb()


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


def process_photo(pp, path, boxes, roll, max_pixels=None):
    """Reads, decodes and runs one photo on the Preprocessor pp (max_pixels: the pixel
    limit, default MAX_PIXELS).

    Returns (faces, records, failure): faces (k, 112, 112, 3) uint8, records k tuples
    (face index, box, result dict), failure None or (kind, message, result, meaning). Never
    raises for a fault of the photo.
    """
    empty = np.zeros((0, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
    photo, failure = _read_photo(path, boxes, max_pixels)
    if failure is not None:
        return empty, [], failure
    return _process(pp, photo, boxes, roll, "'%s'" % path)


def process_frame(pp, rgb, boxes, roll, where="the frame"):
    """process_photo for a picture already decoded (a clip's frame, an (h, w, 3) uint8 RGB
    array); where names it in a refused face's message, as the tool does ("'c.avi' frame
    12"). A frame without boxes gets a "no_face" failure (whose message the caller
    words)."""
    if not boxes:
        empty = np.zeros((0, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
        return empty, [], (NO_FACE, "no face boxes given", None, None)
    return _process(pp, _Photo(array=rgb), boxes, roll, where)


def _process(pp, photo, boxes, roll, where):
    empty = np.zeros((0, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
    frame = _FrameParts(photo)
    faces, records = [], []
    for start in range(0, len(boxes), _lib.MAX_FACES):
        chunk = boxes[start:start + _lib.MAX_FACES]
        frame.prepare(chunk)
        got, results, failure = _run_chunk(pp, where, frame.frame, chunk, start, roll)
        while not frame.complete(results):
            got, results, failure = _run_chunk(pp, where, frame.frame, chunk, start, roll)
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


def _not_regular(mode):
    """The tool's words for a path that is no regular file."""
    if stat.S_ISDIR(mode):
        return os.strerror(errno.EISDIR)
    for test, what in ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return "not a regular file (%s)" % what
    return "not a regular file"


# Bytes of a photo file read at most, as the tool: what a photo of the pixel limit takes
# (8 bytes a pixel, 16-bit RGBA PNG stored) and room for metadata.
def _max_file_bytes(max_pixels):
    return 8 * max_pixels + (64 << 20)


def read_photo_file(path, max_pixels=None):
    """The bytes of the photo file at path, read as the tool reads it: only a regular file
    is opened (stat first, so a FIFO, device or folder is never opened; fstat after, so one
    put there in between is refused), and at most the size it had when opened is read.
    _Unreadable (or OSError) when it cannot be read; _SizeRefused for a file larger than
    any photo of max_pixels pixels takes."""
    max_pixels = check_max_pixels(max_pixels)
    st = os.stat(path)
    if not stat.S_ISREG(st.st_mode):
        raise _Unreadable(_not_regular(st.st_mode))
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
    with os.fdopen(fd, "rb", buffering=0) as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise _Unreadable(_not_regular(st.st_mode))
        if st.st_size > _max_file_bytes(max_pixels):
            raise _SizeRefused("file of %d bytes, more than a photo of the pixel limit takes"
                               % st.st_size)
        chunks, left = [], st.st_size
        while left > 0:
            chunk = f.read(left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)


def _read_photo(path, boxes, max_pixels=None):
    """(photo, None) of a photo with boxes; (None, failure) when it cannot be read or
    decoded, or has no boxes."""
    try:
        data = read_photo_file(path, max_pixels)
        photo = _open_photo(data, max_pixels)
    except (OSError, _Unreadable) as e:
        reason = (e.strerror or str(e)) if isinstance(e, OSError) else str(e)
        return None, (UNREADABLE, "cannot read image '%s': %s" % (path, reason), None, None)
    except _SizeRefused as e:
        return None, (NOT_AN_IMAGE, "image '%s': %s" % (path, e), None, None)
    except _NotAnImage as e:
        return None, (NOT_AN_IMAGE, "'%s' is not a readable image: %s" % (path, e), None, None)
    if not boxes:
        return None, (NO_FACE, "no face boxes given for '%s'" % path, None, None)
    return photo, None


def _run_chunk(pp, where, frame, chunk, start, roll):
    """One frame call of chunk, the boxes of the photo (named by where, "'p.png'") from face
    start on: (faces, results, failure); the faces finished before a failing one come with
    it."""
    try:
        got, results = pp.process(frame, chunk, roll=roll)
    except PreprocessError as e:
        return e.faces, e.results, _library_failure(where, e.code, e.meaning, len(e.results),
                                                    chunk, start)
    if len(results) < len(chunk):
        # Bypass mode: result 0 and nothing written. Listed, so that the photo is neither
        # lost without a word nor taken again on every run.
        return got, results, _library_failure(where, _lib.OK,
                                              _lib.meaning(_lib.FRAME_MEANINGS, _lib.OK),
                                              len(results), chunk, start)
    return got, results, None


def _library_failure(where, code, meaning, done, chunk, start):
    """The failure of a frame call of chunk (from face start on) that returned code with done
    faces finished, in the tool's words: the face it stopped at, with its box."""
    i = min(done, len(chunk) - 1)
    box = ", ".join(str(v) for v in chunk[i])
    if code != _lib.OK:
        why = "NotFirstFramePreProcess returned %d (%s)" % (code, meaning)
    else:
        why = "NotFirstFramePreProcess returned 0 but wrote no result for the face (bypass mode?)"
    return (LIBRARY, "%s face %d [%s]: %s" % (where, start + i, box, why), code, meaning)
