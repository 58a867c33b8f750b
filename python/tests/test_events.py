"""Every kind of event, typed and with the device's JSON parsed; handlers."""
import gc
import logging
import threading

import pytest

import lanesdk

SCENARIO = """
1 +0 status gateState=1
1 +0 entry plate=A1
1 +0 exit plate=A2 count=2
1 +0 pay plate=A3 amount=500
1 +0 event eventType=7
1 +0 auth plate=粤B12345
1 +0 disconnect pause=100
"""


def test_every_device_event_is_typed_and_parsed(lane_factory):
    lane = lane_factory(1, scenario=SCENARIO)
    gc.collect()  # the C callbacks outlive any collection
    rec = lane.recorder
    login = rec.wait(lambda e: isinstance(e, lanesdk.Login))
    registration = rec.of(lanesdk.Registration)[0]
    assert (registration.device_id, registration.ip) == ("1001", "127.0.0.2")
    assert registration.data["registerState"] == 0 and login.data["registerState"] == 1

    status = rec.of(lanesdk.Status)[0]
    assert status.device_id == "1001" and status.data["gateState"] == 1

    entry, exit_ = rec.of(lanesdk.Record)
    assert entry.entry and not exit_.entry
    assert [r["plate"] for r in entry.records] == ["A1"]  # always an array
    assert [r["plate"] for r in exit_.records] == ["A2", "A2"]

    payment = rec.of(lanesdk.Payment)[0]
    assert payment.data["amount"] == 500 and payment.text.startswith("{")
    assert rec.of(lanesdk.BusinessEvent)[0].data["eventType"] == 7
    auth = rec.of(lanesdk.AuthRequest)[0]
    assert auth.plate == "粤B12345" and auth.device_id == "1001"

    device_events = [e for e in rec.events if isinstance(e, lanesdk.DeviceEvent)]
    kinds = [type(e).__name__ for e in device_events]
    assert kinds == ["Registration", "Status", "Record", "Record", "Payment", "BusinessEvent",
                     "AuthRequest", "Login"]


def test_connection_events_for_open_and_close(lane_factory):
    lane = lane_factory(1, scenario="1 +0 disconnect pause=100\n")
    rec = lane.recorder
    rec.wait(lambda e: isinstance(e, lanesdk.Login))
    changes = [(e.opened, e.peer_ip, e.port, e.type) for e in rec.of(lanesdk.Connection)]
    assert changes[:2] == [(True, "127.0.0.2", 8021, 1), (False, "127.0.0.2", 8021, 1)]
    rec.wait(lambda e: len([c for c in rec.of(lanesdk.Connection) if c.opened]) == 2)


def test_handler_kinds_filter_and_decorator(lane_factory):
    lane = lane_factory(1, scenario="1 +200 status\n1 +0 pay amount=1\n")
    statuses, everything = [], []

    @lane.sdk.on(lanesdk.Status, lanesdk.Payment)
    def only_some(event):
        statuses.append(type(event).__name__)

    lane.sdk.add_handler(everything.append)
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Payment))
    assert statuses == ["Status", "Payment"]
    lane.sdk.remove_handler(only_some)
    lane.sdk.remove_handler(everything.append)
    assert [h for h, _ in lane.sdk._handlers] == [lane.recorder]


@pytest.mark.parametrize("raised", [RuntimeError("handler bug"), SystemExit(3)], ids=["Exception", "SystemExit"])
def test_an_exception_in_a_handler_does_not_harm_the_sdk(lane_factory, caplog, raised):
    lane = lane_factory(1, scenario="1 +300 status\n1 +0 status\n1 +0 entry plate=B\n")
    calls = []

    def broken(event):
        calls.append(event)
        raise raised

    lane.sdk.add_handler(broken, lanesdk.Status)
    with caplog.at_level(logging.ERROR, logger="lanesdk"):
        lane.recorder.wait(lambda e: isinstance(e, lanesdk.Record))
    assert len(calls) == 2
    assert lane.sdk.callback_errors == 2
    assert any("handler" in r.getMessage() or "callback" in r.getMessage() for r in caplog.records)
    lane.sdk.open_gate("1001")  # commands still work
    summary = lane.sim.stop()
    assert summary["acksOk"] == 4 and summary["acksMissing"] == 0 and summary["acksMalformed"] == 0


def test_handlers_run_on_sdk_threads_not_the_callers(lane_factory):
    lane = lane_factory(1, scenario="1 +100 status\n")
    threads = {}

    def where(event):
        threads[type(event).__name__] = threading.current_thread()

    lane.sdk.add_handler(where)
    lane.sdk.search_devices()
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Status))
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.DeviceFound))
    assert threads["Status"] is not threading.main_thread()
    assert threads["DeviceFound"].name == "lanesdk-notify"
