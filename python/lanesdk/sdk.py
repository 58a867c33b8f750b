"""The Sdk object: starts and stops the SDK, runs its commands and delivers its
events to handlers and asynchronous streams."""
from __future__ import annotations

import atexit
import json
import logging
import math
import queue
import threading
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Iterable, Optional, Tuple, Type, TypeVar, Union

from . import _callbacks, _native
from .errors import NotSupported, check, error_for
from .events import Connection, DeviceFound, Event, LogLine
from .stream import EventStream

if TYPE_CHECKING:
    from .aio import AsyncCommands

log = logging.getLogger("lanesdk")
ffi = _native.ffi
NULL = ffi.NULL

DeviceId = Union[str, int]
JsonArg = Any  # str or bytes: JSON text sent as it is; None: no body; else serialised
Handler = Callable[[Event], Any]
H = TypeVar("H", bound=Handler)

_MAX_TIMEOUT = 2147483
_lib = _native.lib
_lifecycle = threading.Lock()  # held only to claim a start or a close
_STOP = object()


@dataclass(frozen=True)
class Photo:
    """What a device answered to a photo request: the name of the picture."""

    raw: bytes

    @property
    def name(self) -> Optional[str]:
        """The picture's name as text, None when the device named none."""
        return self.raw.decode("utf-8", "replace") if self.raw else None


def version() -> str:
    """The version text of the loaded SDK library, for example "1.0.0"."""
    return ffi.string(_native.lib().SDK_GetVersion()).decode()


def library_path() -> str:
    """Where the SDK library was loaded from (a path or its SONAME)."""
    return _native.loaded().path


def features() -> Tuple[str, ...]:
    """The optional exports the loaded library has, by their C names."""
    return tuple(sorted(_native.loaded().optional))


def _id(device_id: DeviceId) -> bytes:
    if isinstance(device_id, bool) or not isinstance(device_id, (str, int)):
        raise TypeError(f"device id must be str or int, not {type(device_id).__name__}")
    return str(device_id).encode()


def _text(value: Optional[str], what: str) -> Any:
    if value is None:
        return NULL
    if isinstance(value, bytes):
        return value
    if not isinstance(value, str):
        raise TypeError(f"{what} must be str, not {type(value).__name__}")
    return value.encode("utf-8")


def _json(value: JsonArg) -> Any:
    if value is None:
        return NULL
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8")
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _copy_out(buffer: Any, length: Any) -> bytes:
    """Copies a buffer the SDK handed out, then releases it."""
    try:
        if buffer[0] == NULL:
            return b""
        return ffi.unpack(buffer[0], max(length[0], 0))
    finally:
        _native.lib().DataFree(buffer)


class Sdk:
    """The SDK, started by ``start`` or ``with Sdk(...) as sdk:``.

    One Sdk runs at a time in a process (the library is one per process).
    Business events (registration, login, status, records, payments,
    authorisation requests, business events) are handed to the handlers on the
    SDK's worker thread, one at a time in arrival order; the device's request is
    acknowledged after the handlers return. Connection and device-found events
    come from the link library's threads and are handed on by a thread of this
    binding, so a handler of any event may run commands. An exception raised by
    a handler is logged (logger "lanesdk") and counted in ``callback_errors``;
    it never reaches the SDK.

    Commands block until the device answers or ``timeout`` seconds pass
    (rounded up to whole seconds; the default is the one given here); they raise
    an ``SdkError`` subclass for every code other than 0. ``sdk.aio`` has the
    same commands as coroutines.
    """

    def __init__(
        self,
        enable_udp: bool = False,
        *,
        timeout: float = 5.0,
        handler: Optional[Handler] = None,
    ) -> None:
        self.enable_udp = enable_udp
        self.timeout = timeout
        self.callback_errors = 0
        self._handlers: Tuple[Tuple[Handler, Tuple[Type[Event], ...]], ...] = ()
        self._streams: Tuple[EventStream, ...] = ()
        self._subscribers_lock = threading.Lock()
        self._errors_lock = threading.Lock()
        self._notices: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        self._notifier: Optional[threading.Thread] = None
        self._log_handler: Optional[Callable[[LogLine], Any]] = None
        self._running = False
        self._aio: "Optional[AsyncCommands]" = None
        if handler is not None:
            self.add_handler(handler)

    # ---- lifecycle -------------------------------------------------------

    @property
    def running(self) -> bool:
        return self._running

    def start(self) -> "Sdk":
        """SDK_Init: opens the device listeners (TCP 8021 to 8024, the tool
        port 5678) and, with enable_udp, the LAN search endpoints. Raises
        InitError when a step fails (for example a port is in use); start may
        then be called again."""
        with _lifecycle:
            if self._running:
                return self
            if _callbacks.active is not None:
                raise RuntimeError("another Sdk is running in this process")
            _callbacks.active = self  # claimed; before SDK_Init, so early events are kept
        code = -1
        try:
            table = _callbacks.table()
            self._notifier = threading.Thread(
                target=self._notify_loop, name="lanesdk-notify", daemon=True
            )
            self._notifier.start()
            code = _lib().SDK_Init(*table.business(), bool(self.enable_udp))
        finally:
            if code != 0:  # failed, or the library could not be loaded
                self._stop_notifier()
                _callbacks.active = None
        if code != 0:
            raise error_for(code, "SDK_Init")
        self._running = True
        return self

    def close(self) -> None:
        """SDK_Exit: closes every listener and link; open streams end after the
        events they hold. Commands then raise NotInitialised."""
        with _lifecycle:
            if not self._running:
                return
            self._running = False  # claimed: a second close returns at once
        code = _lib().SDK_Exit()
        if code not in (0, 16):
            self._running = True
            raise error_for(code, "SDK_Exit")
        _callbacks.active = None
        self._stop_notifier()
        for stream in self._streams:
            stream.close()
        if self._aio is not None:
            self._aio._shutdown()

    def __enter__(self) -> "Sdk":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- events ----------------------------------------------------------

    def add_handler(self, handler: Handler, *kinds: Type[Event]) -> None:
        """Calls handler(event) for every event, or only for those of kinds."""
        with self._subscribers_lock:
            self._handlers = self._handlers + ((handler, kinds),)

    def remove_handler(self, handler: Handler) -> None:
        with self._subscribers_lock:
            self._handlers = tuple(h for h in self._handlers if h[0] != handler)

    def on(self, *kinds: Type[Event]) -> Callable[[H], H]:
        """Decorator form of add_handler: ``@sdk.on(AuthRequest)``."""

        def register(handler: H) -> H:
            self.add_handler(handler, *kinds)
            return handler

        return register

    def events(self, *kinds: Type[Event]) -> EventStream:
        """A stream of the events from now on (all, or those of kinds), for
        ``async for``; close it, or use ``async with``, when done."""
        stream = EventStream(self, kinds)
        with self._subscribers_lock:
            self._streams = self._streams + (stream,)
        return stream

    def set_log_handler(self, handler: Optional[Callable[[LogLine], Any]]) -> None:
        """Receives the SDK's log lines (library with SDK_SetLogCallback only)."""
        if not _native.has("SDK_SetLogCallback"):
            raise NotSupported("the loaded library has no SDK_SetLogCallback")
        self._log_handler = handler
        callback = _callbacks.table().log_line if handler is not None else NULL
        _lib().SDK_SetLogCallback(callback, NULL)

    def _remove_stream(self, stream: EventStream) -> None:
        with self._subscribers_lock:
            self._streams = tuple(s for s in self._streams if s is not stream)

    def _publish(self, event: Event) -> None:
        for stream in self._streams:
            stream.push(event)
        for handler, kinds in self._handlers:
            if kinds and not isinstance(event, kinds):
                continue
            try:
                handler(event)
            except Exception:
                self._count_callback_error()
                log.exception("event handler %r failed on %r", handler, event)

    def _notify(self, event: Union[Connection, DeviceFound]) -> None:
        self._notices.put(event)

    def _notify_loop(self) -> None:
        while True:
            event = self._notices.get()
            if event is _STOP:
                return
            try:
                self._publish(event)
            except BaseException:  # a handler's SystemExit must not end this thread
                self._count_callback_error()
                log.exception("event handler failed on %r", event)

    def _stop_notifier(self) -> None:
        if self._notifier is not None:
            self._notices.put(_STOP)
            if self._notifier is not threading.current_thread():
                self._notifier.join(5)
            self._notifier = None

    def _log_line(self, line: LogLine) -> None:
        handler = self._log_handler
        if handler is None:
            return
        try:
            handler(line)
        except Exception:
            self._count_callback_error()

    def _count_callback_error(self) -> None:
        with self._errors_lock:
            self.callback_errors += 1

    # ---- commands --------------------------------------------------------

    def _seconds(self, timeout: Optional[float]) -> int:
        t = self.timeout if timeout is None else timeout
        if t <= 0:
            return 0
        return min(int(math.ceil(t)), _MAX_TIMEOUT)

    def set_free_spaces(
        self, device_id: DeviceId, count: int, *, timeout: Optional[float] = None
    ) -> None:
        """setRemainCarportInfo: tells the device the number of free parking spaces."""
        code = _lib().setRemainCarportInfo(_id(device_id), count, self._seconds(timeout))
        check(code, "setRemainCarportInfo")

    def send_auth_result(
        self, device_id: DeviceId, result: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """SendAuthResult: answers a pass-authorisation request (an AuthRequest
        event) with the application's JSON, sent byte for byte unchecked."""
        code = _lib().SendAuthResult(_id(device_id), _json(result), self._seconds(timeout))
        check(code, "SendAuthResult")

    def capture_photo(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> Photo:
        """CapturePhoto: the device takes a photo and names the picture. The
        name is copied and the SDK's buffer released before this returns;
        BadAnswer (31) when the answer is not JSON or its name is not text."""
        buffer = ffi.new("char**")
        length = ffi.new("int*")
        code = _lib().CapturePhoto(_id(device_id), buffer, length, self._seconds(timeout))
        raw = _copy_out(buffer, length)
        check(code, "CapturePhoto")
        return Photo(raw)

    def open_gate(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """RemoteOperateGateOpen: opens the barrier."""
        check(_lib().RemoteOperateGateOpen(_id(device_id), self._seconds(timeout)), "RemoteOperateGateOpen")

    def close_gate(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """RemoteOperateGateClose: closes the barrier."""
        check(_lib().RemoteOperateGateClose(_id(device_id), self._seconds(timeout)), "RemoteOperateGateClose")

    def display_and_sound(
        self, device_id: DeviceId, content: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """DisplayAndSoundControl: drives display and voice output with the JSON given."""
        code = _lib().DisplayAndSoundControl(_id(device_id), _json(content), self._seconds(timeout))
        check(code, "DisplayAndSoundControl")

    def restart_device(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """DeviceRestart: restarts the device; it logs in again (a Login event)."""
        check(_lib().DeviceRestart(_id(device_id), self._seconds(timeout)), "DeviceRestart")

    def synchronize_time(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """SynchronizeTime: sets the device's clock to the host's local time."""
        check(_lib().SynchronizeTime(_id(device_id), self._seconds(timeout)), "SynchronizeTime")

    def set_http_param(
        self, device_id: DeviceId, url: str, *, timeout: Optional[float] = None
    ) -> None:
        """SetHttpParam: the server the device uploads pictures to (any length;
        the SDK escapes it); the device's other server settings are sent empty."""
        code = _lib().SetHttpParam(_id(device_id), _text(url, "url"), self._seconds(timeout))
        check(code, "SetHttpParam")

    def request_pay_info(
        self, device_id: DeviceId, request: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """RequestPayInfo: passes a payment information request to the device."""
        code = _lib().RequestPayInfo(_id(device_id), _json(request), self._seconds(timeout))
        check(code, "RequestPayInfo")

    def request_ticket_info(
        self, device_id: DeviceId, request: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """RequestTicketInfo: passes a ticket information request to the device."""
        code = _lib().RequestTicketInfo(_id(device_id), _json(request), self._seconds(timeout))
        check(code, "RequestTicketInfo")

    def cancel_bus_event(
        self, device_id: DeviceId, event: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """CancelBusEvent: cancels the business event the JSON names."""
        code = _lib().CancelBusEvent(_id(device_id), _json(event), self._seconds(timeout))
        check(code, "CancelBusEvent")

    def set_idle_display(
        self, device_id: DeviceId, content: JsonArg, *, timeout: Optional[float] = None
    ) -> None:
        """ControllEmptyDisplayData: sets the idle display content, one JSON
        value, by a read-modify-write of the device's parameter document (each
        step tried twice, so this can block for four time-outs). InvalidArgument
        (41) when the content is not valid JSON; nothing is sent then."""
        code = _lib().ControllEmptyDisplayData(_id(device_id), _json(content), self._seconds(timeout))
        check(code, "ControllEmptyDisplayData")

    def set_volume(
        self, device_id: DeviceId, volume: int, *, timeout: Optional[float] = None
    ) -> None:
        """SetDeviceVolume: 1 to 9 (another value is written as 5), by a first
        read (5 s) and the read-modify-write of set_idle_display."""
        check(_lib().SetDeviceVolume(_id(device_id), volume, self._seconds(timeout)), "SetDeviceVolume")

    def set_io_type(
        self, device_id: DeviceId, io_type: int, *, timeout: Optional[float] = None
    ) -> None:
        """SetIOType: the lane type, 0 to 2 (another value is written as 1), as set_volume."""
        check(_lib().SetIOType(_id(device_id), io_type, self._seconds(timeout)), "SetIOType")

    def set_no_plate_url(
        self,
        device_id: DeviceId,
        url: str,
        mode: int,
        scan_time: int,
        *,
        timeout: Optional[float] = None,
    ) -> None:
        """SetNoPlateUrl: the QR-code URL for vehicles without a plate; mode 1 or
        4 is written with the scan time, any other mode as 2 (as set_volume)."""
        code = _lib().SetNoPlateUrl(
            _id(device_id), _text(url, "url"), mode, scan_time, self._seconds(timeout)
        )
        check(code, "SetNoPlateUrl")

    def search_devices(self) -> None:
        """SearchAllDevice: sends one LAN search and returns at once; each device
        that replies is reported once per search as a DeviceFound event. Needs
        the Sdk started with enable_udp=True."""
        check(_lib().SearchAllDevice(), "SearchAllDevice")

    def change_master_ip(
        self, mac: str, master_ip: str, *, timeout: Optional[float] = None
    ) -> None:
        """ChangeMasterIp: tells the device with this MAC (as DeviceFound reports
        it) its master station's IP; tried twice, so up to twice the time-out."""
        code = _lib().ChangeMasterIp(
            _text(mac, "mac"), _text(master_ip, "master_ip"), self._seconds(timeout)
        )
        check(code, "ChangeMasterIp")

    def change_device_ip(
        self,
        mac: str,
        net_mask: str,
        gateway_ip: str,
        device_ip: str,
        *,
        timeout: Optional[float] = None,
    ) -> None:
        """ChangeDeviceIp: gives the device with this MAC its IP, netmask and
        gateway; tried twice, so up to twice the time-out."""
        code = _lib().ChangeDeviceIp(
            _text(mac, "mac"),
            _text(net_mask, "net_mask"),
            _text(gateway_ip, "gateway_ip"),
            _text(device_ip, "device_ip"),
            self._seconds(timeout),
        )
        check(code, "ChangeDeviceIp")

    def set_sub_device_ip_pool(
        self,
        device_id: DeviceId,
        net_address: Optional[str] = None,
        net_mask_code: Optional[str] = None,
        ip_list: JsonArg = None,
        *,
        timeout: Optional[float] = None,
    ) -> None:
        """SetSubDevIpPool: the address pool of the device's sub-devices; a None
        member is left out. ip_list is JSON (a list of addresses, say)."""
        code = _lib().SetSubDevIpPool(
            _id(device_id),
            _text(net_address, "net_address"),
            _text(net_mask_code, "net_mask_code"),
            _json(ip_list),
            self._seconds(timeout),
        )
        check(code, "SetSubDevIpPool")

    def set_tool_allowed_peers(self, peers: Union[str, Iterable[str]]) -> None:
        """SetToolAllowedPeers: the peers allowed on the maintenance tool port,
        IPv4 addresses and CIDR blocks, or "*"; InvalidArgument for a malformed
        list, which leaves the old one in force. May be called before start."""
        text = peers if isinstance(peers, str) else ",".join(peers)
        check(_lib().SetToolAllowedPeers(text.encode()), "SetToolAllowedPeers")

    def get_device_params(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> Any:
        """GetDeviceParam: the device's parameter document, parsed (newer libraries)."""
        if not _native.has("GetDeviceParam"):
            raise NotSupported("the loaded library has no GetDeviceParam")
        buffer = ffi.new("char**")
        length = ffi.new("int*")
        code = _lib().GetDeviceParam(_id(device_id), buffer, length, self._seconds(timeout))
        raw = _copy_out(buffer, length)
        check(code, "GetDeviceParam")
        return json.loads(raw) if raw else None

    def lanes(self) -> Any:
        """The SDK's registry of lanes as parsed JSON (newer libraries)."""
        return self._query("SDK_QueryLanes")

    def state(self) -> Any:
        """The SDK's own state as parsed JSON: inbound queue, links, commands in
        flight and the link library's counters (newer libraries)."""
        return self._query("SDK_QueryState")

    @staticmethod
    def _query(name: str) -> Any:
        if not _native.has(name):
            raise NotSupported(f"the loaded library has no {name}")
        buffer = ffi.new("char**")
        length = ffi.new("int*")
        code = getattr(_lib(), name)(buffer, length)
        raw = _copy_out(buffer, length)
        check(code, name)
        return json.loads(raw) if raw else None

    @property
    def aio(self) -> "AsyncCommands":
        """The commands as coroutines, run on a thread pool: ``await sdk.aio.open_gate(id)``."""
        if self._aio is None:
            from .aio import AsyncCommands

            self._aio = AsyncCommands(self)
        return self._aio


def _stop_at_exit() -> None:
    # The library's threads must not call into an interpreter that is going away.
    sdk = _callbacks.active
    if sdk is not None:
        try:
            sdk.close()
        except Exception:
            pass
    _callbacks.active = None
    if _callbacks._table is not None:
        lib = _native.lib()
        lib.SetConnectionNotifyCallback(NULL)
        lib.SetDevFoundCallback(NULL)


atexit.register(_stop_at_exit)
