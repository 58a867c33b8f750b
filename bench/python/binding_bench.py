#!/usr/bin/python3
"""Events per second through the Python binding's ``async for`` and the command
round trip through the binding, each against the same through the C interface
(bench_python_baseline) in the same run, on simulated devices over loopback.

    bench/python/binding_bench.py [build-dir]

Both sides see the same simulator session: the lanes register, the consumer
times barrier commands (median of TRIPS after a warm-up), then the lanes send a
burst of status reports, timed from the first taken to the last. Prints each
figure and the ratios (goals: events at least 0.3x of the C rate, round trip
within 1.3x of the C one)."""
from __future__ import annotations

import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Dict, List

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
sys.path[:0] = [os.path.join(ROOT, "python"), os.path.join(ROOT, "python", "tests")]
os.environ.setdefault("LANESDK_LIBRARY", os.path.join(BUILD, "src", "libVIVavevadaZID.so"))
os.environ.setdefault("LANESIM", os.path.join(BUILD, "tools", "lanesim", "lanesim"))
os.environ["LANESDK_BUILD"] = BUILD

import lanesdk  # noqa: E402
from lanesim import LaneSim, free_offset  # noqa: E402

LANES = 2
EVENTS_PER_LANE = int(os.environ.get("BENCH_EVENTS_PER_LANE", "20000"))
TRIPS = int(os.environ.get("BENCH_TRIPS", "2000"))
BURST_DELAY_MS = 3000  # after registration: time for the round trips first
BASELINE = os.path.join(BUILD, "bench", "python", "bench_python_baseline")


def simulator(directory: str) -> LaneSim:
    path = os.path.join(directory, "burst.scn")
    with open(path, "w") as f:
        f.write(f"* +{BURST_DELAY_MS} note text=burst\n")
        f.writelines(f"* +0 status seq={i}\n" for i in range(EVENTS_PER_LANE))
    offset = free_offset()
    # Quiet: the simulator's event lines would cost both sides alike and hide the difference.
    sim = LaneSim(offset, LANES, ["--quiet", "--scenario", path])
    os.environ["ZIRU_PORT_OFFSET"] = str(offset)
    os.environ["ZIRU_BIND_ADDRESS"] = "127.0.0.1"
    os.environ["VIVAVEVADAZID_LOG_DIR"] = os.path.join(directory, "log")
    os.environ["VIVAVEVADAZID_LOG_LEVEL"] = "error"  # both sides alike: the log is not measured
    return sim


def run_c(directory: str) -> Dict[str, float]:
    sim = simulator(directory)
    try:
        out = subprocess.run(
            [BASELINE, str(LANES), str(LANES * EVENTS_PER_LANE), str(TRIPS)],
            capture_output=True, text=True, timeout=300, check=True,
        )
    finally:
        sim.stop()
    return json.loads(out.stdout)  # type: ignore[no-any-return]


def sync_trips(sdk: lanesdk.Sdk) -> float:
    for _ in range(TRIPS // 10):
        sdk.open_gate("1001")
    times: List[float] = []
    for _ in range(TRIPS):
        start = time.perf_counter()
        sdk.open_gate("1001")
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


async def aio_trips(sdk: lanesdk.Sdk) -> float:
    times: List[float] = []
    for _ in range(TRIPS):
        start = time.perf_counter()
        await sdk.aio.open_gate("1001")
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


async def session(sdk: lanesdk.Sdk) -> Dict[str, float]:
    wanted = LANES * EVENTS_PER_LANE
    result: Dict[str, float] = {}
    async with sdk.events(lanesdk.Status, lanesdk.Registration) as stream:
        sdk.start()
        registered = 0
        while registered < LANES:
            registered += isinstance(await stream.next(30), lanesdk.Registration)
        result["round_trip_us"] = sync_trips(sdk)  # the loop waits: events stay buffered
        result["overlapped"] = stream.pending > 0
        await stream.next(30)
        start = time.perf_counter()
        count = 1
        async for _ in stream:
            count += 1
            if count == wanted:
                break
        result["events_per_s"] = (wanted - 1) / (time.perf_counter() - start)
    result["aio_round_trip_us"] = await aio_trips(sdk)
    return result


def run_binding(directory: str) -> Dict[str, float]:
    sim = simulator(directory)
    sdk = lanesdk.Sdk()
    try:
        return asyncio.run(session(sdk))
    finally:
        sdk.close()
        sim.stop()


def main() -> int:
    if not os.path.exists(BASELINE):
        print(f"{BASELINE} is missing: build {BUILD} with the benchmarks", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="lanesdk-bench-") as directory:
        c = run_c(directory)
        py = run_binding(directory)
    event_ratio = py["events_per_s"] / c["events_per_s"]
    trip_ratio = py["round_trip_us"] / c["round_trip_us"]
    aio_ratio = py["aio_round_trip_us"] / c["round_trip_us"]
    print(f"events ({LANES * EVENTS_PER_LANE} status reports from {LANES} lanes)")
    print(f"  C callbacks            {c['events_per_s']:10.0f} /s")
    print(f"  binding async for      {py['events_per_s']:10.0f} /s  ratio {event_ratio:.2f}x (goal >= 0.3x)")
    print(f"command round trip (median of {TRIPS} barrier commands)")
    print(f"  C call                 {c['round_trip_us']:10.1f} us")
    print(f"  binding call           {py['round_trip_us']:10.1f} us  ratio {trip_ratio:.2f}x (goal <= 1.3x)")
    print(f"  binding await          {py['aio_round_trip_us']:10.1f} us  ratio {aio_ratio:.2f}x (thread pool hop)")
    if c["overlapped"] or py["overlapped"]:
        print("note: the burst began during the round trips; raise BURST_DELAY_MS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
