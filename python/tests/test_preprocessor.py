"""zufacepp.Preprocessor against `zu-facepp run`: the same frame and faces give the same
bytes and records. Then what it refuses, its errors, and its handle."""

import pickle
import threading

import numpy as np
import pytest

import zufacepp
from conftest import SAMPLE, assert_same_as_tool, run_tool

# Faces of the 512 x 512 sample: the astronaut's face, one across the left and bottom
# border, the whole photo, and one wholly outside the frame (its face is all border).
SAMPLE_FACES = [(177, 66, 271, 160), (-40, 380, 90, 530), (0, 0, 511, 511),
                (600, 600, 700, 700)]
SAMPLE_TAGS = [7, 0, 0xFFFFFFFF, 12345]


# The tool takes rolls 0 to 3 only; the library's handling of other rolls is tested below.
@pytest.mark.parametrize("roll", [0, 1, 2, 3])
def test_sample_photo_faces_equal_the_tools(tool, pp, sample_frame, tmp_path, roll):
    code, report, tool_faces = run_tool(tool, tmp_path, ["--image", str(SAMPLE)], SAMPLE_FACES,
                                        roll=roll, tags=SAMPLE_TAGS)
    assert code == 0 and report["result"] == 0
    faces, results = pp.process(sample_frame, SAMPLE_FACES, roll=roll, tags=SAMPLE_TAGS,
                                frame_id=roll)
    assert faces.shape == (4, 112, 112, 3) and faces.dtype == np.uint8
    assert_same_as_tool(report, tool_faces, faces, results)
    assert (faces[3] == faces[3, 0, 0]).all()  # all border


def test_rolls_turn_clockwise_by_quarter_turns(pp, sample_frame):
    # The crop is the same for every roll; only the turn of the finished face differs.
    upright, _ = pp.process(sample_frame, SAMPLE_FACES[:2], roll=0)
    for roll in (1, 2, 3, 4, 5, -1, -3):
        turned, _ = pp.process(sample_frame, SAMPLE_FACES[:2], roll=roll)
        quarter = roll if roll in (1, 2, 3) else 0  # only 90, 180 and 270 degrees turn
        np.testing.assert_array_equal(turned, np.rot90(upright, -quarter, axes=(1, 2)))


# (width, height, row step): padding columns, an odd width, a wide frame (row step above
# 640), and a face crossing each border.
STRIDED = [
    (320, 240, 384, [(10, 10, 90, 120), (250, 180, 330, 250)]),
    (321, 242, 336, [(-20, 30, 60, 100), (200, 5, 320, 241)]),
    (700, 400, 704, [(300, 100, 500, 300), (0, 0, 699, 399)]),
]


@pytest.mark.parametrize("width,height,stride,faces", STRIDED)
def test_strided_frames_equal_the_tools(tool, pp, tmp_path, width, height, stride, faces):
    rng = np.random.default_rng(stride)
    frame = rng.integers(0, 256, size=(height * 3 // 2, stride), dtype=np.uint8)
    raw = tmp_path / "frame.nv12"
    raw.write_bytes(frame.tobytes())
    code, report, tool_faces = run_tool(
        tool, tmp_path, ["--nv12", str(raw), "--size", "%dx%d" % (width, height),
                         "--stride", str(stride)], faces, roll=1)
    assert code == 0
    got, results = pp.process(frame, faces, width=width, roll=1)
    assert_same_as_tool(report, tool_faces, got, results)

    # The padding columns are never read, and a view with gaps between its rows is taken
    # as the dense frame it shows.
    padded = frame.copy()
    padded[:, width:] = 255 - padded[:, width:]
    np.testing.assert_array_equal(pp.process(padded, faces, width=width, roll=1)[0], got)
    wider = np.zeros((frame.shape[0], stride + 40), dtype=np.uint8)
    wider[:, :stride] = frame
    view = wider[:, :stride]
    assert not view.flags.c_contiguous
    np.testing.assert_array_equal(pp.process(view, faces, width=width, roll=1)[0], got)


def test_no_faces_gives_empty_results(pp, sample_frame):
    for empty in ([], np.zeros((0, 4), dtype=np.int32)):
        faces, results = pp.process(sample_frame, empty)
        assert faces.shape == (0, 112, 112, 3) and results == []


def test_float_boxes_with_whole_values_are_taken(pp, sample_frame):
    ints, _ = pp.process(sample_frame, SAMPLE_FACES[:2])
    floats, _ = pp.process(sample_frame, np.asarray(SAMPLE_FACES[:2], dtype=np.float64))
    np.testing.assert_array_equal(ints, floats)


def test_face_that_does_not_fit_keeps_the_faces_before_it(pp, sample_frame):
    good = SAMPLE_FACES[:2]
    want, want_results = pp.process(sample_frame, good, roll=2, tags=[1, 2])
    with pytest.raises(zufacepp.PreprocessError) as info:
        pp.process(sample_frame, good + [(0, 0, 512, 10), SAMPLE_FACES[0]], roll=2,
                   tags=[1, 2, 3, 4])
    e = info.value
    assert e.code == 3 and e.face_index == 2 and e.function == "NotFirstFramePreProcess"
    assert e.meaning == "a face rectangle does not fit the frame"
    np.testing.assert_array_equal(e.faces, want)
    assert e.results == want_results
    copy = pickle.loads(pickle.dumps(e))  # as it crosses to another process
    assert (copy.code, copy.face_index, str(copy)) == (3, 2, str(e))
    np.testing.assert_array_equal(copy.faces, want)


# Faces whose size the library refuses (code 3), in the 512 x 512 sample frame, and one
# exactly as large as the frame, which passes.
@pytest.mark.parametrize("face,code", [
    ((10, 10, 10, 50), 3),       # one pixel wide
    ((10, 10, 50, 10), 3),       # one pixel high
    ((50, 10, 10, 50), 3),       # right left of left
    ((-1, 0, 511, 100), 3),      # one column wider than the frame
    ((0, -1, 100, 511), 3),      # one row higher than the frame
    ((-100, -100, 411, 411), 0),  # as large as the frame, half outside it
])
def test_face_size_against_the_frame(pp, sample_frame, face, code):
    if code == 0:
        assert pp.process(sample_frame, [face])[0].shape == (1, 112, 112, 3)
        return
    with pytest.raises(zufacepp.PreprocessError) as info:
        pp.process(sample_frame, [face])
    assert info.value.code == code and info.value.faces.shape == (0, 112, 112, 3)


class _NoFrameCalls:
    """The library, except that a frame call is a test failure."""

    def __init__(self, lib):
        self._lib = lib

    def __getattr__(self, name):
        return getattr(self._lib, name)

    def NotFirstFramePreProcess(self, *args):
        raise AssertionError("the library was called")


FRAME = np.zeros((48, 64), dtype=np.uint8)
BAD_CALLS = {
    "frame float": (FRAME.astype(np.float32), [(0, 0, 9, 9)], {}),
    "frame int8": (FRAME.view(np.int8), [(0, 0, 9, 9)], {}),
    "frame 1-D": (FRAME.ravel(), [(0, 0, 9, 9)], {}),
    "frame 3-D": (FRAME.reshape(48, 32, 2), [(0, 0, 9, 9)], {}),
    "rows not a multiple of 3": (FRAME[:47], [(0, 0, 9, 9)], {}),
    "no rows": (FRAME[:0], [], {}),
    "width above the row step": (FRAME, [(0, 0, 9, 9)], {"width": 65}),
    "width 0": (FRAME, [(0, 0, 9, 9)], {"width": 0}),
    "width not an integer": (FRAME, [(0, 0, 9, 9)], {"width": 32.5}),
    "eleven faces": (FRAME, [(0, 0, 9, 9)] * 11, {}),
    "faces of three values": (FRAME, [(0, 0, 9)], {}),
    "faces flat": (FRAME, [0, 0, 9, 9], {}),
    "faces fractional": (FRAME, [(0, 0, 9.5, 9)], {}),
    "faces NaN": (FRAME, [(0, 0, np.nan, 9)], {}),
    "faces text": (FRAME, [("0", "0", "9", "9")], {}),
    "faces beyond 32 bits": (FRAME, [(0, 0, 2 ** 31, 9)], {}),
    "tags too few": (FRAME, [(0, 0, 9, 9)] * 2, {"tags": [1]}),
    "tag negative": (FRAME, [(0, 0, 9, 9)], {"tags": [-1]}),
    "tag beyond 32 bits": (FRAME, [(0, 0, 9, 9)], {"tags": [2 ** 32]}),
    "roll beyond 32 bits": (FRAME, [(0, 0, 9, 9)], {"roll": 2 ** 31}),
    "frame_id beyond 64 bits": (FRAME, [(0, 0, 9, 9)], {"frame_id": 2 ** 63}),
}


@pytest.mark.parametrize("frame,faces,kwargs", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_bad_arguments_are_refused_before_the_library(frame, faces, kwargs):
    with zufacepp.Preprocessor() as p:
        p._lib = _NoFrameCalls(p._lib)
        with pytest.raises(ValueError):
            p.process(frame, faces, **kwargs)


def test_closed_preprocessor(sample_frame):
    with zufacepp.Preprocessor() as p:
        assert not p.closed
        p.reset()
    assert p.closed
    p.close()  # again: nothing happens
    with pytest.raises(ValueError, match="closed"):
        p.process(sample_frame, SAMPLE_FACES[:1])
    with pytest.raises(ValueError, match="closed"):
        p.reset()


def test_threads_get_the_serial_results(pp, sample_frame):
    want = {roll: pp.process(sample_frame, SAMPLE_FACES, roll=roll)[0] for roll in range(4)}
    got = {}
    errors = []

    def work(p, roll):
        try:
            for _ in range(3):
                got[(id(p), roll)] = p.process(sample_frame, SAMPLE_FACES, roll=roll)[0]
        except Exception as e:  # reported below
            errors.append(e)

    own = [zufacepp.Preprocessor() for _ in range(2)]
    # Two threads share pp (serialised by its lock), two have their own handle.
    threads = [threading.Thread(target=work, args=(p, roll))
               for p, roll in [(pp, 0), (pp, 1), (own[0], 2), (own[1], 3)]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for p in own:
        p.close()
    assert not errors
    for (_, roll), faces in got.items():
        np.testing.assert_array_equal(faces, want[roll])


def test_bypass_mode_returns_nothing(pp, sample_frame, tmp_path, monkeypatch):
    props = tmp_path / "props"
    props.write_text("vendor.zuFacePreprocess.bypass=1\n")
    monkeypatch.setenv("ZU_PROPERTIES_FILE", str(props))
    try:
        with zufacepp.Preprocessor() as p:  # reads the process-wide switch
            faces, results = p.process(sample_frame, SAMPLE_FACES)
        assert faces.shape == (0, 112, 112, 3) and results == []
    finally:
        monkeypatch.setenv("ZU_PROPERTIES_FILE", "")
        zufacepp.Preprocessor().close()  # switch it off again for the other tests
    assert pp.process(sample_frame, SAMPLE_FACES[:1])[0].shape == (1, 112, 112, 3)
