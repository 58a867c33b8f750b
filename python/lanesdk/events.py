"""Typed events: what the devices and the SDK report to the application.

Events are frozen and hashable, and the same event object is handed to every
handler and every stream, so none can change what another sees. A device
event keeps the device's text as it came (``text``) next to its JSON, parsed
on first use into read-only values (``data``: objects become ``JsonObject``,
a read-only ``dict``; arrays become tuples; None when the text is not JSON).
Use ``json.loads(event.text)`` for a copy to change.
"""
from __future__ import annotations

import enum
import json
from dataclasses import dataclass, field, fields
from types import MappingProxyType
from typing import TYPE_CHECKING, Any, Dict, Iterable, Mapping, NoReturn, Optional, Tuple, TypeVar

if TYPE_CHECKING:
    from .bodies import AuthResult

_REPR_TEXT = 72  # characters of a long text shown by repr


class JsonObject(Dict[str, Any]):
    """A JSON object of an event: a dict that refuses changes (and so can be
    shared), serialisable by ``json.dumps`` like any dict."""

    __slots__ = ()

    def _refuse(self, *args: Any, **kwargs: Any) -> NoReturn:
        raise TypeError("event data is read-only; copy it with dict(...) or json.loads(event.text)")

    __setitem__ = __delitem__ = _refuse
    clear = pop = popitem = setdefault = update = _refuse  # type: ignore[assignment]
    __ior__ = _refuse  # type: ignore[assignment]

    def __hash__(self) -> int:  # type: ignore[override]
        return hash(frozenset(self.items()))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (JsonObject, (dict(self),))

    def __copy__(self) -> "JsonObject":
        return self

    def __deepcopy__(self, memo: Any) -> "JsonObject":
        return self


def _freeze_value(value: Any) -> Any:
    if type(value) is list:
        return tuple(_freeze_value(v) for v in value)
    return value


def _object(pairs: Iterable[Tuple[str, Any]]) -> JsonObject:
    # Objects are built bottom-up, so only arrays are left to freeze here.
    obj = JsonObject()
    for k, v in pairs:
        dict.__setitem__(obj, k, _freeze_value(v))
    return obj


_decoder = json.JSONDecoder(object_pairs_hook=_object)


def parse_json(text: str) -> Any:
    """The read-only JSON value of text, or None when it is not JSON."""
    try:
        return _freeze_value(_decoder.decode(text))
    except ValueError:
        return None


def _member(data: Any, name: str) -> Any:
    return data.get(name) if isinstance(data, dict) else None


def _text_member(data: Any, name: str) -> Optional[str]:
    value = _member(data, name)
    return None if value is None else str(value)


def _short(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= _REPR_TEXT else text[: _REPR_TEXT - 1] + "…"


@dataclass(frozen=True, repr=False)
class Event:
    """Base of every event."""

    def __repr__(self) -> str:
        shown = ", ".join(f"{f.name}={_short(getattr(self, f.name))}" for f in fields(self) if f.repr)
        return f"{type(self).__name__}({shown})"


class _JsonText:
    """The ``data`` of an event that carries a JSON text."""

    text: str

    @property
    def data(self) -> Any:
        """The text's JSON, read-only; None when the text is not JSON."""
        try:
            return self.__dict__["_data"]
        except KeyError:
            pass
        value = parse_json(self.text)
        object.__setattr__(self, "_data", value)  # parsed once; equal in every thread
        return value


@dataclass(frozen=True, repr=False)
class DeviceEvent(Event, _JsonText):
    """A message from a device, reported by one of the business callbacks:
    the device id as text and the device's text as it came."""

    device_id: str
    text: str


@dataclass(frozen=True, repr=False)
class Registration(DeviceEvent):
    """A device registered (its first contact)."""

    @property
    def ip(self) -> Optional[str]:
        """The IP the device reports for itself."""
        return _text_member(self.data, "deviceIp")


@dataclass(frozen=True, repr=False)
class Login(DeviceEvent):
    """A known device logged in again on a new link."""

    @property
    def ip(self) -> Optional[str]:
        """The IP the device reports for itself."""
        return _text_member(self.data, "deviceIp")


@dataclass(frozen=True, repr=False)
class Status(DeviceEvent):
    """A device status report."""


@dataclass(frozen=True, repr=False)
class Record(DeviceEvent):
    """Vehicle entry (``entry`` true) or exit records; ``records`` lists them."""

    entry: bool

    @property
    def records(self) -> Tuple[Mapping[str, Any], ...]:
        """The records (the SDK always hands them over as a JSON array)."""
        data = self.data
        if isinstance(data, tuple):
            return data
        return () if data is None else (data,)


@dataclass(frozen=True, repr=False)
class Payment(DeviceEvent):
    """A payment report."""


@dataclass(frozen=True, repr=False)
class AuthRequest(DeviceEvent):
    """A pass-authorisation request; answer it with ``Sdk.send_auth_result``,
    for example ``sdk.send_auth_result(r.device_id, r.answer(granted=True))``."""

    @property
    def plate(self) -> Optional[str]:
        """The plate the device read."""
        return _text_member(self.data, "plate")

    @property
    def auth_id(self) -> Optional[str]:
        """The request's id, which the answer repeats."""
        return _text_member(self.data, "authId")

    def answer(self, granted: bool) -> "AuthResult":
        """The answer body: this request's id and plate and the decision."""
        from .bodies import auth_result

        return auth_result(granted, auth_id=self.auth_id, plate=self.plate)


@dataclass(frozen=True, repr=False)
class BusinessEvent(DeviceEvent):
    """A business event of a device."""


@dataclass(frozen=True, repr=False)
class Connection(Event):
    """A device or tool link opened (``opened`` true) or closed."""

    type: int
    opened: bool
    socket_id: int
    peer_ip: Optional[str]
    port: int


@dataclass(frozen=True, repr=False)
class DeviceFound(Event, _JsonText):
    """A device answered the LAN search; ``data`` is its reply's data member."""

    text: str

    @property
    def device_id(self) -> Optional[str]:
        """The device id as text, like every other event's."""
        return _text_member(self.data, "deviceId")

    @property
    def mac(self) -> Optional[str]:
        """The MAC that the address changes take."""
        return _text_member(_member(self.data, "machineInfo"), "mac")

    @property
    def ip(self) -> Optional[str]:
        return _text_member(self.data, "deviceIp")


class LogLevel(enum.IntEnum):
    """The SDK's log levels (the values of the C interface)."""

    OFF = 0
    ERROR = 1
    INFO = 2
    DEBUG = 3


@dataclass(frozen=True, repr=False)
class LogLine(Event):
    """A line of the SDK's log: its level and its text as the file shows it
    after the thread and category, ``[file:line:function]message``."""

    level: LogLevel
    text: str


@dataclass(frozen=True)
class LaneInfo:
    """One registered device as ``Sdk.lanes()`` reports it."""

    device_id: str
    address: str
    registered_by: str  # "registration" or "login", whichever came last
    link_open: bool
    since_ms: int
    last_message_ms: int
    requests: int
    acknowledgements: int
    commands: Mapping[int, int] = field(hash=False)  # result code -> commands that ended with it
    data: Mapping[str, Any] = field(repr=False, compare=False)  # every member, also later ones

    @classmethod
    def from_json(cls, data: Mapping[str, Any]) -> "LaneInfo":
        commands = data.get("commands") or {}
        return cls(
            device_id=str(data.get("device_id", "")),
            address=str(data.get("address", "")),
            registered_by=str(data.get("registered_by", "")),
            link_open=bool(data.get("link_open", False)),
            since_ms=int(data.get("since_ms", 0)),
            last_message_ms=int(data.get("last_message_ms", 0)),
            requests=int(data.get("requests", 0)),
            acknowledgements=int(data.get("acknowledgements", 0)),
            commands=MappingProxyType({int(k): int(v) for k, v in commands.items()}),
            data=data,
        )


def discovery_event(text: str) -> DeviceEvent:
    """Registration or Login from the text of the discovery callback."""
    data = parse_json(text)
    device_id = _text_member(data, "deviceId") or ""
    event: DeviceEvent
    if _member(data, "registerState") == 1:
        event = Login(device_id, text)
    else:
        event = Registration(device_id, text)
    object.__setattr__(event, "_data", data)  # parsed already
    return event


E = TypeVar("E", bound=Event)
