"""The writer of an output directory: face files written under a temporary name and
renamed, faces.npy grown row by row, and one manifest write per photo."""

import errno
import os
import uuid

import numpy as np

from .. import _lib
from .facepng import png_bytes
from .layout import FACES_DIR, FACES_NPY, MANIFEST, ROW_BYTES
from .manifest import read_manifest
from .naming import name_of_file
from .planning import check_format
from .records import face_record, failure_record, image_text, manifest_line


def _write_all(fd, data, offset=None):
    view = memoryview(data)
    while view:
        n = os.write(fd, view) if offset is None else os.pwrite(fd, view, offset)
        if n <= 0:
            raise OSError(errno.EIO, "short write")
        view = view[n:]
        if offset is not None:
            offset += n


_TMP_PREFIX = ".tmp-"


def write_face_pngs(faces_dir, name, faces, records):
    """faces/<name>_<i>.png, the tool's PNG bytes (see facepng), each written under a
    temporary name and renamed when complete, so that a face file is never a part of
    one."""
    for face, (index, _, _) in zip(faces, records):
        final = os.path.join(faces_dir, "%s_%d.png" % (name, index))
        tmp = os.path.join(faces_dir, "%s%d-%s.png" % (_TMP_PREFIX, os.getpid(),
                                                       uuid.uuid4().hex))
        try:
            with open(tmp, "wb") as f:
                f.write(png_bytes(face))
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
        lines = _earlier_lines(path, fmt)
        # Photos and clips with a clip-wide line are done; a clip's frames one by one.
        self.done = {obj["image"] for obj in lines if "frame" not in obj}
        self.frames_done = {}
        for obj in lines:
            if type(obj.get("frame")) is int:
                self.frames_done.setdefault(obj["image"], set()).add(obj["frame"])
        self.names = [(obj["image"], name_of_file(obj["file"])) for obj in lines
                      if name_of_file(obj.get("file")) is not None]
        self.faces = 0
        self.failures = 0
        self._npy = None
        if fmt == "npy":
            self._npy = _resumed_npy(os.path.join(self.out_dir, FACES_NPY), path, lines)
        self._fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)

    def record(self, path, name, roll, faces, records, failure, frame=None):
        """Lists one photo (or a clip's frame: its lines with "frame", its faces
        faces/<name>/<frame>_<i>.png), whose faces were made with roll: npy rows first,
        then all its lines in one write. PNG faces must already be in faces/."""
        image = image_text(path)
        lines = []
        first = self._npy.append(faces) if self._npy is not None and faces is not None else 0
        stem = name if frame is None else "%s/%d" % (name, frame)
        for j, (index, rect, result) in enumerate(records):
            where = (("file", "%s/%s_%d.png" % (FACES_DIR, stem, index)) if self.fmt == "png"
                     else ("row", first + j))
            lines.append(manifest_line(face_record(image, index, roll, rect, result,
                                                    where, frame)))
        if failure is not None:
            lines.append(manifest_line(failure_record(image, *failure, frame=frame)))
        if lines:
            _write_all(self._fd, "".join(line + "\n" for line in lines).encode("utf-8"))
        if frame is None:
            self.done.add(image)
        else:
            self.frames_done.setdefault(image, set()).add(frame)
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


def _earlier_lines(path, fmt):
    """The manifest's lines, cut where a resumed run starts; ValueError when they list
    faces of the other format."""
    lines = read_manifest(path, cut_torn=True)
    other = "row" if fmt == "png" else "file"
    if any(other in obj for obj in lines):
        raise ValueError("%s lists faces of format %s; resume it with that format"
                         % (path, "npy" if other == "row" else "png"))
    return lines


def _resumed_npy(npy_path, path, lines):
    """faces.npy opened with the rows that the manifest at path lists, which must be
    0, 1, 2, ... in order."""
    rows = [obj["row"] for obj in lines if "row" in obj]
    if rows != list(range(len(rows))):
        raise ValueError("%s: the face rows are not 0, 1, 2, ... in order" % path)
    return NpyFaces(npy_path, len(rows))
