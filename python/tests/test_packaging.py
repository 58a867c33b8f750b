"""What the in-tree build backend makes: the pure wheel, the platform wheel
with the stripped libraries inside, the editable install and the sdist."""
import os
import re
import runpy
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path
from typing import Any, Callable, Dict, Set

import pytest

from lanesim import BUILD

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BACKEND = os.path.join(PACKAGE_DIR, "_build", "lanesdk_build.py")
LIBRARIES = ("libVIVavevadaZID.so.1", "libzedUROV.so.1", "liblog4.so.1")


def backend() -> Dict[str, Callable[..., Any]]:
    """The backend's hooks, loaded from its file as pip would call them."""
    return runpy.run_path(BACKEND)


def bare_env(**extra: str) -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("LANESDK_LIBRARY", "LANESDK_BUILD", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def unpack(wheel: Path, site: Path) -> Set[str]:
    with zipfile.ZipFile(wheel) as z:
        z.extractall(site)
        return set(z.namelist())


def read(wheel: Path, name: str) -> str:
    with zipfile.ZipFile(wheel) as z:
        member = next(n for n in z.namelist() if n.endswith(name))
        return z.read(member).decode()


def test_the_pure_wheel_holds_a_working_typed_package(tmp_path: Path) -> None:
    hooks = backend()
    for hook in ("wheel", "editable", "sdist"):
        assert hooks[f"get_requires_for_build_{hook}"]() == []  # nothing to fetch from an index
    name = hooks["build_wheel"](str(tmp_path))
    assert name.endswith("-py3-none-any.whl")
    names = unpack(tmp_path / name, tmp_path / "site")
    modules = {f"lanesdk/{f}" for f in os.listdir(os.path.join(PACKAGE_DIR, "lanesdk")) if f.endswith(".py")}
    assert modules | {"lanesdk/py.typed"} <= names
    assert not any(".so" in n for n in names)
    metadata = read(tmp_path / name, "METADATA")
    assert "Requires-Dist: cffi" in metadata and "# lanesdk" in metadata  # the README is its description
    result = subprocess.run(
        [sys.executable, "-c", "import lanesdk; print(lanesdk.__file__, lanesdk.version())"],
        env=dict(os.environ, PYTHONPATH=str(tmp_path / "site")), cwd=str(tmp_path),
        capture_output=True, text=True, timeout=60,
    )
    assert result.stdout.split()[0].startswith(str(tmp_path / "site")), result


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The build's runtime libraries as `cmake --install` lays them out."""
    if shutil.which("cmake") is None or not os.path.exists(os.path.join(BUILD, "src", "cmake_install.cmake")):
        pytest.skip("needs cmake and a configured build tree")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", os.path.join(BUILD, "src"), "--prefix", str(prefix), "--component", "runtime"],
                   check=True, capture_output=True, timeout=120)
    return next(p.parent for p in prefix.rglob(LIBRARIES[0]))


def test_the_platform_wheel_carries_the_stripped_libraries(installed: Path, tmp_path: Path) -> None:
    name = backend()["build_wheel"](str(tmp_path), {"libraries": str(installed)})
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    assert name.endswith(f"-py3-none-{platform}.whl"), name
    wheel = tmp_path / name
    names = unpack(wheel, tmp_path / "site")
    assert {f"lanesdk/{lib}" for lib in LIBRARIES} <= names
    for lib in LIBRARIES:
        sections = subprocess.run(["objdump", "-h", str(tmp_path / "site" / "lanesdk" / lib)],
                                  capture_output=True, text=True, check=True).stdout
        assert ".debug_info" not in sections, lib  # stripped
    assert wheel.stat().st_size < 8 * 1024 * 1024
    info = read(wheel, "WHEEL")
    assert f"Tag: py3-none-{platform}" in info and "Root-Is-Purelib: false" in info
    glibc = re.search(r"^Requires-External: glibc \(>=(\d+)\.(\d+)\)$", read(wheel, "METADATA"), re.M)
    assert glibc is not None and (int(glibc.group(1)), int(glibc.group(2))) >= (2, 17)
    assert re.search(r"^Requires-External: libstdc\+\+ \(>=GLIBCXX_3\.4\.\d+\)$", read(wheel, "METADATA"), re.M)

    # Installed, it needs no setting: the bundled copy and its two libraries are the ones loaded.
    code = ("import lanesdk; print(lanesdk.library_path()); lanesdk.version()\n"
            "print('\\n'.join(sorted({l.split()[-1] for l in open('/proc/self/maps') if '.so' in l})))")
    result = subprocess.run([sys.executable, "-c", code], env=bare_env(PYTHONPATH=str(tmp_path / "site")),
                            cwd=str(tmp_path), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result
    lines = result.stdout.split()
    bundled = str(tmp_path / "site" / "lanesdk")
    assert lines[0] == os.path.join(bundled, LIBRARIES[0]), result
    for lib in LIBRARIES:
        assert [m for m in lines[1:] if m.endswith("/" + lib)] == [os.path.join(bundled, lib)], result


def test_an_editable_install_imports_the_source_tree(tmp_path: Path) -> None:
    hooks = backend()
    name = hooks["build_editable"](str(tmp_path))
    unpack(tmp_path / name, tmp_path / "site")
    assert hooks["prepare_metadata_for_build_editable"](str(tmp_path / "meta")).endswith(".dist-info")
    code = f"import site; site.addsitedir({str(tmp_path / 'site')!r}); import lanesdk; print(lanesdk.__file__)"
    result = subprocess.run([sys.executable, "-c", code], env=bare_env(), cwd=str(tmp_path),
                            capture_output=True, text=True, timeout=60)
    assert result.stdout.strip() == os.path.join(PACKAGE_DIR, "lanesdk", "__init__.py"), result


def test_the_sdist_holds_what_a_package_build_needs(tmp_path: Path) -> None:
    name = backend()["build_sdist"](str(tmp_path))
    with tarfile.open(tmp_path / name) as t:
        names = {n.split("/", 1)[1] for n in t.getnames() if "/" in n}
    assert {"pyproject.toml", "README.md", "PKG-INFO", "_build/lanesdk_build.py", "lanesdk/py.typed",
            "examples/lane_monitor.py", "tests/conftest.py"} <= names
    assert not any("__pycache__" in n for n in names)
