"""Loading of the SDK's shared library through cffi in ABI mode (no compiler).

The library is looked for, in this order:

1. ``LANESDK_LIBRARY``: the library file, or a folder that holds it; when set,
   nothing else is tried;
2. a build tree: the one named by ``LANESDK_BUILD``, else ``build/`` of the
   source checkout this package sits in (its ``src/`` folder);
3. the copy bundled in a platform wheel, next to this package;
4. the system's loader, by the library's SONAME (``libVIVavevadaZID.so.1``),
   which finds a library installed by a Debian package or on
   ``LD_LIBRARY_PATH``.

Exports added in later library versions are declared as optional and detected
at load time.
"""
from __future__ import annotations

import os
import threading
from typing import Any, Dict, FrozenSet, List, Optional, Tuple, cast

from cffi import FFI

LIBRARY_ENV = "LANESDK_LIBRARY"
BUILD_ENV = "LANESDK_BUILD"
SONAME = "libVIVavevadaZID.so.1"
# Names the library may have in a folder: the SONAME link, then the development link.
FILE_NAMES = (SONAME, "libVIVavevadaZID.so")
# The libraries the SDK loads, bundled beside it in a platform wheel.
BUNDLED_DEPENDENCIES = ("liblog4.so.1", "libzedUROV.so.1")

# The 1.0 interface, present in every compatible library.
CORE_CDEF = """
typedef void (*SDK_TextCallback)(const char* text, unsigned int length);
typedef void (*SDK_DeviceTextCallback)(const char* device_id, const char* text,
                                       unsigned int length);
typedef void (*SDK_ConnectionCallback)(int type, int status, unsigned short socket_id,
                                       const char* peer_ip, int port);
typedef void (*SDK_DeviceFoundCallback)(unsigned char* text);

int SDK_Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
             SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
             SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
             SDK_DeviceTextCallback bus_event, bool enable_udp);
int SDK_Exit(void);
const char* SDK_GetVersion(void);
void SetConnectionNotifyCallback(SDK_ConnectionCallback callback);
void SetDevFoundCallback(SDK_DeviceFoundCallback callback);
int SetToolAllowedPeers(const char* peers);

int setRemainCarportInfo(const char* device_id, int count, int timeout);
int SendAuthResult(const char* device_id, const char* json, int timeout);
int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout);
void DataFree(char** buffer);
int RemoteOperateGateOpen(const char* device_id, int timeout);
int RemoteOperateGateClose(const char* device_id, int timeout);
int DisplayAndSoundControl(const char* device_id, const char* json, int timeout);
int DeviceRestart(const char* device_id, int timeout);
int SynchronizeTime(const char* device_id, int timeout);
int SetHttpParam(const char* device_id, const char* url, int timeout);
int RequestPayInfo(const char* device_id, const char* json, int timeout);
int RequestTicketInfo(const char* device_id, const char* json, int timeout);
int CancelBusEvent(const char* device_id, const char* json, int timeout);

int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout);
int SetDeviceVolume(const char* device_id, int volume, int timeout);
int SetIOType(const char* device_id, int io_type, int timeout);
int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time,
                  int timeout);

int SearchAllDevice(void);
int ChangeMasterIp(const char* mac, const char* master_ip, int timeout);
int ChangeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                   const char* device_ip, int timeout);
int SetSubDevIpPool(const char* device_id, const char* net_address,
                    const char* net_mask_code, const char* ip_list, int timeout);
"""

# Later additions; each may be missing from the loaded library. A test compares
# these declarations with the header whenever the header declares the name.
OPTIONAL_CDEF = """
typedef void (*SDK_LogCallback)(int level, const char* text, void* user_data);

const char* SDK_ErrorText(int code);
int GetDeviceParam(const char* device_id, char** document, int* length, int timeout);
int SDK_QueryLanes(char** json, int* length);
int SDK_QueryState(char** json, int* length);
int SDK_SetLogCallback(SDK_LogCallback callback, void* user_data);
int SDK_SetLogCallbackLevel(int level);
int SDK_SetLogLevel(int level);
int SDK_SetLogDirectory(const char* directory);
int SDK_SetInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                         unsigned int total_bytes);
void SDK_SetUserData(void* user_data);
void* SDK_GetUserData(void);
int SDK_GetVersionNumber(void);
"""

OPTIONAL_NAMES = (
    "SDK_ErrorText",
    "GetDeviceParam",
    "SDK_QueryLanes",
    "SDK_QueryState",
    "SDK_SetLogCallback",
    "SDK_SetLogCallbackLevel",
    "SDK_SetLogLevel",
    "SDK_SetLogDirectory",
    "SDK_SetInboundLimits",
    "SDK_SetUserData",
    "SDK_GetUserData",
    "SDK_GetVersionNumber",
)

ffi = FFI()
ffi.cdef(CORE_CDEF)
ffi.cdef(OPTIONAL_CDEF)


class LibraryNotFound(OSError):
    """The SDK's shared library could not be loaded from any place tried."""


class _Loaded:
    def __init__(self, lib: Any, path: str, optional: FrozenSet[str], keep: List[Any]) -> None:
        self.lib = lib
        self.path = path
        self.optional = optional
        self._keep = keep  # handles of the bundled dependencies, kept loaded


_loaded: Optional[_Loaded] = None
_load_lock = threading.Lock()


def _in_folder(folder: str) -> Optional[str]:
    for name in FILE_NAMES:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


def _checkout_build(here: str) -> Optional[str]:
    """build/ of the source checkout when this package is python/lanesdk in it."""
    root = os.path.dirname(os.path.dirname(here))
    if os.path.isfile(os.path.join(root, "include", "sdk_api_export.h")):
        return os.path.join(root, "build")
    return None


def _candidates() -> List[Tuple[str, bool]]:
    """(what to dlopen, whether its dependencies sit beside it) in search order."""
    env = os.environ.get(LIBRARY_ENV)
    if env:
        if os.path.isdir(env):
            found = _in_folder(env)
            return [(found or os.path.join(env, SONAME), False)]
        return [(env, False)]
    found_list: List[Tuple[str, bool]] = []
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.environ.get(BUILD_ENV) or _checkout_build(here)
    if build:
        in_build = _in_folder(os.path.join(build, "src"))
        if in_build:
            found_list.append((in_build, False))
    bundled = _in_folder(here)
    if bundled:
        found_list.append((bundled, True))
    found_list.append((SONAME, False))
    return found_list


def _open_bundled_dependencies(folder: str) -> List[Any]:
    # Loaded first by their full paths, so that the SDK's own references to
    # their SONAMEs resolve to these copies whatever its run path says.
    handles = []
    for name in BUNDLED_DEPENDENCIES:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            handles.append(ffi.dlopen(path))
    return handles


def _optional_present(lib: Any) -> FrozenSet[str]:
    present = set()
    for name in OPTIONAL_NAMES:
        try:
            getattr(lib, name)
        except AttributeError:  # ABI mode: a missing symbol raises on access
            continue
        present.add(name)
    return frozenset(present)


def _open() -> _Loaded:
    errors: Dict[str, str] = {}
    for candidate, bundled in _candidates():
        try:
            keep = _open_bundled_dependencies(os.path.dirname(candidate)) if bundled else []
            lib = ffi.dlopen(candidate)
        except OSError as e:
            errors[candidate] = str(e)
            continue
        return _Loaded(lib, candidate, _optional_present(lib), keep)
    tried = "; ".join(f"{k}: {v}" for k, v in errors.items())
    raise LibraryNotFound(
        f"cannot load the SDK library (set {LIBRARY_ENV} to the library or its folder); tried {tried}"
    )


def loaded() -> _Loaded:
    """The loaded library, opened on first use."""
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                _loaded = _open()
    return _loaded


def is_loaded() -> bool:
    """Whether the library has been opened (never opens it)."""
    return _loaded is not None


def lib() -> Any:
    return loaded().lib


def has(name: str) -> bool:
    """Whether the loaded library exports the optional function name."""
    return name in loaded().optional


def text(ptr: Any) -> str:
    """A C string as text (invalid UTF-8 replaced), "" for null."""
    if ptr == ffi.NULL:
        return ""
    return cast(bytes, ffi.string(ptr)).decode("utf-8", "replace")
