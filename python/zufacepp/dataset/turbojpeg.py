"""JPEG photos decoded as the tool decodes them: libjpeg-turbo's TurboJPEG (libturbojpeg,
through ctypes) straight into an RGB array, accurate integer IDCT and fancy upsampling
(flags 0; PIL's settings, so the pixels are PIL's too). A warning goes unremarked, except
a file that ends before its last scan, which is refused as truncated; CMYK and YCCK files
are refused. Used when libturbojpeg loads; otherwise photos go through PIL alone."""

import ctypes
import threading

import numpy as np

_TJPF_RGB = 0
_TJCS_CMYK = 3
_TJCS_YCCK = 4
_TJERR_WARNING = 0

_lock = threading.Lock()
_tj = None
_loaded = False


class JpegError(Exception):
    """A JPEG file that cannot be decoded; the text says why."""


def _load():
    """The bound libturbojpeg, or None when there is none."""
    global _tj, _loaded
    with _lock:
        if _loaded:
            return _tj
        _loaded = True
        try:
            lib = ctypes.CDLL("libturbojpeg.so.0")
        except OSError:
            from ctypes.util import find_library
            name = find_library("turbojpeg")
            try:
                lib = ctypes.CDLL(name) if name else None
            except OSError:
                lib = None
        if lib is None:
            return None
        try:
            handle = ctypes.c_void_p
            lib.tjInitDecompress.argtypes = []
            lib.tjInitDecompress.restype = handle
            lib.tjDestroy.argtypes = [handle]
            lib.tjDestroy.restype = ctypes.c_int
            lib.tjDecompressHeader3.argtypes = ([handle, ctypes.c_char_p, ctypes.c_ulong]
                                                + [ctypes.POINTER(ctypes.c_int)] * 4)
            lib.tjDecompressHeader3.restype = ctypes.c_int
            lib.tjDecompress2.argtypes = [handle, ctypes.c_char_p, ctypes.c_ulong,
                                          ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_int, ctypes.c_int]
            lib.tjDecompress2.restype = ctypes.c_int
            lib.tjGetErrorStr2.argtypes = [handle]
            lib.tjGetErrorStr2.restype = ctypes.c_char_p
            lib.tjGetErrorCode.argtypes = [handle]
            lib.tjGetErrorCode.restype = ctypes.c_int
        except AttributeError:   # older than libjpeg-turbo 2.0
            return None
        _tj = lib
        return _tj


def available():
    return _load() is not None


def is_jpeg(data):
    return data[:3] == b"\xff\xd8\xff"


class _Handle:
    """A TurboJPEG decompressor, destroyed with its owner (a thread's state)."""

    def __init__(self, tj):
        self._tj = tj
        self.value = tj.tjInitDecompress()
        if not self.value:
            raise JpegError("cannot start the JPEG decoder")

    def __del__(self):
        if getattr(self, "value", None):
            self._tj.tjDestroy(self.value)


class _Decoder(threading.local):
    """Per thread: a TurboJPEG handle and the memory of the RGB pixels, which grows to the
    largest photo (the decoder writes every byte of the part it uses)."""

    handle = None
    memory = None


def _reusable_rgb(d, height, width):
    n = height * width * 3
    if d.memory is None or d.memory.size < n:
        d.memory = None
        d.memory = np.empty(n, dtype=np.uint8)
    return d.memory[:n].reshape(height, width, 3)


_decoder = _Decoder()


def _error_text(tj, handle):
    text = tj.tjGetErrorStr2(handle)
    text = text.decode("utf-8", "replace") if text else ""
    return text or "unknown TurboJPEG error"


def decode(data, check_size):
    """The (h, w, 3) uint8 RGB pixels of JPEG bytes, in this thread's buffer (valid until
    its next decode). check_size(w, h) is called before the pixels are decoded. JpegError
    when the file cannot be decoded."""
    tj = _load()
    d = _decoder
    if d.handle is None:
        d.handle = _Handle(tj)
    handle = d.handle.value
    w, h, subsamp, colorspace = (ctypes.c_int() for _ in range(4))
    if tj.tjDecompressHeader3(handle, data, len(data), ctypes.byref(w), ctypes.byref(h),
                              ctypes.byref(subsamp), ctypes.byref(colorspace)) != 0:
        raise JpegError("bad JPEG header: " + _error_text(tj, handle))
    if colorspace.value in (_TJCS_CMYK, _TJCS_YCCK):
        raise JpegError("CMYK JPEG files are not supported")
    width, height = w.value, h.value
    check_size(width, height)
    rgb = _reusable_rgb(d, height, width)
    if tj.tjDecompress2(handle, data, len(data), rgb.ctypes.data, width, width * 3, height,
                        _TJPF_RGB, 0) != 0:
        why = _error_text(tj, handle)
        truncated = "Premature end" in why
        if tj.tjGetErrorCode(handle) != _TJERR_WARNING or truncated:
            raise JpegError(("truncated JPEG file: " if truncated else "bad JPEG data: ") + why)
    return rgb
