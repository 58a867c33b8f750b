#!/usr/bin/python3
"""The Python binding beside the C interface (bench_python_baseline), in the
same run, on simulated devices over loopback.

    bench/python/binding_bench.py [build-dir]

Both sides see the same simulator session, in BENCH_RUNS runs (3) that
alternate between them, each figure the median over the runs: three lanes register, the
consumer times barrier commands to lane 1 (median of TRIPS after a warm-up),
then lanes 1 and 2 send a burst of status reports, timed from the first taken
to the last. The binding's side then measures what the C side has no
counterpart for: the await round trip of lane 1 while lane 3, whose device
never answers, has commands hanging, against the same round trip alone; and a
slow consumer (1 ms per event) of a bounded stream while the lanes flood it.

Figures and goals:
  events through `async for`                 >= 0.5x of the C rate
  command round trip (an application thread) <= 1.3x of the C one
  healthy lane's await while another hangs   <= 1.5x of its await alone
  events a slow consumer's stream held       <= the stream's size
"""
from __future__ import annotations

import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any, Dict, List

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
sys.path[:0] = [os.path.join(ROOT, "python"), os.path.join(ROOT, "python", "tests")]
os.environ.setdefault("LANESDK_LIBRARY", os.path.join(BUILD, "src", "libVIVavevadaZID.so"))
os.environ.setdefault("LANESIM", os.path.join(BUILD, "tools", "lanesim", "lanesim"))
os.environ["LANESDK_BUILD"] = BUILD

import lanesdk  # noqa: E402
from lanesim import LaneSim, free_offset  # noqa: E402

LANES = 3  # 1 and 2 send the bursts; 3 never answers a barrier command
BURST_LANES = (1, 2)
EVENTS_PER_LANE = int(os.environ.get("BENCH_EVENTS_PER_LANE", "20000"))
TRIPS = int(os.environ.get("BENCH_TRIPS", "2000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
HUNG_COMMANDS = 16
HUNG_ROUNDS = 3
HUNG_TIMEOUT_S = 2
SLOW_EVENTS_PER_LANE = 4000
SLOW_SECONDS = 3.0
SLOW_CONSUMER_S = 0.001
STREAM_SIZE = 1024
BURST_DELAY_MS = 3000  # after registration: time for the round trips first
SLOW_TRIGGER = 1827  # synchronize_time starts the slow phase on lanes 1 and 2
BASELINE = os.path.join(BUILD, "bench", "python", "bench_python_baseline")


def simulator(directory: str) -> LaneSim:
    path = os.path.join(directory, "burst.scn")
    with open(path, "w") as f:
        for lane in BURST_LANES:
            f.write(f"{lane} +{BURST_DELAY_MS} note text=burst\n")
            f.writelines(f"{lane} +0 status seq={i}\n" for i in range(EVENTS_PER_LANE))
            f.write(f"{lane} +0 wait cmd={SLOW_TRIGGER} timeout=120000\n")
            f.writelines(f"{lane} +0 status slow={i}\n" for i in range(SLOW_EVENTS_PER_LANE))
    offset = free_offset()
    # Quiet: the simulator's event lines would cost both sides alike and hide the difference.
    sim = LaneSim(offset, LANES, ["--quiet", "--scenario", path,
                                  "--fault", f"lane={LANES},mode=no-answer,cmd=1909"])
    os.environ["ZIRU_PORT_OFFSET"] = str(offset)
    os.environ["ZIRU_BIND_ADDRESS"] = "127.0.0.1"
    os.environ["VIVAVEVADAZID_LOG_DIR"] = os.path.join(directory, "log")
    os.environ["VIVAVEVADAZID_LOG_LEVEL"] = "error"  # both sides alike: the log is not measured
    return sim


def run_c(directory: str) -> Dict[str, Any]:
    sim = simulator(directory)
    try:
        out = subprocess.run(
            [BASELINE, str(LANES), str(len(BURST_LANES) * EVENTS_PER_LANE), str(TRIPS)],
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


def on_a_thread(sdk: lanesdk.Sdk) -> float:
    """sync_trips on a thread of the application's, as a server calls commands."""
    result: List[float] = []
    worker = threading.Thread(target=lambda: result.append(sync_trips(sdk)), name="app-thread")
    worker.start()
    worker.join()
    return result[0]


async def aio_samples(sdk: lanesdk.Sdk, trips: int) -> List[float]:
    for _ in range(trips // 10):
        await sdk.aio.open_gate("1001")
    times: List[float] = []
    for _ in range(trips):
        start = time.perf_counter()
        await sdk.aio.open_gate("1001")
        times.append((time.perf_counter() - start) * 1e6)
    return times


async def aio_trips(sdk: lanesdk.Sdk) -> float:
    return statistics.median(await aio_samples(sdk, TRIPS))


async def beside_a_hung_lane(sdk: lanesdk.Sdk) -> Dict[str, float]:
    """Lane 1's await round trip alone and while lane 3 has commands hanging,
    in alternating slices, so that a spell of noise falls on both."""
    alone: List[float] = []
    beside: List[float] = []
    for _ in range(HUNG_ROUNDS):
        alone += await aio_samples(sdk, TRIPS // HUNG_ROUNDS)
        hung = [asyncio.ensure_future(sdk.aio.open_gate(str(1000 + LANES), timeout=HUNG_TIMEOUT_S))
                for _ in range(HUNG_COMMANDS)]
        await asyncio.sleep(0.2)  # let them all reach the device
        beside += await aio_samples(sdk, TRIPS // HUNG_ROUNDS)
        assert not any(task.done() for task in hung), "the hung commands ended during the slice"
        await asyncio.gather(*hung, return_exceptions=True)  # they time out
    return {"aio_alone_round_trip_us": statistics.median(alone),
            "aio_hung_round_trip_us": statistics.median(beside)}


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


async def slow_consumer(sdk: lanesdk.Sdk) -> Dict[str, float]:
    before = resident_bytes()
    peak_rss = before
    peak_pending = 0
    taken = 0
    async with sdk.events(lanesdk.Status, maxsize=STREAM_SIZE) as stream:
        for lane in BURST_LANES:
            await sdk.aio.synchronize_time(str(1000 + lane))
        end = time.monotonic() + SLOW_SECONDS
        while time.monotonic() < end:
            await stream.next(30)
            taken += 1
            time.sleep(SLOW_CONSUMER_S)  # the consumer's own work, on the loop
            peak_pending = max(peak_pending, stream.pending)
            if taken % 50 == 0:
                peak_rss = max(peak_rss, resident_bytes())
        waits = stream.waits
    return {"slow_taken": taken, "slow_peak_pending": peak_pending, "slow_waits": waits,
            "slow_rss_mib": (peak_rss - before) / 2**20}


async def session(sdk: lanesdk.Sdk) -> Dict[str, Any]:
    wanted = len(BURST_LANES) * EVENTS_PER_LANE
    result: Dict[str, Any] = {}
    async with sdk.events(lanesdk.Status, lanesdk.Registration, maxsize=wanted) as stream:
        sdk.start()
        registered = 0
        while registered < LANES:
            registered += isinstance(await stream.next(30), lanesdk.Registration)
        result["round_trip_us"] = on_a_thread(sdk)  # the loop waits: events stay buffered
        result["main_round_trip_us"] = sync_trips(sdk)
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
    result.update(await beside_a_hung_lane(sdk))
    result.update(await slow_consumer(sdk))
    return result


def run_binding(directory: str) -> Dict[str, Any]:
    sim = simulator(directory)
    sdk = lanesdk.Sdk(timeout=5)
    try:
        return asyncio.run(session(sdk))
    finally:
        sdk.close()
        sim.stop()


def medians(runs: List[Dict[str, Any]]) -> Dict[str, Any]:
    out: Dict[str, Any] = {}
    for key, value in runs[0].items():
        values = [run[key] for run in runs]
        out[key] = any(values) if isinstance(value, bool) else statistics.median(values)
    return out


def main() -> int:
    if not os.path.exists(BASELINE):
        print(f"{BASELINE} is missing: build {BUILD} with the benchmarks", file=sys.stderr)
        return 2
    # Runs alternate between the two sides; each figure is the median over the runs.
    c_runs: List[Dict[str, Any]] = []
    py_runs: List[Dict[str, Any]] = []
    with tempfile.TemporaryDirectory(prefix="lanesdk-bench-") as directory:
        for _ in range(RUNS):
            c_runs.append(run_c(directory))
            py_runs.append(run_binding(directory))
    c = medians(c_runs)
    py = medians(py_runs)
    event_ratio = py["events_per_s"] / c["events_per_s"]
    trip_ratio = py["round_trip_us"] / c["round_trip_us"]
    main_ratio = py["main_round_trip_us"] / c["round_trip_us"]
    aio_ratio = py["aio_round_trip_us"] / c["round_trip_us"]
    hung_ratio = py["aio_hung_round_trip_us"] / py["aio_alone_round_trip_us"]
    peak = max(run["slow_peak_pending"] for run in py_runs)  # the bound holds in every run
    checks = [event_ratio >= 0.5, trip_ratio <= 1.3, hung_ratio <= 1.5, peak <= STREAM_SIZE]
    print(f"events ({len(BURST_LANES) * EVENTS_PER_LANE} status reports from {len(BURST_LANES)} lanes)")
    print(f"  C callbacks              {c['events_per_s']:10.0f} /s")
    print(f"  binding async for        {py['events_per_s']:10.0f} /s  ratio {event_ratio:.2f}x (goal >= 0.5x)")
    print(f"command round trip (median of {TRIPS} barrier commands)")
    print(f"  C call                   {c['round_trip_us']:10.1f} us")
    print(f"  binding call             {py['round_trip_us']:10.1f} us  ratio {trip_ratio:.2f}x (goal <= 1.3x;"
          " an application thread)")
    print(f"  binding call, main       {py['main_round_trip_us']:10.1f} us  ratio {main_ratio:.2f}x"
          " (Ctrl-C at once: one thread hand-over)")
    print(f"  binding await            {py['aio_round_trip_us']:10.1f} us  ratio {aio_ratio:.2f}x (lane thread hop)")
    print(f"  await beside a hung lane {py['aio_hung_round_trip_us']:10.1f} us  ratio {hung_ratio:.2f}x"
          f" of {py['aio_alone_round_trip_us']:.1f} us alone (goal <= 1.5x; {HUNG_COMMANDS} commands hang on lane {LANES})")
    print(f"slow consumer ({SLOW_CONSUMER_S * 1e3:.0f} ms per event for {SLOW_SECONDS:.0f} s, stream of {STREAM_SIZE})")
    print(f"  events taken             {py['slow_taken']:10.0f}     times the SDK waited for room {py['slow_waits']:.0f}")
    print(f"  events held at most      {peak:10.0f}     (goal <= {STREAM_SIZE}; the most of any run)")
    print(f"  resident memory growth   {py['slow_rss_mib']:10.1f} MiB")
    if c["overlapped"] or py["overlapped"]:
        print("note: the burst began during the round trips; raise BURST_DELAY_MS")
    print("goals met" if all(checks) else "goals NOT met")
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
