"""Runs the device simulator (lanesim) as a child process on a port offset of
its own and follows its JSON event lines."""
from __future__ import annotations

import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
from typing import Any, Callable, Dict, List, Optional, Sequence

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("LANESDK_BUILD", os.path.join(ROOT, "build"))
LANESIM = os.environ.get("LANESIM", os.path.join(BUILD, "tools", "lanesim", "lanesim"))

# Offsets of this suite: 1000 + 10 * n up to 6000, away from the C++
# end-to-end tests (20000 upwards) and the demo (7000 to 13000), and keeping
# every SDK port below the kernel's ephemeral range (32768 up), where a client
# socket could take one between the check and the bind. A multiple of 10 never
# makes two nominal ports meet.
_FIRST_OFFSET = 1000
_LAST_OFFSET = 6000
_next_slot = 0
_SDK_TCP = (8021, 8022, 8023, 8024, 5678)
_SDK_UDP = 19027


def default_sigint() -> None:
    """For a child that a test interrupts: SIGINT as a terminal gives it, even
    when this suite runs as a background job, whose children ignore it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _can_bind(kind: int, port: int) -> bool:
    with socket.socket(socket.AF_INET, kind) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def free_offset() -> int:
    """The next offset whose SDK ports are free on loopback."""
    global _next_slot
    while True:
        offset = _FIRST_OFFSET + 10 * _next_slot
        _next_slot += 1
        if offset > _LAST_OFFSET:
            raise RuntimeError("no free port offset left for the Python tests")
        if _can_bind(socket.SOCK_DGRAM, _SDK_UDP + offset) and all(
            _can_bind(socket.SOCK_STREAM, p + offset) for p in _SDK_TCP
        ):
            return offset


class LaneSim:
    """One lanesim process; ``events`` holds its JSON lines as dictionaries."""

    def __init__(self, offset: int, devices: int = 1, args: Sequence[str] = ()) -> None:
        self.offset = offset
        self.devices = devices
        self.events: List[Dict[str, Any]] = []
        self._changed = threading.Condition()
        cmd = [
            LANESIM, "--json", "--devices", str(devices), "--port-offset", str(offset),
            "--udp-listen", "127.0.0.1:0", "--reconnect", "50:200", "--restart-pause", "300",
            "--duration", "300000",  # ends by itself should a test leave it behind
            *args,
        ]
        self.proc = subprocess.Popen(
            cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8"
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.udp_target = ""
        if "--quiet" in args:
            return  # no event lines: nothing to wait for
        try:
            start = self.wait(lambda e: e.get("event") == "start", 10)
        except BaseException:
            self.stop()
            raise
        match = re.search(r"LAN requests on ([0-9.]+:[0-9]+)", start["text"])
        self.udp_target = match.group(1) if match else ""

    def _read(self) -> None:
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                event = {"event": "text", "text": line.rstrip()}
            with self._changed:
                self.events.append(event)
                self._changed.notify_all()

    def mark(self) -> int:
        """A position in the events, for wait(since=...)."""
        with self._changed:
            return len(self.events)

    def wait(
        self, pred: Callable[[Dict[str, Any]], bool], timeout: float = 10, since: int = 0
    ) -> Dict[str, Any]:
        """The first event from position since on that satisfies pred."""
        deadline = time.monotonic() + timeout
        seen = since
        with self._changed:
            while True:
                for event in self.events[seen:]:
                    if pred(event):
                        return event
                seen = len(self.events)
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and seen == len(self.events):
                    tail = "\n".join(json.dumps(e, ensure_ascii=False) for e in self.events[-20:])
                    raise AssertionError(f"lanesim: no matching event in {timeout} s; last:\n{tail}")
                self._changed.wait(left)

    def wait_registered(self, device: int, timeout: float = 15) -> Dict[str, Any]:
        """The device's registration, acknowledged by the SDK."""
        return self.wait(lambda e: e.get("event") == "registered" and e.get("device") == device, timeout)

    def command(self, code: int, device: int = 1001, since: int = 0, timeout: float = 10) -> Dict[str, Any]:
        """The first command event with this code for the device from since on."""
        return self.wait(
            lambda e: e.get("event") == "command" and e.get("cmd") == code and e.get("device") == device,
            timeout,
            since,
        )

    def count(self, pred: Callable[[Dict[str, Any]], bool], since: int = 0) -> int:
        with self._changed:
            return sum(1 for e in self.events[since:] if pred(e))

    def wait_count(
        self, pred: Callable[[Dict[str, Any]], bool], n: int, since: int = 0, timeout: float = 10
    ) -> int:
        """Waits until n events from since on satisfy pred; their count."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                count = sum(1 for e in self.events[since:] if pred(e))
                if count >= n:
                    return count
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"lanesim: {count} of {n} events in {timeout} s")
                self._changed.wait(left)

    def stop(self) -> Optional[Dict[str, Any]]:
        """Stops the process; its summary, when it printed one."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self._reader.join(5)
        for event in reversed(self.events):
            if event.get("event") == "summary":
                return event["summary"]  # type: ignore[no-any-return]
        return None
