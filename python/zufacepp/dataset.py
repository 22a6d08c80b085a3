"""Face datasets from photos: every listed face through the library, as `zu-facepp batch`
writes them, so the faces are the phone's bytes.

Output directory DIR:
  DIR/manifest.jsonl   one JSON object a line, UTF-8, keys in this order:
      {"image": PATH, "face": I, "faceRect": [l, t, r, b], "rectExpand": [l, t, r, b],
       "scaleW": F, "scaleH": F, "file": "faces/<stem>_<I>.png"}    (format "png")
      ... "row": N}  in place of "file"                              (format "npy")
    and one failure line for a photo that failed:
      {"image": PATH, "error": KIND, "message": TEXT}
    KIND: "unreadable" (the file cannot be read; the message has the system's reason),
    "not_an_image" (it does not decode, is a CMYK JPEG, or its size is outside 2..16384 a
    side), "no_face" (no boxes), "library" (a non-zero library result; the line also has
    "result" and "meaning", and the faces finished before the failing one are listed).
  DIR/faces/<stem>_<I>.png   112 x 112 RGB, format "png"
  DIR/faces.npy              uint8 (n, 112, 112, 3), rows in manifest order, format "npy"

<stem> is the photo's file name without its last extension; the k-th photo of the list
with a stem gets <stem>~<k> (the next free k when that is taken, also by a face file of
an earlier run in DIR, whose names stay). Floats are written as the tool
writes them: "%.Ng" of the 32-bit value with the smallest N in 6..9 that reads back
(strtof) as the same value, null when not finite.

A photo is read with PIL and converted with Image.convert("RGB"); the frame is the tool's
`run --image` frame: rgb_to_nv12 of the photo (odd last column and row dropped), row step
= width, frame id 0, tags 0. Boxes go to the library ten at a time (face indices go on).

Resuming: a photo whose path is already in the manifest is skipped, and so is a second
listing of one path in the same run; a torn last line (a killed run) and the last photo's
lines before it are cut off first (that photo is done again), and so are faces.npy rows
past those the manifest lists and half-written face files. Every line of one photo goes
to the manifest in one write() after its faces are complete on disk (each PNG written
under a temporary name, then renamed), so a listed photo is complete.
"""

import collections
import concurrent.futures
import ctypes
import errno
import hashlib
import io
import json
import multiprocessing
import operator
import os
import shutil
import uuid
import warnings

import numpy as np

from . import _lib
from .nv12 import rgb_to_nv12
from .preprocessor import PreprocessError, Preprocessor

MANIFEST = "manifest.jsonl"
FACES_DIR = "faces"
FACES_NPY = "faces.npy"
SHARDS_DIR = "shards"
PARTITION_FILE = "partition.json"
FORMATS = ("png", "npy")

UNREADABLE = "unreadable"
NOT_AN_IMAGE = "not_an_image"
NO_FACE = "no_face"
LIBRARY = "library"

MIN_EDGE = 2        # an NV12 frame needs 2 x 2 pixels
MAX_EDGE = 16384    # larger than any camera's frames; the tool refuses more

_INT32 = (-(1 << 31), (1 << 31) - 1)
ROW_BYTES = _lib.CANVAS_EDGE * _lib.CANVAS_EDGE * 3

PrepareSummary = collections.namedtuple("PrepareSummary",
                                        "photos skipped faces failures")
PrepareSummary.__doc__ = """What a prepare run did: photos processed now, photos skipped
(already in the manifest, or listed twice), faces written and failure lines written."""


# ---- JSON as the tool writes it ----------------------------------------------------------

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


def face_record(image, index, rect, result, where):
    """A face line's dict; where is ("file", "faces/..png") or ("row", n)."""
    return {"image": image, "face": index, "faceRect": list(rect),
            "rectExpand": list(result["rectExpand"]), "scaleW": np.float32(result["scaleW"]),
            "scaleH": np.float32(result["scaleH"]), where[0]: where[1]}


def failure_record(image, kind, message, result=None, meaning=None):
    rec = {"image": image, "error": kind, "message": message}
    if kind == LIBRARY:
        rec["result"] = result
        rec["meaning"] = meaning
    return rec


# ---- The photo list ----------------------------------------------------------------------

def check_items(items):
    """items as [(path str, [(l, t, r, b), ...])]; ValueError on the first bad entry, before
    anything is written (as the tool refuses a bad boxes file)."""
    photos = []
    for n, item in enumerate(items):
        try:
            path, boxes = item
        except (TypeError, ValueError):
            raise ValueError("items[%d]: expected a (path, boxes) pair, got %r" % (n, item)) \
                from None
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        try:
            path = os.fspath(path)
        except TypeError:
            raise ValueError("items[%d]: the path %r is no file path" % (n, path)) from None
        checked = []
        for box in ([] if boxes is None else boxes):
            try:
                values = [operator.index(v) for v in box]
            except TypeError:
                raise ValueError("items[%d] (%s): box %r: expected four integers l, t, r, b"
                                 % (n, path, box)) from None
            if len(values) != 4 or not all(_INT32[0] <= v <= _INT32[1] for v in values):
                raise ValueError("items[%d] (%s): box %r: expected four 32-bit integers "
                                 "l, t, r, b" % (n, path, box))
            checked.append(tuple(values))
        photos.append((path, checked))
    return photos


def file_stem(path):
    """The file name without its last extension ('a.b.png' -> 'a.b'; '.png' stays;
    'photo' for a path that ends in '/')."""
    name = path[path.rfind("/") + 1:]
    dot = name.rfind(".")
    if dot > 0:
        name = name[:dot]
    return name or "photo"


def face_file_names(paths, taken=()):
    """The name of each photo's face files, over the whole list in order: the k-th photo
    of a stem gets '<stem>~<k>' (the first keeps the plain stem); should that be taken (a
    photo whose own name looks so, or a name of an earlier run over another list) the
    next free k. taken: (image, name) pairs of the manifest's files; a photo among them
    keeps its name."""
    used = {name for _, name in taken}
    known = dict(taken)
    occurrences = collections.Counter()
    names = []
    for path in paths:
        stem = file_stem(path)
        occurrences[stem] += 1
        k = occurrences[stem]
        if image_text(path) in known:
            names.append(known[image_text(path)])
            continue
        name = stem if k == 1 else "%s~%d" % (stem, k)
        while name in used:
            k += 1
            name = "%s~%d" % (stem, k)
        used.add(name)
        names.append(name)
    return names


def plan(items):
    """(path, boxes) of each photo, first listing of each path only, and how many
    listings were dropped as repeats."""
    photos = check_items(items)
    seen = set()
    out = []
    for path, boxes in photos:
        key = image_text(path)
        if key in seen:
            continue
        seen.add(key)
        out.append((path, boxes))
    return out, len(photos) - len(out)


def name_of_file(file):
    """'faces/<name>_<i>.png' -> <name>; None for a file not of that form."""
    head, tail = FACES_DIR + "/", ".png"
    if not (isinstance(file, str) and file.startswith(head) and file.endswith(tail)
            and len(file) > len(head) + len(tail)):
        return None
    name, _, index = file[len(head):-len(tail)].rpartition("_")
    return name if name and index and index.strip("0123456789") == "" else None


def check_format(fmt):
    if fmt not in FORMATS:
        raise ValueError("format: expected one of %s, got %r" % (", ".join(FORMATS), fmt))
    return fmt


def check_roll(roll):
    try:
        v = operator.index(roll)
    except TypeError:
        raise ValueError("roll: expected an integer, got %r" % (roll,)) from None
    if not _INT32[0] <= v <= _INT32[1]:
        raise ValueError("roll: %d is not a 32-bit integer" % v)
    return v


# ---- One photo ---------------------------------------------------------------------------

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
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        reason = e.strerror or str(e)
        return empty, [], (UNREADABLE, "cannot read image '%s': %s" % (path, reason), None, None)
    try:
        rgb = decode_photo(data)
    except _NotAnImage as e:
        return empty, [], (NOT_AN_IMAGE, "cannot decode image '%s': %s" % (path, e), None, None)
    if not boxes:
        return empty, [], (NO_FACE, "no face boxes for '%s'" % path, None, None)
    frame = rgb_to_nv12(rgb)
    faces, records, failure = [], [], None
    for start in range(0, len(boxes), _lib.MAX_FACES):
        chunk = boxes[start:start + _lib.MAX_FACES]
        try:
            got, results = pp.process(frame, chunk, roll=roll)
        except PreprocessError as e:
            got, results = e.faces, e.results
            message = "%s returned %d: %s" % (e.function, e.code, e.meaning)
            if e.face_index is not None:
                i = start + e.face_index
                message += " (face %d: %s)" % (i, ",".join(str(v) for v in boxes[i]))
            failure = (LIBRARY, message, e.code, e.meaning)
        else:
            if len(results) < len(chunk):
                # Bypass mode: result 0 and nothing written. Listed, so that the photo
                # is neither lost without a word nor taken again on every run.
                failure = (LIBRARY, "NotFirstFramePreProcess returned 0 but wrote %d of %d "
                           "faces (bypass mode)" % (len(results), len(chunk)), _lib.OK,
                           _lib.meaning(_lib.FRAME_MEANINGS, _lib.OK))
        for j, result in enumerate(results):
            records.append((start + j, chunk[j], result))
        if len(results):
            faces.append(got[:len(results)])
        if failure is not None:
            break
    stack = np.concatenate(faces) if faces else empty
    return stack, records, failure


_TMP_PREFIX = ".tmp-"


def write_face_pngs(faces_dir, name, faces, records):
    """faces/<name>_<i>.png, each written under a temporary name and renamed when complete,
    so that a face file is never a part of one."""
    from PIL import Image
    for face, (index, _, _) in zip(faces, records):
        final = os.path.join(faces_dir, "%s_%d.png" % (name, index))
        tmp = os.path.join(faces_dir, "%s%d-%s.png" % (_TMP_PREFIX, os.getpid(),
                                                       uuid.uuid4().hex))
        try:
            Image.fromarray(face, "RGB").save(tmp, format="PNG")
            os.replace(tmp, final)
        except BaseException:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise


def remove_stray_temporaries(faces_dir):
    """Face files that a stopped run left half written."""
    try:
        names = os.listdir(faces_dir)
    except FileNotFoundError:
        return
    for name in names:
        if name.startswith(_TMP_PREFIX):
            try:
                os.unlink(os.path.join(faces_dir, name))
            except FileNotFoundError:
                pass


# ---- The output directory ----------------------------------------------------------------

def _write_all(fd, data, offset=None):
    view = memoryview(data)
    while view:
        n = os.write(fd, view) if offset is None else os.pwrite(fd, view, offset)
        if n <= 0:
            raise OSError(errno.EIO, "short write")
        view = view[n:]
        if offset is not None:
            offset += n


class _FloatText(str):
    """A float of a manifest kept as its text, so that a line is written back unchanged."""


def read_manifest(path, cut_torn=False, raw_floats=False):
    """The parsed lines of a manifest, oldest first; [] when there is none.

    A torn last line (no line end: a run stopped in the middle of a photo's write) is
    dropped, and with it the lines of the last complete photo before it, which may be the
    same write cut short; so that photo is done again, which gives the same lines and
    bytes (as `zu-facepp batch` resumes). cut_torn also cuts them off the file. raw_floats
    keeps the floats as their text (for writing the lines again)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    end = data.rfind(b"\n") + 1
    lines, starts = [], []
    start = 0
    for number, raw in enumerate(data[:end].split(b"\n")[:-1], 1):
        starts.append(start)
        start += len(raw) + 1
        if not raw.strip():
            lines.append(None)
            continue
        try:
            obj = json.loads(raw.decode("utf-8"),
                             parse_float=_FloatText if raw_floats else float)
        except ValueError as e:
            raise ValueError("%s:%d: not a manifest line (%s)" % (path, number, e)) from None
        if not isinstance(obj, dict) or not isinstance(obj.get("image"), str):
            raise ValueError("%s:%d: not a manifest line" % (path, number))
        lines.append(obj)
    if end < len(data):
        while lines and lines[-1] is None:
            lines.pop()
        if lines:
            last = lines[-1]["image"]
            while lines and (lines[-1] is None or lines[-1]["image"] == last):
                lines.pop()
            end = starts[len(lines)] if lines else 0
        if cut_torn:
            os.truncate(path, end)
    return [obj for obj in lines if obj is not None]


class NpyFaces:
    """DIR/faces.npy written as the run goes: a fixed 128-byte NumPy 1.0 header, then the
    rows. Rows are appended at the end and the header is rewritten with the new count, so
    numpy.load reads the file at any time."""

    HEADER_BYTES = 128
    _PREFIX = (b"\x93NUMPY\x01\x00\x76\x00"
               b"{'descr': '|u1', 'fortran_order': False, 'shape': (")

    @classmethod
    def header(cls, n):
        h = cls._PREFIX + b"%d, %d, %d, 3), }" % (n, _lib.CANVAS_EDGE, _lib.CANVAS_EDGE)
        return h.ljust(cls.HEADER_BYTES - 1, b" ") + b"\n"

    def __init__(self, path, keep_rows):
        """Opens or creates the file holding the keep_rows rows that the manifest lists;
        rows past them are cut off."""
        self.path = path
        self._fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            size = os.fstat(self._fd).st_size
            if size and (size < self.HEADER_BYTES
                         or os.pread(self._fd, len(self._PREFIX), 0) != self._PREFIX):
                raise ValueError("'%s' is not a faces file of a prepared dataset" % path)
            need = self.HEADER_BYTES + keep_rows * ROW_BYTES
            if size < need and keep_rows:
                have = max(size - self.HEADER_BYTES, 0) // ROW_BYTES
                raise ValueError("'%s' holds %d rows, the manifest lists %d"
                                 % (path, have, keep_rows))
            os.ftruncate(self._fd, need)
            _write_all(self._fd, self.header(keep_rows), 0)
        except BaseException:
            os.close(self._fd)
            raise
        self.rows = keep_rows

    def append(self, faces):
        """Writes the rows at the end, then the header; the index of the first row."""
        first = self.rows
        if len(faces):
            data = np.ascontiguousarray(faces, dtype=np.uint8)
            _write_all(self._fd, data.tobytes(), self.HEADER_BYTES + first * ROW_BYTES)
            self.rows += len(faces)
            _write_all(self._fd, self.header(self.rows), 0)
        return first

    def close(self):
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1


class DatasetWriter:
    """The manifest (and faces.npy) of one output directory, resumed where it stands.

    done   the "image" texts already listed (skipped by the caller)
    names  (image, name) of the face files listed, for face_file_names
    """

    def __init__(self, out_dir, fmt):
        self.out_dir = os.fspath(out_dir)
        self.fmt = check_format(fmt)
        self.faces_dir = os.path.join(self.out_dir, FACES_DIR)
        os.makedirs(self.out_dir, exist_ok=True)
        if fmt == "png":
            os.makedirs(self.faces_dir, exist_ok=True)
            remove_stray_temporaries(self.faces_dir)
        path = os.path.join(self.out_dir, MANIFEST)
        lines = read_manifest(path, cut_torn=True)
        other = "row" if fmt == "png" else "file"
        if any(other in obj for obj in lines):
            raise ValueError("%s lists faces of format %s; resume it with that format"
                             % (path, "npy" if other == "row" else "png"))
        self.done = {obj["image"] for obj in lines}
        self.names = [(obj["image"], name_of_file(obj["file"])) for obj in lines
                      if name_of_file(obj.get("file")) is not None]
        self.faces = 0
        self.failures = 0
        self._npy = None
        if fmt == "npy":
            rows = [obj["row"] for obj in lines if "row" in obj]
            if rows != list(range(len(rows))):
                raise ValueError("%s: the face rows are not 0, 1, 2, ... in order" % path)
            self._npy = NpyFaces(os.path.join(self.out_dir, FACES_NPY), len(rows))
        self._fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)

    def record(self, path, name, faces, records, failure):
        """Lists one photo: npy rows first, then all its lines in one write. PNG faces must
        already be in faces/."""
        image = image_text(path)
        lines = []
        first = self._npy.append(faces) if self._npy is not None else 0
        for j, (index, rect, result) in enumerate(records):
            where = (("file", "%s/%s_%d.png" % (FACES_DIR, name, index)) if self.fmt == "png"
                     else ("row", first + j))
            lines.append(manifest_line(face_record(image, index, rect, result, where)))
        if failure is not None:
            lines.append(manifest_line(failure_record(image, *failure)))
        _write_all(self._fd, "".join(line + "\n" for line in lines).encode("utf-8"))
        self.done.add(image)
        self.faces += len(records)
        self.failures += failure is not None

    def close(self):
        if self._npy is not None:
            self._npy.close()
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---- prepare: a process pool -------------------------------------------------------------

_worker = {}


def _worker_init(roll, fmt, faces_dir):
    _worker.update(roll=roll, fmt=fmt, faces_dir=faces_dir, pp=None)


def _worker_photo(path, boxes, name):
    if _worker["pp"] is None:
        _worker["pp"] = Preprocessor()
    faces, records, failure = process_photo(_worker["pp"], path, boxes, _worker["roll"])
    if _worker["fmt"] == "png":
        write_face_pngs(_worker["faces_dir"], name, faces, records)
        faces = None
    return faces, records, failure


def _progress(total, progress, unit):
    from tqdm import tqdm
    return tqdm(total=total, disable=not progress, unit=unit, desc="zufacepp")


def prepare(items, out_dir, roll=0, processes=None, format="png", *, progress=True,
            mp_context=None):
    """Runs every face of the photos through the library and writes DIR (see the module's
    text), resuming what is there.

    items       (path, boxes) pairs; boxes are [l, t, r, b] with inclusive edges in the
                photo's pixels (an empty list gives a "no_face" line)
    out_dir     the output directory (created)
    roll        face roll of every face, in quarter turns
    processes   worker processes, each with one Preprocessor (default: os.cpu_count())
    format      "png" (faces/<stem>_<i>.png) or "npy" (faces.npy)
    progress    a tqdm progress bar on standard error
    mp_context  a multiprocessing context for the pool (default: the platform's)

    A photo that cannot be read, decoded or processed gets a failure line and the run goes
    on. Raises ValueError for bad items or arguments (before anything is written) and
    OSError when the output cannot be written. Returns a PrepareSummary.
    """
    roll = check_roll(roll)
    fmt = check_format(format)
    photos, repeats = plan(items)
    if processes is not None and operator.index(processes) < 1:
        raise ValueError("processes: expected at least 1, got %r" % (processes,))
    with DatasetWriter(out_dir, fmt) as out:
        names = face_file_names([path for path, _ in photos], out.names)
        pending = [(path, boxes, name) for (path, boxes), name in zip(photos, names)
                   if image_text(path) not in out.done]
        skipped = repeats + len(photos) - len(pending)
        if pending:
            n = min(processes or os.cpu_count() or 1, len(pending))
            ctx = mp_context or multiprocessing.get_context()
            window = collections.deque()
            todo = iter(pending)
            with concurrent.futures.ProcessPoolExecutor(
                    n, mp_context=ctx, initializer=_worker_init,
                    initargs=(roll, fmt, out.faces_dir)) as pool, \
                    _progress(len(pending), progress, "photo") as bar:
                # In input order, with a bounded number of photos in flight.
                for photo in todo:
                    window.append((photo, pool.submit(_worker_photo, *photo)))
                    if len(window) >= 4 * n:
                        break
                while window:
                    (path, _, name), future = window.popleft()
                    faces, records, failure = future.result()
                    out.record(path, name, faces, records, failure)
                    bar.update(1)
                    photo = next(todo, None)
                    if photo is not None:
                        window.append((photo, pool.submit(_worker_photo, *photo)))
        return PrepareSummary(len(pending), skipped, out.faces, out.failures)


# ---- Shards: one partition of a sharded run ----------------------------------------------

def partition_fingerprint(photos, roll, fmt):
    """Names what a shard holds: its photos, boxes and face file names, the roll and the
    format."""
    text = json.dumps({"roll": roll, "format": fmt,
                       "photos": [[image_text(p), [list(b) for b in boxes], name]
                                  for p, boxes, name in photos]})
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def shard_is_complete(shard_dir, fingerprint):
    try:
        with open(os.path.join(shard_dir, PARTITION_FILE), encoding="utf-8") as f:
            return json.load(f).get("fingerprint") == fingerprint
    except (OSError, ValueError, AttributeError):
        return False


def _place(tmp, final):
    """Renames the finished shard tmp to final, replacing a shard that is there."""
    parent = os.path.dirname(final)
    while True:
        try:
            os.rename(tmp, final)
            return
        except OSError as e:
            if e.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
        old = os.path.join(parent, ".old-%s-%s" % (os.path.basename(final), uuid.uuid4().hex))
        try:
            os.rename(final, old)
        except FileNotFoundError:
            continue
        shutil.rmtree(old, ignore_errors=True)


def write_shard(shards_dir, k, photos, roll, fmt):
    """Processes one partition into shards_dir/<k>, a dataset directory of its own.

    Everything is written into a fresh temporary directory beside it, which replaces
    shards_dir/<k> by a rename once complete (with partition.json, the partition's
    fingerprint, written last): a partition run again, after its worker died or on a
    second run, replaces the shard whole, and a shard that is there is complete.
    Returns (photos, faces, failures).
    """
    tmp = os.path.join(shards_dir, ".tmp-%d-%s" % (k, uuid.uuid4().hex))
    try:
        with DatasetWriter(tmp, fmt) as out, Preprocessor() as pp:
            for path, boxes, name in photos:
                faces, records, failure = process_photo(pp, path, boxes, roll)
                if fmt == "png":
                    write_face_pngs(out.faces_dir, name, faces, records)
                out.record(path, name, faces, records, failure)
        with open(os.path.join(tmp, PARTITION_FILE), "w", encoding="utf-8") as f:
            json.dump({"fingerprint": partition_fingerprint(photos, roll, fmt),
                       "photos": len(photos)}, f)
        _place(tmp, os.path.join(shards_dir, str(k)))
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return len(photos), out.faces, out.failures


def join_shards(out_dir, count, fmt):
    """DIR/manifest.jsonl (and DIR/faces.npy) from shards 0..count-1, each complete: "file"
    becomes shards/<k>/faces/..., relative to DIR (the PNG files stay in their shards);
    npy rows are copied into one DIR/faces.npy in manifest order. Both files are replaced
    whole (written beside, then renamed)."""
    out_dir = os.fspath(out_dir)
    shards_dir = os.path.join(out_dir, SHARDS_DIR)
    lines = []
    sources = []
    offset = 0
    for k in range(count):
        shard = os.path.join(shards_dir, str(k))
        if not os.path.isfile(os.path.join(shard, PARTITION_FILE)):
            raise RuntimeError("shard %s is not complete" % shard)
        rows = 0
        for obj in read_manifest(os.path.join(shard, MANIFEST), raw_floats=True):
            if "file" in obj:
                obj["file"] = "%s/%d/%s" % (SHARDS_DIR, k, obj["file"])
            if "row" in obj:
                obj["row"] += offset
                rows += 1
            lines.append(obj)
        sources.append((os.path.join(shard, FACES_NPY), rows))
        offset += rows
    if fmt == "npy":
        total = sum(n for _, n in sources)
        tmp = os.path.join(out_dir, ".%s.tmp" % FACES_NPY)
        with open(tmp, "wb") as dst:
            dst.write(NpyFaces.header(total))
            for path, n in sources:
                if not n:
                    continue
                with open(path, "rb") as src:
                    src.seek(NpyFaces.HEADER_BYTES)
                    remaining = n * ROW_BYTES
                    while remaining:
                        block = src.read(min(remaining, 1 << 20))
                        if not block:
                            raise RuntimeError("%s holds fewer rows than its manifest lists"
                                               % path)
                        dst.write(block)
                        remaining -= len(block)
        os.replace(tmp, os.path.join(out_dir, FACES_NPY))
    tmp = os.path.join(out_dir, ".%s.tmp" % MANIFEST)
    with open(tmp, "wb") as f:
        f.write("".join(manifest_line(obj) + "\n" for obj in lines).encode("utf-8"))
    os.replace(tmp, os.path.join(out_dir, MANIFEST))
    return lines
