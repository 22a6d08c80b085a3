"""zufacepp.dask.prepare on a LocalCluster of two worker processes: the same faces and
manifest lines as zufacepp.prepare, every server on the loopback, and a worker that dies
in the middle of a partition costs nothing: the retried partition replaces its shard."""

import os
import pathlib

import numpy as np
import pytest

import zufacepp
import zufacepp.dask
from distributed import Client
from conftest import PREPARE_ROLL, dataset_faces, face_lines, read_jsonl


def listening_addresses(pids):
    """Local addresses of the TCP sockets in LISTEN state that the processes hold."""
    inodes = set()
    for pid in pids:
        fd_dir = pathlib.Path("/proc/%d/fd" % pid)
        for fd in fd_dir.iterdir():
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        for row in pathlib.Path(table).read_text().splitlines()[1:]:
            cols = row.split()
            if cols[3] == "0A" and cols[9] in inodes:   # 0A: LISTEN
                found.append(cols[1].split(":")[0])
    return found


LOOPBACK = {"0100007F", "00000000000000000000000001000000"}   # 127.0.0.1, ::1


@pytest.fixture(scope="module")
def client():
    with zufacepp.dask.local_cluster(2) as cluster, Client(cluster) as c:
        yield c


def same_dataset(out, lines, first, first_lines):
    assert face_lines(lines) == face_lines(first_lines)
    got, want = dataset_faces(out, lines), dataset_faces(first, first_lines)
    assert got.keys() == want.keys()
    assert all(np.array_equal(got[k], want[k]) for k in want)


def test_dask_prepare_equals_prepare(client, png_set, png_run, tmp_path):
    pids = [os.getpid()] + list(client.run(os.getpid).values())
    addresses = listening_addresses(pids)
    assert addresses and set(addresses) <= LOOPBACK, addresses

    items, _ = png_set
    first, summary, first_lines = png_run
    out = tmp_path / "out"
    got = zufacepp.dask.prepare(items, out, client=client, partition_size=3,
                                roll=PREPARE_ROLL, progress=False)
    assert got == summary
    lines = read_jsonl(out / "manifest.jsonl")
    same_dataset(out, lines, first, first_lines)
    # The PNG files stay in their shards: three photos a partition, in list order.
    order = [path for path, _ in items]
    for obj in lines:
        if "file" in obj:
            k = order.index(obj["image"]) // 3
            assert obj["file"].startswith("shards/%d/faces/" % k)
    assert sorted(os.listdir(out / "shards")) == [str(k) for k in range(4)]

    # A second run keeps every shard.
    before = (out / "manifest.jsonl").read_bytes()
    again = zufacepp.dask.prepare(items, out, client=client, partition_size=3,
                                  roll=PREPARE_ROLL, progress=False)
    assert again.photos == 0 and again.skipped == len(items)
    assert (out / "manifest.jsonl").read_bytes() == before


def _die_once_on(path, marker):
    """Runs on every worker: the next worker to reach `path` creates `marker` and exits at
    once, in the middle of its partition; later attempts go through."""
    import zufacepp.dataset.photo as ds
    original = ds.process_photo

    def process_photo(pp, photo, boxes, roll):
        if photo == path and not os.path.exists(marker):
            open(marker, "w").close()
            os._exit(1)
        return original(pp, photo, boxes, roll)

    ds.process_photo = process_photo


def test_a_worker_killed_mid_partition_loses_and_repeats_nothing(png_set, png_run, tmp_path):
    items, _ = png_set
    first, summary, first_lines = png_run
    marker = tmp_path / "killed"
    out = tmp_path / "out"
    with zufacepp.dask.local_cluster(2) as cluster, Client(cluster) as c:
        before = set(c.run(os.getpid).values())
        # The second photo of partition 1, after the first one's faces are written.
        c.run(_die_once_on, items[4][0], str(marker))
        got = zufacepp.dask.prepare(items, out, client=c, partition_size=3,
                                    roll=PREPARE_ROLL, format="npy", progress=False)
        c.wait_for_workers(2)
        after = set(c.run(os.getpid).values())
    assert marker.exists() and len(before & after) == 1
    assert got == summary
    lines = read_jsonl(out / "manifest.jsonl")
    same_dataset(out, lines, first, first_lines)
    assert [obj["row"] for obj in lines if "row" in obj] == list(range(summary.faces))
    assert sorted(os.listdir(out / "shards")) == [str(k) for k in range(4)]
