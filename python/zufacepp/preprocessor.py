"""One libZuFacePreprocess handle and its frame calls, with numpy arrays in and out.

The records are filled as the zu-facepp tool fills them, so the same frame and faces give
the tool's faces byte for byte: the input frame is NV12 with strideWidth = the array's row
step, strideHeight = height and dataSize = every byte of the array; the output image
describes faceNum dense 112 x 112 RGB slots; unused fields and reserved bytes are zero.
"""

import ctypes
import operator
import threading

import numpy as np

from . import _lib, _log

_INT32 = (-(1 << 31), (1 << 31) - 1)
_INT64 = (-(1 << 63), (1 << 63) - 1)

# A result record that the library did not write keeps this fill; its scaleW reads as a
# NaN, which the library never produces.
_UNWRITTEN = 0xFF


class PreprocessError(Exception):
    """A non-zero result of the library.

    code      the result code (1 bad arguments, 2 out of memory, 3 a face does not fit the
              frame, -1 the crop of a face failed)
    meaning   what the code means
    function  the library function that returned it
    faces     for a frame call: the faces finished before the failure, (k, 112, 112, 3)
    results   their result records, k dicts
    face_index  for codes 3 and -1: the index of the face that stopped the call
    """

    def __init__(self, function, code, meaning, faces=None, results=None, face_index=None):
        self.function = function
        self.code = code
        self.meaning = meaning
        self.faces = faces
        self.results = [] if results is None else results
        self.face_index = face_index
        text = "%s returned %d: %s" % (function, code, meaning)
        if face_index is not None:
            text += " (face %d)" % face_index
        super().__init__(text)

    def __reduce__(self):
        # Picklable with its fields, so that it survives a trip between processes.
        return (type(self), (self.function, self.code, self.meaning, self.faces, self.results,
                             self.face_index))


def _integer(value, name, bounds):
    try:
        v = operator.index(value)
    except TypeError:
        raise ValueError("%s: expected an integer, got %r" % (name, value)) from None
    if not bounds[0] <= v <= bounds[1]:
        raise ValueError("%s: %d is outside %d..%d" % (name, v, bounds[0], bounds[1]))
    return v


def _whole_numbers(values, name, lo, hi, columns=None):
    """values as an int64 array; ValueError unless every entry is a whole number in lo..hi."""
    a = np.asarray(values)
    if a.size == 0 and (a.shape == (0,) or (columns is not None and a.shape == (0, columns))):
        return np.zeros((0,) if columns is None else (0, columns), dtype=np.int64)
    if a.dtype.kind == "f":
        if not np.all(np.isfinite(a)) or np.any(a != np.floor(a)):
            raise ValueError("%s: expected whole numbers, got fractions or non-finite values"
                             % name)
    elif a.dtype.kind not in "iu":
        raise ValueError("%s: expected integers, got %s" % (name, a.dtype))
    if a.size and (a.min() < lo or a.max() > hi):
        raise ValueError("%s: values must lie in %d..%d" % (name, lo, hi))
    return a.astype(np.int64)


def _check_frame(frame, width):
    frame = np.asarray(frame)
    if frame.dtype != np.uint8:
        raise ValueError("frame: expected uint8 NV12 bytes, got %s" % frame.dtype)
    if frame.ndim != 2:
        raise ValueError("frame: expected a 2-D NV12 array (height x 3 / 2 rows of the row "
                         "step), got %d dimensions" % frame.ndim)
    rows, stride = frame.shape
    if rows == 0 or rows % 3 != 0:
        raise ValueError("frame: %d rows; an NV12 frame has height x 3 / 2 rows (a multiple "
                         "of 3): height luma rows, then height / 2 chroma rows" % rows)
    if not 1 <= stride <= _INT32[1]:
        raise ValueError("frame: row step %d is outside 1..%d" % (stride, _INT32[1]))
    height = rows * 2 // 3
    if height > _INT32[1]:
        raise ValueError("frame: height %d is too large" % height)
    if width is None:
        width = stride
    width = _integer(width, "width", _INT32)
    if not 1 <= width <= stride:
        raise ValueError("width: %d must be from 1 to the row step %d" % (width, stride))
    # Rows one after the other at the row step; a strided view is copied into that form.
    return np.ascontiguousarray(frame), width, height, stride


def _check_faces(faces, tags):
    boxes = _whole_numbers(faces, "faces", _INT32[0], _INT32[1], columns=4)
    if boxes.ndim != 2 or boxes.shape[1] != 4:
        raise ValueError("faces: expected shape (n, 4) of left, top, right, bottom; got %s"
                         % (boxes.shape,))
    n = boxes.shape[0]
    if n > _lib.MAX_FACES:
        raise ValueError("faces: at most %d faces per frame, got %d" % (_lib.MAX_FACES, n))
    if tags is None:
        tag_values = np.zeros(n, dtype=np.int64)
    else:
        tag_values = _whole_numbers(tags, "tags", 0, (1 << 32) - 1)
        if tag_values.shape != (n,):
            raise ValueError("tags: expected %d tags, one per face, got shape %s"
                             % (n, tag_values.shape))
    return boxes, tag_values


def _result_dict(record):
    e = record.rectExpand
    return {"scaleW": float(record.scaleW), "scaleH": float(record.scaleH),
            "faceTag": int(record.faceTag),
            "rectExpand": (int(e.left), int(e.top), int(e.right), int(e.bottom))}


class Preprocessor:
    """Owns one library handle (FacePreprocessInit at construction, FacePreprocessDeInit
    at close() or the end of a with block).

    Calls on one Preprocessor are serialised by a lock, since the library's handle must
    not be used by two calls at once; separate Preprocessors run in parallel (ctypes
    releases the GIL during the call). One still open at exit is closed then. The
    library's log lines go to the logger "zufacepp" (see zufacepp._log).
    """

    def __init__(self):
        self._lib = _lib.library()
        self._lock = threading.Lock()
        self._handle = _lib.HandlePtr()
        init = _lib.InitParams()
        init.pAllocator = ctypes.pointer(_lib.ALLOCATOR)
        code = self._lib.FacePreprocessInit(ctypes.byref(self._handle), ctypes.byref(init),
                                            ctypes.sizeof(init))
        if code != _lib.OK:
            self._handle = _lib.HandlePtr()
            raise PreprocessError("FacePreprocessInit", code,
                                  _lib.meaning(_lib.INIT_MEANINGS, code))
        _log.close_at_exit(self)   # its DeInit lines still reach logging then

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self):
        return not getattr(self, "_handle", None)

    def close(self):
        """Releases the handle; later calls raise ValueError. Closing twice is harmless."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if self._handle:
                self._lib.FacePreprocessDeInit(ctypes.byref(self._handle))
            self._handle = _lib.HandlePtr()

    def reset(self):
        """Zero-fills the handle's working buffer (FacePreprocessReset)."""
        with self._lock:
            self._check_open()
            code = self._lib.FacePreprocessReset(self._handle)
        if code != _lib.OK:
            raise PreprocessError("FacePreprocessReset", code,
                                  "missing handle, handle without working buffer, or "
                                  "clearing failed")

    def _check_open(self):
        if not self._handle:
            raise ValueError("the Preprocessor is closed")

    def process(self, frame, faces, *, width=None, roll=0, frame_id=0, tags=None):
        """One frame call (NotFirstFramePreProcess).

        frame     2-D uint8 NV12 array of shape (height x 3 / 2, row step): height luma
                  rows, then height / 2 rows of interleaved U, V
        faces     (n, 4) array-like of inclusive left, top, right, bottom; n at most 10
        width     image width in pixels, 1 to the row step (default: the row step)
        roll      face roll in quarter turns (1, 2, 3 turn by 90, 180, 270 degrees)
        frame_id  frame identifier for the library's log lines and dump names
        tags      n unsigned 32-bit face tags, copied into the results (default: 0)

        Returns (faces, results): an (n, 112, 112, 3) uint8 array of upright RGB faces and
        n dicts with scaleW, scaleH, faceTag and rectExpand (left, top, right, bottom). In
        bypass mode the library writes nothing and both are empty.
        Raises ValueError for unusable arguments (before the library is called) and
        PreprocessError for a non-zero result.
        """
        data, width, height, stride = _check_frame(frame, width)
        boxes, tag_values = _check_faces(faces, tags)
        roll = _integer(roll, "roll", _INT32)
        frame_id = _integer(frame_id, "frame_id", _INT64)
        n = boxes.shape[0]

        # At least one slot and one record, so that no pointer is null for n = 0.
        slots = np.zeros((max(n, 1), _lib.CANVAS_EDGE, _lib.CANVAS_EDGE, 3), dtype=np.uint8)
        records = (_lib.FaceResult * max(n, 1))()
        ctypes.memset(records, _UNWRITTEN, ctypes.sizeof(records))

        in_img = _lib.Image(pData=data.ctypes.data, dataSize=data.nbytes, width=width,
                            height=height, strideWidth=stride, strideHeight=height)
        out_img = _lib.Image(pData=slots.ctypes.data, dataSize=slots.nbytes,
                             width=_lib.CANVAS_EDGE, height=_lib.CANVAS_EDGE,
                             strideWidth=_lib.CANVAS_EDGE * 3, strideHeight=_lib.CANVAS_EDGE)
        params = _lib.Params()
        params.pFaceResult = ctypes.cast(records, ctypes.POINTER(_lib.FaceResult))
        for i in range(n):
            params.faces[i].faceTag = int(tag_values[i])
            left, top, right, bottom = (int(v) for v in boxes[i])
            params.faces[i].faceRect = _lib.Rect(left, top, right, bottom)
        params.outImg = ctypes.pointer(out_img)
        params.inImg = ctypes.pointer(in_img)
        params.faceRoll = roll
        params.faceNum = n
        params.frameID = frame_id

        with self._lock:
            self._check_open()
            code = self._lib.NotFirstFramePreProcess(self._handle, ctypes.byref(params),
                                                     ctypes.sizeof(params))

        unwritten = bytes([_UNWRITTEN]) * ctypes.sizeof(_lib.FaceResult)
        done = 0
        while done < n and ctypes.string_at(ctypes.addressof(records[done]),
                                            ctypes.sizeof(_lib.FaceResult)) != unwritten:
            done += 1
        faces_out = slots[:done]
        results = [_result_dict(records[i]) for i in range(done)]
        if code != _lib.OK:
            index = done if code in (_lib.BAD_FACE_RECT, _lib.FAILURE) and done < n else None
            raise PreprocessError("NotFirstFramePreProcess", code,
                                  _lib.meaning(_lib.FRAME_MEANINGS, code), faces_out,
                                  results, index)
        return faces_out, results
