"""zufacepp.prepare: the faces of a photo set equal `zu-facepp run --image` byte for byte,
the manifest lists every face and every failure in the fixed format, and a run resumes
where the last one stopped."""

import ctypes
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import zufacepp
from zufacepp import dataset
from zufacepp.dataset import facepng, photo, turbojpeg, workers
from conftest import (PREPARE_ROLL, ROOT, SAMPLE, SAMPLE_FACE, dataset_faces, face_lines,
                      make_photo_set, read_jsonl, run_tool)


def tool_expectation(tool, items, kinds, work, roll):
    """What `zu-facepp run` gives for every photo with boxes that decodes, ten boxes a run
    as the dataset runs call it: {(image, face): (line without file/row, face pixels)},
    and {image: (result, meaning)} of the runs that the library stopped."""
    want, stopped = {}, {}
    for n, (path, boxes) in enumerate(items):
        if kinds.get(path) in ("unreadable", "not_an_image", "no_face"):
            continue
        for start in range(0, len(boxes), zufacepp.MAX_FACES):
            chunk = boxes[start:start + zufacepp.MAX_FACES]
            out = work / ("%d_%d" % (n, start))
            code, report, pictures = run_tool(tool, out, ["--image", path], chunk, roll=roll)
            for face, picture in zip(report["faces"], pictures):
                e = face["rectExpand"]
                line = {"image": path, "face": start + face["index"], "roll": roll,
                        "faceRect": list(chunk[face["index"]]),
                        "rectExpand": [e["left"], e["top"], e["right"], e["bottom"]],
                        "scaleW": face["scaleW"], "scaleH": face["scaleH"]}
                want[(path, line["face"])] = (line, picture)
            if code != 0:
                assert kinds.get(path) == "library"
                stopped[path] = (report["result"], report["meaning"])
                break
    return want, stopped


def assert_dataset_is(out_dir, lines, want, kinds):
    faces, failures = face_lines(lines)
    assert {k: v for k, v in faces.items()} == {k: line for k, (line, _) in want.items()}
    pictures = dataset_faces(out_dir, lines)
    for key, (_, picture) in want.items():
        mismatch = np.argwhere(pictures[key] != picture)
        assert mismatch.size == 0, "%s: differs first at %s" % (key, tuple(mismatch[0]))
    assert {image: obj["error"] for image, obj in failures.items()} == kinds


def test_prepare_gives_the_tools_faces_and_lists_every_failure(tool, png_set, png_run,
                                                               tmp_path):
    items, kinds = png_set
    out, summary, lines = png_run
    want, stopped = tool_expectation(tool, items, kinds, tmp_path, PREPARE_ROLL)
    assert_dataset_is(out, lines, want, kinds)
    assert summary == zufacepp.PrepareSummary(len(items), 0, len(want), len(kinds))

    # Keys in the fixed order; file names by stem, the second astronaut.png with ~2.
    assert list(lines[0]) == ["image", "face", "roll", "faceRect", "rectExpand", "scaleW",
                              "scaleH", "file"]
    files = {(obj["image"], obj["face"]): obj["file"] for obj in lines if "file" in obj}
    folder = pathlib.Path(items[0][0]).parents[1]
    assert files[(str(folder / "a/astronaut.png"), 0)] == "faces/astronaut_0.png"
    assert files[(str(folder / "b/astronaut.png"), 0)] == "faces/astronaut~2_0.png"
    assert files[(str(folder / "many.png"), 11)] == "faces/many_11.png"
    assert files[(str(folder / "odd.size.png"), 0)] == "faces/odd.size_0.png"
    assert sorted(p.name for p in (out / "faces").iterdir()) == sorted(
        pathlib.Path(f).name for f in files.values())

    failures = {obj["image"]: obj for obj in lines if "error" in obj}
    edge = failures[str(folder / "edge.png")]
    assert list(edge) == ["image", "error", "message", "result", "meaning"]
    assert (edge["result"], edge["meaning"]) == stopped[edge["image"]]
    assert edge["result"] == 3
    # The tool's words: the face the library stopped at, with its box.
    assert edge["message"] == ("'%s' face 2 [0, 0, 512, 10]: NotFirstFramePreProcess returned 3 "
                               "(%s)" % (edge["image"], edge["meaning"]))
    assert sorted(k[1] for k in files if k[0] == edge["image"]) == [0, 1]
    missing = failures[str(folder / "missing.png")]
    assert list(missing) == ["image", "error", "message"]
    assert missing["message"].endswith(": No such file or directory")


@pytest.mark.parametrize("listing", ["manifest.journal.jsonl", "manifest.jsonl"])
def test_a_second_run_resumes_and_redoes_a_photo_cut_short(png_set, png_run, tmp_path,
                                                           listing):
    items, _ = png_set
    first, _, lines = png_run
    out = tmp_path / "out"
    shutil.copytree(first, out)
    manifest = out / "manifest.jsonl"
    before = manifest.read_bytes()

    assert zufacepp.prepare(items, out, roll=PREPARE_ROLL, progress=False).photos == 0
    assert manifest.read_bytes() == before
    assert not (out / "manifest.journal.jsonl").exists()

    # A run stopped in the middle of many.png's write (its fifth line torn), after writing
    # some of its faces and half a face file: many.png is done again with all that follow.
    # The journal is what a run leaves; a manifest.jsonl so cut, what an earlier version
    # of the tools left.
    many = [n for n, obj in enumerate(lines) if obj["image"].endswith("/many.png")]
    cut = sum(len(line) + 1 for line in before.split(b"\n")[:many[4]]) + 30
    manifest.unlink()
    (out / listing).write_bytes(before[:cut])
    for obj in lines[many[0]:]:
        if "file" in obj:
            (out / obj["file"]).unlink()
    (out / "faces" / "many_0.png").write_bytes(b"\x89PNG half")
    (out / "faces" / ".tmp-1-stray.png").write_bytes(b"\x89PNG half")
    redone = items[[path for path, _ in items].index(lines[many[0]]["image"]):]
    summary = zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=2, progress=False)
    assert summary == zufacepp.PrepareSummary(len(redone), len(items) - len(redone),
                                              len(lines) - many[0] - 4, 4)
    assert manifest.read_bytes() == before
    assert not (out / "manifest.journal.jsonl").exists()
    assert sorted(os.listdir(out / "faces")) == sorted(os.listdir(first / "faces"))
    for obj in lines[many[0]:]:
        if "file" in obj:
            with Image.open(out / obj["file"]) as a, Image.open(first / obj["file"]) as b:
                assert np.array_equal(np.asarray(a), np.asarray(b))


def test_a_run_over_another_list_keeps_the_lines_there(png_set, png_run, tmp_path):
    # Part of the list, reversed, and a new photo: the lines of the dataset stay as they
    # stand, the new photo's follow.
    items, _ = png_set
    first, _, _ = png_run
    out = tmp_path / "out"
    shutil.copytree(first, out)
    before = (out / "manifest.jsonl").read_bytes()
    summary = zufacepp.prepare([(str(SAMPLE), [SAMPLE_FACE])] + items[3:0:-1], out,
                               roll=PREPARE_ROLL, progress=False)
    assert (summary.photos, summary.skipped) == (1, 3)
    text = (out / "manifest.jsonl").read_bytes()
    assert text.startswith(before)
    assert [json.loads(line) for line in text[len(before):].splitlines()][0]["image"] == str(SAMPLE)
    assert not (out / "manifest.journal.jsonl").exists()


def test_npy_holds_the_same_faces_and_resumes_past_unlisted_rows(png_set, png_run, tmp_path):
    items, kinds = png_set
    first, _, png_lines = png_run
    out = tmp_path / "npy"
    zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=3, format="npy", progress=False)
    lines = read_jsonl(out / "manifest.jsonl")
    assert face_lines(lines) == face_lines(png_lines)
    assert [obj["row"] for obj in lines if "row" in obj] == list(range(len(face_lines(lines)[0])))
    png, npy = dataset_faces(first, png_lines), dataset_faces(out, lines)
    assert all(np.array_equal(png[k], npy[k]) for k in png)
    faces_npy = (out / "faces.npy").read_bytes()
    assert len(faces_npy) == 128 + len(npy) * zufacepp.RGB_FACE_BYTES

    # Stopped after the last photo's row went in but before its line did.
    manifest = out / "manifest.jsonl"
    text = manifest.read_bytes()
    manifest.write_bytes(text[:text.rstrip(b"\n").rfind(b"\n") + 1])
    summary = zufacepp.prepare(items, out, roll=PREPARE_ROLL, format="npy", progress=False)
    assert summary.photos == 1
    assert manifest.read_bytes() == text and (out / "faces.npy").read_bytes() == faces_npy

    with pytest.raises(ValueError, match="format npy"):
        zufacepp.prepare(items, out, format="png", progress=False)


@pytest.fixture(scope="module")
def jpeg_run(sample_rgb, tmp_path_factory):
    items, kinds = make_photo_set(tmp_path_factory.mktemp("jpeg"), sample_rgb, jpeg=True)
    out = tmp_path_factory.mktemp("jpeg_prepared")
    zufacepp.prepare(items, out, roll=PREPARE_ROLL, processes=2, progress=False)
    return items, kinds, out, read_jsonl(out / "manifest.jsonl")


def test_jpeg_faces_are_those_of_pils_decode(jpeg_run):
    items, kinds, out, lines = jpeg_run
    faces, failures = face_lines(lines)
    pictures = dataset_faces(out, lines)
    with zufacepp.Preprocessor() as pp:
        for path, boxes in items:
            if path in kinds:
                continue
            with Image.open(path) as im:
                frame = zufacepp.rgb_to_nv12(np.asarray(im.convert("RGB")))
            want, results = pp.process(frame, boxes, roll=PREPARE_ROLL)
            for i, result in enumerate(results):
                assert np.array_equal(pictures[(path, i)], want[i])
                assert faces[(path, i)]["rectExpand"] == list(result["rectExpand"])
    assert {image: obj["error"] for image, obj in failures.items()} == kinds


def test_jpeg_faces_equal_the_tools(tool, jpeg_run, tmp_path):
    # The tool decodes JPEG through libjpeg-turbo with Pillow's settings.
    items, kinds, out, lines = jpeg_run
    want, _ = tool_expectation(tool, items, kinds, tmp_path, PREPARE_ROLL)
    assert_dataset_is(out, lines, want, kinds)


def test_bypass_mode_lists_the_photo_as_failed(monkeypatch, tmp_path):
    props = tmp_path / "props"
    props.write_text("vendor.zuFacePreprocess.bypass=1\n")
    monkeypatch.setenv("ZU_PROPERTIES_FILE", str(props))
    items = [(str(SAMPLE), [SAMPLE_FACE, SAMPLE_FACE])]
    summary = zufacepp.prepare(items, tmp_path / "out", processes=1, progress=False)
    assert summary == zufacepp.PrepareSummary(1, 0, 0, 1)
    [line] = read_jsonl(tmp_path / "out" / "manifest.jsonl")
    assert (line["error"], line["result"], line["meaning"]) == ("library", 0, "frame done")
    assert line["message"] == ("'%s' face 0 [177, 66, 271, 160]: NotFirstFramePreProcess "
                               "returned 0 but wrote no result for the face (bypass mode?)"
                               % SAMPLE)


def test_floats_are_written_as_the_tools_json():
    # The tool's rule in C: the shortest "%.Ng" (N = 6..9) that strtof reads back.
    libc = ctypes.CDLL(None)
    libc.strtof.restype = ctypes.c_float
    libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    buf = ctypes.create_string_buffer(64)

    def c_text(f):
        for n in range(6, 10):
            libc.snprintf(buf, 64, b"%.*g", ctypes.c_int(n), ctypes.c_double(float(f)))
            if np.float32(libc.strtof(buf.value, None)) == f:
                break
        return buf.value.decode()

    rng = np.random.default_rng(7)
    bits = rng.integers(0, 1 << 32, 3000, dtype=np.uint64).astype(np.uint32)
    values = [f for f in bits.view(np.float32) if np.isfinite(f)]
    values += [np.float32(v) for v in (0.0, -0.0, 1.0, 0.1, 1 / 3, 16777216.0, 1e-5, 3e38,
                                       1e-45, 0.72727275)]
    for f in values:
        assert dataset.json_float(f) == c_text(f), f
    assert [dataset.json_float(v) for v in (np.inf, -np.inf, np.nan)] == ["null"] * 3
    line = dataset.manifest_line({"image": "\u00e9\"\\\n", "scaleW": np.float32(1 / 3)})
    assert line.endswith('"scaleW": 0.33333334}')
    assert json.loads(line)["image"] == "\u00e9\"\\\n"


def test_face_file_names_over_the_whole_list():
    paths = ["a/x.png", "b/x.png", "x.jpg", "x~2.png", "c/x.png", "p.q.r", ".png", "d/"]
    assert dataset.face_file_names(paths) == ["x", "x~2", "x~3", "x~2~2", "x~4", "p.q",
                                              ".png", "photo"]
    # Names of an earlier run's files stay theirs, also under another list.
    taken = [("old/x.png", "x"), ("b/x.png", "x~2")]
    assert dataset.face_file_names(["new/x.png", "b/x.png", "z/x.png"], taken) == [
        "x~3", "x~2", "x~4"]


@pytest.mark.parametrize("items, kwargs", [
    ([("a.png", [(1, 2, 3)])], {}),
    ([("a.png", [(1, 2, 3, 1 << 31)])], {}),
    ([("a.png", [(1.5, 2, 3, 4)])], {}),
    ([(1, [])], {}),
    ([("a.png",)], {}),
    ([("a.png", [])], {"format": "jpg"}),
    ([("a.png", [])], {"roll": 1.5}),
    ([("a.png", [])], {"roll": 4}),
    ([("a.png", [])], {"roll": -1}),
    ([("a.png", [])], {"processes": 0}),
    ([("a.png", [])], {"processes": "2"}),
    ([{"image": "a.png", "roll": 4}], {}),
    ([{"image": "a.png", "roll": "1"}], {}),
    ([{"image": "a.png", "faces": [[1, 2, 3]]}], {}),
    ([{"image": "a.png", "faces": 5}], {}),
    ([{"faces": []}], {}),
])
def test_bad_arguments_are_refused_before_anything_is_written(items, kwargs, tmp_path):
    with pytest.raises(ValueError):
        zufacepp.prepare(items, tmp_path / "out", progress=False, **kwargs)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("run", ["prepare", "dask"])
def test_an_output_folder_that_cannot_be_made_is_named_before_anything_is_written(run,
                                                                                   tmp_path):
    prepare = zufacepp.prepare if run == "prepare" else zufacepp.dask.prepare
    blocker = tmp_path / "blocker.png"
    blocker.write_bytes(b"not written to")
    for out, named in ((blocker, blocker), (blocker / "out", blocker)):
        with pytest.raises(ValueError, match="out_dir: .*'%s'" % re.escape(str(named))):
            prepare([("a.png", [])], out, progress=False)
    assert blocker.read_bytes() == b"not written to"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["blocker.png"]


MISSING_LIBRARY_RUN = """
import sys, zufacepp, zufacepp.dask
run = zufacepp.prepare if sys.argv[1] == "prepare" else zufacepp.dask.prepare
try:
    run([("a.png", [[1, 2, 3, 4]])], sys.argv[2], progress=False)
except OSError as e:
    print(e)
"""


@pytest.mark.parametrize("run", ["prepare", "dask"])
def test_a_library_that_does_not_load_fails_the_run_before_anything_is_written(run,
                                                                                tmp_path):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"),
               ZUFACEPP_LIB=str(tmp_path / "nowhere" / "libZuFacePreprocess.so"))
    done = subprocess.run([sys.executable, "-c", MISSING_LIBRARY_RUN, run,
                           str(tmp_path / "out")], env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "cannot load libZuFacePreprocess.so" in done.stdout
    assert "ZUFACEPP_LIB" in done.stdout
    assert not (tmp_path / "out").exists()


def test_a_bad_roll_in_a_boxes_file_names_its_line(tmp_path):
    for roll in ("4", "-1", "1.0", "true", '"1"'):
        boxes = tmp_path / "boxes.jsonl"
        boxes.write_text('{"image": "a.png", "roll": 3}\n{"image": "b.png", "roll": %s}\n'
                         % roll)
        with pytest.raises(ValueError, match=r"boxes.jsonl:2: \"roll\" is not 0, 1, 2 or 3"):
            zufacepp.prepare(boxes, tmp_path / "out", progress=False)
    with pytest.raises(ValueError, match="roll"):
        zufacepp.dask.prepare([("a.png", [])], tmp_path / "out", roll=7, progress=False)
    with pytest.raises(ValueError, match="cannot read"):
        zufacepp.prepare(tmp_path / "none.jsonl", tmp_path / "out", progress=False)
    assert not (tmp_path / "out").exists()


def test_detect_lines_as_items_give_the_pairs_dataset(png_set, png_run, tmp_path,
                                                      monkeypatch):
    # Their own roll goes before the argument; other keys are ignored; no "faces" is none.
    # (Here the photos go to the two workers six at a time.)
    monkeypatch.setattr(workers, "_TASKS_PER_WORKER", 1)
    items, _ = png_set
    first, summary, _ = png_run
    lines = [{"image": path, "score": 0.9, "roll": PREPARE_ROLL} for path, _ in items]
    for line, (_, boxes) in zip(lines, items):
        if boxes:
            line["faces"] = [list(b) for b in boxes]
    got = zufacepp.prepare(lines, tmp_path / "out", roll=0, processes=2, progress=False)
    assert got == summary
    assert ((tmp_path / "out" / "manifest.jsonl").read_bytes()
            == (first / "manifest.jsonl").read_bytes())


def _whole_frame_faces(pp, rgb, boxes, roll):
    """The faces and results of boxes on the photo's whole NV12 frame, ten at a time."""
    frame = zufacepp.rgb_to_nv12(rgb)
    faces, results = [], []
    for start in range(0, len(boxes), zufacepp.MAX_FACES):
        try:
            got, res = pp.process(frame, boxes[start:start + zufacepp.MAX_FACES], roll=roll)
        except zufacepp.PreprocessError as e:
            faces.append(e.faces)
            results += e.results
            break
        faces.append(got)
        results += res
    return np.concatenate(faces), results


@pytest.mark.parametrize("foresee", ["library's", "wrong"])
def test_faces_of_the_converted_parts_equal_the_whole_frames(sample_rgb, tmp_path, monkeypatch,
                                                             foresee):
    # Photos of one size after another (the frame buffer keeps what the last one left) and
    # of another size between them; boxes inside, across the borders, wholly outside,
    # larger than the frame; every roll. With rectExpand foreseen wrong (a corner only),
    # what the call read is converted afterwards and the call made again.
    if foresee == "wrong":
        monkeypatch.setattr(photo, "expanded_rect", lambda box, w, h: (0, 0, 1, 1))
    pictures = [sample_rgb, np.ascontiguousarray(sample_rgb[::-1, ::-1]), 255 - sample_rgb,
                sample_rgb[:459, :461]]
    paths = []
    for n, rgb in enumerate(pictures):
        paths.append(str(tmp_path / ("%d.png" % n)))
        Image.fromarray(rgb).save(paths[-1])
    rng = np.random.default_rng(11)
    fixed = [(600, 600, 700, 700), (-300, -300, -200, -200), (-40, 380, 90, 530),
             (0, 0, 511, 511), (480, 2, 600, 90), (5, 5, 520, 40)]
    with zufacepp.Preprocessor() as pp:
        for trial in range(24):
            n = trial % len(pictures)
            lt = rng.integers(-200, 560, size=(12, 2))
            size = rng.integers(1, 300, size=(12, 2))
            boxes = [tuple(int(v) for v in (l, t, l + w, t + h))
                     for (l, t), (w, h) in zip(lt, size)][:rng.integers(1, 13)]
            boxes = ([fixed[trial % len(fixed)]] + boxes)[:12]
            roll = trial % 4
            faces, records, _ = dataset.process_photo(pp, paths[n], boxes, roll)
            want, results = _whole_frame_faces(pp, pictures[n], boxes, roll)
            assert [r for _, _, r in records] == results
            assert np.array_equal(faces, want), (trial, boxes)


def test_face_pngs_read_back_as_their_pixels(sample_rgb):
    noise = np.random.default_rng(3).integers(0, 256, size=(112, 112, 3), dtype=np.uint8)
    for rgb in (noise, np.ascontiguousarray(sample_rgb[100:212, 150:262])):
        with Image.open(io.BytesIO(facepng.png_bytes(rgb))) as im:
            assert im.format == "PNG" and im.mode == "RGB"
            assert np.array_equal(np.asarray(im), rgb)
    # Every row filter gets its turn (the first row's variants as well).
    rows = facepng.filtered_rows(noise)
    assert set(rows[:, 0]) == {0, 1, 2, 3, 4}


def test_jpeg_photos_decode_as_pil_decodes_them(jpeg_run, tmp_path, monkeypatch):
    # TurboJPEG, where it loads, and PIL give the same pixels and refuse the same files
    # (the truncated one, and a CMYK one).
    if not turbojpeg.available():
        pytest.skip("libturbojpeg is not loadable here")
    items, kinds, _, _ = jpeg_run
    cmyk = tmp_path / "cmyk.jpg"
    Image.new("CMYK", (40, 30), (10, 20, 30, 40)).save(cmyk)
    refused = set()
    for path in [p for p, _ in items] + [str(cmyk)]:
        data = pathlib.Path(path).read_bytes()
        outcomes = []
        for turbo in (True, False):
            monkeypatch.setattr(turbojpeg, "available", lambda: turbo)
            try:
                outcomes.append(photo._open_photo(data).rgb())
            except photo._NotAnImage:
                outcomes.append(None)
        if outcomes[1] is None:
            assert outcomes[0] is None, path
            refused.add(path)
        else:
            assert np.array_equal(outcomes[0], outcomes[1]), path
    assert refused == set(kinds) | {str(cmyk)}
