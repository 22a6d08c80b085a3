"""zufacepp: libZuFacePreprocess from Python, through its C interface (ctypes).

    import zufacepp
    frame = zufacepp.rgb_to_nv12(rgb)                 # (h, w, 3) uint8 -> NV12 rows
    with zufacepp.Preprocessor() as pp:
        faces, results = pp.process(frame, [(177, 66, 271, 160)], roll=0)

rgb_to_nv12 makes the bytes that `zu-facepp run --image` makes; Preprocessor.process
fills the library's records as the tool does, so the faces equal the tool's byte for
byte. prepare (and zufacepp.dask.prepare over a dask.distributed cluster) writes a face
dataset of many photos, as `zu-facepp batch` does (see zufacepp.dataset). The library is
found through ZUFACEPP_LIB, next to the package, in the lib folders of Python's prefix
(a `cmake --install` into a venv), or on the system path (see zufacepp._lib);
`python3 -m zufacepp` shows which. The library's log lines are records of the logger
"zufacepp" (see zufacepp._log): logging.basicConfig(level=logging.INFO) shows them all.
"""

__version__ = "3.0.0"   # the library's release (CMake's project version)

from ._lib import CANVAS_EDGE, MAX_FACES, RGB_FACE_BYTES
from .nv12 import rgb_to_nv12
from .preprocessor import PreprocessError, Preprocessor
from .dataset import PrepareSummary, prepare

__all__ = ["__version__", "CANVAS_EDGE", "MAX_FACES", "RGB_FACE_BYTES", "PrepareSummary", "PreprocessError",
           "Preprocessor", "interface_version", "prepare", "rgb_to_nv12"]


def __getattr__(name):
    # zufacepp.dask is loaded when first used, so that importing zufacepp needs no Dask.
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def interface_version():
    """GetVersion() of the loaded library (1)."""
    from . import _lib
    return _lib.library().GetVersion()
