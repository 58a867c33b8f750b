"""Exceptions for the SDK's return codes: one class per kind of failure, each
carrying the code, its text and the function that returned it."""
from __future__ import annotations

from typing import Any, Dict, Optional, Tuple, Type

from . import _native

OK = 0
ERR_INIT_EXCEPTION = 1
ERR_NULL_CALLBACK = 3
ERR_LINK_REFUSED = 5
ERR_LINK_EXCEPTION = 6
ERR_SEND_FAILED = 11
ERR_TIMEOUT = 12
ERR_DEVICE_STATUS = 14
ERR_EXCEPTION = 15
ERR_NOT_INITIALISED = 16
ERR_LINK_EXIT = 17
ERR_UNKNOWN_DEVICE = 18
ERR_INVALID_ARGUMENT = 19
ERR_PHOTO_ANSWER = 31
ERR_DISPLAY_JSON = 41
ERR_DISPLAY_EMPTY = 42
ERR_PARAM_JSON = 43
ERR_PARAM_EMPTY = 44

# Used when the library has no SDK_ErrorText export (1.0 keeps it in the header).
_TEXTS: Dict[int, str] = {
    OK: "success",
    ERR_INIT_EXCEPTION: "SDK_Init failed unexpectedly",
    ERR_NULL_CALLBACK: "SDK_Init: a callback is null",
    ERR_LINK_REFUSED: "SDK_Init: the link library refused a start-up step",
    ERR_LINK_EXCEPTION: "SDK_Init: the link library failed during start-up",
    ERR_SEND_FAILED: "the link library refused to send the command",
    ERR_TIMEOUT: "the device did not answer within the time-out",
    ERR_DEVICE_STATUS: "the device answered with a status other than OK",
    ERR_EXCEPTION: "the command failed inside the SDK",
    ERR_NOT_INITIALISED: "the SDK is not initialised",
    ERR_LINK_EXIT: "SDK_Exit: the link library did not shut down",
    ERR_UNKNOWN_DEVICE: "no device is registered under the device id",
    ERR_INVALID_ARGUMENT: "an argument is invalid",
    ERR_PHOTO_ANSWER: "CapturePhoto: the answer is not JSON or its name is not text",
    ERR_DISPLAY_JSON: "the idle display content is not valid JSON",
    ERR_DISPLAY_EMPTY: "the device answered the parameter read with an empty text",
    ERR_PARAM_JSON: "the device's parameter answer is not valid JSON",
    ERR_PARAM_EMPTY: "the device answered the parameter read with an empty text",
}


def error_text(code: int) -> str:
    """The meaning of a return code, from the library when it exports it."""
    if _native.has("SDK_ErrorText"):
        text = _native.text(_native.lib().SDK_ErrorText(code))
        if text:
            return text
    return _TEXTS.get(code, "unknown code")


class SdkError(Exception):
    """A function of the SDK returned a code other than 0.

    ``code`` is the return code, ``text`` its meaning, ``function`` the C
    function that returned it and ``detail`` what else is known of the cause
    (for InitError, the SDK's error lines of the failed start), or "".
    Errors pickle and copy with all four, so they cross process pools.
    """

    code: int
    text: str
    function: str
    detail: str

    def __init__(
        self, code: int, function: str = "", text: Optional[str] = None, detail: str = ""
    ) -> None:
        self.code = code
        self.function = function
        self.text = error_text(code) if text is None else text
        self.detail = detail
        super().__init__(_message(code, function, self.text, detail))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.function, self.text, self.detail))


def _message(code: int, function: str, text: str, detail: str) -> str:
    if function and text.startswith(function + ": "):
        text = text[len(function) + 2 :]  # the library's own text may name the function
    where = f"{function}: " if function else ""
    cause = f": {detail}" if detail else ""
    return f"{where}{text} (code {code}){cause}"


class InitError(SdkError):
    """SDK_Init failed (1, 3, 5, 6): for example a port is in use. Its text ends
    with the error lines the SDK logged during the failed start (for example
    the port it could not open), also kept in ``detail``."""


class ExitError(SdkError):
    """SDK_Exit: the link library did not shut down (17)."""


class SendFailed(SdkError):
    """The link library refused to send the command (11): the device has no link."""


class Timeout(SdkError, TimeoutError):
    """The device did not answer within the time-out (12)."""


class DeviceRefused(SdkError):
    """The device answered with a status other than OK (14)."""


class InternalError(SdkError):
    """The command failed inside the SDK (15)."""


class NotInitialised(SdkError):
    """The SDK is not started (16)."""


class UnknownDevice(SdkError, LookupError):
    """No device is registered under the device id (18)."""


class InvalidArgument(SdkError, ValueError):
    """An argument is invalid (19), or the idle display content is not JSON (41)."""


class BadAnswer(SdkError):
    """The device's answer could not be used (31, 42, 43, 44)."""


_CLASSES: Dict[int, Type[SdkError]] = {
    ERR_INIT_EXCEPTION: InitError,
    ERR_NULL_CALLBACK: InitError,
    ERR_LINK_REFUSED: InitError,
    ERR_LINK_EXCEPTION: InitError,
    ERR_SEND_FAILED: SendFailed,
    ERR_TIMEOUT: Timeout,
    ERR_DEVICE_STATUS: DeviceRefused,
    ERR_EXCEPTION: InternalError,
    ERR_NOT_INITIALISED: NotInitialised,
    ERR_LINK_EXIT: ExitError,
    ERR_UNKNOWN_DEVICE: UnknownDevice,
    ERR_INVALID_ARGUMENT: InvalidArgument,
    ERR_PHOTO_ANSWER: BadAnswer,
    ERR_DISPLAY_JSON: InvalidArgument,
    ERR_DISPLAY_EMPTY: BadAnswer,
    ERR_PARAM_JSON: BadAnswer,
    ERR_PARAM_EMPTY: BadAnswer,
}


def error_for(code: int, function: str = "", detail: str = "") -> SdkError:
    """The exception for a non-zero return code."""
    return _CLASSES.get(code, SdkError)(code, function, None, detail)


def check(code: int, function: str) -> None:
    """Raises the exception for code unless it is 0."""
    if code != OK:
        raise error_for(code, function)


class NotSupported(NotImplementedError):
    """The loaded library lacks the export this function needs (an older version)."""
