"""The examples let an authorised vehicle in on a simulated lane."""
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import List

import pytest

from lanesim import ROOT, LaneSim, default_sigint, free_offset

EXAMPLES = os.path.join(ROOT, "python", "examples")
SCENARIO = os.path.join(ROOT, "examples", "scenarios", "vehicle_entry.scn")


@pytest.mark.parametrize("example", ["lane_monitor.py", "lane_monitor_async.py"])
def test_example_opens_the_barrier_for_an_authorised_plate(example: str, tmp_path: Path) -> None:
    offset = free_offset()
    sim = LaneSim(offset, 1, ["--scenario", SCENARIO])
    env = dict(
        os.environ,
        PYTHONPATH=os.path.join(ROOT, "python"),
        ZIRU_PORT_OFFSET=str(offset),
        ZIRU_BIND_ADDRESS="127.0.0.1",
        ZIRU_UDP_TARGET=sim.udp_target,
        VIVAVEVADAZID_LOG_DIR=str(tmp_path),
    )
    app = subprocess.Popen(
        [sys.executable, os.path.join(EXAMPLES, example), "--udp", "--seconds", "60", "粤B12345"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=default_sigint,
    )
    # The output is read as it comes: the device has its acknowledgement as
    # soon as the SDK handed the event over, before the example prints it.
    lines: List[str] = []
    assert app.stdout is not None
    stdout = app.stdout
    reader = threading.Thread(target=lambda: lines.extend(stdout), daemon=True)
    reader.start()
    expected = ("opened the barrier of 1001 for 粤B12345", "AuthRequest 1001", "Record 1001", "DeviceFound")
    try:
        sim.wait(lambda e: e.get("event") == "command" and e.get("cmd") == 2176, 20)
        sim.wait(lambda e: e.get("event") == "command" and "barrier opened" in e.get("text", ""), 20)
        sim.wait(lambda e: e.get("event") == "lan", 20)  # it searched too
        sim.wait(lambda e: e.get("event") == "ack" and e.get("cmd") == 2112, 20)  # the entry record
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not all(x in "".join(lines) for x in expected):
            time.sleep(0.05)
    finally:
        app.send_signal(signal.SIGINT)
        app.wait(timeout=20)
        reader.join(timeout=20)
        summary = sim.stop()
    out = "".join(lines)
    assert app.returncode == 0, out
    for text in expected:
        assert text in out, out
    assert summary is not None and summary["scenarioFailures"] == 0
