"""Return codes become exceptions carrying the code, its text and the function."""
import socket

import pytest

import lanesdk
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
def test_each_code_has_its_class_and_text(code, cls):
    error = errors.error_for(code, "Fn")
    assert type(error) is cls
    assert error.code == code and error.function == "Fn"
    assert error.text == lanesdk.error_text(code)
    assert str(error) == f"Fn: {error.text} (code {code})"
    assert (error.text == "unknown code") == (code == 99)


def test_builtin_bases_let_callers_catch_broadly():
    assert isinstance(errors.error_for(12), TimeoutError)
    assert isinstance(errors.error_for(18), LookupError)
    assert isinstance(errors.error_for(19), ValueError)
    assert errors.check(0, "Fn") is None


def test_commands_before_start_raise_not_initialised():
    sdk = lanesdk.Sdk()
    with pytest.raises(lanesdk.NotInitialised) as info:
        sdk.open_gate("1001", timeout=1)
    assert info.value.code == 16 and info.value.function == "RemoteOperateGateOpen"
    with pytest.raises(lanesdk.NotInitialised):
        sdk.capture_photo("1001", timeout=1)


def test_unknown_device_and_bad_arguments(lane):
    with pytest.raises(lanesdk.UnknownDevice) as info:
        lane.sdk.open_gate("9999", timeout=1)
    assert info.value.code == 18
    with pytest.raises(lanesdk.InvalidArgument) as info:
        lane.sdk.set_http_param("1001", None, timeout=1)
    assert info.value.code == 19
    with pytest.raises(lanesdk.InvalidArgument) as info:
        lane.sdk.set_idle_display("1001", "{not json", timeout=1)
    assert info.value.code == 41
    with pytest.raises(TypeError):
        lane.sdk.open_gate(1001.0)
    with pytest.raises(TypeError):
        lane.sdk.open_gate(True)


def test_device_faults_raise(lane_factory):
    lane = lane_factory(3, args=[
        "--fault", "lane=1,mode=no-answer,cmd=1909",
        "--fault", "lane=2,mode=status,cmd=1909",
        "--fault", "lane=3,mode=status,cmd=1888",
    ])
    with pytest.raises(lanesdk.Timeout) as info:
        lane.sdk.open_gate("1001", timeout=1)
    assert info.value.code == 12
    with pytest.raises(lanesdk.DeviceRefused) as info:
        lane.sdk.open_gate("1002", timeout=2)
    assert info.value.code == 14
    with pytest.raises(lanesdk.DeviceRefused):
        lane.sdk.capture_photo("1003", timeout=2)  # the buffer is released on errors too
    assert lane.sdk.capture_photo("1001", timeout=2).name  # the fault names one command only


def test_commands_after_close_raise_not_initialised(lane):
    lane.sdk.close()
    assert not lane.sdk.running
    with pytest.raises(lanesdk.NotInitialised):
        lane.sdk.open_gate("1001", timeout=1)


def test_init_failure_raises_and_a_later_start_works(tmp_path, monkeypatch):
    offset = free_offset()
    monkeypatch.setenv("ZIRU_PORT_OFFSET", str(offset))
    monkeypatch.setenv("ZIRU_BIND_ADDRESS", "127.0.0.1")
    monkeypatch.setenv("VIVAVEVADAZID_LOG_DIR", str(tmp_path))
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 8021 + offset))
    holder.listen()
    sdk = lanesdk.Sdk()
    try:
        with pytest.raises(lanesdk.InitError) as info:
            sdk.start()
        assert info.value.code in (5, 6) and info.value.function == "SDK_Init"
        assert not sdk.running
    finally:
        holder.close()
    with sdk:
        assert sdk.running


def test_one_sdk_at_a_time(lane):
    with pytest.raises(RuntimeError):
        lanesdk.Sdk().start()
