"""Python binding of the parking-lane device SDK.

    import lanesdk
    with lanesdk.Sdk(enable_udp=True) as sdk:
        for event in sdk.events(timeout=10):
            print(event)

The SDK's shared library is loaded from LANESDK_LIBRARY (the file or its
folder), from a build tree, from the copy inside a platform wheel, or by the
system's loader (libVIVavevadaZID.so.1). See python/README.md.
"""
from ._executor import CommandStats
from ._native import LibraryNotFound
from .bodies import AuthResult, DisplayContent, auth_result, display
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
    JsonObject,
    LaneInfo,
    Login,
    LogLevel,
    LogLine,
    Payment,
    Record,
    Registration,
    Status,
)
from .log import set_log_callback_level, set_log_directory, set_log_handler, set_log_level
from .sdk import (
    Photo,
    Sdk,
    device_id,
    features,
    library_path,
    seconds,
    set_inbound_limits,
    version,
    version_info,
)
from .stream import EventStream

__version__ = "1.1.0"

__all__ = [
    "AuthRequest",
    "AuthResult",
    "BadAnswer",
    "BusinessEvent",
    "CommandStats",
    "Connection",
    "DeviceEvent",
    "DeviceFound",
    "DeviceRefused",
    "DisplayContent",
    "Event",
    "EventStream",
    "ExitError",
    "InitError",
    "InternalError",
    "InvalidArgument",
    "JsonObject",
    "LaneInfo",
    "LibraryNotFound",
    "LogLevel",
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
    "auth_result",
    "device_id",
    "display",
    "error_text",
    "features",
    "library_path",
    "seconds",
    "set_inbound_limits",
    "set_log_callback_level",
    "set_log_directory",
    "set_log_handler",
    "set_log_level",
    "version",
    "version_info",
]
