"""Python binding of the parking-lane device SDK.

    import lanesdk
    with lanesdk.Sdk(enable_udp=True) as sdk:
        sdk.add_handler(print)
        sdk.open_gate("1001", timeout=3)

The SDK's shared library is loaded from LANESDK_LIBRARY, from next to this
package, or by the system's loader (libVIVavevadaZID.so.1).
"""
from .errors import (
    BadAnswer,
    DeviceRefused,
    ExitError,
    InitError,
    InternalError,
    InvalidArgument,
    NotInitialised,
    NotSupported,
    SdkError,
    SendFailed,
    Timeout,
    UnknownDevice,
    error_text,
)
from .events import (
    AuthRequest,
    BusinessEvent,
    Connection,
    DeviceEvent,
    DeviceFound,
    Event,
    LogLine,
    Login,
    Payment,
    Record,
    Registration,
    Status,
)
from ._native import LibraryNotFound
from .sdk import Photo, Sdk, features, library_path, version
from .stream import EventStream

__version__ = "1.0.0"

__all__ = [
    "AuthRequest",
    "BadAnswer",
    "BusinessEvent",
    "Connection",
    "DeviceEvent",
    "DeviceFound",
    "DeviceRefused",
    "Event",
    "EventStream",
    "ExitError",
    "InitError",
    "InternalError",
    "InvalidArgument",
    "LibraryNotFound",
    "LogLine",
    "Login",
    "NotInitialised",
    "NotSupported",
    "Payment",
    "Photo",
    "Record",
    "Registration",
    "Sdk",
    "SdkError",
    "SendFailed",
    "Status",
    "Timeout",
    "UnknownDevice",
    "error_text",
    "features",
    "library_path",
    "version",
]
