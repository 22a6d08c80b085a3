"""Shared fixtures of the zufacepp suite.

The suite runs from CTest in the host build, which sets:
  ZUFACEPP_LIB            the library under test
  ZU_FACEPP_TOOL          the zu-facepp tool, the reference for faces and records
  ZUFACEPP_NV12_HELPER    zu_nv12_of_rgb, the tool's RGB to NV12 conversion on raw files
Run by hand without them, the comparisons with the tool are skipped.
"""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import zufacepp  # noqa: E402

SAMPLE = ROOT / "examples" / "astronaut.png"


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip("%s is not set (the CTest entry of the host build sets it)" % variable)
    return path


@pytest.fixture(scope="session")
def tool():
    return _program("ZU_FACEPP_TOOL")


@pytest.fixture(scope="session")
def nv12_helper():
    return _program("ZUFACEPP_NV12_HELPER")


@pytest.fixture(scope="session")
def sample_rgb():
    with Image.open(SAMPLE) as im:
        return np.asarray(im.convert("RGB"))


@pytest.fixture(scope="session")
def sample_frame(sample_rgb):
    return zufacepp.rgb_to_nv12(sample_rgb)


@pytest.fixture(scope="module")
def pp():
    with zufacepp.Preprocessor() as p:
        yield p


def tool_nv12(helper, rgb, tmp_path):
    """The tool's NV12 bytes of an RGB image, shaped as rgb_to_nv12 shapes them."""
    h, w = rgb.shape[:2]
    src = tmp_path / "in.rgb"
    dst = tmp_path / "out.nv12"
    src.write_bytes(np.ascontiguousarray(rgb).tobytes())
    subprocess.run([helper, str(src), str(w), str(h), str(dst)], check=True)
    data = np.frombuffer(dst.read_bytes(), dtype=np.uint8)
    return data.reshape((h & ~1) * 3 // 2, w & ~1)


def run_tool(tool, out_dir, source_args, faces, roll=0, tags=None):
    """Runs `zu-facepp run`; returns (exit code, results.json, faces as (k, 112, 112, 3)).

    faces are (left, top, right, bottom); tags, when given, one per face.
    """
    args = [tool, "run", *source_args, "--roll", str(roll), "--out", str(out_dir)]
    for i, f in enumerate(faces):
        text = ",".join(str(int(v)) for v in f)
        if tags is not None:
            text += ",%d" % tags[i]
        args += ["--face", text]
    env = dict(os.environ, ZU_PROPERTIES_FILE="", ZU_TRACE_FILE="")
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    report = json.loads((pathlib.Path(out_dir) / "results.json").read_text())
    pictures = []
    for face in report["faces"]:
        with Image.open(pathlib.Path(out_dir) / face["png"]) as im:
            assert im.mode == "RGB"
            pictures.append(np.asarray(im))
    edge = zufacepp.CANVAS_EDGE
    stack = np.stack(pictures) if pictures else np.zeros((0, edge, edge, 3), np.uint8)
    return done.returncode, report, stack


def assert_same_as_tool(report, tool_faces, faces, results):
    """Python's faces and records equal the tool's: every byte, every record field."""
    assert faces.shape == tool_faces.shape
    for i in range(len(faces)):
        mismatch = np.argwhere(faces[i] != tool_faces[i])
        assert mismatch.size == 0, "face %d differs first at (row, column, channel) %s" % (
            i, tuple(mismatch[0]))
    assert len(results) == len(report["faces"])
    for got, want in zip(results, report["faces"]):
        # The tool prints the shortest text that reads back as the same 32-bit float.
        assert np.float32(got["scaleW"]) == np.float32(want["scaleW"])
        assert np.float32(got["scaleH"]) == np.float32(want["scaleH"])
        assert got["faceTag"] == want["tag"]
        e = want["rectExpand"]
        assert got["rectExpand"] == (e["left"], e["top"], e["right"], e["bottom"])
