"""Every kind of event, typed, frozen and with the device's JSON parsed; handlers."""
import dataclasses
import gc
import json
import logging
import pickle
import threading
from typing import Any, Dict, List

import pytest

import lanesdk
from conftest import LaneFactory

SCENARIO = """
1 +0 status gateState=1
1 +0 entry plate=A1
1 +0 exit plate=A2 count=2
1 +0 pay plate=A3 amount=500
1 +0 event eventType=7
1 +0 auth plate=粤B12345
1 +0 disconnect pause=100
"""


def test_every_device_event_is_typed_and_parsed(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario=SCENARIO)
    gc.collect()  # the C callbacks outlive any collection
    rec = lane.recorder
    login = rec.wait_for(lanesdk.Login)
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
    assert auth.plate == "粤B12345" and auth.device_id == "1001" and auth.auth_id

    device_events = [e for e in rec.events if isinstance(e, lanesdk.DeviceEvent)]
    kinds = [type(e).__name__ for e in device_events]
    assert kinds == ["Registration", "Status", "Record", "Record", "Payment", "BusinessEvent",
                     "AuthRequest", "Login"]


def test_events_are_frozen_hashable_and_keep_the_devices_text(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario='1 +200 entry plate=F1 note="a b"\n1 +0 pay amount=7\n')
    streamed = lane.sdk.events(lanesdk.Record)
    seen: List[lanesdk.Record] = []
    edits: List[str] = []

    @lane.sdk.on(lanesdk.Record)
    def meddle(record: lanesdk.Record) -> None:
        seen.append(record)
        try:
            record.device_id = "9"  # type: ignore[misc]
        except dataclasses.FrozenInstanceError as e:
            edits.append(type(e).__name__)
        try:
            record.records[0]["plate"] = "X"  # type: ignore[index]
        except TypeError as e:
            edits.append(type(e).__name__)

    lane.recorder.wait_for(lanesdk.Payment)
    record = streamed.get(timeout=10)
    assert record is seen[0]  # the same object everywhere, and nobody could change it
    assert edits == ["FrozenInstanceError", "TypeError"]
    assert record.records[0]["plate"] == "F1"
    assert json.loads(record.text) == json.loads(json.dumps(record.data))  # the raw text, and data as JSON
    twin = lanesdk.Record(record.device_id, record.text, record.entry)
    assert twin == record and len({record, twin}) == 1
    assert pickle.loads(pickle.dumps(record)) == record
    assert isinstance(record.data, tuple) and isinstance(record.records[0], lanesdk.JsonObject)


def test_repr_is_short_and_says_what_the_event_is() -> None:
    status = lanesdk.Status("1001", json.dumps({"deviceId": 1001, "detail": "x" * 500}))
    text = repr(status)
    assert text.startswith("Status(device_id='1001', text='{\"deviceId\": 1001") and len(text) < 120, text
    assert repr(lanesdk.Connection(1, True, 7, "127.0.0.2", 8021)) == (
        "Connection(type=1, opened=True, socket_id=7, peer_ip='127.0.0.2', port=8021)")


@pytest.mark.parametrize("text,expected", [
    ('{"a":[1,{"b":[2,3]}]}', {"a": (1, {"b": (2, 3)})}),
    ("[1,2]", (1, 2)),
    ("not json", None),
    ("", None),
])
def test_data_is_read_only_json(text: str, expected: Any) -> None:
    data = lanesdk.Status("1", text).data
    assert data == expected
    if isinstance(data, dict):
        with pytest.raises(TypeError):
            data["c"] = 1
        assert json.loads(json.dumps(data)) == json.loads(text)
        assert dict(data) == data and hash(data) == hash(lanesdk.Status("1", text).data)


def test_connection_events_for_open_and_close(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +0 disconnect pause=100\n")
    rec = lane.recorder
    rec.wait_for(lanesdk.Login)
    changes = [(e.opened, e.peer_ip, e.port, e.type) for e in rec.of(lanesdk.Connection)]
    assert changes[:2] == [(True, "127.0.0.2", 8021, 1), (False, "127.0.0.2", 8021, 1)]
    rec.wait(lambda e: len([c for c in rec.of(lanesdk.Connection) if c.opened]) == 2)


def test_handler_kinds_filter_and_decorator(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +200 status\n1 +0 pay amount=1\n")
    statuses: List[str] = []
    everything: List[lanesdk.Event] = []

    @lane.sdk.on(lanesdk.Status, lanesdk.Payment)
    def only_some(event: "lanesdk.Status | lanesdk.Payment") -> None:
        statuses.append(type(event).__name__)

    lane.sdk.add_handler(everything.append)
    lane.recorder.wait_for(lanesdk.Payment)
    assert statuses == ["Status", "Payment"]
    lane.sdk.remove_handler(only_some)
    lane.sdk.remove_handler(everything.append)
    handlers: List[object] = [h for h, _ in lane.sdk._handlers]
    assert handlers == [lane.recorder]


@pytest.mark.parametrize("raised", [RuntimeError("handler bug"), SystemExit(3)], ids=["Exception", "SystemExit"])
def test_an_exception_in_a_handler_does_not_harm_the_sdk(
    lane_factory: LaneFactory, caplog: Any, raised: BaseException
) -> None:
    lane = lane_factory(1, scenario="1 +300 status\n1 +0 status\n1 +0 entry plate=B\n")
    calls: List[lanesdk.Event] = []

    def broken(event: lanesdk.Status) -> None:
        calls.append(event)
        raise raised

    lane.sdk.add_handler(broken, lanesdk.Status)
    with caplog.at_level(logging.ERROR, logger="lanesdk"):
        lane.recorder.wait_for(lanesdk.Record)
    assert len(calls) == 2
    assert lane.sdk.callback_errors == 2
    assert any("handler" in r.getMessage() for r in caplog.records)
    lane.sdk.open_gate("1001")  # commands still work
    summary = lane.sim.stop()
    assert summary is not None
    assert summary["acksOk"] == 4 and summary["acksMissing"] == 0 and summary["acksMalformed"] == 0


def test_handlers_run_on_the_named_sdk_threads(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +100 status\n")
    threads: Dict[str, str] = {}

    def where(event: lanesdk.Event) -> None:
        threads[type(event).__name__] = threading.current_thread().name

    lane.sdk.add_handler(where)
    lane.sdk.search_devices()
    lane.recorder.wait_for(lanesdk.Status)
    lane.recorder.wait_for(lanesdk.DeviceFound)
    assert threads["Status"] == "sdk-worker"
    assert threads["DeviceFound"] == "sdk-notify"
