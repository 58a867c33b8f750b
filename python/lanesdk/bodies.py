"""Typed bodies of the commands that pass the application's JSON to a device.

The SDK sends these bodies byte for byte and checks nothing; the members below
are those the lane controllers read. Any other mapping, or JSON text, is sent
as it is, so members of other device models can be added freely.
"""
from __future__ import annotations

from typing import Optional, TypedDict, cast


class AuthResult(TypedDict, total=False):
    """The answer to a pass-authorisation request (``Sdk.send_auth_result``)."""

    authId: str  # the request's "authId", repeated so the device matches the answer
    result: int  # 1 lets the vehicle pass, 0 refuses it
    plate: str  # the plate the decision is about


class DisplayContent(TypedDict, total=False):
    """What the lane's display shows and its loudspeaker says
    (``Sdk.display_and_sound``; ``Sdk.set_idle_display`` takes the same lines)."""

    line1: str
    line2: str
    line3: str
    line4: str
    voice: str  # text the loudspeaker speaks


def auth_result(granted: bool, auth_id: Optional[str] = None, plate: Optional[str] = None) -> AuthResult:
    """An AuthResult: the decision, with the request's id and plate when given."""
    body: AuthResult = {"result": 1 if granted else 0}
    if auth_id is not None:
        body["authId"] = auth_id
    if plate is not None:
        body["plate"] = plate
    return body


def display(*lines: str, voice: Optional[str] = None) -> DisplayContent:
    """A DisplayContent of up to four lines and an optional spoken text."""
    if len(lines) > 4:
        raise ValueError(f"the display has four lines, not {len(lines)}")
    body = cast(DisplayContent, {f"line{number}": line for number, line in enumerate(lines, 1)})
    if voice is not None:
        body["voice"] = voice
    return body
