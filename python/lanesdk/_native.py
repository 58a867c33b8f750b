"""Loading of the SDK's shared library through cffi in ABI mode (no compiler).

The library is looked for, in this order: the path in LANESDK_LIBRARY, a copy
next to this package, then the system's loader (its SONAME). Exports added in
later library versions are declared as optional and detected at load time.
"""
from __future__ import annotations

import os
import threading
from typing import Any, Dict, FrozenSet, Optional

from cffi import FFI

LIBRARY_ENV = "LANESDK_LIBRARY"
SONAME = "libVIVavevadaZID.so.1"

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
void SDK_SetUserData(void* user_data);
void* SDK_GetUserData(void);
"""

OPTIONAL_NAMES = (
    "SDK_ErrorText",
    "GetDeviceParam",
    "SDK_QueryLanes",
    "SDK_QueryState",
    "SDK_SetLogCallback",
    "SDK_SetUserData",
    "SDK_GetUserData",
)

ffi = FFI()
ffi.cdef(CORE_CDEF)
ffi.cdef(OPTIONAL_CDEF)


class LibraryNotFound(OSError):
    """The SDK's shared library could not be loaded from any place tried."""


class _Loaded:
    def __init__(self, lib: Any, path: str, optional: FrozenSet[str]) -> None:
        self.lib = lib
        self.path = path
        self.optional = optional


_loaded: Optional[_Loaded] = None
_load_lock = threading.Lock()


def _candidates() -> "list[str]":
    env = os.environ.get(LIBRARY_ENV)
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    found = []
    for name in (SONAME, "libVIVavevadaZID.so"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            found.append(path)
    found.append(SONAME)
    return found


def _open() -> _Loaded:
    errors: Dict[str, str] = {}
    for candidate in _candidates():
        try:
            lib = ffi.dlopen(candidate)
        except OSError as e:
            errors[candidate] = str(e)
            continue
        present = set()
        for name in OPTIONAL_NAMES:
            try:
                getattr(lib, name)
            except AttributeError:  # ABI mode: a missing symbol raises on access
                continue
            present.add(name)
        return _Loaded(lib, candidate, frozenset(present))
    tried = "; ".join(f"{k}: {v}" for k, v in errors.items())
    raise LibraryNotFound(f"cannot load the SDK library (set {LIBRARY_ENV}); tried {tried}")


def loaded() -> _Loaded:
    """The loaded library, opened on first use."""
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                _loaded = _open()
    return _loaded


def lib() -> Any:
    return loaded().lib


def has(name: str) -> bool:
    """Whether the loaded library exports the optional function name."""
    return name in loaded().optional
