"""The package's PEP 517 backend, with nothing beyond the standard library, so
that installing works on a machine that cannot reach a package index.

- ``build_wheel``: the pure wheel (``py3-none-any``), which loads the SDK
  library installed on the system; or, given the folder of the SDK's
  libraries (config setting ``libraries=DIR``, or ``LANESDK_BUNDLE=DIR``), a
  platform wheel (``py3-none-linux_<machine>``) with the SDK library and the
  libraries it loads inside, stripped; its metadata states the glibc and
  libstdc++ versions they need.
- ``build_editable``: a wheel whose ``.pth`` file points at this folder.
- ``build_sdist``: the source tree of the package.

    pip install ./python                                   # pure
    pip install ./python --config-settings libraries=/opt/sdk/lib         # platform
    pip install -e ./python                                # editable
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import subprocess
import sysconfig
import tarfile
import tempfile
import zipfile
from typing import Dict, Iterator, List, Optional, Tuple

NAME = "lanesdk"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SDK_SONAME = "libVIVavevadaZID.so.1"
SDK_DEPENDENCIES = ("libzedUROV.so.1", "liblog4.so.1")
BUNDLE_ENV = "LANESDK_BUNDLE"
SDIST_FOLDERS = ("lanesdk", "_build", "examples", "tests")
SDIST_FILES = ("pyproject.toml", "README.md")

ConfigSettings = Optional[Dict[str, object]]


def _version() -> str:
    with open(os.path.join(ROOT, NAME, "__init__.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if match is None:
        raise RuntimeError("lanesdk/__init__.py has no __version__")
    return match.group(1)


def _readme() -> str:
    path = os.path.join(ROOT, "README.md")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def _metadata(requires_external: Tuple[str, ...] = ()) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {_version()}",
        "Summary: Python binding of the parking-lane device SDK (cffi, ABI mode)",
        "Requires-Python: >=3.9",
        "Requires-Dist: cffi>=1.12",
        "Provides-Extra: test",
        'Requires-Dist: pytest; extra == "test"',
        'Requires-Dist: pytest-asyncio; extra == "test"',
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Operating System :: POSIX :: Linux",
        "Classifier: Typing :: Typed",
    ]
    lines += [f"Requires-External: {r}" for r in requires_external]
    text = "\n".join(lines) + "\n"
    readme = _readme()
    if readme:
        text += "Description-Content-Type: text/markdown\n\n" + readme
    return text


def _wheel_file(tag: str, purelib: bool) -> str:
    return (
        f"Wheel-Version: 1.0\nGenerator: {NAME}_build\n"
        f"Root-Is-Purelib: {'true' if purelib else 'false'}\nTag: {tag}\n"
    )


def _package_files() -> Iterator[Tuple[str, str]]:
    base = os.path.join(ROOT, NAME)
    for name in sorted(os.listdir(base)):
        path = os.path.join(base, name)
        if os.path.isfile(path) and (name.endswith(".py") or name == "py.typed"):
            yield f"{NAME}/{name}", path


def _digest(data: bytes) -> str:
    raw = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def _dist_info() -> str:
    return f"{NAME}-{_version()}.dist-info"


def _write_wheel(directory: str, tag: str, purelib: bool, entries: List[Tuple[str, bytes]],
                 metadata: str) -> str:
    name = f"{NAME}-{_version()}-{tag}.whl"
    info = _dist_info()
    entries = entries + [(f"{info}/METADATA", metadata.encode()),
                         (f"{info}/WHEEL", _wheel_file(tag, purelib).encode())]
    records = []
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for arc, data in entries:
            info_entry = zipfile.ZipInfo(arc, date_time=(2020, 1, 1, 0, 0, 0))
            info_entry.external_attr = (0o755 if arc.endswith(".so.1") else 0o644) << 16
            info_entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info_entry, data)
            records.append(f"{arc},{_digest(data)},{len(data)}")
        records.append(f"{info}/RECORD,,")
        z.writestr(f"{info}/RECORD", "\n".join(records) + "\n")
    return name


# ---- the platform wheel's libraries ----------------------------------------


def _libraries_folder(config_settings: ConfigSettings) -> Optional[str]:
    value = (config_settings or {}).get("libraries") or os.environ.get(BUNDLE_ENV)
    return os.path.abspath(str(value)) if value else None


def _find(folder: str, soname: str) -> str:
    """The library soname in folder or below it (a build tree keeps each
    library in a folder of its own)."""
    for directory, _, files in sorted(os.walk(folder)):
        if soname in files:
            return os.path.join(directory, soname)
    raise FileNotFoundError(f"{soname} is not in {folder}")


def _stripped(path: str, work: str) -> bytes:
    out = os.path.join(work, os.path.basename(path))
    subprocess.run(["strip", "--strip-unneeded", "-o", out, os.path.realpath(path)], check=True)
    with open(out, "rb") as f:
        return f.read()


def _needed_versions(path: str) -> Dict[str, Tuple[int, ...]]:
    """The newest GLIBC_ and GLIBCXX_ symbol versions the library requires."""
    dump = subprocess.run(["objdump", "-p", path], check=True, capture_output=True, text=True).stdout
    newest: Dict[str, Tuple[int, ...]] = {}
    for prefix, version in re.findall(r"\b(GLIBC|GLIBCXX)_([0-9.]+)\b", dump):
        numbers = tuple(int(n) for n in version.split("."))
        newest[prefix] = max(newest.get(prefix, ()), numbers)
    return newest


def _platform_tag() -> str:
    return "py3-none-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _bundle(folder: str) -> Tuple[List[Tuple[str, bytes]], Tuple[str, ...]]:
    entries = []
    newest: Dict[str, Tuple[int, ...]] = {}
    with tempfile.TemporaryDirectory() as work:
        for soname in (SDK_SONAME,) + SDK_DEPENDENCIES:
            path = _find(folder, soname)
            data = _stripped(path, work)
            entries.append((f"{NAME}/{soname}", data))
            for prefix, version in _needed_versions(os.path.join(work, soname)).items():
                newest[prefix] = max(newest.get(prefix, ()), version)
    external = []
    if "GLIBC" in newest:
        external.append(f"glibc (>={'.'.join(map(str, newest['GLIBC']))})")
    if "GLIBCXX" in newest:
        external.append(f"libstdc++ (>=GLIBCXX_{'.'.join(map(str, newest['GLIBCXX']))})")
    return entries, tuple(external)


# ---- PEP 517 and PEP 660 hooks ------------------------------------------------


def get_requires_for_build_wheel(config_settings: ConfigSettings = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: ConfigSettings = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: ConfigSettings = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: ConfigSettings = None) -> str:
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    folder = _libraries_folder(config_settings)
    external = _bundle(folder)[1] if folder else ()
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(external))
    tag = _platform_tag() if folder else "py3-none-any"
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file(tag, folder is None))
    return _dist_info()


def prepare_metadata_for_build_editable(metadata_directory: str, config_settings: ConfigSettings = None) -> str:
    return prepare_metadata_for_build_wheel(metadata_directory, None)


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    entries = []
    for arc, path in _package_files():
        with open(path, "rb") as f:
            entries.append((arc, f.read()))
    folder = _libraries_folder(config_settings)
    if folder is None:
        return _write_wheel(wheel_directory, "py3-none-any", True, entries, _metadata())
    libraries, external = _bundle(folder)
    return _write_wheel(wheel_directory, _platform_tag(), False, entries + libraries, _metadata(external))


def build_editable(wheel_directory: str, config_settings: ConfigSettings = None,
                   metadata_directory: Optional[str] = None) -> str:
    pth = (ROOT + "\n").encode()
    return _write_wheel(wheel_directory, "py3-none-any", True, [(f"_{NAME}_editable.pth", pth)], _metadata())


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    base = f"{NAME}-{_version()}"
    name = f"{base}.tar.gz"

    def keep(info: tarfile.TarInfo) -> Optional[tarfile.TarInfo]:
        return None if "__pycache__" in info.name or info.name.endswith((".pyc", ".so", ".so.1")) else info

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as t:
        for rel in SDIST_FILES + SDIST_FOLDERS:
            path = os.path.join(ROOT, rel)
            if os.path.exists(path):
                t.add(path, arcname=f"{base}/{rel}", filter=keep)
        pkg_info = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        t.addfile(info, io.BytesIO(pkg_info))
    return name


__all__ = [
    "build_editable",
    "build_sdist",
    "build_wheel",
    "get_requires_for_build_editable",
    "get_requires_for_build_sdist",
    "get_requires_for_build_wheel",
    "prepare_metadata_for_build_editable",
    "prepare_metadata_for_build_wheel",
]
