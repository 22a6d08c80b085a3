"""Where zufacepp finds libZuFacePreprocess.so: ZUFACEPP_LIB, next to the package, the
system path. Each case runs in a fresh interpreter, since a process loads it once."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

PACKAGE = ROOT / "python" / "zufacepp"
PROBE = ("import zufacepp, zufacepp._lib as l; "
         "print(zufacepp.interface_version(), l.library()._name)")


@pytest.fixture(scope="module")
def built_library():
    path = os.environ.get("ZUFACEPP_LIB")
    if not path:
        pytest.skip("ZUFACEPP_LIB is not set (the CTest entry of the host build sets it)")
    return pathlib.Path(path)


def probe(python_path, **env):
    clean = {k: v for k, v in os.environ.items()
             if k not in ("ZUFACEPP_LIB", "LD_LIBRARY_PATH", "PYTHONPATH")}
    clean.update(env, PYTHONPATH=str(python_path))
    return subprocess.run([sys.executable, "-c", PROBE], env=clean, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def test_zufacepp_lib_names_the_file_or_its_folder(built_library):
    for value in (built_library, built_library.parent):
        done = probe(ROOT / "python", ZUFACEPP_LIB=str(value))
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ["1", str(built_library)]


def test_zufacepp_lib_that_does_not_load_is_an_error(tmp_path, built_library):
    missing = tmp_path / "nowhere" / "libZuFacePreprocess.so"
    # The library is also on the system path here, but a set ZUFACEPP_LIB is the only try.
    done = probe(ROOT / "python", ZUFACEPP_LIB=str(missing),
                 LD_LIBRARY_PATH=str(built_library.parent))
    assert done.returncode != 0
    assert "OSError" in done.stderr and str(missing) in done.stderr


def test_library_next_to_the_package(tmp_path, built_library):
    site = tmp_path / "site"
    shutil.copytree(PACKAGE, site / "zufacepp", ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("libZuFacePreprocess.so", "libZuHostPlatform.so"):
        shutil.copy(built_library.parent / name, site / "zufacepp" / name)
    done = probe(site)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", str(site / "zufacepp" / "libZuFacePreprocess.so")]


def test_library_on_the_system_path(built_library):
    done = probe(ROOT / "python", LD_LIBRARY_PATH=str(built_library.parent))
    assert done.returncode == 0, done.stderr
    version, name = done.stdout.split()
    assert version == "1" and os.path.basename(name).startswith("libZuFacePreprocess.so")
