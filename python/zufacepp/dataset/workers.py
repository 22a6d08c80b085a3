"""prepare: the photos of a run on a process pool, one Preprocessor a worker, journaled in
input order by the writer, and the ordered manifest when every photo is done."""

import collections
import concurrent.futures
import multiprocessing
import os

from .. import _lib
from ..preprocessor import Preprocessor
from . import photo
from .layout import PrepareSummary
from .naming import face_file_names
from .planning import check_format, check_out_dir, check_processes, plan
from .progress import _progress
from .records import image_text
from .writer import DatasetWriter, write_face_pngs


_worker = {}


def _worker_init(fmt, faces_dir):
    _worker.update(fmt=fmt, faces_dir=faces_dir, pp=None)
    # The handle is made here, while the pool is still starting the other workers; should
    # that fail, the first photo raises the error (an initializer's would break the pool).
    try:
        _worker["pp"] = Preprocessor()
    except Exception:
        pass


def _worker_photo(path, boxes, roll, name):
    if _worker["pp"] is None:
        _worker["pp"] = Preprocessor()
    faces, records, failure = photo.process_photo(_worker["pp"], path, boxes, roll)
    if _worker["fmt"] == "png":
        write_face_pngs(_worker["faces_dir"], name, faces, records)
        faces = None
    return faces, records, failure


def prepare(items, out_dir, roll=0, processes=None, format="png", *, progress=True,
            mp_context=None):
    """Runs every face of the photos through the library and writes DIR (see the module's
    text), resuming what is there.

    items       the photos and their face boxes: a list of (path, boxes) pairs, boxes
                [l, t, r, b] with inclusive edges in the photo's pixels (an empty list
                gives a "no_face" line); or of dicts as `zu-facepp detect` writes its
                lines, {"image": path, "faces": [[l, t, r, b], ...], "roll": R} ("faces"
                and "roll" optional, other keys ignored); or the path of a boxes file of
                such lines (str or os.PathLike), read as `zu-facepp batch --boxes` reads
                it (blank lines skipped; ValueError "FILE:LINE: reason" for a bad line)
    out_dir     the output directory (created)
    roll        face roll in quarter turns (0..3) of the photos whose entry has no "roll";
                an entry's "roll" goes before it, as in `zu-facepp batch`
    processes   worker processes, each with one Preprocessor (default: os.cpu_count())
    format      "png" (faces/<stem>_<i>.png) or "npy" (faces.npy)
    progress    a tqdm progress bar on standard error
    mp_context  a multiprocessing context for the pool (default: the platform's)

    A photo that cannot be read, decoded or processed gets a failure line and the run goes
    on. While the run goes, DIR/manifest.journal.jsonl lists the photos done; when every
    photo is done, DIR/manifest.jsonl is written in list order and the journal removed (a
    run that was stopped, by KeyboardInterrupt say, leaves the journal: run it again to go
    on). Raises ValueError for bad items or arguments, out_dir among them (a file, or under
    one), and OSError when the library cannot be loaded, all before anything is written;
    OSError when the output cannot be written.
    Returns a PrepareSummary.
    """
    fmt = check_format(format)
    photos, repeats = plan(items, roll)
    processes = check_processes(processes)
    out_dir = check_out_dir(out_dir)
    # Loaded here, before anything is written and before the workers start: a library
    # that cannot be loaded fails the run at once, and forked workers inherit it.
    _lib.library()
    with DatasetWriter(out_dir, fmt) as out:
        pending = _pending_photos(photos, out)
        skipped = repeats + len(photos) - len(pending)
        if pending:
            _run_pool(pending, out, fmt, processes, progress, mp_context)
        # Complete: every listed photo is recorded.
        out.finish([p[0] for p in photos])
        return PrepareSummary(len(pending), skipped, out.faces, out.failures)


def _pending_photos(photos, out):
    """(path, boxes, roll, name) of the photos that the writer out has not listed yet,
    with the face file names given over the whole list."""
    names = face_file_names([p[0] for p in photos], out.names)
    return [(path, boxes, roll, name) for (path, boxes, roll), name in zip(photos, names)
            if image_text(path) not in out.done]


def _run_pool(pending, out, fmt, processes, progress, mp_context):
    """The pending photos on a pool of worker processes, listed by out as they come. They
    go to the workers a few at a time, which saves most of the cost of a task between
    processes; at least 16 tasks a worker (short lists: one photo a task), so that the
    workers still end at about the same time."""
    n = min(processes or os.cpu_count() or 1, len(pending))
    size = max(1, min(_MAX_PHOTOS_PER_TASK, len(pending) // (_TASKS_PER_WORKER * n)))
    tasks = [pending[i:i + size] for i in range(0, len(pending), size)]
    ctx = mp_context or multiprocessing.get_context()
    photo.load_decoders()   # once here rather than in every forked worker
    with concurrent.futures.ProcessPoolExecutor(
            n, mp_context=ctx, initializer=_worker_init,
            initargs=(fmt, out.faces_dir)) as pool, \
            _progress(len(pending), progress, "photo") as bar:
        _list_in_order(pool, tasks, out, bar, 4 * n)


_MAX_PHOTOS_PER_TASK = 8
_TASKS_PER_WORKER = 16


def _worker_photos(jobs):
    return [_worker_photo(*job) for job in jobs]


def _list_in_order(pool, tasks, out, bar, in_flight):
    """In input order, with at most in_flight tasks submitted and not yet listed."""
    window = collections.deque()
    todo = iter(tasks)
    for task in todo:
        window.append((task, pool.submit(_worker_photos, task)))
        if len(window) >= in_flight:
            break
    while window:
        task, future = window.popleft()
        for (path, _, roll, name), (faces, records, failure) in zip(task, future.result()):
            out.record(path, name, roll, faces, records, failure)
            bar.update(1)
        task = next(todo, None)
        if task is not None:
            window.append((task, pool.submit(_worker_photos, task)))
