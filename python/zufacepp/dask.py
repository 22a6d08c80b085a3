"""zufacepp.prepare over a dask.distributed cluster: the photo list in partitions, each
partition one task with one Preprocessor, writing a shard of its own.

    import zufacepp.dask
    if __name__ == "__main__":   # spawned workers run the main script again
        zufacepp.dask.prepare(items, "out", partition_size=200)          # a LocalCluster
        zufacepp.dask.prepare(items, "out", client=Client("tcp://..."))  # your cluster

Layout: the dataset of zufacepp.prepare, and its parts per partition:
  DIR/manifest.jsonl              every shard's lines, joined in partition order: the
                                  bytes of a prepare or `zu-facepp batch` run of the same
                                  list into an empty DIR
  DIR/faces/<stem>_<i>.png        format "png": the faces, written by the partitions
  DIR/faces.npy                   format "npy": the shards' rows in manifest order
  DIR/shards/<k>/manifest.jsonl   the partition's lines ("file" relative to DIR),
  DIR/shards/<k>/faces.npy        its rows (format "npy"),
  DIR/shards/<k>/partition.json   what the shard holds (written last)
Face file names are given over the whole list before it is cut, so they are the same as
in a prepare or `zu-facepp batch` run of the same list into an empty DIR.

A partition writes into a temporary directory and renames it to shards/<k> when done, so
workers never share a file (each face file has a name of its own, written under a
temporary name and renamed), a partition that runs again (its worker died and the
scheduler retried it) replaces its shard whole, and the join reads complete shards only.
A second run on DIR keeps every shard that holds the same photos, boxes, rolls, names
and format (partition.json) and runs only the others. The workers need zufacepp
importable and the library findable (ZUFACEPP_LIB, see zufacepp._lib).
The library's log lines of a partition come back with its result and are logged in the
calling process (see zufacepp._log).
"""

import logging
import multiprocessing
import os
import shutil
import sys

from . import _lib, _log, dataset

DEFAULT_PARTITION_SIZE = 100


class _ClosingHeartbeat(logging.Filter):
    """Drops the one error a worker of distributed 2022.12 logs as it closes: a heartbeat
    still on its way when the worker's connections close ("Failed to communicate with
    scheduler during heartbeat", with a traceback). The same error while the worker runs
    is kept."""

    def __init__(self, worker):
        super().__init__()
        self._worker = worker

    def filter(self, record):
        closing = getattr(self._worker.status, "name", "") in (
            "closing", "closing_gracefully", "closed", "failed")
        return not (closing and record.getMessage().startswith(
            "Failed to communicate with scheduler during heartbeat"))


def _quiet_close_plugin():
    """A worker plugin for the cluster made for a run, so that its clean shutdown prints no
    traceback."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class QuietClose(WorkerPlugin):
        name = "zufacepp-quiet-close"

        def setup(self, worker):
            logging.getLogger("distributed.worker").addFilter(_ClosingHeartbeat(worker))

    return QuietClose()


def _close_own_cluster(client, cluster):
    """Closes the cluster made for a run. Its scheduler runs in this process: a worker's
    last heartbeat may reach it after the worker has left, which it warns about ("Received
    heartbeat from unregistered worker"); that line is left out while the cluster closes."""
    scheduler_log = logging.getLogger("distributed.scheduler")
    late = _LateHeartbeat()
    scheduler_log.addFilter(late)
    try:
        client.close()
        cluster.close()
    finally:
        scheduler_log.removeFilter(late)


class _LateHeartbeat(logging.Filter):
    def filter(self, record):
        return not record.getMessage().startswith("Received heartbeat from unregistered worker")


def local_cluster(n_workers=None, **kwargs):
    """A distributed.LocalCluster of single-threaded worker processes (n_workers: one per
    core by default) on which every server, HTTP ones included, listens on 127.0.0.1 only,
    and no dashboard runs. kwargs go to LocalCluster."""
    from distributed import LocalCluster

    loopback = "127.0.0.1:0"
    options = dict(n_workers=n_workers, processes=True, threads_per_worker=1,
                   host="127.0.0.1", dashboard_address=None,
                   worker_dashboard_address=loopback,
                   scheduler_kwargs={"dashboard": False, "dashboard_address": loopback})
    options.update(kwargs)
    return LocalCluster(**options)


GUARD_ADVICE = (
    "the cluster starts its workers with multiprocessing's spawn, which runs the main "
    "script again in each of them, so a script that calls prepare at its top level would "
    "start a cluster from every worker without end. Put the call under\n"
    "    if __name__ == \"__main__\":\n"
    "in the script (see the example in the README).")


def _in_spawn_bootstrap():
    """True while this process is a spawned (or forkserver) child that is still being set
    up: multiprocessing runs the parent's main script again, as __mp_main__, before the
    child's own work starts, and marks the process as inheriting meanwhile."""
    return bool(getattr(multiprocessing.current_process(), "_inheriting", False))


def _is_main_guard(test):
    """True for the test `__name__ == "__main__"` (either way round)."""
    import ast
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1
            and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    names = [s for s in sides if isinstance(s, ast.Name) and s.id == "__name__"]
    texts = [s for s in sides if isinstance(s, ast.Constant) and s.value == "__main__"]
    return len(names) == 1 and len(texts) == 1


def _unguarded_main_call():
    """The main script's file when this call comes from a top-level statement of it that
    is not under `if __name__ == "__main__":`; None otherwise, and whenever that cannot be
    told (no script file, a package's __main__, source that does not parse). Spawned
    workers run such a statement again while they start."""
    import ast
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    spec = getattr(main, "__spec__", None)
    if main is None or not path or (spec is not None and spec.name.endswith("__main__")):
        return None
    frame = sys._getframe(1)
    while frame is not None and not (frame.f_code.co_name == "<module>"
                                     and frame.f_globals is vars(main)):
        frame = frame.f_back
    if frame is None:
        return None
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read(), path)
    except (OSError, SyntaxError, ValueError):
        return None
    line = frame.f_lineno
    for statement in tree.body:
        end = getattr(statement, "end_lineno", None) or statement.lineno
        if statement.lineno <= line <= end:
            guarded = isinstance(statement, ast.If) and _is_main_guard(statement.test)
            return None if guarded else path
    return None


def _spawns_workers():
    import dask
    method = dask.config.get("distributed.worker.multiprocessing-method", "spawn")
    return method in ("spawn", "forkserver")


def _write_shard(shards_dir, k, photos, fmt, log_level):
    """dataset.write_shard on a worker, and the partition's log records from log_level."""
    with _log.collecting(log_level) as records:
        result = dataset.write_shard(shards_dir, k, photos, fmt)
    return result, records


def _partitions(photos, size):
    return [photos[i:i + size] for i in range(0, len(photos), size)]


def prepare(items, out_dir, client=None, partition_size=DEFAULT_PARTITION_SIZE, *, roll=0,
            format="png", progress=True):
    """Writes the dataset of zufacepp.prepare(items, out_dir, roll, format=format) (items
    in any of its forms: pairs, boxes lines' dicts or a boxes file's path) through a
    dask.distributed client (when client is None, a local_cluster() for the run: one
    single-threaded worker process per core, servers on 127.0.0.1 only, no dashboard).
    See the module's text for the layout.

    partition_size  photos per task (the unit of work, of retries and of reuse)
    progress        a tqdm progress bar of the photos on standard error

    Raises ValueError for bad items or arguments (out_dir a file, or under one, among
    them), when DIR holds a dataset (or the journal) of an unsharded run, and OSError, without a client,
    when the library cannot be loaded here (the local workers would not load it either);
    all before anything is written. Raises RuntimeError, instead of starting clusters
    without end, when a script calls it at its top level without an `if __name__ ==
    "__main__":` guard (when it starts its own cluster, whose spawned workers would run
    the script again), and when it is called in a worker process that multiprocessing is
    still starting. Returns a zufacepp.PrepareSummary.
    """
    if _in_spawn_bootstrap():
        raise RuntimeError("zufacepp.dask.prepare was called while a worker process was "
                           "starting: " + GUARD_ADVICE)
    from distributed import Client, as_completed

    fmt = dataset.check_format(format)
    size = int(partition_size)
    if size < 1:
        raise ValueError("partition_size: expected at least 1, got %r" % (partition_size,))
    photos, repeats = dataset.plan(items, roll)
    for path, boxes, _ in photos:
        if isinstance(boxes, dataset.ClipFrames):
            raise ValueError("items: '%s' is a clip (lines with \"frame\"); clips go through "
                             "zufacepp.prepare, not over a Dask cluster" % path)
    out_dir = dataset.check_out_dir(out_dir)
    # Absolute, for workers that run elsewhere (photo paths go to them as given).
    shards_dir = os.path.join(os.path.abspath(out_dir), dataset.SHARDS_DIR)
    if os.path.exists(shards_dir) and not os.path.isdir(shards_dir):
        raise ValueError("%s holds a file %s where the shards go; give another directory"
                         % (out_dir, dataset.SHARDS_DIR))
    if (any(os.path.exists(os.path.join(out_dir, f))
            for f in (dataset.MANIFEST, dataset.JOURNAL))
            and not os.path.isdir(shards_dir)):
        raise ValueError("%s holds a dataset of an unsharded run; give another directory"
                         % out_dir)
    if client is None:
        _lib.library()
        script = _unguarded_main_call() if _spawns_workers() else None
        if script is not None:
            raise RuntimeError("%s calls zufacepp.dask.prepare at its top level without an "
                               "`if __name__ == \"__main__\":` guard: %s"
                               % (script, GUARD_ADVICE))
    names = dataset.face_file_names([p[0] for p in photos])
    photos = [photo + (name,) for photo, name in zip(photos, names)]
    os.makedirs(shards_dir, exist_ok=True)
    faces_dir = os.path.join(out_dir, dataset.FACES_DIR)
    if fmt == "png":
        os.makedirs(faces_dir, exist_ok=True)
        dataset.remove_stray_temporaries(faces_dir)

    partitions = _partitions(photos, size)
    todo = []
    skipped = repeats
    for k, partition in enumerate(partitions):
        fingerprint = dataset.partition_fingerprint(partition, fmt)
        if dataset.shard_is_complete(os.path.join(shards_dir, str(k)), fingerprint):
            skipped += len(partition)
        else:
            todo.append(k)

    processed = faces = failures = 0
    if todo:
        own = None
        if client is None:
            own = local_cluster()
            client = Client(own)
        try:
            if own is not None:
                client.register_worker_plugin(_quiet_close_plugin())
            futures = client.map(_write_shard, [shards_dir] * len(todo), todo,
                                 [partitions[k] for k in todo], [fmt] * len(todo),
                                 [_log.worker_level()] * len(todo), pure=False)
            with dataset._progress(sum(len(partitions[k]) for k in todo), progress,
                                   "photo") as bar:
                for future in as_completed(futures):
                    (n, f, e), records = future.result()
                    _log.relay(records)
                    processed += n
                    faces += f
                    failures += e
                    bar.update(n)
        finally:
            if own is not None:
                _close_own_cluster(client, own)
    # Leftovers of partitions that ran on a worker that died.
    for name in os.listdir(shards_dir):
        if name.startswith((".tmp-", ".old-")):
            shutil.rmtree(os.path.join(shards_dir, name), ignore_errors=True)
    dataset.remove_stray_temporaries(faces_dir)
    dataset.join_shards(out_dir, len(partitions), fmt)
    return dataset.PrepareSummary(processed, skipped, faces, failures)
