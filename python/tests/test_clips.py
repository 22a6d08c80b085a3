"""Clips in a dataset: zufacepp.prepare on boxes lines with "frame" gives the manifest and
the faces of `zu-facepp batch --boxes` on the same lines, byte for byte: the frames of a
clip (every second of them), a cut clip's frames before the fault and its line, a file
that is no video; and a resumed run skips the frames listed."""

import json
import os
import subprocess

import numpy as np
import pytest

import zufacepp

cv2 = pytest.importorskip("cv2")


def write_clip(path, sample_rgb, frames):
    """The sample panned over frames 96 x 72 frames (FFV1 where FFmpeg has it, else MJPEG)."""
    w = cv2.VideoWriter(str(path), cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"FFV1"), 25, (96, 72))
    if not w.isOpened():
        w = cv2.VideoWriter(str(path), cv2.CAP_OPENCV_MJPEG, cv2.VideoWriter_fourcc(*"MJPG"), 25,
                            (96, 72))
    assert w.isOpened()
    for k in range(frames):
        window = np.ascontiguousarray(sample_rgb[40 + k:280 + k, 100 + k:420 + k])
        w.write(cv2.cvtColor(cv2.resize(window, (96, 72), interpolation=cv2.INTER_AREA),
                             cv2.COLOR_RGB2BGR))
    w.release()


def test_prepare_on_clips_equals_batch(tool, sample_rgb, tmp_path):
    clip = tmp_path / "pan.avi"
    write_clip(clip, sample_rgb, 12)
    data = clip.read_bytes()
    (tmp_path / "cut.avi").write_bytes(data[:len(data) // 2])
    (tmp_path / "notes.avi").write_text("no video\n")
    lines = []
    for name in ("pan.avi", "cut.avi"):
        for k in range(12):
            faces = [] if k == 4 else [[20 + k, 4, 60 + k, 44]]
            lines.append({"image": name, "frame": k, "roll": k % 4, "faces": faces})
    lines.append({"image": "notes.avi", "frame": 0, "faces": [[1, 1, 20, 20]]})
    boxes = tmp_path / "boxes.jsonl"
    boxes.write_text("".join(json.dumps(line) + "\n" for line in lines))

    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--every", "2", "--jobs", "1",
                           "--out", str(tmp_path / "tool")], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    here = os.getcwd()
    os.chdir(tmp_path)
    try:
        zufacepp.prepare(str(boxes), "py", processes=1, progress=False, every=2)
    finally:
        os.chdir(here)
    want = (tmp_path / "tool" / "manifest.jsonl").read_bytes()
    got = (tmp_path / "py" / "manifest.jsonl").read_bytes()
    assert got == want
    records = [json.loads(line) for line in want.decode().splitlines()]
    frames = [r["frame"] for r in records if r["image"] == "pan.avi" and "frame" in r]
    assert frames == [0, 2, 4, 6, 8, 10]
    assert [r for r in records if r["image"] == "pan.avi" and r.get("frame") == 6][0]["roll"] == 2
    kinds = {(r["image"], r.get("frame")): r.get("error") for r in records if "error" in r}
    assert kinds[("notes.avi", None)] == "not_a_video"
    assert kinds[("cut.avi", None)] == "bad_clip"
    assert kinds[("pan.avi", 4)] == "no_face"
    for r in records:
        if "file" in r:
            assert (tmp_path / "py" / r["file"]).read_bytes() == \
                (tmp_path / "tool" / r["file"]).read_bytes()

    # Cut after the first clip's frame 6: the run again lists the rest, as batch does.
    text = got.decode()
    at = text.index('"frame": 8,')
    (tmp_path / "py" / "manifest.jsonl").write_text(text[:text.rindex("\n", 0, at) + 1])
    os.chdir(tmp_path)
    try:
        summary = zufacepp.prepare(str(boxes), "py", processes=1, progress=False, every=2)
    finally:
        os.chdir(here)
    assert (tmp_path / "py" / "manifest.jsonl").read_bytes() == want
    assert summary.faces > 0

    # The same cut in the journal of a run that had not completed: the same bytes again; and
    # batch at three workers, which finish the clips' frames in another order, writes them
    # too (each clip at its place in the list, its frames in order).
    (tmp_path / "py" / "manifest.jsonl").unlink()
    (tmp_path / "py" / "manifest.journal.jsonl").write_text(text[:text.rindex("\n", 0, at) + 1])
    os.chdir(tmp_path)
    try:
        zufacepp.prepare(str(boxes), "py", processes=2, progress=False, every=2)
    finally:
        os.chdir(here)
    assert (tmp_path / "py" / "manifest.jsonl").read_bytes() == want
    assert not (tmp_path / "py" / "manifest.journal.jsonl").exists()
    done = subprocess.run([tool, "batch", "--boxes", str(boxes), "--every", "2", "--jobs", "3",
                           "--out", str(tmp_path / "tool3")], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "tool3" / "manifest.jsonl").read_bytes() == want
