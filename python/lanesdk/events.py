"""Typed events: what the devices and the link library report to the application.

Every device event keeps the SDK's text as it came (``text``) and its JSON
parsed (``data``; None when the text is not JSON)."""
from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Dict, List, Optional


def parse_json(text: str) -> Any:
    """The JSON value of text, or None when it is not JSON."""
    try:
        return json.loads(text)
    except ValueError:
        return None


def _member(data: Any, name: str) -> Any:
    return data.get(name) if isinstance(data, dict) else None


@dataclass
class Event:
    """Base of every event."""


@dataclass
class DeviceEvent(Event):
    """A message from a device, reported by one of the business callbacks."""

    device_id: str
    text: str
    data: Any


@dataclass
class Registration(DeviceEvent):
    """A device registered (its first contact)."""

    @property
    def ip(self) -> Optional[str]:
        return _member(self.data, "deviceIp")


@dataclass
class Login(DeviceEvent):
    """A known device logged in again on a new link."""

    @property
    def ip(self) -> Optional[str]:
        return _member(self.data, "deviceIp")


@dataclass
class Status(DeviceEvent):
    """A device status report."""


@dataclass
class Record(DeviceEvent):
    """Vehicle entry (``entry`` true) or exit records; ``records`` lists them."""

    entry: bool

    @property
    def records(self) -> List[Dict[str, Any]]:
        if isinstance(self.data, list):
            return self.data
        return [] if self.data is None else [self.data]


@dataclass
class Payment(DeviceEvent):
    """A payment report."""


@dataclass
class AuthRequest(DeviceEvent):
    """A pass-authorisation request; answer it with ``Sdk.send_auth_result``."""

    @property
    def plate(self) -> Optional[str]:
        return _member(self.data, "plate")


@dataclass
class BusinessEvent(DeviceEvent):
    """A business event of a device."""


@dataclass
class Connection(Event):
    """A device or tool link opened (``opened`` true) or closed."""

    type: int
    opened: bool
    socket_id: int
    peer_ip: Optional[str]
    port: int


@dataclass
class DeviceFound(Event):
    """A device answered the LAN search; ``data`` is its reply's data member."""

    text: str
    data: Any

    @property
    def device_id(self) -> Optional[str]:
        value = _member(self.data, "deviceId")
        return None if value is None else str(value)

    @property
    def mac(self) -> Optional[str]:
        return _member(_member(self.data, "machineInfo"), "mac")

    @property
    def ip(self) -> Optional[str]:
        return _member(self.data, "deviceIp")


@dataclass
class LogLine(Event):
    """A line of the SDK's log (only with a library that exports a log callback)."""

    level: int
    text: str


def discovery_event(text: str) -> DeviceEvent:
    """Registration or Login from the text of the discovery callback."""
    data = parse_json(text)
    device = _member(data, "deviceId")
    device_id = "" if device is None else str(device)
    if _member(data, "registerState") == 1:
        return Login(device_id, text, data)
    return Registration(device_id, text, data)
