"""The writer of an output directory: face files written under a temporary name and
renamed, faces.npy grown row by row, one journal write per photo, and the ordered manifest
when the run is complete."""

import errno
import logging
import os
import uuid

import numpy as np

from .. import _lib
from .facepng import png_bytes
from .layout import FACES_DIR, FACES_NPY, JOURNAL, MANIFEST, ROW_BYTES
from .manifest import load_listing, ordered_manifest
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
_log = logging.getLogger("zufacepp")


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
    """The manifest (and faces.npy) of one output directory, resumed where it stands: what
    manifest.jsonl and the journal list (see manifest), lines of new photos to the journal,
    and at finish() the ordered manifest.jsonl, as `zu-facepp batch` keeps them.

    done   the "image" texts already listed (skipped by the caller)
    frames_done  {image: set of frames} of the clips' frames listed
    names  (image, name) of the face files listed, for face_file_names
    frames_done  {image: set of frames}: the frames of clips listed (a clip is in done
           only with a clip-wide line)
    faces_dir  where the PNG faces go (default DIR/faces); clean: remove the temporary
           files that a stopped run left there (not where other writers are at work)
    """

    def __init__(self, out_dir, fmt, faces_dir=None, clean=True):
        self.out_dir = os.fspath(out_dir)
        self.fmt = check_format(fmt)
        self.faces_dir = faces_dir or os.path.join(self.out_dir, FACES_DIR)
        os.makedirs(self.out_dir, exist_ok=True)
        if fmt == "png":
            os.makedirs(self.faces_dir, exist_ok=True)
            if clean:
                remove_stray_temporaries(self.faces_dir)
        self._manifest_path = os.path.join(self.out_dir, MANIFEST)
        self._journal_path = os.path.join(self.out_dir, JOURNAL)
        listings = _earlier_listings(self._manifest_path, self._journal_path, fmt)
        for listing in listings:
            for note in listing.notes:
                _log.warning("%s", note)
        # Photos and clips with a clip-wide line are done; a clip's frames one by one.
        self.done = set()
        self.frames_done = {}
        self.names = []
        rows = 0
        for path, listing in zip((self._manifest_path, self._journal_path), listings):
            for p in listing.photos:
                if p.frame is None:
                    if p.image in self.done:
                        continue   # manifest.jsonl's listing holds
                    self.done.add(p.image)
                else:
                    frames = self.frames_done.setdefault(p.image, set())
                    if p.frame in frames:
                        continue   # manifest.jsonl's listing holds
                    frames.add(p.frame)
                self.names += [(p.image, name_of_file(f)) for f in p.files
                               if name_of_file(f) is not None]
                if p.bad_row:
                    raise ValueError("%s: a face row of '%s' is no row number" % (path, p.image))
                for row in p.rows:
                    # Rising; gaps are rows of photos whose lines were left out.
                    if row < rows:
                        raise ValueError("%s: the face rows of '%s' do not follow those "
                                         "before" % (path, p.image))
                    rows = row + 1
        self.faces = 0
        self.failures = 0
        self._npy = None
        if fmt == "npy":
            self._npy = NpyFaces(os.path.join(self.out_dir, FACES_NPY), rows)
        self._fd = -1

    def record(self, path, name, roll, faces, records, failure, frame=None):
        """Lists one photo (or a clip's frame: its lines with "frame", its faces
        faces/<name>/<frame>_<i>.png; or a clip's end, with its clip-wide failure if it has
        one), whose faces were made with roll: npy rows first, then all its lines in one
        write to the journal. PNG faces must already be in faces_dir."""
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
        if self._fd < 0:
            self._fd = os.open(self._journal_path,
                               os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
        if lines:
            _write_all(self._fd, "".join(line + "\n" for line in lines).encode("utf-8"))
        if frame is None:
            self.done.add(image)
        else:
            self.frames_done.setdefault(image, set()).add(frame)
        self.faces += len(records)
        self.failures += failure is not None

    def finish(self, listed):
        """The run is complete: DIR/manifest.jsonl in order (manifest.ordered_manifest, for
        listed, the run's photos in list order), written beside and renamed into place, and
        the journal removed. Nothing is written when manifest.jsonl holds those bytes
        already and there is no journal."""
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        manifest, have_manifest = load_listing(self._manifest_path)
        journal, have_journal = load_listing(self._journal_path)
        text = ordered_manifest(manifest, journal, [image_text(p) for p in listed],
                                self.fmt == "npy")
        if not have_journal:
            if not have_manifest and not text:
                return
            if have_manifest:
                with open(self._manifest_path, "rb") as f:
                    if f.read() == text:
                        return
        tmp = os.path.join(self.out_dir, "." + MANIFEST + ".tmp")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        try:
            _write_all(fd, text)
            os.fsync(fd)
        except BaseException:
            os.close(fd)
            os.unlink(tmp)
            raise
        os.close(fd)
        os.replace(tmp, self._manifest_path)
        if have_journal:
            try:
                os.unlink(self._journal_path)
            except FileNotFoundError:
                pass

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


def _earlier_listings(manifest_path, journal_path, fmt):
    """The Listings of manifest.jsonl and of the journal (its torn end cut off); ValueError
    when one is no manifest or lists faces of the other format."""
    listings = [load_listing(manifest_path)[0], load_listing(journal_path, cut_torn=True)[0]]
    for path, listing in zip((manifest_path, journal_path), listings):
        other = (lambda p: p.rows or p.bad_row) if fmt == "png" else (lambda p: p.files)
        if any(other(p) for p in listing.photos):
            raise ValueError("%s lists faces of format %s; resume it with that format"
                             % (path, "npy" if fmt == "png" else "png"))
    return listings
