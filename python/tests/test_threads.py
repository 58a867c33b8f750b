"""Threads: callbacks while commands run, commands kept apart by lane, Ctrl-C
and cancellation, and what a command left behind is accounted for."""
import asyncio
import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, List, Tuple

import lanesdk
from conftest import LaneFactory
from lanesim import ROOT, LaneSim, default_sigint, free_offset

HUNG = "--fault", "lane=1,mode=no-answer,cmd=1909"  # device 1001 never answers a barrier command


def wait_until(pred: Callable[[], bool], timeout: float = 20) -> bool:
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def test_events_flow_while_threads_run_commands(lane_factory: LaneFactory) -> None:
    lane = lane_factory(2, args=["--status-interval", "2"])
    seen: List[Tuple[threading.Thread, str]] = []
    lock = threading.Lock()
    enough = threading.Event()

    def on_status(event: lanesdk.Status) -> None:
        with lock:
            seen.append((threading.current_thread(), event.device_id))
            if len(seen) >= 100 and {d for _, d in seen} == {"1001", "1002"}:
                enough.set()

    lane.sdk.add_handler(on_status, lanesdk.Status)
    deadline = time.monotonic() + 20

    def commands(device: str) -> int:
        # At least 30 commands, and on until the reports have flowed meanwhile.
        done = 0
        while done < 30 or (not enough.is_set() and time.monotonic() < deadline):
            if done % 3 == 0:
                assert lane.sdk.capture_photo(device).name
            else:
                lane.sdk.set_free_spaces(device, done)
            done += 1
        return done

    with ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(commands, d) for d in ("1001", "1002", "1001", "1002")]
        main_done = commands("1001")  # and the main thread too
        assert all(r.result() >= 30 for r in runs) and main_done >= 30
    lane.sdk.remove_handler(on_status)
    assert enough.is_set()
    with lock:
        threads = {t for t, _ in seen}
    assert threading.main_thread() not in threads and len(threads) == 1  # the SDK's one worker
    assert lane.sdk.callback_errors == 0


async def test_a_hung_lane_never_delays_another(lane_factory: LaneFactory) -> None:
    lane = lane_factory(2, args=HUNG)  # four commands per lane at once, the default
    hung = [asyncio.ensure_future(lane.sdk.aio.open_gate("1001", timeout=8)) for _ in range(19)]
    await asyncio.sleep(0)
    await lane.sdk.aio.open_gate("1002")  # would wait for the hung ones on a shared pool
    assert not any(task.done() for task in hung)
    stats = lane.sdk.command_stats()
    assert stats.running <= 4 and stats.queued >= 15  # the hung lane holds its own four threads
    for task in hung:
        task.cancel()
    await asyncio.gather(*hung, return_exceptions=True)


async def test_a_cancelled_command_is_accounted_for_until_its_call_ends(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, args=HUNG, commands_per_lane=1)
    mark = lane.sim.mark()
    running = asyncio.ensure_future(lane.sdk.aio.open_gate("1001", timeout=2))
    queued = asyncio.ensure_future(lane.sdk.aio.close_gate("1001", timeout=2))
    assert await asyncio.get_running_loop().run_in_executor(
        None, wait_until, lambda: lane.sdk.command_stats().running == 1)
    running.cancel()
    queued.cancel()
    for task in (running, queued):
        try:
            await task
        except asyncio.CancelledError:
            pass
        assert task.cancelled()
    stats = lane.sdk.command_stats()
    assert (stats.running, stats.abandoned, stats.queued) == (1, 1, 0)  # the C call goes on, within its time-out
    assert await asyncio.get_running_loop().run_in_executor(
        None, wait_until, lambda: lane.sdk.command_stats().abandoned == 0)
    commands = [e for e in lane.sim.events[mark:] if e.get("cmd") == 1909]
    assert all('"command":2' not in e.get("body", "") for e in commands)  # the queued close never ran
    await lane.sdk.aio.capture_photo("1001")  # the lane is free again


INTERRUPTED = r"""
import sys, time, lanesdk
sdk = lanesdk.Sdk(timeout=5).start()
deadline = time.monotonic() + 20
while not any(l.device_id == "1001" for l in sdk.lanes()) and time.monotonic() < deadline:
    time.sleep(0.05)
print("ready", flush=True)
started = time.monotonic()
try:
    sdk.open_gate("1001", timeout=%(timeout)d)
except KeyboardInterrupt:
    print("interrupted %%.2f %%d" %% (time.monotonic() - started, sdk.command_stats().abandoned), flush=True)
while sdk.command_stats().abandoned and time.monotonic() < deadline:
    time.sleep(0.05)
print("ended %%.2f %%d" %% (time.monotonic() - started, sdk.command_stats().abandoned), flush=True)
sdk.close()
"""


def test_ctrl_c_interrupts_a_blocking_command_at_once(tmp_path: object) -> None:
    offset = free_offset()
    sim = LaneSim(offset, 1, list(HUNG))
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"), ZIRU_PORT_OFFSET=str(offset),
               ZIRU_BIND_ADDRESS="127.0.0.1", VIVAVEVADAZID_LOG_DIR=str(tmp_path))
    app = subprocess.Popen([sys.executable, "-c", INTERRUPTED % {"timeout": 4}], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=default_sigint)
    try:
        assert app.stdout is not None
        lines = [app.stdout.readline()]
        assert lines[0].startswith("ready"), lines
        mark = sim.mark()
        sim.wait(lambda e: e.get("cmd") == 1909, 20, since=mark)  # the command is with the device
        app.send_signal(signal.SIGINT)
        lines += app.stdout.readlines()
    finally:
        if app.poll() is None:
            app.wait(30)
        sim.stop()
    words = [line.split() for line in lines if line.startswith(("interrupted", "ended"))]
    assert [w[0] for w in words] == ["interrupted", "ended"], lines
    assert float(words[0][1]) < 3.5 and words[0][2] == "1", lines  # before the 4 s time-out, counted
    assert words[1][2] == "0" and app.returncode == 0, lines  # the C call ended by itself later


def test_handlers_may_run_commands(lane_factory: LaneFactory) -> None:
    """An authorisation answered from its own handler, and a command run from a
    connection handler."""
    lane = lane_factory(1, scenario="1 +300 auth plate=H1\n1 +0 wait auth=settled timeout=5000\n"
                                     "1 +0 note text=settled\n1 +0 disconnect pause=100\n")
    results: List[str] = []

    @lane.sdk.on(lanesdk.AuthRequest)
    def grant(event: lanesdk.AuthRequest) -> None:
        lane.sdk.send_auth_result(event.device_id, event.answer(True), timeout=3)
        results.append("auth")

    @lane.sdk.on(lanesdk.Login)
    def greet(event: lanesdk.Login) -> None:
        lane.sdk.display_and_sound(event.device_id, {"line1": "back"}, timeout=3)
        results.append("login")

    lane.sim.wait(lambda e: e.get("event") == "note" and "settled" in e.get("text", ""))
    mark = lane.sim.mark()
    lane.sim.command(2108, since=mark)
    lane.recorder.wait_for(lanesdk.Login)
    lane.sim.wait(lambda e: e.get("event") == "scenario" and "finished" in e.get("text", ""))
    assert results[:1] == ["auth"]
    assert lane.sdk.callback_errors == 0
    summary = lane.sim.stop()
    assert summary is not None and summary["scenarioFailures"] == 0


def test_a_command_from_a_connection_handler_does_not_time_out(lane_factory: LaneFactory) -> None:
    """The answer comes while the notification thread waits in the handler."""
    lane = lane_factory(2, scenario="2 +300 disconnect pause=100\n")
    done = threading.Event()

    @lane.sdk.on(lanesdk.Connection)
    def on_link(event: lanesdk.Connection) -> None:
        if event.opened and not done.is_set():
            lane.sdk.set_free_spaces("1001", 5, timeout=3)  # the other lane, whose link stays
            done.set()

    lane.recorder.wait_for(lanesdk.Login)
    assert done.wait(10)
    assert lane.sdk.callback_errors == 0

