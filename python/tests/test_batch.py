"""zufacepp.prepare against `zu-facepp batch` on the same photo set and boxes: the same
faces (and face files), file names and manifest lines, for PNG and JPEG photos and both
formats, and for a boxes file of detect's lines with rolls of their own."""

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
    """{image: [its lines]} with the failures' human text left out, but for no_face, whose
    text is the same as batch's."""
    by_image = {}
    for obj in lines:
        if obj.get("error") != "no_face":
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
        for obj in mine:   # the face files are the tool's bytes
            if "file" in obj:
                assert ((ours / obj["file"]).read_bytes()
                        == (tmp_path / "batch" / obj["file"]).read_bytes()), obj["file"]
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


def test_boxes_file_with_rolls_equals_batch_byte_for_byte(tool, sample_rgb, tmp_path):
    # Lines as `zu-facepp detect` writes them, some with a roll of their own (which goes
    # before --roll / roll=), with keys that both ignore, and blank lines. One worker
    # thread, so that batch, like prepare, lists the photos in input order.
    folder = tmp_path / "photos"
    items, kinds = make_photo_set(folder, sample_rgb)
    items = [(path, boxes) for path, boxes in items if path not in kinds]
    lines = []
    for n, (path, boxes) in enumerate(items):
        line = {"image": path, "faces": [list(b) for b in boxes], "score": 0.5}
        if n % 3:
            line["roll"] = n % 4
        lines.append(json.dumps(line) + ("\n\n" if n == 2 else "\n"))
    boxes = tmp_path / "boxes.jsonl"
    boxes.write_text("".join(lines), encoding="utf-8")
    env = dict(os.environ, ZU_PROPERTIES_FILE="", ZU_TRACE_FILE="")
    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--out", str(tmp_path / "batch"),
                           "--roll", "2", "--jobs", "1"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    theirs = (tmp_path / "batch" / "manifest.jsonl").read_bytes()
    rolls = {obj["image"]: obj["roll"] for obj in map(json.loads, theirs.splitlines())}
    assert rolls[items[1][0]] == 1  # the line's roll, over --roll 2

    summary = zufacepp.prepare(boxes, tmp_path / "prepare", roll=2, processes=2,
                               progress=False)
    mine = (tmp_path / "prepare" / "manifest.jsonl").read_bytes()
    assert mine == theirs
    assert summary.photos == len(items)
    assert [rolls[path] for path, _ in items] == [2 if n % 3 == 0 else n % 4
                                                  for n in range(len(items))]
    faces = sorted(os.listdir(tmp_path / "batch" / "faces"))
    assert sorted(os.listdir(tmp_path / "prepare" / "faces")) == faces
    for name in faces:   # the face files are the tool's bytes
        assert ((tmp_path / "prepare" / "faces" / name).read_bytes()
                == (tmp_path / "batch" / "faces" / name).read_bytes()), name


@pytest.mark.parametrize("line", [
    '{"image": "a.png", "faces": [[1, 2, 3, 4.0]]}',
    '{"image": "a.png", "faces": [[1, 2, 3, true]]}',
    '{"image": "a.png", "faces": [[1, 2, 3, 2147483648]]}',
    '{"image": "a.png", "faces": [[1, 2, 3]]}',
    '{"image": "a.png", "faces": {"a": 1}}',
    '{"image": "", "faces": []}',
    '{"faces": []}',
    '["a.png"]',
    '{"image": "a.png", "faces": [NaN]}',
    '{"image": "a.png"',
])
def test_a_bad_boxes_line_is_refused_as_batch_refuses_it(tool, tmp_path, line):
    boxes = tmp_path / "boxes.jsonl"
    boxes.write_text('{"image": "b.png", "faces": [[1, 2, 30, 40]]}\n  \n' + line + "\n")
    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--out", str(tmp_path / "b")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 2
    with pytest.raises(ValueError) as e:
        zufacepp.prepare(boxes, tmp_path / "p", progress=False)
    assert "zu-facepp: %s\n" % e.value == done.stderr
    assert str(e.value).startswith("%s:3: " % boxes)
    assert not (tmp_path / "p").exists()
