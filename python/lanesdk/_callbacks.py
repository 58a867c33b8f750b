"""The C callbacks handed to the library: created once and kept for the life of
the process (the library may call them until it is unloaded). Each routes to
the running Sdk; nothing raised in Python reaches the library."""
from __future__ import annotations

import logging
import threading
from typing import TYPE_CHECKING, Any, List, Optional

from . import _native
from .events import (
    AuthRequest,
    BusinessEvent,
    Connection,
    DeviceFound,
    LogLine,
    Payment,
    Record,
    Status,
    discovery_event,
    parse_json,
)

if TYPE_CHECKING:
    from .sdk import Sdk

log = logging.getLogger("lanesdk")
ffi = _native.ffi
NULL = ffi.NULL

# The Sdk that receives the callbacks; None while none is running.
active: "Optional[Sdk]" = None

_lock = threading.Lock()
_escaped = 0  # failures caught by cffi's last-resort handler


def escaped() -> int:
    """Failures that reached the last-resort handler of a C callback."""
    return _escaped


def _on_error(exc_type: Any, exc: Any, tb: Any) -> None:
    global _escaped
    _escaped += 1
    sdk = active
    if sdk is not None:
        sdk._count_callback_error()
    log.error("exception in an SDK callback", exc_info=(exc_type, exc, tb))


def _text(ptr: Any, length: int) -> str:
    if ptr == NULL:
        return ""
    return ffi.unpack(ptr, length).decode("utf-8", "replace")


def _device(ptr: Any) -> str:
    return "" if ptr == NULL else ffi.string(ptr).decode("utf-8", "replace")


def _discovery(text: Any, length: int) -> None:
    sdk = active
    if sdk is not None:
        sdk._publish(discovery_event(_text(text, length)))


def _device_text(kind: Any) -> Any:
    def callback(device_id: Any, text: Any, length: int) -> None:
        sdk = active
        if sdk is not None:
            t = _text(text, length)
            sdk._publish(kind(_device(device_id), t, parse_json(t)))

    return callback


def _record(entry: bool) -> Any:
    def callback(device_id: Any, text: Any, length: int) -> None:
        sdk = active
        if sdk is not None:
            t = _text(text, length)
            sdk._publish(Record(_device(device_id), t, parse_json(t), entry))

    return callback


def _connection(type_: int, status: int, socket_id: int, peer_ip: Any, port: int) -> None:
    sdk = active
    if sdk is not None:
        ip = None if peer_ip == NULL else ffi.string(peer_ip).decode("utf-8", "replace")
        sdk._notify(Connection(type_, status == 1, socket_id, ip, port))


def _found(text: Any) -> None:
    sdk = active
    if sdk is not None:
        t = "" if text == NULL else ffi.string(ffi.cast("char*", text)).decode("utf-8", "replace")
        sdk._notify(DeviceFound(t, parse_json(t)))


def _log_line(level: int, text: Any, user_data: Any) -> None:
    sdk = active
    if sdk is not None:
        sdk._log_line(LogLine(level, _device(text)))


class _Table:
    def __init__(self) -> None:
        cb = ffi.callback
        self.discovery = cb("SDK_TextCallback", _discovery, onerror=_on_error)
        self.auth = cb("SDK_DeviceTextCallback", _device_text(AuthRequest), onerror=_on_error)
        self.status = cb("SDK_DeviceTextCallback", _device_text(Status), onerror=_on_error)
        self.in_record = cb("SDK_DeviceTextCallback", _record(True), onerror=_on_error)
        self.out_record = cb("SDK_DeviceTextCallback", _record(False), onerror=_on_error)
        self.charge = cb("SDK_DeviceTextCallback", _device_text(Payment), onerror=_on_error)
        self.bus_event = cb(
            "SDK_DeviceTextCallback", _device_text(BusinessEvent), onerror=_on_error
        )
        self.connection = cb("SDK_ConnectionCallback", _connection, onerror=_on_error)
        self.found = cb("SDK_DeviceFoundCallback", _found, onerror=_on_error)
        self.log_line = cb("SDK_LogCallback", _log_line, onerror=_on_error)

    def business(self) -> List[Any]:
        return [
            self.discovery,
            self.auth,
            self.status,
            self.in_record,
            self.out_record,
            self.charge,
            self.bus_event,
        ]


_table: Optional[_Table] = None


def table() -> _Table:
    """The callbacks, created on first use and never released."""
    global _table
    with _lock:
        if _table is None:
            _table = _Table()
            lib = _native.lib()
            # Set once: they route to whichever Sdk runs, so they stay set.
            lib.SetConnectionNotifyCallback(_table.connection)
            lib.SetDevFoundCallback(_table.found)
        return _table
