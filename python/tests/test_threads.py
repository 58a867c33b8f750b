"""Callbacks from the SDK's threads at the same time as commands from others."""
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import lanesdk


def test_events_flow_while_threads_run_commands(lane_factory):
    lane = lane_factory(2, args=["--status-interval", "2"])
    seen = []
    lock = threading.Lock()
    enough = threading.Event()

    def on_status(event):
        with lock:
            seen.append((threading.current_thread(), event.device_id))
            if len(seen) >= 100 and {d for _, d in seen} == {"1001", "1002"}:
                enough.set()

    lane.sdk.add_handler(on_status, lanesdk.Status)
    deadline = time.monotonic() + 20

    def commands(device):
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


def test_handlers_may_run_commands(lane_factory):
    """An authorisation answered from its own handler, and a command run from a
    connection handler (handed on to the binding's thread, not the link's)."""
    lane = lane_factory(1, scenario="1 +300 auth plate=H1\n1 +0 wait auth=settled timeout=5000\n"
                                     "1 +0 note text=settled\n1 +0 disconnect pause=100\n")
    results = []

    @lane.sdk.on(lanesdk.AuthRequest)
    def grant(event):
        lane.sdk.send_auth_result(event.device_id, {"authId": event.data["authId"], "result": 1}, timeout=3)
        results.append("auth")

    @lane.sdk.on(lanesdk.Login)
    def greet(event):
        lane.sdk.display_and_sound(event.device_id, {"line1": "back"}, timeout=3)
        results.append("login")

    lane.sim.wait(lambda e: e.get("event") == "note" and "settled" in e.get("text", ""))
    mark = lane.sim.mark()
    lane.sim.command(2108, since=mark)
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Login))
    lane.sim.wait(lambda e: e.get("event") == "scenario" and "finished" in e.get("text", ""))
    assert results[:1] == ["auth"]
    assert lane.sdk.callback_errors == 0
    summary = lane.sim.stop()
    assert summary["scenarioFailures"] == 0


def test_a_command_from_a_connection_handler_does_not_time_out(lane_factory):
    lane = lane_factory(1, scenario="1 +300 disconnect pause=100\n")
    done = threading.Event()

    @lane.sdk.on(lanesdk.Connection)
    def on_link(event):
        if event.opened and not done.is_set():
            lane.sdk.set_free_spaces("1001", 5, timeout=3)  # would block the link's thread
            done.set()

    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Login))
    assert done.wait(10)
    assert lane.sdk.callback_errors == 0
