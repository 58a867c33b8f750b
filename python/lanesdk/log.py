"""The SDK's log, seen from Python.

Every line the SDK hands to its log callback becomes a record of the
``logging`` logger ``lanesdk.native``, at the matching level (Error, Info,
Debug), with the SDK's source file, line and function as the record's own and
the library thread's name ("sdk-worker", "ziru-io", ...) as its thread name.
Which lines cross into Python is the callback level: at each start it follows
the effective level of ``lanesdk.native`` (Error lines at least), unless
``set_log_callback_level`` fixed it.

The SDK's own log file is not written unless asked for: by
``set_log_directory`` or ``set_log_level``, or by the library's variables
``VIVAVEVADAZID_LOG_DIR`` / ``VIVAVEVADAZID_LOG_LEVEL``, which keep their
meaning. Until then its level is off and its (empty) file sits in
``default_directory()``, not in the working directory. These settings are the
process's, not one Sdk's.
"""
from __future__ import annotations

import logging
import os
import re
import tempfile
import threading
from typing import Callable, List, Optional, Union

from . import _native
from .errors import NotSupported, check
from .events import LogLevel, LogLine

native_logger = logging.getLogger("lanesdk.native")
_log = logging.getLogger("lanesdk")

_TO_LOGGING = {LogLevel.ERROR: logging.ERROR, LogLevel.INFO: logging.INFO, LogLevel.DEBUG: logging.DEBUG}
_SOURCE = re.compile(r"\[([^\[\]]*?):(\d+):([^\[\]]*)\](.*)", re.S)

Level = Union[LogLevel, str]

_lock = threading.Lock()
_level_chosen = False  # by the application
_directory_chosen = False
_defaults_applied = False
_callback_level: Optional[LogLevel] = None  # fixed by set_log_callback_level
_handler: Optional[Callable[[LogLine], object]] = None
_capture: Optional[List[str]] = None  # Error lines of a start under way


def _level(level: Level) -> LogLevel:
    if isinstance(level, str):
        try:
            return LogLevel[level.upper()]
        except KeyError:
            raise ValueError(f"unknown log level {level!r}: off, error, info or debug") from None
    return LogLevel(level)


def _require(name: str) -> None:
    if not _native.has(name):
        raise NotSupported(f"the loaded library has no {name}")


def set_log_level(level: Level) -> None:
    """The level of the SDK's log file from now on: LogLevel or "off",
    "error", "info", "debug". May be called before the Sdk starts. The file
    is in set_log_directory's folder, else VIVAVEVADAZID_LOG_DIR's, else
    default_directory()."""
    global _level_chosen
    value = _level(level)
    _require("SDK_SetLogLevel")
    check(_native.lib().SDK_SetLogLevel(int(value)), "SDK_SetLogLevel")
    _level_chosen = True


def set_log_directory(directory: "Union[str, os.PathLike[str]]", level: Optional[Level] = None) -> None:
    """Writes the SDK's log file ``VIVavevadaZID.log`` (rotating, 10 MiB x 5)
    into directory, created if missing, at level (debug unless a level was
    chosen). InvalidArgument when the directory cannot be used."""
    global _directory_chosen
    _require("SDK_SetLogDirectory")
    path = os.fsencode(directory)
    check(_native.lib().SDK_SetLogDirectory(path), "SDK_SetLogDirectory")
    _directory_chosen = True
    if level is not None:
        set_log_level(level)
    elif not _level_chosen and not os.environ.get("VIVAVEVADAZID_LOG_LEVEL"):
        set_log_level(LogLevel.DEBUG)


def set_log_callback_level(level: Optional[Level]) -> None:
    """The level of the lines that reach ``lanesdk.native`` (and a log
    handler) from now on; None follows the logger's level again at the next
    start. Lines below it cost the SDK only a check of the level."""
    global _callback_level
    if level is None:
        _callback_level = None
        return
    value = _level(level)
    _require("SDK_SetLogCallbackLevel")
    check(_native.lib().SDK_SetLogCallbackLevel(int(value)), "SDK_SetLogCallbackLevel")
    _callback_level = value


def set_log_handler(handler: Optional[Callable[[LogLine], object]]) -> None:
    """Also hands each line to handler(LogLine), on the thread that wrote it."""
    global _handler
    _require("SDK_SetLogCallback")
    _handler = handler


def _level_of_logger() -> LogLevel:
    effective = native_logger.getEffectiveLevel()
    if effective <= logging.DEBUG:
        return LogLevel.DEBUG
    if effective <= logging.INFO:
        return LogLevel.INFO
    return LogLevel.ERROR


def default_directory() -> str:
    """Where the log file goes when neither the application nor the
    environment named a folder: lanesdk-<uid> in the temporary folder."""
    return os.path.join(tempfile.gettempdir(), f"lanesdk-{os.getuid()}")


def _prepare_start() -> None:
    """Before SDK_Init: the callback level, and the file off unless chosen."""
    global _defaults_applied
    lib = _native.lib()
    if _native.has("SDK_SetLogCallbackLevel"):
        lib.SDK_SetLogCallbackLevel(int(_callback_level or _level_of_logger()))
    with _lock:
        if _defaults_applied:
            return
        _defaults_applied = True
        # The log library always opens its file: an empty one in a folder of
        # this user's, rather than ./log wherever the process runs.
        if not (_directory_chosen or os.environ.get("VIVAVEVADAZID_LOG_DIR")) and _native.has("SDK_SetLogDirectory"):
            lib.SDK_SetLogDirectory(os.fsencode(default_directory()))
        if not (_level_chosen or _directory_chosen or os.environ.get("VIVAVEVADAZID_LOG_LEVEL")
                or os.environ.get("VIVAVEVADAZID_LOG_DIR")) and _native.has("SDK_SetLogLevel"):
            lib.SDK_SetLogLevel(int(LogLevel.OFF))


class _capture_errors:
    """Collects the Error lines (their messages) logged while it is entered."""

    def __init__(self) -> None:
        self.lines: List[str] = []

    def __enter__(self) -> "_capture_errors":
        global _capture
        _capture = self.lines
        return self

    def __exit__(self, *exc: object) -> None:
        global _capture
        _capture = None


def _split(text: str) -> "tuple[str, int, str, str]":
    match = _SOURCE.match(text)
    if match is None:
        return "", 0, "", text
    return match.group(1), int(match.group(2)), match.group(3), match.group(4)


def _deliver(level: int, text: str) -> None:
    """One line from the SDK's log callback, on the thread that wrote it."""
    value = LogLevel(level) if 0 < level <= 3 else LogLevel.DEBUG
    capture = _capture
    if capture is not None and value is LogLevel.ERROR:
        capture.append(_split(text)[3])
    handler = _handler
    if handler is not None:
        try:
            handler(LogLine(value, text))
        except Exception:
            _log.exception("log handler %r failed", handler)
    py_level = _TO_LOGGING[value]
    if native_logger.isEnabledFor(py_level):
        path, line, function, message = _split(text)
        record = native_logger.makeRecord(
            native_logger.name, py_level, path, line, message, (), None, function or None
        )
        native_logger.handle(record)
