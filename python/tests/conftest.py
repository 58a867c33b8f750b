"""Fixtures: the binding against simulated devices over loopback."""
from __future__ import annotations

import os
import sys
import threading
import time
from typing import Any, Callable, Iterator, List, Sequence, Type, TypeVar

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import lanesdk  # noqa: E402
from lanesim import BUILD, LaneSim, free_offset  # noqa: E402

if "LANESDK_LIBRARY" not in os.environ:
    os.environ["LANESDK_LIBRARY"] = os.path.join(BUILD, "src", "libVIVavevadaZID.so")

T = TypeVar("T", bound=lanesdk.Event)


class Recorder:
    """Every event the binding delivered to a plain handler."""

    def __init__(self) -> None:
        self.events: List[lanesdk.Event] = []
        self._changed = threading.Condition()

    def __call__(self, event: lanesdk.Event) -> None:
        with self._changed:
            self.events.append(event)
            self._changed.notify_all()

    def of(self, kind: Type[T]) -> List[T]:
        with self._changed:
            return [e for e in self.events if isinstance(e, kind)]

    def wait(self, pred: Callable[[lanesdk.Event], bool], timeout: float = 10) -> lanesdk.Event:
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for e in self.events:
                    if pred(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no matching event in {timeout} s; got {self.events[-10:]}")
                self._changed.wait(left)

    def wait_for(self, kind: Type[T], timeout: float = 10) -> T:
        """The first event of kind."""
        event = self.wait(lambda e: isinstance(e, kind), timeout)
        assert isinstance(event, kind)
        return event


class Lane:
    """A simulator, the started Sdk and the events it delivered."""

    def __init__(self, sim: LaneSim, sdk: lanesdk.Sdk, recorder: Recorder) -> None:
        self.sim = sim
        self.sdk = sdk
        self.recorder = recorder


def use_offset(offset: int, sim: LaneSim, log_dir: str) -> None:
    """Points the SDK of this process at the simulator's ports."""
    os.environ["ZIRU_PORT_OFFSET"] = str(offset)
    os.environ["ZIRU_UDP_TARGET"] = sim.udp_target
    os.environ["ZIRU_BIND_ADDRESS"] = "127.0.0.1"
    os.environ["VIVAVEVADAZID_LOG_DIR"] = log_dir


def start_lane(
    tmp_path: Any,
    devices: int = 1,
    args: Sequence[str] = (),
    udp: bool = True,
    scenario: str = "",
    **sdk_options: Any,
) -> Lane:
    args = list(args)
    if scenario:
        path = tmp_path / f"lane{len(list(tmp_path.iterdir()))}.scn"
        path.write_text(scenario, encoding="utf-8")
        args += ["--scenario", str(path)]
    offset = free_offset()
    sim = LaneSim(offset, devices, args)
    use_offset(offset, sim, str(tmp_path / "log"))
    recorder = Recorder()
    sdk = lanesdk.Sdk(enable_udp=udp, timeout=5, handler=recorder, **sdk_options)
    try:
        sdk.start()
        for device in range(1001, 1001 + devices):
            sim.wait_registered(device)
    except BaseException:
        sdk.close()
        sim.stop()
        raise
    return Lane(sim, sdk, recorder)


LaneFactory = Callable[..., Lane]


@pytest.fixture
def lane_factory(tmp_path: Any) -> Iterator[LaneFactory]:
    """Starts a simulator with the given devices and options, then the SDK
    (keyword options go to Sdk)."""
    started: List[Lane] = []

    def make(
        devices: int = 1, args: Sequence[str] = (), udp: bool = True, scenario: str = "", **sdk_options: Any
    ) -> Lane:
        lane = start_lane(tmp_path, devices, args, udp, scenario, **sdk_options)
        started.append(lane)
        return lane

    yield make
    for lane in started:
        lane.sdk.close()
        lane.sim.stop()


@pytest.fixture
def lane(lane_factory: LaneFactory) -> Lane:
    """Two simulated devices (1001, 1002) and the started SDK."""
    return lane_factory(2)
