"""prepare: the photos of a run on a process pool, one Preprocessor a worker, journaled in
input order by the writer, and the ordered manifest when every photo is done. The workers'
library log lines come back with their photos and are logged in the calling process (see
zufacepp._log)."""

import collections
import concurrent.futures
import multiprocessing
import os

from .. import _lib, _log
from ..preprocessor import Preprocessor
from . import clips, photo
from .layout import PrepareSummary
from .naming import face_file_names
from .planning import check_every, check_format, check_out_dir, check_processes, plan
from .progress import _progress
from .records import image_text
from .writer import DatasetWriter, remove_stray_temporaries, write_face_pngs


_worker = {}


def _worker_init(fmt, faces_dir, log_level, max_pixels):
    _worker.update(fmt=fmt, faces_dir=faces_dir, max_pixels=max_pixels, pp=None)
    _log.start_collecting(log_level)
    # The handle is made here, while the pool is still starting the other workers; should
    # that fail, the first photo raises the error (an initializer's would break the pool).
    try:
        _worker["pp"] = Preprocessor()
    except Exception:
        pass


def _worker_clip(path, frames, every, name, done):
    """The frames of a clip: [(frame, faces, records, failure, roll)], the clip-wide
    outcome last (frame None); PNG faces written into faces/<name>/."""
    if _worker["pp"] is None:
        _worker["pp"] = Preprocessor()
    folder = os.path.join(_worker["faces_dir"], name)
    made = _worker["fmt"] != "png"
    out = []
    for frame, faces, records, failure, roll in clips.process_clip(_worker["pp"], path, frames,
                                                                   every, done):
        if frame is not None and _worker["fmt"] == "png":
            if records and not made:
                os.makedirs(folder, exist_ok=True)
                remove_stray_temporaries(folder)
                made = True
            write_face_pngs(folder, str(frame), faces, records)
            faces = None
        out.append((frame, faces, records, failure, roll))
    return out


def _worker_photo(path, boxes, roll, name, every=1, done=()):
    if isinstance(boxes, clips.ClipFrames):
        return _worker_clip(path, boxes, every, name, done)
    if _worker["pp"] is None:
        _worker["pp"] = Preprocessor()
    faces, records, failure = photo.process_photo(_worker["pp"], path, boxes, roll,
                                                  _worker["max_pixels"])
    if _worker["fmt"] == "png":
        write_face_pngs(_worker["faces_dir"], name, faces, records)
        faces = None
    return faces, records, failure


def prepare(items, out_dir, roll=0, processes=None, format="png", *, progress=True,
            mp_context=None, every=1, max_pixels=None):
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
    every       clips: of the frames listed, those whose number is a multiple of every
    max_pixels  the largest photo decoded, width x height, as the tool's --max-pixels
                (default: zufacepp.dataset.photo.MAX_PIXELS, 16384 x 16384 unless set); a
                larger photo gets a "not_an_image" line, refused from its header

    An item (a dict, or a boxes file's line) with "frame" names a frame of the clip its
    "image" is, as in `zu-facepp batch --boxes` (see clips): the clip is read with OpenCV's
    videoio (cv2), frame after frame in one worker, its lines carry "frame", its faces are
    faces/<name>/<frame>_<i>.png, and a resumed run skips the frames listed.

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
    every = check_every(every)
    max_pixels = photo.check_max_pixels(max_pixels)
    photos, repeats = plan(items, roll)
    processes = check_processes(processes)
    out_dir = check_out_dir(out_dir)
    # Loaded here, before anything is written and before the workers start: a library
    # that cannot be loaded fails the run at once, and forked workers inherit it.
    _lib.library()
    with DatasetWriter(out_dir, fmt) as out:
        pending = _pending_photos(photos, out, every)
        skipped = repeats + len(photos) - len(pending)
        if pending:
            _run_pool(pending, out, fmt, processes, progress, mp_context, max_pixels)
        # Complete: every listed photo is recorded.
        out.finish([p[0] for p in photos])
        return PrepareSummary(len(pending), skipped, out.faces, out.failures)


def _pending_photos(photos, out, every=1):
    """(path, boxes, roll, name, every, frames done) of the photos (and clips) that the
    writer out has not listed yet, with the face file names given over the whole list."""
    names = face_file_names([p[0] for p in photos], out.names)
    return [(path, boxes, roll, name, every, frozenset(out.frames_done.get(image_text(path), ())))
            for (path, boxes, roll), name in zip(photos, names)
            if image_text(path) not in out.done]


def _run_pool(pending, out, fmt, processes, progress, mp_context, max_pixels):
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
            initargs=(fmt, out.faces_dir, _log.worker_level(), max_pixels)) as pool, \
            _progress(len(pending), progress, "photo") as bar:
        _list_in_order(pool, tasks, out, bar, 4 * n)


_MAX_PHOTOS_PER_TASK = 8
_TASKS_PER_WORKER = 16


def _worker_photos(jobs):
    """The jobs' results, and the log records of the worker since its last task."""
    results = [_worker_photo(*job) for job in jobs]
    return results, _log.take_collected()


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
        results, log_records = future.result()
        _log.relay(log_records)
        for (path, boxes, roll, name, _, _), got in zip(task, results):
            if isinstance(boxes, clips.ClipFrames):
                for frame, faces, records, failure, frame_roll in got:
                    if frame is not None:
                        out.record(path, name, frame_roll, faces, records, failure, frame)
                    elif failure is not None:
                        out.record(path, name, 0, None, [], failure)
            else:
                faces, records, failure = got
                out.record(path, name, roll, faces, records, failure)
            bar.update(1)
        task = next(todo, None)
        if task is not None:
            window.append((task, pool.submit(_worker_photos, task)))
