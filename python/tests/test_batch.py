"""zufacepp.prepare against `zu-facepp batch` on the same photo set and boxes: the same
faces, file names and manifest lines, for PNG and JPEG photos and both formats."""

import json
import os
import subprocess

import numpy as np
import pytest

import zufacepp
from conftest import (PREPARE_ROLL, SAMPLE, SAMPLE_FACE, dataset_faces, make_photo_set,
                      read_jsonl)


def run_batch(tool, items, out, fmt, work, props=""):
    boxes = work / "boxes.jsonl"
    boxes.write_text("".join(json.dumps({"image": path, "faces": [list(b) for b in bs]}) + "\n"
                             for path, bs in items), encoding="utf-8")
    env = dict(os.environ, ZU_PROPERTIES_FILE=props, ZU_TRACE_FILE="")
    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--out", str(out), "--roll",
                           str(PREPARE_ROLL), "--format", fmt, "--jobs", "2"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    return read_jsonl(out / "manifest.jsonl")


def comparable(lines):
    """{image: [its lines]} with the failures' human text left out."""
    by_image = {}
    for obj in lines:
        obj = {k: v for k, v in obj.items() if k != "message"}
        by_image.setdefault(obj["image"], []).append(obj)
    return by_image


@pytest.fixture(scope="module")
def photo_sets(sample_rgb, tmp_path_factory):
    items, _ = make_photo_set(tmp_path_factory.mktemp("batch_png"), sample_rgb)
    jpegs, _ = make_photo_set(tmp_path_factory.mktemp("batch_jpeg"), sample_rgb, jpeg=True)
    return items + jpegs


@pytest.mark.parametrize("fmt", ["png", "npy"])
def test_prepare_equals_batch(tool, photo_sets, tmp_path, fmt):
    items = photo_sets
    ours = tmp_path / "prepare"
    zufacepp.prepare(items, ours, roll=PREPARE_ROLL, processes=2, format=fmt, progress=False)
    mine = read_jsonl(ours / "manifest.jsonl")
    theirs = run_batch(tool, items, tmp_path / "batch", fmt, tmp_path)
    if fmt == "png":
        assert comparable(mine) == comparable(theirs)
    else:
        # Rows follow each run's order of completion.
        strip = lambda lines: {k: [{n: v for n, v in o.items() if n != "row"} for o in ls]
                               for k, ls in comparable(lines).items()}
        assert strip(mine) == strip(theirs)
    a, b = dataset_faces(ours, mine), dataset_faces(tmp_path / "batch", theirs)
    assert a.keys() == b.keys()
    for key in a:
        assert np.array_equal(a[key], b[key]), key


def test_bypass_mode_is_recorded_as_batch_records_it(tool, monkeypatch, tmp_path):
    props = tmp_path / "props"
    props.write_text("vendor.zuFacePreprocess.bypass=1\n")
    monkeypatch.setenv("ZU_PROPERTIES_FILE", str(props))
    # The photo listed twice: both keep the first listing only.
    items = [(str(SAMPLE), [SAMPLE_FACE, SAMPLE_FACE]), (str(SAMPLE), [])]
    zufacepp.prepare(items, tmp_path / "prepare", roll=PREPARE_ROLL, processes=1,
                     progress=False)
    theirs = run_batch(tool, items, tmp_path / "batch", "png", tmp_path, str(props))
    mine = read_jsonl(tmp_path / "prepare" / "manifest.jsonl")
    assert comparable(mine) == comparable(theirs)
    assert [(o["error"], o["result"]) for o in mine] == [("library", 0)]
