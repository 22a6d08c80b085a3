"""ctypes view of libZuFacePreprocess.so: the records of ZuFacePreprocess.h, the five
functions, and where the library is found.

The records mirror the public header field by field; their sizes are checked on import
against the header's fixed sizes, so a layout slip fails loudly instead of handing the
library a misread record.

Search order of the library (the first that exists is loaded):
  1. ZUFACEPP_LIB: the library file, or a folder that holds libZuFacePreprocess.so. When
     set, nothing else is tried.
  2. Next to the package: this package's folder, then the folder that holds it.
  3. The lib folders of the Python prefix (sys.prefix, then sys.base_prefix): lib, lib64
     and lib/<multiarch>, where `cmake --install BUILD --prefix PREFIX` puts the library,
     so that a package pip-installed into a venv finds a library installed there.
  4. The system: ctypes.util.find_library, then the plain file name for dlopen's own
     search (LD_LIBRARY_PATH, the cache, the default folders).
Off Android the library needs libZuHostPlatform.so, its stand-in for the platform's log,
properties and trace; when a copy sits beside the chosen file it is loaded first. Once
loaded, the library's log lines go to the logger "zufacepp" (see zufacepp._log).
"""

import ctypes
import os
import sys
import sysconfig
import threading

from . import _log

LIBRARY_NAME = "libZuFacePreprocess.so"
HOST_PLATFORM_NAME = "libZuHostPlatform.so"

CANVAS_EDGE = 112
RGB_FACE_BYTES = 37632
MAX_FACES = 10
INIT_PARAMS_SIZE = 32
PARAMS_SIZE = 336
INTERFACE_VERSION = 1

OK = 0
BAD_ARGUMENT = 1
OUT_OF_MEMORY = 2
BAD_FACE_RECT = 3
FAILURE = -1

# Meanings of the result codes, in the zu-facepp tool's words (its result reports and the
# "meaning" of a dataset manifest's library failures), so that both read the same.
INIT_MEANINGS = {
    OK: "handle made",
    BAD_ARGUMENT: "bad arguments or invalid allocator",
    OUT_OF_MEMORY: "allocating or clearing the handle failed",
    FAILURE: "bypass mode: the placeholder handle could not be allocated",
}
FRAME_MEANINGS = {
    OK: "frame done",
    BAD_ARGUMENT: "bad arguments: missing argument, wrong paramSize, unusable image, "
                  "faceNum above 10, or handle without working buffer",
    BAD_FACE_RECT: "a face is larger than the frame or narrower or shorter than 2 pixels",
    FAILURE: "the crop of a face failed",
}


def meaning(table, code):
    return table.get(code, "unknown result code")


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


_AllocFn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_ReallocFn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_FreeFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class Allocator(ctypes.Structure):
    _fields_ = [("pfnAlloc", _AllocFn), ("pfnRealloc", _ReallocFn),
                ("pfnFree", _FreeFn), ("pUserData", ctypes.c_void_p)]


class InitParams(ctypes.Structure):
    _fields_ = [("pAllocator", ctypes.POINTER(Allocator)), ("reserved", ctypes.c_uint8 * 24)]


class Image(ctypes.Structure):
    _fields_ = [("pData", ctypes.c_void_p), ("dataSize", ctypes.c_uint64),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("strideWidth", ctypes.c_int32), ("strideHeight", ctypes.c_int32)]


class Face(ctypes.Structure):
    _fields_ = [("faceTag", ctypes.c_uint32), ("faceRect", Rect)]


class FaceResult(ctypes.Structure):
    _fields_ = [("scaleW", ctypes.c_float), ("scaleH", ctypes.c_float),
                ("faceTag", ctypes.c_uint32), ("rectExpand", Rect)]


class Params(ctypes.Structure):
    _fields_ = [("pFaceResult", ctypes.POINTER(FaceResult)),
                ("faces", Face * MAX_FACES),
                ("outImg", ctypes.POINTER(Image)),
                ("inImg", ctypes.POINTER(Image)),
                ("reserved0", ctypes.c_uint8 * 4),
                ("faceRoll", ctypes.c_int32),
                ("reserved1", ctypes.c_uint8 * 36),
                ("faceNum", ctypes.c_int32),
                ("frameID", ctypes.c_int64),
                ("reserved2", ctypes.c_uint8 * 56)]


def _check_layout():
    sizes = [(Rect, 16), (Allocator, 32), (InitParams, INIT_PARAMS_SIZE), (Image, 32),
             (Face, 20), (FaceResult, 28), (Params, PARAMS_SIZE)]
    for record, size in sizes:
        if ctypes.sizeof(record) != size:
            raise ImportError("zufacepp: %s is %d bytes, the interface says %d"
                              % (record.__name__, ctypes.sizeof(record), size))
    offsets = [(Image, "width", 16), (FaceResult, "rectExpand", 12), (Params, "outImg", 208),
               (Params, "faceRoll", 228), (Params, "faceNum", 268), (Params, "frameID", 272)]
    for record, field, offset in offsets:
        if getattr(record, field).offset != offset:
            raise ImportError("zufacepp: %s.%s at offset %d, the interface says %d"
                              % (record.__name__, field, getattr(record, field).offset, offset))


_check_layout()

# The library checks that the allocator entries exist and stores them, but never calls
# them: its memory comes from the process heap. These live as long as the module.
_unused_alloc = _AllocFn(lambda user, size: None)
_unused_free = _FreeFn(lambda user, mem: None)
_allocator_user = ctypes.c_int(0)
ALLOCATOR = Allocator(_unused_alloc, _ReallocFn(), _unused_free,
                      ctypes.cast(ctypes.byref(_allocator_user), ctypes.c_void_p))

HandlePtr = ctypes.c_void_p


def _candidates():
    """(path or name, is_file) in search order; see the module's text."""
    env = os.environ.get("ZUFACEPP_LIB")
    if env:
        path = os.path.join(env, LIBRARY_NAME) if os.path.isdir(env) else env
        return [(path, True)], True
    found = []
    for folder in search_folders():
        path = os.path.join(folder, LIBRARY_NAME)
        if os.path.isfile(path):
            found.append((path, True))
    from ctypes.util import find_library   # here: its import is slow
    system = find_library("ZuFacePreprocess")
    if system:
        found.append((system, False))
    found.append((LIBRARY_NAME, False))
    return found, False


def search_folders():
    """The folders looked in for the library file, in order (steps 2 and 3 above)."""
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here, os.path.dirname(here)]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in (sys.prefix, sys.base_prefix):
        for lib in ("lib", "lib64") + ((os.path.join("lib", multiarch),) if multiarch else ()):
            folders.append(os.path.join(prefix, lib))
    unique = []
    for folder in folders:
        if folder not in unique:
            unique.append(folder)
    return unique


HOW_TO_FIND = ("set ZUFACEPP_LIB to the library file or its folder, e.g. "
               "ZUFACEPP_LIB=build/host/" + LIBRARY_NAME + " after building it in the "
               "source tree with `make host` (or `cmake --build build/host`), or install "
               "it with `cmake --install build/host --prefix PREFIX` under this Python's "
               "prefix")


def _open(path, is_file):
    if is_file:
        platform = os.path.join(os.path.dirname(os.path.abspath(path)), HOST_PLATFORM_NAME)
        if os.path.isfile(platform):
            ctypes.CDLL(platform)
    return ctypes.CDLL(path)


def _bind(lib):
    lib.FacePreprocessInit.argtypes = [ctypes.POINTER(HandlePtr), ctypes.POINTER(InitParams),
                                       ctypes.c_uint64]
    lib.FacePreprocessInit.restype = ctypes.c_int32
    lib.NotFirstFramePreProcess.argtypes = [HandlePtr, ctypes.POINTER(Params), ctypes.c_uint64]
    lib.NotFirstFramePreProcess.restype = ctypes.c_int32
    lib.FacePreprocessReset.argtypes = [HandlePtr]
    lib.FacePreprocessReset.restype = ctypes.c_int32
    lib.FacePreprocessDeInit.argtypes = [ctypes.POINTER(HandlePtr)]
    lib.FacePreprocessDeInit.restype = None
    lib.GetVersion.argtypes = []
    lib.GetVersion.restype = ctypes.c_int32
    version = lib.GetVersion()
    if version != INTERFACE_VERSION:
        raise OSError("zufacepp: %s has interface version %d, this package speaks %d"
                      % (lib._name, version, INTERFACE_VERSION))
    return lib


_lock = threading.Lock()
_library = None


def library_path(lib):
    """The file the loaded library lib came from (dlopen's choice when it was loaded by
    its plain name)."""
    name = lib._name
    if os.path.isabs(name):
        return name
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if os.path.basename(path).startswith(LIBRARY_NAME):
                    return path
    except OSError:
        pass
    return name


def library():
    """The loaded and bound library (loaded at the first call). OSError when none loads."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        candidates, pinned = _candidates()
        errors = []
        for path, is_file in candidates:
            try:
                lib = _open(path, is_file)
            except OSError as e:
                errors.append(str(e))
                continue
            _library = _bind(lib)
            _log.install(_library)
            return _library
        where = ("ZUFACEPP_LIB=%s" % os.environ.get("ZUFACEPP_LIB") if pinned
                 else "ZUFACEPP_LIB (not set), %s and the system path"
                 % ", ".join(search_folders()))
        raise OSError("zufacepp: cannot load %s (looked in %s): %s. To use a built "
                      "library, %s." % (LIBRARY_NAME, where, "; ".join(errors), HOW_TO_FIND))
