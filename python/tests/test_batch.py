"""zufacepp.prepare against `zu-facepp batch` on the same photo set and boxes: the same
bytes of the manifest and of the face files or faces.npy, for PNG and JPEG photos and both
formats, and for a boxes file of detect's lines with rolls of their own; a run stopped by
either is resumed by the other to the same bytes, a damaged line taken alike."""

import json
import logging
import os
import random
import shutil
import subprocess

import numpy as np
import pytest

import zufacepp
from zufacepp.dataset import manifest, writer
from conftest import (PREPARE_ROLL, ROOT, SAMPLE, SAMPLE_FACE, dataset_faces, make_photo_set,
                      read_jsonl)


def write_boxes(items, path):
    path.write_text("".join(json.dumps({"image": p, "faces": [list(b) for b in bs]}) + "\n"
                            for p, bs in items), encoding="utf-8")


def run_batch(tool, items, out, fmt, work, props=""):
    """batch of items into out (three workers); its standard error."""
    boxes = work / "boxes.jsonl"
    write_boxes(items, boxes)
    env = dict(os.environ, ZU_PROPERTIES_FILE=props, ZU_TRACE_FILE="")
    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--out", str(out), "--roll",
                           str(PREPARE_ROLL), "--format", fmt, "--jobs", "3"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stderr


def same_files(a, b):
    names = sorted(os.listdir(a))
    return names == sorted(os.listdir(b)) and all(
        (a / n).read_bytes() == (b / n).read_bytes() for n in names)


@pytest.fixture(scope="module")
def photo_sets(sample_rgb, tmp_path_factory):
    items, _ = make_photo_set(tmp_path_factory.mktemp("batch_png"), sample_rgb)
    jpegs, _ = make_photo_set(tmp_path_factory.mktemp("batch_jpeg"), sample_rgb, jpeg=True)
    return items + jpegs


@pytest.mark.parametrize("fmt", ["png", "npy"])
def test_prepare_equals_batch(tool, photo_sets, tmp_path, fmt):
    items = photo_sets
    ours, theirs = tmp_path / "prepare", tmp_path / "batch"
    zufacepp.prepare(items, ours, roll=PREPARE_ROLL, processes=2, format=fmt, progress=False)
    run_batch(tool, items, theirs, fmt, tmp_path)
    # Every line in list order, the failures' messages in the same words.
    assert (ours / "manifest.jsonl").read_bytes() == (theirs / "manifest.jsonl").read_bytes()
    if fmt == "png":
        assert same_files(ours / "faces", theirs / "faces")   # the tool's PNG bytes
    else:
        assert (ours / "faces.npy").read_bytes() == (theirs / "faces.npy").read_bytes()
    lines = read_jsonl(ours / "manifest.jsonl")
    images = [obj["image"] for obj in lines]
    assert [i for n, i in enumerate(images) if n == 0 or images[n - 1] != i] == [
        path for path, _ in items]
    assert len(dataset_faces(ours, lines)) > 20


def test_bypass_mode_is_recorded_as_batch_records_it(tool, monkeypatch, tmp_path):
    props = tmp_path / "props"
    props.write_text("vendor.zuFacePreprocess.bypass=1\n")
    monkeypatch.setenv("ZU_PROPERTIES_FILE", str(props))
    # The photo listed twice: both keep the first listing only.
    items = [(str(SAMPLE), [SAMPLE_FACE, SAMPLE_FACE]), (str(SAMPLE), [])]
    zufacepp.prepare(items, tmp_path / "prepare", roll=PREPARE_ROLL, processes=1,
                     progress=False)
    run_batch(tool, items, tmp_path / "batch", "png", tmp_path, str(props))
    mine = (tmp_path / "prepare" / "manifest.jsonl").read_bytes()
    assert mine == (tmp_path / "batch" / "manifest.jsonl").read_bytes()
    assert [(o["error"], o["result"]) for o in read_jsonl(tmp_path / "prepare" / "manifest.jsonl")
            ] == [("library", 0)]


# ---- Resumed by the other -----------------------------------------------------------------

def test_a_stopped_prepare_is_resumed_by_batch(tool, png_set, png_run, monkeypatch, tmp_path):
    items, _ = png_set
    first, _, _ = png_run
    out = tmp_path / "out"
    original = writer.DatasetWriter.record
    recorded = []

    def record(self, *args):
        if len(recorded) == 4:
            raise KeyboardInterrupt   # as Ctrl-C would, in the middle of the run
        recorded.append(args[0])
        return original(self, *args)

    monkeypatch.setattr(writer.DatasetWriter, "record", record)
    with pytest.raises(KeyboardInterrupt):
        zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=2, progress=False)
    monkeypatch.undo()
    # What a stopped run leaves: the journal of the photos done, no manifest.
    assert not (out / "manifest.jsonl").exists()
    assert [obj["image"] for obj in read_jsonl(out / "manifest.journal.jsonl")
            if obj.get("face", 0) == 0] == recorded
    err = run_batch(tool, items, out, "png", tmp_path)
    assert "zu-facepp batch: %d photos: %d done now" % (len(items), len(items) - 4) in err
    assert not (out / "manifest.journal.jsonl").exists()
    assert (out / "manifest.jsonl").read_bytes() == (first / "manifest.jsonl").read_bytes()
    assert same_files(out / "faces", first / "faces")


def journal_of(first, out, keep, damage=None):
    """out: a copy of the dataset first as a run stopped before its end leaves it: the
    journal of the photos at places keep, in that order (as batch's workers finish them),
    and no manifest; the line at place damage of the journal cut short."""
    shutil.copytree(first, out)
    raw = (out / "manifest.jsonl").read_bytes().splitlines(keepends=True)
    photos = []
    for line in raw:
        image = json.loads(line)["image"]
        if not photos or photos[-1][0] != image:
            photos.append((image, []))
        photos[-1][1].append(line)
    lines = [line for k in keep for line in photos[k][1]]
    if damage is not None:
        lines[damage] = lines[damage][:40] + b"\n"
    (out / "manifest.journal.jsonl").write_bytes(b"".join(lines))
    (out / "manifest.jsonl").unlink()
    return [photos[k][0] for k in keep]


def test_a_stopped_batch_is_resumed_by_prepare(tool, png_set, png_run, tmp_path):
    # batch's journal holds the photos in the order they were done.
    items, _ = png_set
    first, _, _ = png_run
    keep = list(range(len(items) - 3))
    random.Random(5).shuffle(keep)
    for name in ("prepare", "batch"):
        out = tmp_path / name
        journal_of(first, out, keep)
        if name == "prepare":
            summary = zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=2,
                                       progress=False)
            assert (summary.photos, summary.skipped) == (3, len(keep))
        else:
            run_batch(tool, items, out, "png", tmp_path)
        assert not (out / "manifest.journal.jsonl").exists()
        assert (out / "manifest.jsonl").read_bytes() == (first / "manifest.jsonl").read_bytes()
        assert same_files(out / "faces", first / "faces")


def test_a_damaged_line_is_left_out_alike(tool, png_set, png_run, caplog, tmp_path):
    # A line in the middle of the journal cut short: both name it, leave it out with the
    # photos beside it, do those again, and end with the bytes of an undamaged run.
    items, _ = png_set
    first, _, _ = png_run
    keep = list(range(len(items)))
    notes = []
    for name in ("prepare", "batch"):
        out = tmp_path / name
        images = journal_of(first, out, keep, damage=3)
        if name == "prepare":
            caplog.clear()
            with caplog.at_level(logging.WARNING, logger="zufacepp"):
                zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=2, progress=False)
            notes.append([r.getMessage() for r in caplog.records if r.name == "zufacepp"])
        else:
            err = run_batch(tool, items, out, "png", tmp_path)
            notes.append([line[len("zu-facepp batch: "):] for line in err.splitlines()
                          if "manifest.journal.jsonl:" in line])
        assert (out / "manifest.jsonl").read_bytes() == (first / "manifest.jsonl").read_bytes()
        # Line 4 is odd.size.png's (it and the photos before it have one line each).
        journal = out / "manifest.journal.jsonl"
        assert notes[-1] == ["%s:4: not a manifest line; left out, and the photos beside it "
                             "('%s', '%s') will be done again" % (journal, images[2], images[4])]


def test_boxes_file_with_rolls_equals_batch_byte_for_byte(tool, sample_rgb, tmp_path):
    # Lines as `zu-facepp detect` writes them, some with a roll of their own (which goes
    # before --roll / roll=), with keys that both ignore, and blank lines.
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
                           "--roll", "2", "--jobs", "3"], env=env, stdout=subprocess.PIPE,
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


def _listing(t):
    return {"foreign": t.foreign, "firstLine": t.first_line, "keep": t.keep, "notes": t.notes,
            "photos": [{"image": p.image, "frame": -1 if p.frame is None else p.frame,
                        "text": p.raw.decode("utf-8"), "faces": p.faces,
                        "failure": p.failure or "", "message": p.message or "",
                        "files": p.files, "rows": p.rows, "badRow": p.bad_row}
                       for p in t.photos]}


@pytest.mark.parametrize("name", sorted(os.listdir(ROOT / "fuzz" / "corpus" / "manifest")))
def test_the_reader_takes_damaged_files_as_the_tools_does(manifest_helper, name):
    # The seed inputs of the manifest fuzz target: torn, cut, zeroed, doubled, foreign,
    # no UTF-8, rows of every kind. The same listings, notes and ordered manifest.
    path = ROOT / "fuzz" / "corpus" / "manifest" / name
    done = subprocess.run([manifest_helper, str(path)], stdout=subprocess.PIPE, check=True)
    theirs = json.loads(done.stdout)
    data = path.read_bytes()
    npy, reverse, list_all = data[0] & 1, data[0] & 2, data[0] & 4
    text = data[1:]
    cut = text.find(b"\x1e")
    m_text, j_text = (b"", text) if cut < 0 else (text[:cut], text[cut + 1:])
    m = manifest.read_listing(m_text, "manifest.jsonl")
    j = manifest.read_listing(j_text, "manifest.journal.jsonl")
    listed = ["listed but never done"] + [p.image for p in j.photos]
    if list_all:
        listed += [p.image for p in m.photos]
    if reverse:
        listed.reverse()
    assert _listing(m) == theirs["manifest"]
    assert _listing(j) == theirs["journal"]
    assert manifest.ordered_manifest(m, j, listed, npy).decode("utf-8") == theirs["ordered"]
