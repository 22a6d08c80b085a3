"""Shards: one partition of a sharded run written into a directory of its own, and the
shards joined into one manifest (and faces.npy)."""

import errno
import hashlib
import json
import os
import shutil
import uuid

from ..preprocessor import Preprocessor
from . import photo
from .layout import FACES_DIR, FACES_NPY, MANIFEST, PARTITION_FILE, SHARDS_DIR
from .manifest import read_manifest
from .records import image_text, manifest_line
from .layout import ROW_BYTES
from .writer import DatasetWriter, NpyFaces, write_face_pngs


def partition_fingerprint(photos, fmt):
    """Names what a shard holds: its photos with their boxes, rolls and face file names,
    and the format."""
    text = json.dumps({"format": fmt,
                       "photos": [[image_text(p), [list(b) for b in boxes], roll, name]
                                  for p, boxes, roll, name in photos]})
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


def write_shard(shards_dir, k, photos, fmt):
    """Processes one partition, (path, boxes, roll, name) of each photo, into
    shards_dir/<k>, a dataset directory of its own, whose PNG faces go to DIR/faces (DIR
    holding shards_dir), under the names given over the whole list.

    Everything else is written into a fresh temporary directory beside it, which replaces
    shards_dir/<k> by a rename once complete (with partition.json, the partition's
    fingerprint, written last): a partition run again, after its worker died or on a
    second run, replaces the shard whole (and writes its face files again, the same bytes
    under the same names), and a shard that is there is complete.
    Returns (photos, faces, failures).
    """
    tmp = os.path.join(shards_dir, ".tmp-%d-%s" % (k, uuid.uuid4().hex))
    faces_dir = os.path.join(os.path.dirname(os.path.abspath(shards_dir)), FACES_DIR)
    try:
        out = _write_partition(tmp, faces_dir, photos, fmt)
        with open(os.path.join(tmp, PARTITION_FILE), "w", encoding="utf-8") as f:
            json.dump({"fingerprint": partition_fingerprint(photos, fmt),
                       "photos": len(photos)}, f)
        _place(tmp, os.path.join(shards_dir, str(k)))
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return len(photos), out.faces, out.failures


def _write_partition(shard_dir, faces_dir, photos, fmt):
    """The photos' dataset in shard_dir (PNG faces in faces_dir, where other partitions
    write theirs), on one Preprocessor; the closed writer."""
    with DatasetWriter(shard_dir, fmt, faces_dir=faces_dir, clean=False) as out, \
            Preprocessor() as pp:
        for path, boxes, roll, name in photos:
            faces, records, failure = photo.process_photo(pp, path, boxes, roll)
            if fmt == "png":
                write_face_pngs(out.faces_dir, name, faces, records)
            out.record(path, name, roll, faces, records, failure)
        out.finish([p[0] for p in photos])
    return out


def join_shards(out_dir, count, fmt):
    """DIR/manifest.jsonl (and DIR/faces.npy) from shards 0..count-1, each complete: the
    lines as a prepare run of the whole list writes them ("file" is faces/..., relative to
    DIR, where the PNG files are; the faces of a shard written by an earlier version, in
    the shard's own faces/, are moved there); npy rows are copied into one DIR/faces.npy in
    manifest order. Both files are replaced whole (written beside, then renamed)."""
    out_dir = os.fspath(out_dir)
    shards_dir = os.path.join(out_dir, SHARDS_DIR)
    for k in range(count):
        _move_shard_faces(os.path.join(shards_dir, str(k)), os.path.join(out_dir, FACES_DIR))
    lines = []
    sources = []
    offset = 0
    for k in range(count):
        shard_lines, rows = _shard_lines(shards_dir, k, offset)
        lines += shard_lines
        sources.append((os.path.join(shards_dir, str(k), FACES_NPY), rows))
        offset += rows
    if fmt == "npy":
        _join_npy(out_dir, sources)
    tmp = os.path.join(out_dir, ".%s.tmp" % MANIFEST)
    with open(tmp, "wb") as f:
        f.write("".join(manifest_line(obj) + "\n" for obj in lines).encode("utf-8"))
    os.replace(tmp, os.path.join(out_dir, MANIFEST))
    return lines


def _shard_lines(shards_dir, k, offset):
    """The lines of the complete shard k as the joined manifest lists them ("file" from
    DIR, "row" counted from offset), and how many rows it holds."""
    shard = os.path.join(shards_dir, str(k))
    if not os.path.isfile(os.path.join(shard, PARTITION_FILE)):
        raise RuntimeError("shard %s is not complete" % shard)
    lines = []
    rows = 0
    for obj in read_manifest(os.path.join(shard, MANIFEST), raw_floats=True):
        if "row" in obj:
            obj["row"] += offset
            rows += 1
        lines.append(obj)
    return lines, rows


def _move_shard_faces(shard, faces_dir):
    """The face files of a shard that holds them in a faces/ of its own, moved to
    faces_dir (their names are given over the whole list, so none is another's)."""
    own = os.path.join(shard, FACES_DIR)
    if not os.path.isdir(own):
        return
    os.makedirs(faces_dir, exist_ok=True)
    for name in os.listdir(own):
        if not name.startswith("."):
            os.replace(os.path.join(own, name), os.path.join(faces_dir, name))
    shutil.rmtree(own, ignore_errors=True)


def _join_npy(out_dir, sources):
    """DIR/faces.npy of the rows of sources, (faces.npy path, rows) in order, written
    beside and renamed."""
    total = sum(n for _, n in sources)
    tmp = os.path.join(out_dir, ".%s.tmp" % FACES_NPY)
    with open(tmp, "wb") as dst:
        dst.write(NpyFaces.header(total))
        for path, n in sources:
            if n:
                _copy_rows(dst, path, n)
    os.replace(tmp, os.path.join(out_dir, FACES_NPY))


def _copy_rows(dst, path, n):
    """The first n rows of the faces.npy at path, to the file dst."""
    with open(path, "rb") as src:
        src.seek(NpyFaces.HEADER_BYTES)
        remaining = n * ROW_BYTES
        while remaining:
            block = src.read(min(remaining, 1 << 20))
            if not block:
                raise RuntimeError("%s holds fewer rows than its manifest lists" % path)
            dst.write(block)
            remaining -= len(block)
