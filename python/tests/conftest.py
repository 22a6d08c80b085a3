"""Shared fixtures of the zufacepp suite.

The suite runs from CTest in the host build, which sets:
  ZUFACEPP_LIB            the library under test
  ZU_FACEPP_TOOL          the zu-facepp tool, the reference for faces and records
  ZUFACEPP_NV12_HELPER    zu_nv12_of_rgb, the tool's RGB to NV12 conversion on raw files
  ZUFACEPP_PHOTO_HELPER   zu_photo_rgb, the tool's photo loader (pixels or refusal)
  ZUFACEPP_MANIFEST_HELPER  zu_manifest_listing, the tool's reader of manifests and
                          journals on the manifest fuzz target's inputs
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
def photo_helper():
    return _program("ZUFACEPP_PHOTO_HELPER")


@pytest.fixture(scope="session")
def manifest_helper():
    return _program("ZUFACEPP_MANIFEST_HELPER")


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


# ---- A small photo set for the dataset runs ------------------------------------------------

SAMPLE_FACE = (177, 66, 271, 160)   # the astronaut's face in the 512 x 512 sample


def _shift(box, dx, dy):
    l, t, r, b = box
    return (l + dx, t + dy, r + dx, b + dy)


def _photo_variants(rgb):
    """(relative path, RGB array, boxes): moved, scaled and mirrored copies of the sample,
    odd sizes among them, with the face box carried along."""
    im = Image.fromarray(rgb)
    w, h = im.size
    l, t, r, b = SAMPLE_FACE
    shifted = Image.new("RGB", (601, 563), (90, 120, 60))
    shifted.paste(im, (37, 21))
    scaled = im.resize((384, 384), Image.BILINEAR)
    odd = im.resize((459, 461), Image.BILINEAR)
    sx, sy = 459 / 512, 461 / 512
    many = [_shift(SAMPLE_FACE, 2 * d, -d) for d in range(12)]   # two frame calls
    return [
        ("a/astronaut.png", rgb, [SAMPLE_FACE]),
        ("shifted.png", np.asarray(shifted), [_shift(SAMPLE_FACE, 37, 21)]),
        ("scaled.png", np.asarray(scaled), [(133, 50, 203, 120)]),
        ("odd.size.png", np.asarray(odd),
         [(round(l * sx), round(t * sy), round(r * sx), round(b * sy))]),
        ("b/astronaut.png", np.asarray(im.transpose(Image.FLIP_TOP_BOTTOM)),
         [(l, h - 1 - b, r, h - 1 - t)]),
        ("many.png", rgb, many),
        # The third box reaches past the right edge: the library stops there (result 3).
        ("edge.png", rgb, [SAMPLE_FACE, (100, 100, 200, 200), (0, 0, w, 10), SAMPLE_FACE]),
        ("mirrored.png", np.asarray(im.transpose(Image.FLIP_LEFT_RIGHT)),
         [(w - 1 - r, t, w - 1 - l, b)]),
    ]


def make_photo_set(folder, rgb, jpeg=False):
    """Writes the set under folder; returns (items, kinds): items the (path, boxes) list in
    order, kinds {path: expected failure kind} of the photos that fail.

    PNG set: the variants, a 16-bit grey one, a truncated PNG, a photo without boxes, a
    missing file. JPEG
    set (jpeg=True): three variants as JPEG (4:2:0, 4:4:4, grey) and a truncated JPEG.
    """
    folder = pathlib.Path(folder)
    items, kinds = [], {}

    def put(name, image, boxes, **save):
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        image.save(path, **save)
        items.append((str(path), boxes))
        return path

    variants = _photo_variants(rgb)
    if not jpeg:
        for name, pixels, boxes in variants[:-1]:
            put(name, Image.fromarray(pixels), boxes)
        # 16-bit grey (PIL's mode I): the high byte of each value, as the tool reads it.
        _, pixels, boxes = variants[2]
        deep = (pixels.astype(np.uint32).sum(axis=2) * 257 // 3).astype(np.uint16)
        put("deep.png", Image.fromarray(deep), boxes)
        bad = put("corrupt.png", Image.fromarray(rgb), [SAMPLE_FACE])
        bad.write_bytes(bad.read_bytes()[:3000])
        kinds[str(bad)] = "not_an_image"
        put("nobox.png", Image.fromarray(rgb), [])
        kinds[items[-1][0]] = "no_face"
        items.append((str(folder / "missing.png"), [SAMPLE_FACE]))
        kinds[items[-1][0]] = "unreadable"
        kinds[str(folder / "edge.png")] = "library"
        name, pixels, boxes = variants[-1]
        put(name, Image.fromarray(pixels), boxes)     # last: a one-line photo
    else:
        _, pixels, boxes = variants[1]
        put("shifted.jpg", Image.fromarray(pixels), boxes, quality=90)
        _, pixels, boxes = variants[-1]
        put("mirrored.jpg", Image.fromarray(pixels), boxes, quality=95, subsampling=0)
        _, pixels, boxes = variants[3]
        put("grey.jpg", Image.fromarray(pixels).convert("L"), boxes, quality=85)
        bad = put("truncated.jpg", Image.fromarray(rgb), [SAMPLE_FACE], quality=90)
        bad.write_bytes(bad.read_bytes()[:4000])
        kinds[str(bad)] = "not_an_image"
    return items, kinds


def face_lines(manifest_lines):
    """{(image, face): line without "file"/"row"} and {image: failure line}."""
    faces, failures = {}, {}
    for obj in manifest_lines:
        if "error" in obj:
            assert obj["image"] not in failures, "two failure lines for %s" % obj["image"]
            failures[obj["image"]] = obj
            continue
        key = (obj["image"], obj["face"])
        assert key not in faces, "face %s listed twice" % (key,)
        faces[key] = {k: v for k, v in obj.items() if k not in ("file", "row")}
    return faces, failures


def read_jsonl(path):
    text = pathlib.Path(path).read_text(encoding="utf-8")
    assert text == "" or text.endswith("\n")
    return [json.loads(line) for line in text.splitlines()]


def dataset_faces(out_dir, manifest_lines):
    """{(image, face): (112, 112, 3) array} read back from the files or faces.npy."""
    out_dir = pathlib.Path(out_dir)
    npy = None
    got = {}
    for obj in manifest_lines:
        if "error" in obj:
            continue
        if "row" in obj:
            if npy is None:
                npy = np.load(out_dir / "faces.npy")
            got[(obj["image"], obj["face"])] = npy[obj["row"]]
        else:
            with Image.open(out_dir / obj["file"]) as im:
                assert im.mode == "RGB" and im.size == (112, 112)
                got[(obj["image"], obj["face"])] = np.asarray(im)
    if npy is not None:
        assert len(npy) == len(got)
    return got


PREPARE_ROLL = 3   # every face of the dataset runs turned by 270 degrees


@pytest.fixture(scope="session")
def png_set(tmp_path_factory, sample_rgb):
    return make_photo_set(tmp_path_factory.mktemp("photos"), sample_rgb)


@pytest.fixture(scope="session")
def png_run(png_set, tmp_path_factory):
    """zufacepp.prepare of the PNG set: (out dir, summary, manifest lines)."""
    out = tmp_path_factory.mktemp("prepared")
    summary = zufacepp.prepare(png_set[0], out, roll=PREPARE_ROLL, processes=2, progress=False)
    return out, summary, read_jsonl(out / "manifest.jsonl")
