"""zufacepp.dask.prepare on a LocalCluster of two worker processes: the same faces and
manifest lines as zufacepp.prepare, every server on the loopback, and a worker that dies
in the middle of a partition costs nothing: the retried partition replaces its shard."""

import logging
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import zufacepp
import zufacepp.dask
from distributed import Client
from conftest import PREPARE_ROLL, ROOT, SAMPLE, dataset_faces, face_lines, read_jsonl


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


def test_dask_prepare_equals_prepare(client, png_set, png_run, tmp_path, caplog):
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
    # The library's refusal of the edge photo's third box, logged by a worker, is logged
    # here.
    errors = [r for r in caplog.records if r.name == "zufacepp" and r.levelno >= logging.ERROR]
    assert len(errors) == 1 and errors[0].process != os.getpid()
    assert "rect is out of src img" in errors[0].getMessage()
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


# ---- The README's example as a user runs it: a script file -------------------------------

def readme_dask_script():
    """The README's zufacepp.dask script: its first Python block that imports zufacepp.dask."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    for block in text.split("```python\n")[1:]:
        code = block.split("```", 1)[0]
        if "import zufacepp.dask" in code:
            return code
    pytest.fail("README.md has no Python block that imports zufacepp.dask")


def run_script(folder, code, deadline):
    """Runs code as folder/prepare_faces.py with folder as its working folder, the sample
    under examples/; never longer than deadline seconds."""
    (folder / "examples").mkdir()
    shutil.copy(SAMPLE, folder / "examples" / SAMPLE.name)
    script = folder / "prepare_faces.py"
    script.write_text(code, encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, str(script)], cwd=folder, env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=deadline)


def test_the_readme_dask_example_runs_as_a_script(tmp_path):
    code = readme_dask_script()
    assert 'if __name__ == "__main__":' in code
    done = run_script(tmp_path, code, 240)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr, done.stderr
    assert "PrepareSummary(photos=1, skipped=0, faces=1, failures=0)" in done.stdout
    lines = read_jsonl(tmp_path / "dataset" / "manifest.jsonl")
    assert [(obj["image"], obj["face"]) for obj in lines] == [("examples/astronaut.png", 0)]


def test_a_script_without_the_main_guard_gets_a_clear_error(tmp_path):
    code = readme_dask_script()
    unguarded = "\n".join(line.strip() if line.startswith("    ") else line
                          for line in code.splitlines()
                          if not line.startswith('if __name__ == "__main__":'))
    assert "if __name__" not in unguarded
    done = run_script(tmp_path, unguarded + "\n", 120)
    assert done.returncode == 1
    assert "RuntimeError" in done.stderr
    assert 'without an `if __name__ == "__main__":` guard' in done.stderr
    assert not (tmp_path / "dataset").exists()


def test_a_worker_that_starts_a_run_while_it_starts_gets_the_guard_error(tmp_path):
    # What a spawned worker meets when the parent's check cannot see the script (it cannot
    # be read): the call during the child's bootstrap raises at once.
    script = tmp_path / "child.py"
    script.write_text(
        "import multiprocessing, zufacepp.dask\n"
        "if __name__ == '__mp_main__':   # the script run again in the child\n"
        "    try:\n"
        "        zufacepp.dask.prepare([('a.png', [])], 'never', progress=False)\n"
        "    except RuntimeError as e:\n"
        "        print('child:', e, flush=True)\n"
        "def nothing():\n"
        "    pass\n"
        "if __name__ == '__main__':\n"
        "    p = multiprocessing.get_context('spawn').Process(target=nothing)\n"
        "    p.start()\n"
        "    p.join()\n", encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "child: zufacepp.dask.prepare was called while a worker process was starting" \
        in done.stdout
    assert 'if __name__ == "__main__":' in done.stdout
    assert not (tmp_path / "never").exists()
