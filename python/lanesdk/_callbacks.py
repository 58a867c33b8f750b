"""The C callbacks handed to the library: created once and kept for the life of
the process (the library may call them until it is unloaded). Each routes to
the running Sdk; nothing raised in Python reaches the library."""
from __future__ import annotations

import logging
import threading
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Set, cast

from . import _native, log
from .events import (
    AuthRequest,
    BusinessEvent,
    Connection,
    DeviceEvent,
    DeviceFound,
    Payment,
    Record,
    Status,
    discovery_event,
)

if TYPE_CHECKING:
    from .sdk import Sdk

_log = logging.getLogger("lanesdk")
ffi = _native.ffi
NULL = ffi.NULL

# The Sdk that receives the callbacks; None while none is running.
active: "Optional[Sdk]" = None

_lock = threading.Lock()
_escaped = 0  # failures caught by cffi's last-resort handler
_named: Set[int] = set()


def escaped() -> int:
    """Failures that reached the last-resort handler of a C callback."""
    return _escaped


def name_thread() -> None:
    """Gives the Python object of a library thread the thread's own name
    ("sdk-worker", "ziru-io", ...) instead of "Dummy-N", once per thread."""
    ident = threading.get_ident()
    if ident in _named:
        return
    _named.add(ident)
    thread = threading.current_thread()
    if not isinstance(thread, threading._DummyThread):
        return
    try:
        with open(f"/proc/self/task/{threading.get_native_id()}/comm", encoding="utf-8") as f:
            name = f.read().strip()
    except OSError:
        return
    if name:
        thread.name = name


def _on_error(exc_type: Any, exc: Any, tb: Any) -> None:
    global _escaped
    _escaped += 1
    sdk = active
    if sdk is not None:
        sdk._count_callback_error()
    _log.error("exception in an SDK callback", exc_info=(exc_type, exc, tb))


def _text(ptr: Any, length: int) -> str:
    if ptr == NULL:
        return ""
    return cast(bytes, ffi.unpack(ptr, length)).decode("utf-8", "replace")


def _discovery(text: Any, length: int) -> None:
    sdk = active
    if sdk is not None:
        name_thread()
        sdk._publish(discovery_event(_text(text, length)))


def _device_text(kind: Callable[[str, str], DeviceEvent]) -> Callable[[Any, Any, int], None]:
    def callback(device_id: Any, text: Any, length: int) -> None:
        sdk = active
        if sdk is not None:
            name_thread()
            sdk._publish(kind(_native.text(device_id), _text(text, length)))

    return callback


def _record(entry: bool) -> Callable[[Any, Any, int], None]:
    def callback(device_id: Any, text: Any, length: int) -> None:
        sdk = active
        if sdk is not None:
            name_thread()
            sdk._publish(Record(_native.text(device_id), _text(text, length), entry))

    return callback


def _connection(type_: int, status: int, socket_id: int, peer_ip: Any, port: int) -> None:
    sdk = active
    if sdk is not None:
        name_thread()
        ip = None if peer_ip == NULL else _native.text(peer_ip)
        sdk._publish(Connection(type_, status == 1, socket_id, ip, port))


def _found(text: Any) -> None:
    sdk = active
    if sdk is not None:
        name_thread()
        sdk._publish(DeviceFound(_native.text(ffi.cast("char*", text))))


def _log_line(level: int, text: Any, user_data: Any) -> None:
    name_thread()
    log._deliver(level, _native.text(text))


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
            lib = _native.lib()  # first: a library that cannot load leaves nothing set
            made = _Table()
            # Set once: they route to whichever Sdk runs, so they stay set.
            lib.SetConnectionNotifyCallback(made.connection)
            lib.SetDevFoundCallback(made.found)
            if _native.has("SDK_SetLogCallback"):
                lib.SDK_SetLogCallback(made.log_line, NULL)
            _table = made
        return _table


def unset() -> None:
    """Takes the callbacks back from the library (at exit)."""
    if _table is None or not _native.is_loaded():
        return
    lib = _native.lib()
    lib.SetConnectionNotifyCallback(NULL)
    lib.SetDevFoundCallback(NULL)
    if _native.has("SDK_SetLogCallback"):
        lib.SDK_SetLogCallback(NULL, NULL)
