"""The package is tested against the library of build/native (or the one
KORVANE_LIBRARY names) and the command line beside it (KORVANE_PROGRAM)."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "python"))
os.environ.setdefault("KORVANE_LIBRARY", os.path.join(ROOT, "build", "native", "runtime", "libkorvane.so"))
PROGRAM = os.environ.get("KORVANE_PROGRAM", os.path.join(ROOT, "build", "native", "cli", "korvane"))
WINE_MODULE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shlwapi.dll"
REAL_MODULES = os.environ.get("KORVANE_REAL_MODULES", os.path.join(ROOT, "build", "modules"))


def real_module(version):
    """libvips-42.dll of the 64-bit sharp build, when it was fetched."""
    path = os.path.join(REAL_MODULES, "img-sharp-win32-x64-" + version, "package", "lib", "libvips-42.dll")
    return path if os.path.exists(path) else None


def cli(*arguments):
    """The command line's standard output; exit 0 or 3 (some entries not found)."""
    done = subprocess.run([PROGRAM, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode in (0, 3), done.stderr.decode()
    return done.stdout.decode("utf-8")


@pytest.fixture(scope="session")
def wine_module():
    if not os.path.exists(WINE_MODULE):
        pytest.skip("Wine's 64-bit DLLs are not installed")
    return WINE_MODULE
