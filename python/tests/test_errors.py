"""Return codes become exceptions carrying the code, its text, the function
and the cause; they pickle and copy."""
import copy
import logging
import pickle
import socket
from typing import Any, Type

import pytest

import lanesdk
from conftest import Lane, LaneFactory
from lanesdk import errors
from lanesim import free_offset

CODES = [
    (11, lanesdk.SendFailed), (12, lanesdk.Timeout), (14, lanesdk.DeviceRefused),
    (15, lanesdk.InternalError), (16, lanesdk.NotInitialised), (17, lanesdk.ExitError),
    (18, lanesdk.UnknownDevice), (19, lanesdk.InvalidArgument), (41, lanesdk.InvalidArgument),
    (31, lanesdk.BadAnswer), (42, lanesdk.BadAnswer), (43, lanesdk.BadAnswer), (44, lanesdk.BadAnswer),
    (1, lanesdk.InitError), (3, lanesdk.InitError), (5, lanesdk.InitError), (6, lanesdk.InitError),
    (99, lanesdk.SdkError),
]


@pytest.mark.parametrize("code,cls", CODES)
def test_each_code_has_its_class_and_text(code: int, cls: Type[lanesdk.SdkError]) -> None:
    error = errors.error_for(code, "Fn")
    assert type(error) is cls
    assert error.code == code and error.function == "Fn"
    assert error.text == lanesdk.error_text(code)
    assert str(error) == f"Fn: {error.text} (code {code})"
    assert (error.text == "unknown code") == (code == 99)


def test_the_message_names_the_function_once() -> None:
    error = errors.error_for(5, "SDK_Init")
    assert str(error).count("SDK_Init") == 1, str(error)


@pytest.mark.parametrize("code,cls", CODES)
def test_errors_pickle_and_copy_with_all_they_carry(code: int, cls: Type[lanesdk.SdkError]) -> None:
    error = errors.error_for(code, "Fn", "port 8021 in use")
    for twin in (pickle.loads(pickle.dumps(error)), copy.copy(error), copy.deepcopy(error)):
        assert type(twin) is cls
        assert (twin.code, twin.function, twin.text, twin.detail) == (code, "Fn", error.text, "port 8021 in use")
        assert str(twin) == str(error)


def test_errors_made_by_hand_pickle_too() -> None:
    error = lanesdk.UnknownDevice(18, "X")
    twin = pickle.loads(pickle.dumps(error))
    assert (twin.code, twin.function, str(twin)) == (18, "X", str(error))
    for other in (lanesdk.NotSupported("no GetDeviceParam"), lanesdk.LibraryNotFound("missing")):
        assert str(pickle.loads(pickle.dumps(other))) == str(other)


def test_builtin_bases_let_callers_catch_broadly() -> None:
    assert isinstance(errors.error_for(12), TimeoutError)
    assert isinstance(errors.error_for(18), LookupError)
    assert isinstance(errors.error_for(19), ValueError)
    errors.check(0, "Fn")  # 0 raises nothing


def test_commands_before_start_raise_not_initialised() -> None:
    sdk = lanesdk.Sdk()
    with pytest.raises(lanesdk.NotInitialised) as info:
        sdk.open_gate("1001", timeout=1)
    assert info.value.code == 16 and info.value.function == "RemoteOperateGateOpen"
    with pytest.raises(lanesdk.NotInitialised):
        sdk.capture_photo("1001", timeout=1)


def test_unknown_device_and_bad_arguments(lane: Lane) -> None:
    with pytest.raises(lanesdk.UnknownDevice) as info:
        lane.sdk.open_gate("9999", timeout=1)
    assert info.value.code == 18
    with pytest.raises(lanesdk.InvalidArgument) as info2:
        lane.sdk.set_http_param("1001", None, timeout=1)  # type: ignore[arg-type]
    assert info2.value.code == 19
    with pytest.raises(lanesdk.InvalidArgument) as info3:
        lane.sdk.set_idle_display("1001", "{not json", timeout=1)
    assert info3.value.code == 41
    bad: Any
    for bad in (1001.0, True, None):
        with pytest.raises(TypeError):
            lane.sdk.open_gate(bad)


def test_device_faults_raise(lane_factory: LaneFactory) -> None:
    lane = lane_factory(3, args=[
        "--fault", "lane=1,mode=no-answer,cmd=1909",
        "--fault", "lane=2,mode=status,cmd=1909",
        "--fault", "lane=3,mode=status,cmd=1888",
    ])
    with pytest.raises(lanesdk.Timeout) as info:
        lane.sdk.open_gate("1001", timeout=1)
    assert info.value.code == 12
    with pytest.raises(lanesdk.DeviceRefused) as info2:
        lane.sdk.open_gate("1002", timeout=2)
    assert info2.value.code == 14
    with pytest.raises(lanesdk.DeviceRefused):
        lane.sdk.capture_photo("1003", timeout=2)  # the buffer is released on errors too
    assert lane.sdk.capture_photo("1001", timeout=2).name  # the fault names one command only


def test_commands_after_close_raise_not_initialised(lane: Lane) -> None:
    lane.sdk.close()
    assert not lane.sdk.running
    with pytest.raises(lanesdk.NotInitialised):
        lane.sdk.open_gate("1001", timeout=1)


@pytest.fixture
def held_port(tmp_path: Any, monkeypatch: pytest.MonkeyPatch) -> Any:
    """The SDK's device port 8021 (at a free offset) held by another socket."""
    offset = free_offset()
    monkeypatch.setenv("ZIRU_PORT_OFFSET", str(offset))
    monkeypatch.setenv("ZIRU_BIND_ADDRESS", "127.0.0.1")
    monkeypatch.setenv("VIVAVEVADAZID_LOG_DIR", str(tmp_path))
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 8021 + offset))
    holder.listen()
    yield holder
    holder.close()


def test_init_failure_names_its_cause_and_a_later_start_works(held_port: Any, caplog: Any) -> None:
    sdk = lanesdk.Sdk()
    with caplog.at_level(logging.ERROR, logger="lanesdk.native"):
        with pytest.raises(lanesdk.InitError) as info:
            sdk.start()
    error = info.value
    assert error.code in (5, 6) and error.function == "SDK_Init"
    assert not sdk.running
    text = str(error)
    assert "8021" in text and error.detail in text, text
    # Every Error line logged meanwhile is in the text: the SDK's own and the
    # link library's, which gives the reason.
    logged = [r.getMessage() for r in caplog.records if r.name == "lanesdk.native"]
    assert logged and all(line in text for line in logged), (logged, text)
    assert "Address already in use" in text, text
    held_port.close()
    with sdk:
        assert sdk.running


def test_one_sdk_at_a_time(lane: Lane) -> None:
    with pytest.raises(RuntimeError):
        lanesdk.Sdk().start()
