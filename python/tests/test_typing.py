"""The package as a type checker sees it: the README's applications and typed
handlers pass `mypy --strict`; a handler of the wrong kind does not."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

HANDLERS = '''
import lanesdk

sdk = lanesdk.Sdk()

@sdk.on(lanesdk.AuthRequest)
def authorise(request: lanesdk.AuthRequest) -> None:
    sdk.send_auth_result(request.device_id, request.answer(request.plate == "A1"))

@sdk.on(lanesdk.Status, lanesdk.Payment)
def either(event: "lanesdk.Status | lanesdk.Payment") -> None: ...

def status_only(event: lanesdk.Status) -> None: ...

sdk.add_handler(status_only, lanesdk.Status)
stream: "lanesdk.EventStream[lanesdk.Record]" = sdk.events(lanesdk.Record, maxsize=16)
entry: bool = stream.get(1.0).entry
'''

WRONG = '''
import lanesdk

sdk = lanesdk.Sdk()

@sdk.on(lanesdk.AuthRequest)
def misfiled(event: lanesdk.Status) -> None: ...
'''


def test_applications_type_check_strictly(tmp_path: Path) -> None:
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed")
    with open(os.path.join(PACKAGE_DIR, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    assert len(blocks) >= 2
    for number, block in enumerate(blocks):
        (tmp_path / f"readme_{number}.py").write_text(block, encoding="utf-8")
    (tmp_path / "handlers.py").write_text(HANDLERS, encoding="utf-8")
    (tmp_path / "wrong.py").write_text(WRONG, encoding="utf-8")
    result = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", os.devnull, str(tmp_path)],
        env=dict(os.environ, MYPYPATH=PACKAGE_DIR), cwd=str(tmp_path),
        capture_output=True, text=True, timeout=300,
    )
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and errors[0].startswith("wrong.py:6"), result.stdout

