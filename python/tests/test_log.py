"""The library's log lines reach Python's logging (logger "zufacepp") and never standard
error on their own: from threads, at exit, from prepare's worker processes, and above a
progress bar. Cases that look at standard error run in a fresh interpreter, whose fd 2
the test reads whole."""

import json
import logging
import os
import re
import subprocess
import sys

import pytest

import zufacepp
from conftest import ROOT
from zufacepp import _log

# A face box past the right edge of a 64 x 64 frame: the library refuses it with an error
# line.
REFUSED = """
import numpy as np, zufacepp
FRAME = np.zeros((96, 64), np.uint8)
def refused(pp):
    try:
        pp.process(FRAME, [(1, 1, 300, 30)])
    except zufacepp.PreprocessError:
        pass
"""
ERROR_TEXT = "input parms rect is out of src img!"


def run_python(code):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, "-c", REFUSED + code], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_priorities_map_to_levels():
    levels = [_log.level_of(p) for p in range(1, 9)]
    assert levels == [logging.DEBUG, logging.DEBUG, logging.DEBUG, logging.INFO,
                      logging.WARNING, logging.ERROR, logging.CRITICAL, logging.CRITICAL]


def test_lines_of_every_thread_are_records_of_zufacepp_and_none_reach_stderr():
    code, out, err = run_python("""
import json, logging, sys, threading
got = []
class Keep(logging.Handler):
    def emit(self, r):
        got.append([r.name, r.levelname, r.priority, r.tag, r.getMessage(), r.threadName])
log = logging.getLogger("zufacepp")
log.addHandler(Keep())
log.setLevel(logging.DEBUG)
def one():
    with zufacepp.Preprocessor() as pp:
        refused(pp)
threads = [threading.Thread(target=one, name="w%d" % i) for i in range(4)]
for t in threads: t.start()
for t in threads: t.join()
json.dump(got, sys.stdout)
""")
    assert code == 0 and err == ""
    records = json.loads(out)
    for name in ("w0", "w1", "w2", "w3"):
        mine = [r for r in records if r[5] == name]
        assert all(r[0] == "zufacepp" and r[3] == "FacePreProcess" for r in mine)
        assert all(not r[4].endswith("\n") for r in mine)
        kinds = [(r[1], r[2]) for r in mine]
        assert set(kinds) == {("INFO", 4), ("ERROR", 6)}
        texts = [r[4] for r in mine]
        init = [i for i, t in enumerate(texts) if "Init Sucess" in t]
        error = [i for i, t in enumerate(texts) if ERROR_TEXT in t]
        deinit = [i for i, t in enumerate(texts) if "Deinit Sucess" in t]
        assert len(init) == len(error) == len(deinit) == 1 and init < error < deinit
        assert mine[error[0]][1] == "ERROR" and texts[error[0]].startswith("[E] ")


# A Preprocessor left open until exit: its closing lines go to logging too.
@pytest.mark.parametrize("setup,want_out,want_err", [
    # Unconfigured: the last-resort handler shows the error, and only it.
    ("", "", r"\[E\] NotFirstFramePreProcess +: \d+ +NotFirstFramePreProcess "
             + re.escape(ERROR_TEXT) + r".*\n"),
    ("import logging, sys\n"
     "logging.basicConfig(level=logging.INFO, stream=sys.stdout, format='%(levelname)s %(message)s')\n",
     r"INFO \[I\] FacePreprocessInit .*(\n.*)*\nERROR \[E\] .*(\n.*)*\nINFO .*Deinit Sucess.*\n", ""),
])
def test_what_shows_by_default_and_once_configured(setup, want_out, want_err):
    code, out, err = run_python(setup + "pp = zufacepp.Preprocessor()\nrefused(pp)\n")
    assert code == 0
    assert re.fullmatch(want_out, out), out
    assert re.fullmatch(want_err, err), err


def photos(png_set):
    """A photo the library takes and one whose third box it refuses."""
    items, kinds = png_set
    edge = [item for item in items if kinds.get(item[0]) == "library"]
    assert len(edge) == 1
    return [items[0]] + edge


def test_prepare_logs_its_workers_lines_here(png_set, tmp_path, caplog, capfd):
    caplog.set_level(logging.INFO, logger="zufacepp")
    zufacepp.prepare(photos(png_set), tmp_path / "out", processes=2, progress=False)
    assert capfd.readouterr().err == ""
    mine = [r for r in caplog.records if r.name == "zufacepp"]
    assert mine and all(r.process != os.getpid() for r in mine)
    assert sum("Init Sucess" in r.getMessage() for r in mine) >= 1
    errors = [r for r in mine if r.levelno == logging.ERROR]
    assert len(errors) == 1 and ERROR_TEXT in errors[0].getMessage()


def test_the_workers_errors_are_written_above_the_progress_bar(png_set, tmp_path):
    items = [[path, [list(b) for b in boxes]] for path, boxes in photos(png_set)]
    code, out, err = run_python("""
zufacepp.prepare(%s, %r, processes=2)
""" % (json.dumps(items), str(tmp_path / "out")))
    assert code == 0
    # tqdm draws the bar as "\\r<bar>"; a line written above it comes after the bar is
    # cleared ("\\r", blanks, "\\r") and ends with a line feed.
    lines = [line for line in err.split("\n") if ERROR_TEXT in line]
    assert len(lines) == 1, repr(err)
    drawn = lines[0].split("\r")
    assert drawn[-1].startswith("[E] NotFirstFramePreProcess"), repr(err)
    assert len(drawn) == 1 or drawn[-2].strip(" ") == "", repr(err)
    assert "[I]" not in err and "Exception" not in err
