"""Finding and loading the library, its version and the optional exports."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import pytest

import lanesdk
from lanesdk import _native

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "include", "sdk_api_export.h")
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.environ["LANESDK_LIBRARY"]
BUILD = os.path.dirname(os.path.dirname(os.path.realpath(LIBRARY)))

SHOW = "import lanesdk; print(lanesdk.library_path()); print(lanesdk.version())"


def run(code: str, env: Dict[str, str], cwd: Optional[str] = None) -> "subprocess.CompletedProcess[str]":
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=60)


def bare_env(**extra: str) -> Dict[str, str]:
    """This environment without the variables that point at a library."""
    env = {k: v for k, v in os.environ.items() if k not in ("LANESDK_LIBRARY", "LANESDK_BUILD", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def test_version_of_the_loaded_library() -> None:
    assert re.fullmatch(r"\d+\.\d+\.\d+", lanesdk.version())
    assert lanesdk.version_info() == tuple(int(p) for p in lanesdk.version().split("."))
    assert lanesdk.library_path() == LIBRARY


def test_features_name_only_present_optional_exports() -> None:
    assert set(lanesdk.features()) <= set(_native.OPTIONAL_NAMES)
    for name in _native.OPTIONAL_NAMES:
        assert _native.has(name) == (name in lanesdk.features())


# (what LANESDK_LIBRARY or LANESDK_BUILD names, the path library_path() gives)
PLACES: List[Tuple[Dict[str, str], str]] = [
    ({"LANESDK_LIBRARY": LIBRARY}, LIBRARY),
    ({"LANESDK_LIBRARY": os.path.dirname(LIBRARY)}, os.path.join(os.path.dirname(LIBRARY), _native.SONAME)),
    ({"LANESDK_LIBRARY": os.path.dirname(LIBRARY) + "/"}, os.path.join(os.path.dirname(LIBRARY), _native.SONAME)),
    ({"LANESDK_BUILD": BUILD}, os.path.join(BUILD, "src", _native.SONAME)),
    ({"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)}, _native.SONAME),  # the system's loader
]


@pytest.mark.parametrize("env,expected", PLACES, ids=["file", "folder", "folder/", "build tree", "soname"])
def test_the_library_is_found(env: Dict[str, str], expected: str, tmp_path: Path) -> None:
    # A copy of the package outside the checkout, so that its build/ does not count.
    shutil.copytree(os.path.join(PACKAGE_DIR, "lanesdk"), tmp_path / "lanesdk",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    result = run(SHOW, bare_env(PYTHONPATH=str(tmp_path), **env), cwd=str(tmp_path))
    assert result.returncode == 0, result
    path = result.stdout.split()[0]
    assert os.path.normpath(path) == os.path.normpath(expected), result


def test_the_checkout_finds_its_own_build() -> None:
    if os.path.realpath(BUILD) != os.path.realpath(os.path.join(ROOT, "build")):
        pytest.skip("the library under test is not the checkout's build/")
    result = run(SHOW, bare_env(PYTHONPATH=PACKAGE_DIR))
    assert result.stdout.split()[0] == os.path.join(ROOT, "build", "src", _native.SONAME), result


def test_a_missing_library_gives_one_error_naming_the_variable() -> None:
    code = ("import lanesdk\n"
            "for _ in range(2):\n"
            "  try:\n"
            "    lanesdk.Sdk().start()\n"
            "  except lanesdk.LibraryNotFound as e:\n"
            "    print('missing', e)\n")
    result = run(code, bare_env(PYTHONPATH=PACKAGE_DIR, LANESDK_LIBRARY="/nonexistent/libVIVavevadaZID.so"))
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines] == ["missing", "missing"], result
    assert "LANESDK_LIBRARY" in lines[0]
    assert result.returncode == 0 and result.stderr == "", result  # nothing more at exit


def _types(declaration: str) -> Tuple[str, List[str]]:
    """The return type and parameter types of a C prototype, names dropped."""
    text = re.sub(r"\s+", " ", declaration.replace("SDK_API", "")).strip().rstrip(";{ ")
    head, _, params = text.partition("(")
    ret = head.rsplit(" ", 1)[0].replace(" *", "*").strip()
    out = []
    for p in params.rstrip(")").split(","):
        p = p.strip().replace(" *", "*").replace("* ", "*")
        if p in ("void", ""):
            continue
        m = re.match(r"(.*?[\s*])\w+$", p)
        out.append(re.sub(r"\s+", " ", (m.group(1) if m else p)).strip())
    return ret, out


def _prototype(source: str, name: str) -> Optional[str]:
    pattern = r"(?m)^(?!\s*(?:/\*|\*|//))[^\n;{}()]*?\b" + name + r"\s*\([^;{]*\)\s*[;{]"
    m = re.search(pattern, source)
    return m.group(0) if m else None


@pytest.mark.parametrize("name", _native.OPTIONAL_NAMES)
def test_optional_declarations_match_the_header(name: str) -> None:
    """Once the header declares an optional export, the binding's cdef must agree."""
    with open(HEADER, encoding="utf-8") as f:
        header = f.read()
    declared = _prototype(header, name)
    if declared is None:
        pytest.skip(f"{name} is not in this header")
    if "static inline" in declared:
        pytest.skip(f"{name} is header-only here")
    mine = _prototype(_native.OPTIONAL_CDEF, name)
    assert mine is not None
    assert _types(declared) == _types(mine), (declared, mine)


def _callback_type(source: str, name: str) -> Optional[Tuple[str, List[str]]]:
    m = re.search(r"typedef\s+([\w\s*]+?)\s*\(\s*\*\s*" + name + r"\s*\)\s*\(([^)]*)\)", source)
    return None if m is None else _types(f"{m.group(1)} f({m.group(2)})")


def test_log_callback_type_matches_the_header() -> None:
    with open(HEADER, encoding="utf-8") as f:
        declared = _callback_type(f.read(), "SDK_LogCallback")
    if declared is None:
        pytest.skip("SDK_LogCallback is not in this header")
    assert declared == _callback_type(_native.OPTIONAL_CDEF, "SDK_LogCallback")


CORE_NAMES = re.findall(r"(?m)^[\w\s*]*?\b(\w+)\s*\(", _native.CORE_CDEF)
CALLBACK_TYPES = re.findall(r"typedef[^(]*\(\s*\*\s*(\w+)\s*\)", _native.CORE_CDEF)


@pytest.mark.parametrize("name", CORE_NAMES)
def test_core_declarations_match_the_header(name: str) -> None:
    """The binding's own copy of the 1.0 interface says what the header says."""
    with open(HEADER, encoding="utf-8") as f:
        declared = _prototype(f.read(), name)
    mine = _prototype(_native.CORE_CDEF, name)
    assert declared is not None and mine is not None, name
    assert _types(declared) == _types(mine), (declared, mine)


@pytest.mark.parametrize("name", CALLBACK_TYPES)
def test_core_callback_types_match_the_header(name: str) -> None:
    with open(HEADER, encoding="utf-8") as f:
        declared = _callback_type(f.read(), name)
    assert declared is not None and declared == _callback_type(_native.CORE_CDEF, name), name
