"""Every command through the binding, checked by its effect on a simulated
device; device ids and time-outs."""
import json
import math
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

import pytest

import lanesdk
from conftest import Lane, LaneFactory
from lanesim import LaneSim

Call = Callable[[lanesdk.Sdk], Any]
Check = Callable[[Dict[str, Any]], Any]


def body(event: Dict[str, Any]) -> Any:
    return json.loads(event["body"]) if event.get("body") else None


def written(sim: LaneSim, since: int) -> Any:
    """The parameter document of the last write (1841) from since on."""
    return sim.command(1841, since=since)["after"]


# (name, call, command code the device sees, check of the device's event)
SIMPLE: List[Tuple[str, Call, int, Check]] = [
    ("free spaces", lambda s: s.set_free_spaces("1001", 42), 2099, lambda e: "42" in e["body"]),
    ("auth result", lambda s: s.send_auth_result(1001, {"authId": "A1", "result": 1}), 2176,
     lambda e: body(e) == {"authId": "A1", "result": 1}),
    ("typed auth result", lambda s: s.send_auth_result(1001, lanesdk.auth_result(False, auth_id="A2")), 2176,
     lambda e: body(e) == {"authId": "A2", "result": 0}),
    ("auth result text", lambda s: s.send_auth_result("1001", '{"raw": true}'), 2176,
     lambda e: e["body"] == '{"raw": true}'),
    ("open", lambda s: s.open_gate("1001"), 1909, lambda e: body(e)["command"] == 1),
    ("close", lambda s: s.close_gate("1001"), 1909, lambda e: body(e)["command"] == 2),
    ("display", lambda s: s.display_and_sound("1001", {"line1": "欢迎", "voice": "hi"}), 2108,
     lambda e: body(e) == {"line1": "欢迎", "voice": "hi"}),
    ("typed display", lambda s: s.display_and_sound("1001", lanesdk.display("A", "B", voice="v")), 2108,
     lambda e: body(e) == {"line1": "A", "line2": "B", "voice": "v"}),
    ("clock", lambda s: s.synchronize_time("1001"), 1827,
     lambda e: len(body(e)["time"]["time"]) == 19 and "clock set to" in e["text"]),
    ("upload server", lambda s: s.set_http_param("1001", 'http://10.0.0.9/up?a="b"'), 1843,
     lambda e: body(e)["uploadServerUrl"] == 'http://10.0.0.9/up?a="b"'),
    ("pay info", lambda s: s.request_pay_info("1001", {"plate": "P1"}), 2100, lambda e: body(e) == {"plate": "P1"}),
    ("ticket info", lambda s: s.request_ticket_info("1001", {"ticket": 7}), 2173, lambda e: body(e) == {"ticket": 7}),
    ("cancel event", lambda s: s.cancel_bus_event("1001", {"eventId": "EV1"}), 2174,
     lambda e: body(e) == {"eventId": "EV1"}),
    ("sub-device pool", lambda s: s.set_sub_device_ip_pool("1001", "10.2.0.0", "24", ["10.2.0.5", "10.2.0.6"]),
     1801, lambda e: body(e)["ipList"] == ["10.2.0.5", "10.2.0.6"] and body(e)["netMaskCode"] == "24"),
]


@pytest.mark.parametrize("name,call,code,check", SIMPLE, ids=[c[0] for c in SIMPLE])
def test_command_reaches_the_device(lane: Lane, name: str, call: Call, code: int, check: Check) -> None:
    mark = lane.sim.mark()
    assert call(lane.sdk) is None
    event = lane.sim.command(code, since=mark)
    assert check(event), event


def test_commands_address_the_named_device(lane: Lane) -> None:
    mark = lane.sim.mark()
    lane.sdk.open_gate(1002)
    assert lane.sim.command(1909, device=1002, since=mark)
    assert lane.sim.count(lambda e: e.get("cmd") == 1909 and e.get("device") == 1001) == 0


def test_lanes_and_state_describe_the_site(lane: Lane) -> None:
    lane.sdk.open_gate(1001)
    lanes = {entry.device_id: entry for entry in lane.sdk.lanes()}
    registered = {e.device_id for e in lane.recorder.of(lanesdk.Registration)}
    assert set(lanes) >= registered == {"1001", "1002"}  # one type of id everywhere
    assert lanes["1001"].link_open is True and lanes["1001"].address == "127.0.0.2"
    assert lanes["1001"].commands.get(0, 0) >= 1
    state = lane.sdk.state()
    assert state["links_open"] >= 2
    assert state["inbound_queue"] >= 0


def test_photo_copies_the_name_and_releases_the_buffer(lane: Lane) -> None:
    mark = lane.sim.mark()
    photo = lane.sdk.capture_photo("1001")
    seen = lane.sim.command(1888, since=mark)
    assert isinstance(photo, lanesdk.Photo)
    assert photo.name and photo.name.startswith("lane1_1001_") and photo.name.endswith(".jpg")
    assert photo.name in seen["text"]
    assert photo.raw == photo.name.encode()


# (name, call, where the written document shows the change)
PARAMS: List[Tuple[str, Call, Callable[[Any], Any]]] = [
    ("volume", lambda s: s.set_volume("1001", 7),
     lambda d: d["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"] == 7),
    ("lane type", lambda s: s.set_io_type("1001", 2), lambda d: d["syscfgAll"]["citycardType"] == 2),
    ("idle display", lambda s: s.set_idle_display("1001", {"line1": "满位", "line2": "B"}),
     lambda d: d["syscfgSingle"]["emptyDisplayData"] == {"line1": "满位", "line2": "B"}),
    ("no plate", lambda s: s.set_no_plate_url("1001", "http://qr.example/x", 1, 20),
     lambda d: d["syscfgSingle"]["qrcode"] == "http://qr.example/x"
     and d["syscfgAll"]["noPlateScanTime"] == 20),
]


@pytest.mark.parametrize("name,call,check", PARAMS, ids=[c[0] for c in PARAMS])
def test_parameter_writer_changes_the_document(
    lane: Lane, name: str, call: Call, check: Callable[[Any], Any]
) -> None:
    mark = lane.sim.mark()
    call(lane.sdk)
    assert check(written(lane.sim, mark))


def test_restart_makes_the_device_log_in_again(lane: Lane) -> None:
    mark = lane.sim.mark()
    lane.sdk.restart_device("1001")
    lane.sim.command(1813, since=mark)
    login = lane.recorder.wait_for(lanesdk.Login)
    assert login.ip == "127.0.0.2"
    lane.sim.wait(lambda e: e.get("event") == "logged-in" and e.get("device") == 1001, since=mark)
    lane.sdk.open_gate("1001")  # the new link carries commands


def test_search_reports_every_device_and_addresses_by_mac(lane: Lane) -> None:
    lane.sdk.search_devices()
    lane.recorder.wait(lambda e: len({f.device_id for f in lane.recorder.of(lanesdk.DeviceFound)}) == 2)
    found = {e.device_id: e for e in lane.recorder.of(lanesdk.DeviceFound)}
    assert found["1002"].mac == "02:5A:00:00:00:01"
    assert found["1001"].ip == "127.0.0.2"

    mark = lane.sim.mark()
    mac = found["1002"].mac
    assert mac is not None
    lane.sdk.change_master_ip(mac, "127.0.0.1", timeout=3)
    lane.sdk.change_device_ip(mac, "255.0.0.0", "127.0.0.1", "127.0.0.3", timeout=3)
    def addressing(e: Dict[str, Any]) -> bool:  # not the search's own lines, which may come late
        return e.get("event") == "lan" and e.get("cmd") != 1793

    lane.sim.wait_count(addressing, 2, since=mark)
    lan = [e for e in lane.sim.events[mark:] if addressing(e)]
    assert {(e["device"], e["cmd"]) for e in lan} == {(1002, 1954), (1002, 1795)}, lan
    assert json.loads(next(e for e in lan if e["cmd"] == 1954)["body"])["masterIp"] == "127.0.0.1"


def test_tool_allowed_peers_takes_a_list(lane: Lane) -> None:
    lane.sdk.set_tool_allowed_peers(["127.0.0.1", "10.1.0.0/16"])
    lane.sdk.set_tool_allowed_peers("127.0.0.0/8")
    with pytest.raises(lanesdk.InvalidArgument):
        lane.sdk.set_tool_allowed_peers("10.1.0.0/99")


# (given, canonical text or the exception)
IDS: List[Tuple[Any, Any]] = [
    ("1001", "1001"), (1001, "1001"), ("0012", "12"), (0, "0"), (4294967295, "4294967295"),
    ("1001abc", lanesdk.InvalidArgument), (" 1001", lanesdk.InvalidArgument), ("", lanesdk.InvalidArgument),
    ("-5", lanesdk.InvalidArgument), (-5, lanesdk.InvalidArgument), ("١٠٠١", lanesdk.InvalidArgument),
    (4294967296, lanesdk.InvalidArgument), ("99999999999", lanesdk.InvalidArgument),
    (True, TypeError), (1001.0, TypeError), (b"1001", TypeError), (None, TypeError),
]


@pytest.mark.parametrize("given,expected", IDS, ids=[repr(i[0]) for i in IDS])
def test_device_ids_are_canonical_text_or_refused(given: Any, expected: Any) -> None:
    if isinstance(expected, str):
        assert lanesdk.device_id(given) == expected
    else:
        with pytest.raises(expected):
            lanesdk.device_id(given)


def test_a_malformed_id_is_refused_before_anything_is_sent(lane: Lane) -> None:
    mark = lane.sim.mark()
    with pytest.raises(lanesdk.InvalidArgument) as info:
        lane.sdk.open_gate("1001abc")
    assert info.value.function == "RemoteOperateGateOpen" and "1001abc" in str(info.value)
    lane.sdk.close_gate("1001")
    first = lane.sim.wait(lambda e: e.get("event") == "command" and e.get("cmd") == 1909, since=mark)
    assert body(first)["command"] == 2  # the close, not an opening for "1001abc"


# (time-out given, whole seconds passed to the SDK, or the exception)
TIMEOUTS: List[Tuple[Any, Any]] = [
    (0.2, 1), (1, 1), (1.0, 1), (1.5, 2), (0, 0), (2147483, 2147483), (10 ** 9, 2147483), (math.inf, 2147483),
    (-1, ValueError), (math.nan, ValueError), (True, TypeError), ("5", TypeError),
]


@pytest.mark.parametrize("given,expected", TIMEOUTS, ids=[repr(t[0]) for t in TIMEOUTS])
def test_time_outs_are_whole_seconds_rounded_up(given: Any, expected: Any) -> None:
    if isinstance(expected, int):
        assert lanesdk.seconds(given) == expected
    else:
        with pytest.raises(expected):
            lanesdk.seconds(given)
        with pytest.raises(expected):
            lanesdk.Sdk(timeout=given)


def test_a_fraction_of_a_second_waits_the_whole_second(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, args=["--fault", "lane=1,mode=no-answer,cmd=1909"])
    started = time.monotonic()
    with pytest.raises(lanesdk.Timeout):
        lane.sdk.open_gate("1001", timeout=0.2)
    assert time.monotonic() - started >= 0.95

