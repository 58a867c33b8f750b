"""A minimal PEP 517 backend: packs the pure-Python package into a wheel.

It needs nothing beyond the standard library, so installing works without a
package index. Shared libraries placed into lanesdk/ are packed too.
"""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "lanesdk"
VERSION = "1.0.0"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "py3-none-any"

METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: Python binding of the parking-lane device SDK (cffi, ABI mode)
Requires-Python: >=3.9
Requires-Dist: cffi>=1.12
Provides-Extra: test
Requires-Dist: pytest; extra == "test"
Requires-Dist: pytest-asyncio; extra == "test"
"""

WHEEL = f"""Wheel-Version: 1.0
Generator: {NAME}_build
Root-Is-Purelib: true
Tag: {TAG}
"""


def _package_files():
    base = os.path.join(ROOT, NAME)
    for name in sorted(os.listdir(base)):
        path = os.path.join(base, name)
        if os.path.isfile(path) and (name.endswith(".py") or name == "py.typed" or ".so" in name):
            yield f"{NAME}/{name}", path


def _digest(data):
    raw = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def _dist_info():
    return f"{NAME}-{VERSION}.dist-info"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w") as f:
        f.write(METADATA)
    with open(os.path.join(info, "WHEEL"), "w") as f:
        f.write(WHEEL)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        entries = [(arc, open(path, "rb").read()) for arc, path in _package_files()]
        entries.append((f"{_dist_info()}/METADATA", METADATA.encode()))
        entries.append((f"{_dist_info()}/WHEEL", WHEEL.encode()))
        for arc, data in entries:
            z.writestr(arc, data)
            records.append(f"{arc},{_digest(data)},{len(data)}")
        records.append(f"{_dist_info()}/RECORD,,")
        z.writestr(f"{_dist_info()}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as t:
        for rel in ("pyproject.toml", "README.md", "_build/lanesdk_build.py"):
            path = os.path.join(ROOT, rel)
            if os.path.exists(path):
                t.add(path, arcname=f"{base}/{rel}")
        for arc, path in _package_files():
            t.add(path, arcname=f"{base}/{arc}")
        pkg_info = METADATA.encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        t.addfile(info, io.BytesIO(pkg_info))
    return name
