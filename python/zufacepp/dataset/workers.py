"""prepare: the photos of a run on a process pool, one Preprocessor a worker, listed in
input order by the writer."""

import collections
import concurrent.futures
import multiprocessing
import operator
import os

from ..preprocessor import Preprocessor
from . import photo
from .layout import PrepareSummary
from .naming import face_file_names
from .planning import check_format, check_roll, plan
from .progress import _progress
from .records import image_text
from .writer import DatasetWriter, write_face_pngs


_worker = {}


def _worker_init(roll, fmt, faces_dir):
    _worker.update(roll=roll, fmt=fmt, faces_dir=faces_dir, pp=None)


def _worker_photo(path, boxes, name):
    if _worker["pp"] is None:
        _worker["pp"] = Preprocessor()
    faces, records, failure = photo.process_photo(_worker["pp"], path, boxes,
                                                  _worker["roll"])
    if _worker["fmt"] == "png":
        write_face_pngs(_worker["faces_dir"], name, faces, records)
        faces = None
    return faces, records, failure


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
        pending = _pending_photos(photos, out)
        skipped = repeats + len(photos) - len(pending)
        if pending:
            _run_pool(pending, out, roll, fmt, processes, progress, mp_context)
        return PrepareSummary(len(pending), skipped, out.faces, out.failures)


def _pending_photos(photos, out):
    """(path, boxes, name) of the photos that the writer out has not listed yet, with the
    face file names given over the whole list."""
    names = face_file_names([path for path, _ in photos], out.names)
    return [(path, boxes, name) for (path, boxes), name in zip(photos, names)
            if image_text(path) not in out.done]


def _run_pool(pending, out, roll, fmt, processes, progress, mp_context):
    """The pending photos on a pool of worker processes, listed by out as they come."""
    n = min(processes or os.cpu_count() or 1, len(pending))
    ctx = mp_context or multiprocessing.get_context()
    with concurrent.futures.ProcessPoolExecutor(
            n, mp_context=ctx, initializer=_worker_init,
            initargs=(roll, fmt, out.faces_dir)) as pool, \
            _progress(len(pending), progress, "photo") as bar:
        _list_in_order(pool, pending, out, bar, 4 * n)


def _list_in_order(pool, pending, out, bar, in_flight):
    """In input order, with at most in_flight photos submitted and not yet listed."""
    window = collections.deque()
    todo = iter(pending)
    for job in todo:
        window.append((job, pool.submit(_worker_photo, *job)))
        if len(window) >= in_flight:
            break
    while window:
        (path, _, name), future = window.popleft()
        faces, records, failure = future.result()
        out.record(path, name, faces, records, failure)
        bar.update(1)
        job = next(todo, None)
        if job is not None:
            window.append((job, pool.submit(_worker_photo, *job)))
