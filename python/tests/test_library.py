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


def test_no_library_found_says_what_to_set(tmp_path):
    # A copy of the package with nothing beside it, run by a Python whose prefix holds no
    # library either: the message names the folders tried and what to set or build.
    site = tmp_path / "site"
    shutil.copytree(PACKAGE, site / "zufacepp", ignore=shutil.ignore_patterns("__pycache__"))
    if any((pathlib.Path(p) / "libZuFacePreprocess.so").exists()
           for p in (sys.prefix + "/lib", sys.base_prefix + "/lib")):
        pytest.skip("a library is installed under this Python's prefix")
    done = probe(site)
    if done.returncode == 0:
        pytest.skip("a library is on the system path here")
    for text in ("ZUFACEPP_LIB", "make host", "cmake --build build/host", "cmake --install",
                 str(site / "zufacepp"), os.path.join(sys.prefix, "lib")):
        assert text in done.stderr
    clean = {k: v for k, v in os.environ.items()
             if k not in ("ZUFACEPP_LIB", "LD_LIBRARY_PATH")}
    clean["PYTHONPATH"] = str(site)
    shown = subprocess.run([sys.executable, "-m", "zufacepp"], env=clean, text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert shown.returncode == 1
    assert shown.stdout == "zufacepp %s\n" % zufacepp_version()
    assert "ZUFACEPP_LIB" in shown.stderr and "make host" in shown.stderr


def zufacepp_version():
    import zufacepp
    return zufacepp.__version__


def test_python_m_zufacepp_names_the_library_it_loads(built_library):
    clean = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH",)}
    built_library = built_library.resolve()
    clean.update(PYTHONPATH=str(ROOT / "python"), ZUFACEPP_LIB=str(built_library))
    shown = subprocess.run([sys.executable, "-m", "zufacepp"], env=clean, text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines() == [
        "zufacepp %s" % zufacepp_version(),
        "library: %s (interface version 1)" % built_library]


def test_the_version_is_the_projects():
    # One release number for the library (CMake's project) and the package.
    text = (ROOT / "CMakeLists.txt").read_text()
    release = text.split("project(ZuFacePreprocess VERSION ", 1)[1].split()[0]
    assert zufacepp_version() == release
