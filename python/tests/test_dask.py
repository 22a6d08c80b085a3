"""zufacepp.dask.prepare on a LocalCluster of two worker processes: the bytes of
zufacepp.prepare and `zu-facepp batch` (run whole, and stopped by Ctrl-C and resumed),
every server on the loopback, and a worker that dies in the middle of a partition costs
nothing: the retried partition replaces its shard."""

import json
import logging
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import zufacepp
import zufacepp.dask
from distributed import Client
from PIL import Image
from conftest import (PREPARE_ROLL, ROOT, SAMPLE, SAMPLE_FACE, dataset_faces, face_lines,
                      make_photo_set, read_jsonl)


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


def same_files(a, b):
    """The folders hold the same files, byte for byte."""
    names = sorted(os.listdir(a))
    return names == sorted(os.listdir(b)) and all(
        (a / n).read_bytes() == (b / n).read_bytes() for n in names)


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
    # The dataset of prepare, byte for byte: the manifest and the face files in DIR/faces.
    assert (out / "manifest.jsonl").read_bytes() == (first / "manifest.jsonl").read_bytes()
    assert same_files(out / "faces", first / "faces")
    assert sorted(os.listdir(out / "shards")) == [str(k) for k in range(4)]
    assert not (out / "shards" / "0" / "faces").exists()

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
    # The bytes of prepare's npy dataset, faces.npy too.
    whole = tmp_path / "prepare"
    zufacepp.prepare(items, whole, roll=PREPARE_ROLL, processes=2, format="npy",
                     progress=False)
    for name in ("manifest.jsonl", "faces.npy"):
        assert (out / name).read_bytes() == (whole / name).read_bytes(), name


def test_a_dataset_of_the_earlier_layout_is_joined_as_prepare_writes_it(client, png_set,
                                                                        png_run, tmp_path):
    # Shards of an earlier version held their PNG files in shards/<k>/faces/, and the
    # joined manifest named them so: a second run keeps every shard and moves the files.
    items, _ = png_set
    first, _, _ = png_run
    out = tmp_path / "out"
    zufacepp.dask.prepare(items, out, client=client, partition_size=5, roll=PREPARE_ROLL,
                          progress=False)
    for k in range(3):
        shard = out / "shards" / str(k)
        (shard / "faces").mkdir()
        for obj in read_jsonl(shard / "manifest.jsonl"):
            if "file" in obj:
                os.rename(out / obj["file"], shard / obj["file"])
    assert os.listdir(out / "faces") == []
    again = zufacepp.dask.prepare(items, out, client=client, partition_size=5,
                                  roll=PREPARE_ROLL, progress=False)
    assert again.photos == 0
    assert (out / "manifest.jsonl").read_bytes() == (first / "manifest.jsonl").read_bytes()
    assert same_files(out / "faces", first / "faces")
    assert not (out / "shards" / "0" / "faces").exists()


# ---- One dataset, whichever way it is made -------------------------------------------------

def _batch(tool, boxes, out, *extra):
    env = dict(os.environ, ZU_PROPERTIES_FILE="", ZU_TRACE_FILE="")
    return [tool, "batch", "--boxes", str(boxes), "--out", str(out), "--roll",
            str(PREPARE_ROLL), "--jobs", "3", *extra], env


def _journal_lines(path):
    try:
        return path.read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


def test_batch_prepare_and_dask_write_the_same_bytes(tool, client, png_set, sample_rgb,
                                                      tmp_path):
    # The PNG set and a JPEG set, and, so that a batch run can be stopped in the middle,
    # 16 larger photos after them (links to one).
    items = list(png_set[0]) + make_photo_set(tmp_path / "jpeg", sample_rgb, jpeg=True)[0]
    big = Image.new("RGB", (1200, 900), (40, 90, 120))
    big.paste(Image.fromarray(sample_rgb), (300, 200))
    big.save(tmp_path / "big.png", compress_level=1)
    face = tuple(v + d for v, d in zip(SAMPLE_FACE, (300, 200, 300, 200)))
    (tmp_path / "more").mkdir()
    for i in range(16):
        link = tmp_path / "more" / ("%02d.png" % i)
        os.symlink(tmp_path / "big.png", link)
        items.append((str(link), [face]))
    boxes = tmp_path / "boxes.jsonl"
    boxes.write_text("".join(json.dumps({"image": p, "faces": [list(b) for b in bs]}) + "\n"
                             for p, bs in items), encoding="utf-8")

    zufacepp.prepare(items, tmp_path / "prepare", roll=PREPARE_ROLL, processes=2,
                     progress=False)
    zufacepp.dask.prepare(items, tmp_path / "dask", client=client, partition_size=7,
                          roll=PREPARE_ROLL, progress=False)
    for name in ("batch", "batch_again"):   # three workers: done out of order
        args, env = _batch(tool, boxes, tmp_path / name)
        done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        assert done.returncode == 0, done.stderr[-2000:]

    # Ctrl-C once the first photos are done: the journal, no manifest yet; then resumed.
    stopped = tmp_path / "stopped"
    journal = stopped / "manifest.journal.jsonl"
    args, env = _batch(tool, boxes, stopped)
    run = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    deadline = time.monotonic() + 60
    while _journal_lines(journal) < 1 and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    run.send_signal(signal.SIGINT)
    err = run.communicate(timeout=60)[1]
    assert run.returncode == 130, err[-2000:]
    assert "zu-facepp batch: interrupted; run the same command again to go on\n" in err
    assert 0 < _journal_lines(journal) < len(items)
    assert not (stopped / "manifest.jsonl").exists()
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert not journal.exists()

    want = (tmp_path / "prepare" / "manifest.jsonl").read_bytes()
    assert want.count(b"\n") > len(items)
    for name in ("dask", "batch", "batch_again", "stopped"):
        assert (tmp_path / name / "manifest.jsonl").read_bytes() == want, name
        assert same_files(tmp_path / name / "faces", tmp_path / "prepare" / "faces"), name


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
    assert "heartbeat" not in done.stderr, done.stderr   # the shutdown's race, left out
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
