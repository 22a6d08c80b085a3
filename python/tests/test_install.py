"""The package installed as a Python user installs it: pip into a fresh venv (offline, with
Debian's setuptools and the system's numpy and PIL), the library put into the same prefix
by `cmake --install`, and the installed package run from outside the source tree, where
it finds that library by itself. Kept fast: no index, no build isolation, two components
of the install, one photo."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import zufacepp
from conftest import ROOT, SAMPLE, SAMPLE_FACE, read_jsonl

pytestmark = pytest.mark.install

DEADLINE = 180   # seconds for any one step; they take a few


def run(args, **kwargs):
    return subprocess.run(args, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=DEADLINE, **kwargs)


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A venv with zufacepp pip-installed and the library cmake-installed into it."""
    library = os.environ.get("ZUFACEPP_LIB")
    if not library:
        pytest.skip("ZUFACEPP_LIB is not set (the CTest entry of the host build sets it)")
    build = pathlib.Path(library).resolve().parent
    cmake = shutil.which("cmake")
    if cmake is None or not (build / "cmake_install.cmake").exists():
        pytest.skip("no cmake, or %s is no CMake build folder" % build)
    top = tmp_path_factory.mktemp("install")
    # The package's sources away from the tree, so that pip's build leaves nothing there.
    source = top / "source"
    shutil.copytree(ROOT / "python", source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build",
                                                  "*.egg-info"))
    env_dir = top / "v"
    made = run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)])
    assert made.returncode == 0, made.stderr
    python = env_dir / "bin" / "python"
    pip = run([str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation",
               "--no-cache-dir", "--disable-pip-version-check", str(source)])
    assert pip.returncode == 0, pip.stdout + pip.stderr
    for component in ("Runtime", "HostPlatform"):
        done = run([cmake, "--install", str(build), "--prefix", str(env_dir),
                    "--component", component])
        assert done.returncode == 0, done.stdout + done.stderr
    return env_dir, python


def user_env():
    """The environment of a user's shell: no ZUFACEPP_LIB, no PYTHONPATH into the tree."""
    return {k: v for k, v in os.environ.items()
            if k not in ("ZUFACEPP_LIB", "PYTHONPATH", "LD_LIBRARY_PATH")}


def test_python_m_zufacepp_finds_the_library_of_its_prefix(venv, tmp_path):
    env_dir, python = venv
    shown = run([str(python), "-m", "zufacepp"], cwd=tmp_path, env=user_env())
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines() == [
        "zufacepp %s" % zufacepp.__version__,
        "library: %s (interface version 1)" % (env_dir / "lib" / "libZuFacePreprocess.so")]
    where = run([str(python), "-c", "import zufacepp; print(zufacepp.__file__)"],
                cwd=tmp_path, env=user_env())
    assert pathlib.Path(where.stdout.strip()).is_relative_to(env_dir), where.stdout


def test_the_installed_package_prepares_the_sources_dataset(venv, tmp_path):
    env_dir, python = venv
    items = [(str(SAMPLE), [list(SAMPLE_FACE)]), (str(tmp_path / "missing.png"), [])]
    script = ("import json, sys, zufacepp\n"
              "items = json.loads(sys.argv[1])\n"
              "print(tuple(zufacepp.prepare(items, sys.argv[2], processes=1, "
              "progress=False)))\n")
    done = run([str(python), "-c", script, json.dumps(items), str(tmp_path / "installed")],
               cwd=tmp_path, env=user_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "(2, 0, 1, 1)"
    # The same lines and face bytes as the source tree's package on the built library.
    zufacepp.prepare(items, tmp_path / "source", processes=1, progress=False)
    assert (read_jsonl(tmp_path / "installed" / "manifest.jsonl")
            == read_jsonl(tmp_path / "source" / "manifest.jsonl"))
    face = "faces/%s_0.png" % SAMPLE.stem
    assert ((tmp_path / "installed" / face).read_bytes()
            == (tmp_path / "source" / face).read_bytes())
