"""Loading the library, its version and the optional exports."""
import os
import re
import subprocess
import sys

import pytest

import lanesdk
from lanesdk import _native

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "include", "sdk_api_export.h")
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_version_of_the_loaded_library():
    assert re.fullmatch(r"\d+\.\d+\.\d+", lanesdk.version())
    assert lanesdk.library_path() == os.environ["LANESDK_LIBRARY"]


def test_features_name_only_present_optional_exports():
    assert set(lanesdk.features()) <= set(_native.OPTIONAL_NAMES)
    for name in _native.OPTIONAL_NAMES:
        assert _native.has(name) == (name in lanesdk.features())


def test_missing_optional_exports_raise_not_supported(lane):
    if not _native.has("GetDeviceParam"):
        with pytest.raises(lanesdk.NotSupported):
            lane.sdk.get_device_params("1001")
    else:
        document = lane.sdk.get_device_params("1001")
        assert "syscfgSingle" in document
    if not _native.has("SDK_SetLogCallback"):
        with pytest.raises(lanesdk.NotSupported):
            lane.sdk.set_log_handler(print)


def _run(code, **env):
    full = dict(os.environ, PYTHONPATH=PACKAGE_DIR, **env)
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=30)


def test_a_bad_library_path_names_the_variable():
    result = _run(
        "import lanesdk\ntry:\n  lanesdk.version()\nexcept lanesdk.LibraryNotFound as e:\n  print('missing', e)",
        LANESDK_LIBRARY="/nonexistent/libVIVavevadaZID.so",
    )
    assert result.stdout.startswith("missing") and "LANESDK_LIBRARY" in result.stdout, result


def test_the_system_loader_finds_the_library_by_its_soname():
    env = dict(os.environ)
    env.pop("LANESDK_LIBRARY")
    env["LD_LIBRARY_PATH"] = os.path.dirname(os.environ["LANESDK_LIBRARY"])
    env["PYTHONPATH"] = PACKAGE_DIR
    result = subprocess.run(
        [sys.executable, "-c", "import lanesdk; print(lanesdk.library_path(), lanesdk.version())"],
        env=env, capture_output=True, text=True, timeout=30,
    )
    assert result.stdout.split()[0] == _native.SONAME, result


def _types(declaration):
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


def _prototype(source, name):
    pattern = r"(?m)^(?!\s*(?:/\*|\*|//))[^\n;{}()]*?\b" + name + r"\s*\([^;{]*\)\s*[;{]"
    m = re.search(pattern, source)
    return m.group(0) if m else None


@pytest.mark.parametrize("name", _native.OPTIONAL_NAMES)
def test_optional_declarations_match_the_header(name):
    """Once the header declares an optional export, the binding's cdef must agree."""
    with open(HEADER, encoding="utf-8") as f:
        header = f.read()
    declared = _prototype(header, name)
    if declared is None:
        pytest.skip(f"{name} is not in this header")
    if "static inline" in declared:
        pytest.skip(f"{name} is header-only here")
    mine = _prototype(_native.OPTIONAL_CDEF, name)
    assert _types(declared) == _types(mine), (declared, mine)


def _callback_type(source, name):
    m = re.search(r"typedef\s+([\w\s*]+?)\s*\(\s*\*\s*" + name + r"\s*\)\s*\(([^)]*)\)", source)
    return None if m is None else _types(f"{m.group(1)} f({m.group(2)})")


def test_log_callback_type_matches_the_header():
    with open(HEADER, encoding="utf-8") as f:
        declared = _callback_type(f.read(), "SDK_LogCallback")
    if declared is None:
        pytest.skip("SDK_LogCallback is not in this header")
    assert declared == _callback_type(_native.OPTIONAL_CDEF, "SDK_LogCallback")


def test_the_wheel_holds_a_working_typed_package(tmp_path):
    """What `pip install ./python` installs: the in-tree backend's wheel."""
    import runpy
    import zipfile

    # The build backend's functions, loaded from its file as pip would call them.
    backend = runpy.run_path(os.path.join(PACKAGE_DIR, "_build", "lanesdk_build.py"))
    assert backend["get_requires_for_build_wheel"]() == []  # nothing to fetch from an index
    name = backend["build_wheel"](str(tmp_path))
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = set(wheel.namelist())
        wheel.extractall(tmp_path / "site")
    modules = {f"lanesdk/{f}" for f in os.listdir(os.path.join(PACKAGE_DIR, "lanesdk")) if f.endswith(".py")}
    assert modules | {"lanesdk/py.typed"} <= names
    assert any(n.endswith(".dist-info/METADATA") for n in names)
    result = subprocess.run(
        [sys.executable, "-c", "import lanesdk; print(lanesdk.__file__, lanesdk.version())"],
        env=dict(os.environ, PYTHONPATH=str(tmp_path / "site")), cwd=str(tmp_path),
        capture_output=True, text=True, timeout=30,
    )
    path, version = result.stdout.split()
    assert path.startswith(str(tmp_path / "site")) and version == lanesdk.version(), result


def test_start_without_a_library_raises_and_leaves_no_sdk_running():
    result = _run(
        "import lanesdk\n"
        "for _ in range(2):\n"
        "  try:\n"
        "    lanesdk.Sdk().start()\n"
        "  except lanesdk.LibraryNotFound:\n"
        "    print('missing')\n",
        LANESDK_LIBRARY="/nonexistent/libVIVavevadaZID.so",
    )
    assert result.stdout.split() == ["missing", "missing"], result
