"""zufacepp: libZuFacePreprocess from Python, through its C interface (ctypes).

    import zufacepp
    frame = zufacepp.rgb_to_nv12(rgb)                 # (h, w, 3) uint8 -> NV12 rows
    with zufacepp.Preprocessor() as pp:
        faces, results = pp.process(frame, [(177, 66, 271, 160)], roll=0)

rgb_to_nv12 makes the bytes that `zu-facepp run --image` makes; Preprocessor.process
fills the library's records as the tool does, so the faces equal the tool's byte for
byte. The library is found through ZUFACEPP_LIB, next to the package, or on the system
path (see zufacepp._lib).
"""

from ._lib import CANVAS_EDGE, MAX_FACES, RGB_FACE_BYTES
from .nv12 import rgb_to_nv12
from .preprocessor import PreprocessError, Preprocessor

__all__ = ["CANVAS_EDGE", "MAX_FACES", "RGB_FACE_BYTES", "PreprocessError", "Preprocessor",
           "interface_version", "rgb_to_nv12"]


def interface_version():
    """GetVersion() of the loaded library (1)."""
    from . import _lib
    return _lib.library().GetVersion()
