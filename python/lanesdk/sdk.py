"""The Sdk object: starts and stops the SDK, runs its commands and delivers its
events to handlers and streams."""
from __future__ import annotations

import asyncio
import atexit
import json
import logging
import math
import re
import signal
import threading
import warnings
from dataclasses import dataclass
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Iterable,
    List,
    Mapping,
    Optional,
    Tuple,
    Type,
    TypeVar,
    Union,
    cast,
    overload,
)

from . import _callbacks, _native, log
from ._executor import CommandStats, LaneExecutor
from .errors import ERR_INVALID_ARGUMENT, InvalidArgument, NotSupported, check, error_for
from .events import E, Event, LaneInfo
from .stream import DEFAULT_MAXSIZE, EventStream, Overflow, _Buffer

if TYPE_CHECKING:
    from .aio import AsyncCommands

_log = logging.getLogger("lanesdk")
ffi = _native.ffi
NULL = ffi.NULL

DeviceId = Union[str, int]
# JSON body: str or bytes are sent as they are; None sends no body; any other
# value (a dict, an AuthResult, a list...) is serialised.
JsonArg = Any
Handler = Callable[[Event], Any]
R = TypeVar("R")
E1 = TypeVar("E1", bound=Event)
E2 = TypeVar("E2", bound=Event)
E3 = TypeVar("E3", bound=Event)

_MAX_TIMEOUT = 2147483  # the C interface waits no longer
_DEVICE_ID = re.compile(r"[0-9]{1,10}")
_lib = _native.lib
_lifecycle = threading.Lock()  # held only to claim a start or a close

_Prepared = Tuple[str, Callable[[], Any]]  # the lane key and the call


@dataclass(frozen=True)
class Photo:
    """What a device answered to a photo request: the name of the picture."""

    raw: bytes

    @property
    def name(self) -> Optional[str]:
        """The picture's name as text, None when the device named none."""
        return self.raw.decode("utf-8", "replace") if self.raw else None


def version() -> str:
    """The version text of the loaded SDK library, for example "1.1.0"."""
    return _native.text(_native.lib().SDK_GetVersion())


def version_info() -> Tuple[int, ...]:
    """The loaded library's version as numbers, for example (1, 1, 0)."""
    return tuple(int(part) for part in re.findall(r"\d+", version())[:3])


def library_path() -> str:
    """Where the SDK library was loaded from (a path or its SONAME)."""
    return _native.loaded().path


def features() -> Tuple[str, ...]:
    """The optional exports the loaded library has, by their C names."""
    return tuple(sorted(_native.loaded().optional))


def set_inbound_limits(link_messages: int = 0, link_bytes: int = 0, total_bytes: int = 0) -> None:
    """SDK_SetInboundLimits: how many requests (and bytes) of one link, and
    bytes of all links, may wait for the SDK's worker before the SDK stops
    reading the link (0 keeps a value). With a stream that holds up the
    worker ("block"), this is what the devices then wait behind."""
    if not _native.has("SDK_SetInboundLimits"):
        raise NotSupported("the loaded library has no SDK_SetInboundLimits")
    for value in (link_messages, link_bytes, total_bytes):
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"a limit is a count from 0 to 4294967295, not {value!r}")
    check(_lib().SDK_SetInboundLimits(link_messages, link_bytes, total_bytes), "SDK_SetInboundLimits")


def device_id(value: DeviceId) -> str:
    """The canonical text of a device id: an int, or decimal digits as text
    ("0012" is device 12). TypeError for another type; InvalidArgument for a
    malformed text or a number outside 0 to 4294967295."""
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError(f"device id must be str or int, not {type(value).__name__}")
    if isinstance(value, str):
        if not _DEVICE_ID.fullmatch(value):
            raise InvalidArgument(
                ERR_INVALID_ARGUMENT, "", f"malformed device id {value!r}: decimal digits expected"
            )
        value = int(value)
    if not 0 <= value <= 0xFFFFFFFF:
        raise InvalidArgument(ERR_INVALID_ARGUMENT, "", f"device id {value} is out of range")
    return str(value)


def _key(device: DeviceId, function: str) -> str:
    try:
        return device_id(device)
    except InvalidArgument as e:
        raise InvalidArgument(e.code, function, e.text) from None


def seconds(timeout: float) -> int:
    """A time-out as the whole seconds the C interface takes: a fraction is
    rounded up (0.2 waits 1 s), values past 2147483 s wait that long, and 0
    sends the command without waiting (Timeout unless the answer is already
    there, though the command went out). ValueError for a negative value or
    NaN, which the SDK would refuse too."""
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if not timeout >= 0:
        raise ValueError(f"timeout must be 0 or more seconds, not {timeout}")
    if math.isinf(timeout):
        return _MAX_TIMEOUT
    return min(int(math.ceil(timeout)), _MAX_TIMEOUT)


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
        return cast(bytes, ffi.unpack(buffer[0], max(length[0], 0)))
    finally:
        _native.lib().DataFree(buffer)


def _interruptible_here() -> bool:
    # Only the main thread receives KeyboardInterrupt, and only from a Python handler.
    return threading.current_thread() is threading.main_thread() and callable(
        signal.getsignal(signal.SIGINT)
    )


class Sdk:
    """The SDK, started by ``start``, ``with Sdk(...) as sdk:`` or
    ``async with Sdk(...) as sdk:``.

    One Sdk runs at a time in a process (the library is one per process).

    Events. Business events (registration, login, status, records, payments,
    authorisation requests, business events) come on the SDK's worker thread
    ("sdk-worker"), one at a time in arrival order; connection and
    device-found events on its notification thread ("sdk-notify"). Each event
    goes to every stream (``events()``) and then to every handler; the device's
    request is acknowledged after they return. Handlers may run commands. An
    exception raised by a handler is logged (logger "lanesdk") and counted in
    ``callback_errors``; it never reaches the SDK.

    Commands block until the device answers or the time-out passes and raise
    an ``SdkError`` subclass for every code other than 0. Time-outs are whole
    seconds, as the C interface takes them: a fraction is rounded up
    (``timeout=0.2`` waits 1 s); None takes the Sdk's ``timeout``.
    ``sdk.aio`` has the same commands as coroutines.

    Threads for commands. ``sdk.aio`` runs each command on a thread of its own
    lane: at most ``commands_per_lane`` commands to one device run at once
    (the rest wait their turn), so a device that never answers holds up only
    its own commands; ``command_threads`` bounds the threads in all. Called on
    the main thread with Python's Ctrl-C handler in place (and
    ``interruptible`` true), a command runs on such a thread too and Ctrl-C
    raises KeyboardInterrupt at once; the C call then ends in the background
    within its time-out, counted in ``command_stats().abandoned`` until then.
    """

    def __init__(
        self,
        enable_udp: bool = False,
        *,
        timeout: float = 5.0,
        handler: Optional[Handler] = None,
        commands_per_lane: int = 4,
        command_threads: int = 64,
        interruptible: bool = True,
    ) -> None:
        seconds(timeout)  # refused here rather than at the first command
        self.enable_udp = enable_udp
        self.timeout = timeout
        self.interruptible = interruptible
        self.callback_errors = 0
        self._handlers: Tuple[Tuple[Handler, Tuple[Type[Event], ...]], ...] = ()
        self._buffers: Tuple[_Buffer, ...] = ()
        self._subscribers_lock = threading.Lock()
        self._errors_lock = threading.Lock()
        self._state = "new"  # new, running, closing, closed
        self._executor = LaneExecutor(commands_per_lane, command_threads)
        self._aio: "Optional[AsyncCommands]" = None
        if handler is not None:
            self.add_handler(handler)

    def __repr__(self) -> str:
        return f"<Sdk {self._state} enable_udp={self.enable_udp} timeout={self.timeout}>"

    # ---- lifecycle -------------------------------------------------------

    @property
    def running(self) -> bool:
        return self._state == "running"

    def start(self) -> "Sdk":
        """SDK_Init: opens the device listeners (TCP 8021 to 8024, the tool
        port 5678) and, with enable_udp, the LAN search endpoints. Raises
        InitError when a step fails, its text naming the cause the SDK logged
        (for example the port in use); start may then be called again."""
        with _lifecycle:
            if self._state == "running":
                return self
            if _callbacks.active is not None:
                raise RuntimeError("another Sdk is running in this process")
            _callbacks.active = self  # claimed; before SDK_Init, so early events are kept
        try:
            table = _callbacks.table()
            log._prepare_start()
            with log._capture_errors() as captured:
                code = _lib().SDK_Init(*table.business(), bool(self.enable_udp))
        except BaseException:
            _callbacks.active = None
            raise
        if code != 0:
            _callbacks.active = None
            raise error_for(code, "SDK_Init", "; ".join(captured.lines))
        self._state = "running"
        return self

    def close(self) -> None:
        """SDK_Exit: closes every listener and link; open streams end after the
        events they hold. Commands then raise NotInitialised; a stream opened
        afterwards is at its end already."""
        with _lifecycle:
            if self._state != "running":
                return
            self._state = "closing"  # claimed: a second close returns at once
        buffers = self._buffers
        for buffer in buffers:
            buffer.release()  # an SDK thread waiting for room must not hold up SDK_Exit
        code = _lib().SDK_Exit()
        if code not in (0, 16):
            self._state = "running"
            raise error_for(code, "SDK_Exit")
        _callbacks.active = None
        self._state = "closed"
        for buffer in buffers:
            buffer.close()

    def __enter__(self) -> "Sdk":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.close()

    async def __aenter__(self) -> "Sdk":
        return self.start()

    async def __aexit__(self, *exc: Any) -> None:
        # Off the loop: SDK_Exit waits for the callback in progress, which may
        # wait for this loop.
        await asyncio.get_running_loop().run_in_executor(None, self.close)

    # ---- events ----------------------------------------------------------

    @overload
    def add_handler(self, handler: Callable[[Event], Any]) -> None: ...
    @overload
    def add_handler(self, handler: Callable[[E1], Any], kind: Type[E1], /) -> None: ...
    @overload
    def add_handler(
        self, handler: Callable[[Union[E1, E2]], Any], kind: Type[E1], kind2: Type[E2], /
    ) -> None: ...
    @overload
    def add_handler(
        self,
        handler: Callable[[Union[E1, E2, E3]], Any],
        kind: Type[E1],
        kind2: Type[E2],
        kind3: Type[E3],
        /,
    ) -> None: ...
    @overload
    def add_handler(self, handler: Callable[[Any], Any], *kinds: Type[Event]) -> None: ...

    def add_handler(self, handler: Callable[[Any], Any], *kinds: Type[Event]) -> None:
        """Calls handler(event) for every event, or only for those of kinds."""
        with self._subscribers_lock:
            self._handlers = self._handlers + ((handler, kinds),)

    def remove_handler(self, handler: Callable[[Any], Any]) -> None:
        with self._subscribers_lock:
            self._handlers = tuple(h for h in self._handlers if h[0] != handler)

    @overload
    def on(self) -> Callable[[Callable[[Event], R]], Callable[[Event], R]]: ...
    @overload
    def on(self, kind: Type[E1], /) -> Callable[[Callable[[E1], R]], Callable[[E1], R]]: ...
    @overload
    def on(
        self, kind: Type[E1], kind2: Type[E2], /
    ) -> Callable[[Callable[[Union[E1, E2]], R]], Callable[[Union[E1, E2]], R]]: ...
    @overload
    def on(
        self, kind: Type[E1], kind2: Type[E2], kind3: Type[E3], /
    ) -> Callable[[Callable[[Union[E1, E2, E3]], R]], Callable[[Union[E1, E2, E3]], R]]: ...
    @overload
    def on(self, *kinds: Type[Event]) -> Callable[[Callable[[Any], R]], Callable[[Any], R]]: ...

    def on(self, *kinds: Type[Event]) -> Callable[[Callable[[Any], R]], Callable[[Any], R]]:
        """Decorator form of add_handler: ``@sdk.on(AuthRequest)``; the handler
        is typed by the kinds it takes."""

        def register(handler: Callable[[Any], R]) -> Callable[[Any], R]:
            self.add_handler(handler, *kinds)
            return handler

        return register

    @overload
    def events(
        self, *, maxsize: int = ..., overflow: Overflow = ..., timeout: Optional[float] = ...
    ) -> EventStream[Event]: ...
    @overload
    def events(
        self,
        kind: Type[E1],
        /,
        *,
        maxsize: int = ...,
        overflow: Overflow = ...,
        timeout: Optional[float] = ...,
    ) -> EventStream[E1]: ...
    @overload
    def events(
        self,
        kind: Type[E1],
        kind2: Type[E2],
        /,
        *kinds: Type[Event],
        maxsize: int = ...,
        overflow: Overflow = ...,
        timeout: Optional[float] = ...,
    ) -> EventStream[Event]: ...

    def events(
        self,
        *kinds: Type[Any],
        maxsize: int = DEFAULT_MAXSIZE,
        overflow: Overflow = "block",
        timeout: Optional[float] = None,
    ) -> EventStream[Any]:
        """A stream of the events from now on (all, or those of kinds), for
        ``async for`` or ``for``; at most maxsize are buffered, overflow says
        what a full stream does (see EventStream), and timeout ends the
        iteration after that many seconds without an event. Close it, or use
        ``with``/``async with``, when done."""
        stream: EventStream[Any] = EventStream(self, kinds, maxsize, overflow, timeout)
        buffer = stream._buffer
        with self._subscribers_lock:
            if self._state not in ("closing", "closed"):
                self._buffers = self._buffers + (buffer,)
                return stream
        buffer.close()  # nothing will come: the stream ends at once
        return stream

    def set_log_handler(self, handler: Optional[Callable[[Any], Any]]) -> None:
        """Hands each SDK log line to handler(LogLine) too (lanesdk.set_log_handler)."""
        log.set_log_handler(handler)

    def _remove_stream(self, buffer: _Buffer) -> None:
        with self._subscribers_lock:
            self._buffers = tuple(b for b in self._buffers if b is not buffer)

    def _publish(self, event: Event) -> None:
        for buffer in self._buffers:
            buffer.push(event)
        for handler, kinds in self._handlers:
            if kinds and not isinstance(event, kinds):
                continue
            try:
                handler(event)
            except BaseException:  # a handler's SystemExit must not end the SDK's thread
                self._count_callback_error()
                _log.exception("event handler %r failed on %r", handler, event)

    def _count_callback_error(self) -> None:
        with self._errors_lock:
            self.callback_errors += 1

    # ---- running commands --------------------------------------------------

    def _run(self, method: str, prepared: _Prepared) -> Any:
        loop = asyncio._get_running_loop()
        if loop is not None and loop.get_debug():
            warnings.warn(
                f"Sdk.{method} blocks the event loop until the device answers; "
                f"use await sdk.aio.{method}(...)",
                RuntimeWarning,
                stacklevel=3,
            )
        key, call = prepared
        if not (self.interruptible and _interruptible_here()):
            return call()
        future = self._executor.submit(key, call)
        try:
            return future.result()
        except BaseException:
            if not future.done():  # interrupted: the call ends in the background
                self._executor.abandon(future)
            raise

    async def _run_async(self, prepared: _Prepared) -> Any:
        key, call = prepared
        future = self._executor.submit(key, call)
        try:
            return await asyncio.wrap_future(future)
        except asyncio.CancelledError:
            self._executor.abandon(future)
            raise

    def command_stats(self) -> CommandStats:
        """The command threads: how many, running, queued and abandoned."""
        return self._executor.stats()

    def _seconds(self, timeout: Optional[float]) -> int:
        return seconds(self.timeout if timeout is None else timeout)

    def _device_call(
        self, function: str, device: DeviceId, timeout: Optional[float], *args: Any
    ) -> _Prepared:
        """A command that takes (device_id, *args, timeout) and returns a code."""
        key = _key(device, function)
        raw = key.encode()
        t = self._seconds(timeout)
        fn = getattr(_lib(), function)

        def call() -> None:
            check(fn(raw, *args, t), function)

        return key, call

    def _photo_call(self, device: DeviceId, timeout: Optional[float]) -> _Prepared:
        key = _key(device, "CapturePhoto")
        raw = key.encode()
        t = self._seconds(timeout)

        def call() -> Photo:
            buffer = ffi.new("char**")
            length = ffi.new("int*")
            code = _lib().CapturePhoto(raw, buffer, length, t)
            data = _copy_out(buffer, length)
            check(code, "CapturePhoto")
            return Photo(data)

        return key, call

    def _params_call(self, device: DeviceId, timeout: Optional[float]) -> _Prepared:
        if not _native.has("GetDeviceParam"):
            raise NotSupported("the loaded library has no GetDeviceParam")
        key = _key(device, "GetDeviceParam")
        raw = key.encode()
        t = self._seconds(timeout)

        def call() -> Any:
            buffer = ffi.new("char**")
            length = ffi.new("int*")
            code = _lib().GetDeviceParam(raw, buffer, length, t)
            data = _copy_out(buffer, length)
            check(code, "GetDeviceParam")
            return json.loads(data) if data else None

        return key, call

    def _mac_call(self, function: str, mac: str, timeout: Optional[float], *texts: Tuple[Optional[str], str]) -> _Prepared:
        raw_mac = _text(mac, "mac")
        args = [_text(value, what) for value, what in texts]
        t = self._seconds(timeout)
        fn = getattr(_lib(), function)

        def call() -> None:
            check(fn(raw_mac, *args, t), function)

        return f"mac:{mac}", call

    # ---- commands --------------------------------------------------------

    def set_free_spaces(self, device_id: DeviceId, count: int, *, timeout: Optional[float] = None) -> None:
        """setRemainCarportInfo: tells the device the number of free parking spaces."""
        self._run("set_free_spaces", self._device_call("setRemainCarportInfo", device_id, timeout, count))

    def send_auth_result(self, device_id: DeviceId, result: JsonArg, *, timeout: Optional[float] = None) -> None:
        """SendAuthResult: answers a pass-authorisation request (an AuthRequest
        event): an AuthResult (``request.answer(granted)``), any JSON value, or
        JSON text sent byte for byte unchecked."""
        self._run("send_auth_result", self._device_call("SendAuthResult", device_id, timeout, _json(result)))

    def capture_photo(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> Photo:
        """CapturePhoto: the device takes a photo and names the picture. The
        name is copied and the SDK's buffer released before this returns;
        BadAnswer (31) when the answer is not JSON or its name is not text."""
        photo: Photo = self._run("capture_photo", self._photo_call(device_id, timeout))
        return photo

    def open_gate(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """RemoteOperateGateOpen: opens the barrier."""
        self._run("open_gate", self._device_call("RemoteOperateGateOpen", device_id, timeout))

    def close_gate(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """RemoteOperateGateClose: closes the barrier."""
        self._run("close_gate", self._device_call("RemoteOperateGateClose", device_id, timeout))

    def display_and_sound(self, device_id: DeviceId, content: JsonArg, *, timeout: Optional[float] = None) -> None:
        """DisplayAndSoundControl: drives the display and the loudspeaker with a
        DisplayContent (``lanesdk.display("line 1", "line 2", voice="...")``),
        any JSON value, or JSON text sent byte for byte unchecked."""
        self._run("display_and_sound", self._device_call("DisplayAndSoundControl", device_id, timeout, _json(content)))

    def restart_device(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """DeviceRestart: restarts the device; it logs in again (a Login event)."""
        self._run("restart_device", self._device_call("DeviceRestart", device_id, timeout))

    def synchronize_time(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> None:
        """SynchronizeTime: sets the device's clock to the host's local time."""
        self._run("synchronize_time", self._device_call("SynchronizeTime", device_id, timeout))

    def set_http_param(self, device_id: DeviceId, url: str, *, timeout: Optional[float] = None) -> None:
        """SetHttpParam: the server the device uploads pictures to (any length;
        the SDK escapes it); the device's other server settings are sent empty."""
        self._run("set_http_param", self._device_call("SetHttpParam", device_id, timeout, _text(url, "url")))

    def request_pay_info(self, device_id: DeviceId, request: JsonArg, *, timeout: Optional[float] = None) -> None:
        """RequestPayInfo: passes a payment information request to the device."""
        self._run("request_pay_info", self._device_call("RequestPayInfo", device_id, timeout, _json(request)))

    def request_ticket_info(self, device_id: DeviceId, request: JsonArg, *, timeout: Optional[float] = None) -> None:
        """RequestTicketInfo: passes a ticket information request to the device."""
        self._run("request_ticket_info", self._device_call("RequestTicketInfo", device_id, timeout, _json(request)))

    def cancel_bus_event(self, device_id: DeviceId, event: JsonArg, *, timeout: Optional[float] = None) -> None:
        """CancelBusEvent: cancels the business event the JSON names."""
        self._run("cancel_bus_event", self._device_call("CancelBusEvent", device_id, timeout, _json(event)))

    def set_idle_display(self, device_id: DeviceId, content: JsonArg, *, timeout: Optional[float] = None) -> None:
        """ControllEmptyDisplayData: sets the idle display content, one JSON
        value (a DisplayContent, say), by a read-modify-write of the device's
        parameter document (each step tried twice, so this can block for four
        time-outs). InvalidArgument (41) when the content is not valid JSON;
        nothing is sent then."""
        self._run("set_idle_display", self._device_call("ControllEmptyDisplayData", device_id, timeout, _json(content)))

    def set_volume(self, device_id: DeviceId, volume: int, *, timeout: Optional[float] = None) -> None:
        """SetDeviceVolume: 1 to 9 (another value is written as 5), by a first
        read (5 s) and the read-modify-write of set_idle_display."""
        self._run("set_volume", self._device_call("SetDeviceVolume", device_id, timeout, volume))

    def set_io_type(self, device_id: DeviceId, io_type: int, *, timeout: Optional[float] = None) -> None:
        """SetIOType: the lane type, 0 to 2 (another value is written as 1), as set_volume."""
        self._run("set_io_type", self._device_call("SetIOType", device_id, timeout, io_type))

    def set_no_plate_url(
        self, device_id: DeviceId, url: str, mode: int, scan_time: int, *, timeout: Optional[float] = None
    ) -> None:
        """SetNoPlateUrl: the QR-code URL for vehicles without a plate; mode 1 or
        4 is written with the scan time, any other mode as 2 (as set_volume)."""
        prepared = self._device_call("SetNoPlateUrl", device_id, timeout, _text(url, "url"), mode, scan_time)
        self._run("set_no_plate_url", prepared)

    def search_devices(self) -> None:
        """SearchAllDevice: sends one LAN search and returns at once; each device
        that replies is reported once per search as a DeviceFound event. Needs
        the Sdk started with enable_udp=True."""
        check(_lib().SearchAllDevice(), "SearchAllDevice")

    def change_master_ip(self, mac: str, master_ip: str, *, timeout: Optional[float] = None) -> None:
        """ChangeMasterIp: tells the device with this MAC (as DeviceFound reports
        it) its master station's IP; tried twice, so up to twice the time-out."""
        self._run("change_master_ip", self._mac_call("ChangeMasterIp", mac, timeout, (master_ip, "master_ip")))

    def change_device_ip(
        self, mac: str, net_mask: str, gateway_ip: str, device_ip: str, *, timeout: Optional[float] = None
    ) -> None:
        """ChangeDeviceIp: gives the device with this MAC its IP, netmask and
        gateway; tried twice, so up to twice the time-out."""
        prepared = self._mac_call(
            "ChangeDeviceIp", mac, timeout,
            (net_mask, "net_mask"), (gateway_ip, "gateway_ip"), (device_ip, "device_ip"),
        )
        self._run("change_device_ip", prepared)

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
        prepared = self._device_call(
            "SetSubDevIpPool", device_id, timeout,
            _text(net_address, "net_address"), _text(net_mask_code, "net_mask_code"), _json(ip_list),
        )
        self._run("set_sub_device_ip_pool", prepared)

    def set_tool_allowed_peers(self, peers: Union[str, Iterable[str]]) -> None:
        """SetToolAllowedPeers: the peers allowed on the maintenance tool port,
        IPv4 addresses and CIDR blocks, or "*"; InvalidArgument for a malformed
        list, which leaves the old one in force. May be called before start."""
        text = peers if isinstance(peers, str) else ",".join(peers)
        check(_lib().SetToolAllowedPeers(text.encode()), "SetToolAllowedPeers")

    def get_device_params(self, device_id: DeviceId, *, timeout: Optional[float] = None) -> Any:
        """GetDeviceParam: the device's parameter document, parsed (newer libraries)."""
        return self._run("get_device_params", self._params_call(device_id, timeout))

    # ---- the SDK's own state ------------------------------------------------

    def lanes(self) -> List[LaneInfo]:
        """The SDK's registry of devices, in ascending order of their ids
        (newer libraries)."""
        return [LaneInfo.from_json(entry) for entry in self._query("SDK_QueryLanes") or ()]

    def state(self) -> Mapping[str, Any]:
        """The SDK's own state: inbound queue, links, commands in flight and
        the link library's counters (newer libraries)."""
        value: Mapping[str, Any] = self._query("SDK_QueryState") or {}
        return value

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
        """The commands as coroutines: ``await sdk.aio.open_gate(id)``."""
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
    _callbacks.unset()


atexit.register(_stop_at_exit)
