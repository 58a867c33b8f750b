"""The SDK's log in Python's logging, its levels and its file."""
import logging
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, List

import lanesdk
from conftest import LaneFactory
from lanesim import ROOT, free_offset

NATIVE = "lanesdk.native"


def test_lines_reach_the_native_logger_at_their_level_with_their_source(lane_factory: LaneFactory, caplog: Any) -> None:
    caplog.set_level(logging.DEBUG, logger=NATIVE)
    lanesdk.set_log_callback_level("debug")
    try:
        lane = lane_factory(1, scenario="1 +300 status\n")
        lines: List[lanesdk.LogLine] = []
        lanesdk.set_log_handler(lines.append)
        lane.recorder.wait_for(lanesdk.Status)
        lane.sdk.open_gate("1001")
    finally:
        lanesdk.set_log_handler(None)
        lanesdk.set_log_callback_level(None)
    records = [r for r in caplog.records if r.name == NATIVE]
    levels = {r.levelno for r in records}
    assert {logging.INFO, logging.DEBUG} <= levels, levels
    # The source of the line, relative to the project (src/, zedurov/...).
    assert all(r.pathname.endswith(".cpp") and not os.path.isabs(r.pathname) and r.lineno > 0 and r.funcName
               for r in records), records[:5]
    assert any(r.threadName == "sdk-worker" for r in records)  # the library's threads by their names
    assert lines and all(isinstance(line.level, lanesdk.LogLevel) for line in lines)
    assert lanesdk.LogLevel.DEBUG in {line.level for line in lines}


def test_by_default_only_error_lines_cross_into_python(lane_factory: LaneFactory, caplog: Any) -> None:
    caplog.set_level(logging.WARNING, logger=NATIVE)
    lines: List[lanesdk.LogLine] = []
    lanesdk.set_log_handler(lines.append)
    try:
        lane = lane_factory(1, scenario="1 +300 status\n")
        lane.recorder.wait_for(lanesdk.Status)
        lane.sdk.open_gate("1001")
    finally:
        lanesdk.set_log_handler(None)
    assert all(line.level == lanesdk.LogLevel.ERROR for line in lines), lines[:3]


APP = r"""
import sys, lanesdk
if len(sys.argv) > 1:
    lanesdk.set_log_directory(sys.argv[1])
with lanesdk.Sdk(timeout=3) as sdk:
    pass
"""


def run_app(tmp_path: Path, *args: str) -> None:
    offset = free_offset()
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIVAVEVADAZID_")}
    env.update(PYTHONPATH=os.path.join(ROOT, "python"), ZIRU_PORT_OFFSET=str(offset), ZIRU_BIND_ADDRESS="127.0.0.1")
    result = subprocess.run([sys.executable, "-c", APP, *args], env=env, cwd=str(tmp_path),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result


def test_no_log_file_in_the_working_directory_unless_asked(tmp_path: Path) -> None:
    run_app(tmp_path)
    assert list(tmp_path.iterdir()) == []
    run_app(tmp_path, str(tmp_path / "logs"))
    text = (tmp_path / "logs" / "VIVavevadaZID.log").read_text(encoding="utf-8")
    assert "init_result=0" in text, text[:500]


def test_levels_and_directory_are_checked(tmp_path: Path) -> None:
    for bad in ("loud", 7):
        try:
            lanesdk.set_log_level(bad)  # type: ignore[arg-type]
        except ValueError:
            continue
        raise AssertionError(f"{bad!r} was taken")
    (tmp_path / "file").write_text("")
    try:
        lanesdk.set_log_directory(tmp_path / "file" / "below")
    except lanesdk.InvalidArgument as e:
        assert e.function == "SDK_SetLogDirectory"
    else:
        raise AssertionError("a directory below a file was taken")

