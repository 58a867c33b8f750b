"""Streams of events (asyncio and plain iteration), their bound and
backpressure, and the Sdk under asyncio."""
import asyncio
import gc
import time
import warnings
from typing import List

import pytest

import lanesdk
from conftest import Lane, LaneFactory

EVENTS = 10_000


def statuses(count: int) -> str:
    return "1 +300 note text=go\n" + "".join(f"1 +0 status seq={i}\n" for i in range(count))


def status_acks(lane: Lane) -> int:
    return lane.sim.count(lambda e: e.get("event") == "ack" and "status" in e.get("text", ""))


async def test_ten_thousand_events_arrive_in_order(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario=statuses(EVENTS))
    seqs: List[int] = []
    async with lane.sdk.events(lanesdk.Status) as stream:
        async for event in stream:
            seqs.append(event.data["seq"])
            if len(seqs) == EVENTS:
                break
    assert seqs == list(range(EVENTS))


async def next_business_event(stream: "lanesdk.EventStream[lanesdk.Event]") -> lanesdk.Event:
    """The next event that is not a connection notice: those come on the SDK's
    notification thread and may reach a stream before or after the lane's
    registration, whichever thread is first."""
    for _ in range(10):
        event = await stream.next(timeout=10)
        if not isinstance(event, lanesdk.Connection):
            return event
    raise AssertionError("only connection notices arrived")


async def test_a_stream_sees_only_what_came_after_it_and_ends_with_the_sdk(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +300 entry plate=S1\n1 +0 pay amount=3\n")
    stream = lane.sdk.events()
    payments = lane.sdk.events(lanesdk.Payment)
    first = await next_business_event(stream)
    assert isinstance(first, lanesdk.Record) and first.records[0]["plate"] == "S1"
    assert isinstance(await next_business_event(stream), lanesdk.Payment)
    assert isinstance(await payments.next(timeout=10), lanesdk.Payment)
    lane.sdk.close()
    rest = [e async for e in stream]  # what was buffered, then the end
    assert all(isinstance(e, lanesdk.Connection) for e in rest)
    assert [e async for e in payments] == []


async def test_a_stream_of_a_closed_sdk_ends_at_once(lane: Lane) -> None:
    lane.sdk.close()

    async def drain() -> List[lanesdk.Event]:
        return [e async for e in lane.sdk.events()]

    assert await asyncio.wait_for(drain(), 10) == []
    assert list(lane.sdk.events(timeout=10)) == []
    assert lane.sdk.events().closed


async def test_a_closed_stream_ends_its_waiting_reader(lane: Lane) -> None:
    stream = lane.sdk.events(lanesdk.Payment)
    reader = asyncio.ensure_future(stream.next(timeout=10))
    await asyncio.sleep(0)
    stream.close()
    with pytest.raises(StopAsyncIteration):
        await reader
    assert stream._buffer not in lane.sdk._buffers


def test_a_plain_for_loop_reads_a_stream_until_it_is_idle(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario=statuses(20))
    started = time.monotonic()
    seqs = [event.data["seq"] for event in lane.sdk.events(lanesdk.Status, timeout=2)]
    assert seqs == list(range(20))
    assert time.monotonic() - started >= 2  # it ended on the idle time-out
    with pytest.raises(TimeoutError):
        lane.sdk.events().get(timeout=0.05)


def test_a_full_stream_holds_up_the_sdk_and_the_device_keeps_its_records(lane_factory: LaneFactory) -> None:
    total = 300
    lane = lane_factory(1, scenario=statuses(total))
    stream = lane.sdk.events(lanesdk.Status, maxsize=8)
    deadline = time.monotonic() + 10
    while stream.waits == 0 and time.monotonic() < deadline:
        time.sleep(0.01)  # polls for the SDK's thread to find the stream full
    assert stream.waits == 1 and stream.pending == 8
    # Not read, so not acknowledged: the device still holds the rest.
    assert status_acks(lane) <= 8
    seqs: List[int] = []
    for event in stream:
        assert stream.pending <= 8
        seqs.append(event.data["seq"])
        if len(seqs) == total:
            break
    assert seqs == list(range(total)) and stream.dropped == 0
    lane.sim.wait_count(lambda e: e.get("event") == "ack" and "status" in e.get("text", ""), total)


@pytest.mark.parametrize("overflow,kept", [("drop-oldest", list(range(92, 100))), ("drop-newest", list(range(8)))])
def test_drop_policies_never_hold_up_the_sdk(
    lane_factory: LaneFactory, overflow: "lanesdk.stream.Overflow", kept: List[int]
) -> None:
    lane = lane_factory(1, scenario=statuses(100))
    stream = lane.sdk.events(lanesdk.Status, maxsize=8, overflow=overflow)
    lane.sim.wait_count(lambda e: e.get("event") == "ack" and "status" in e.get("text", ""), 100)
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Status) and e.data["seq"] == 99)
    stream.close()
    assert [e.data["seq"] for e in stream] == kept
    assert stream.dropped == 92 and stream.waits == 0


def test_an_abandoned_full_stream_releases_the_sdk(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario=statuses(50))
    stream = lane.sdk.events(lanesdk.Status, maxsize=2)
    stream.get(timeout=10)
    del stream  # never read again
    gc.collect()
    lane.sim.wait_count(lambda e: e.get("event") == "ack" and "status" in e.get("text", ""), 50)
    assert lane.sdk._buffers == ()


async def test_close_ends_a_full_stream_without_losing_what_it_acknowledged(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario=statuses(200))
    stream = lane.sdk.events(lanesdk.Status, maxsize=4)
    await stream.next(timeout=10)
    deadline = time.monotonic() + 10
    while stream.waits == 0 and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    await asyncio.wait_for(asyncio.get_running_loop().run_in_executor(None, lane.sdk.close), 20)
    got = [e.data["seq"] async for e in stream]
    acked = status_acks(lane)
    assert got == list(range(1, len(got) + 1))  # in order, nothing skipped
    assert acked <= len(got) + 1  # every acknowledged report was handed over


async def test_commands_as_coroutines(lane: Lane) -> None:
    photo = await lane.sdk.aio.capture_photo("1001")
    assert photo.name is not None and photo.name.startswith("lane1_1001_")
    mark = lane.sim.mark()
    await asyncio.gather(*(lane.sdk.aio.open_gate(d) for d in ("1001", "1002", "1001", "1002")))
    opened = lane.sim.wait_count(lambda e: e.get("cmd") == 1909 and e.get("event") == "command", 4, since=mark)
    assert opened == 4
    await lane.sdk.aio.set_volume("1002", 3)
    after = lane.sim.command(1841, device=1002, since=mark)["after"]
    assert after["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"] == 3
    with pytest.raises(lanesdk.UnknownDevice):
        await lane.sdk.aio.open_gate("4242", timeout=1)


async def test_the_loop_keeps_running_while_a_command_waits(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, args=["--fault", "lane=1,mode=no-answer,cmd=1909"])
    ticks = 0

    async def ticker() -> None:
        nonlocal ticks
        while True:
            await asyncio.sleep(0.01)
            ticks += 1

    task = asyncio.ensure_future(ticker())
    started = time.monotonic()
    with pytest.raises(lanesdk.Timeout):
        await lane.sdk.aio.open_gate("1001", timeout=1)
    elapsed = time.monotonic() - started
    task.cancel()
    assert elapsed >= 0.9
    assert ticks >= 20  # the loop went on through the second of waiting


async def test_a_blocking_command_on_the_loop_warns_in_debug_mode(lane: Lane) -> None:
    loop = asyncio.get_running_loop()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lane.sdk.open_gate("1001")  # no debug mode: no warning
    loop.set_debug(True)
    try:
        with pytest.warns(RuntimeWarning, match="await sdk.aio.open_gate"):
            lane.sdk.open_gate("1001")
    finally:
        loop.set_debug(False)


async def test_async_with_starts_and_stops_the_sdk(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +500 pay amount=5\n")
    lane.sdk.close()
    async with lanesdk.Sdk(timeout=3) as sdk:
        assert sdk.running
        async with sdk.events(lanesdk.Login, lanesdk.Registration) as stream:
            lane.sim.wait(lambda e: e.get("event") in ("registered", "logged-in"), 15, since=lane.sim.mark())
            await stream.next(timeout=15)
        await sdk.aio.open_gate("1001")
    assert not sdk.running


async def test_handlers_and_streams_see_the_same_events(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +300 event eventType=1\n1 +0 event eventType=2\n")
    async with lane.sdk.events(lanesdk.BusinessEvent) as stream:
        got = [(await stream.next(10)).data["eventType"] for _ in range(2)]
    assert got == [1, 2]
    # Streams take an event before the handlers do: wait for the handler's second.
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.BusinessEvent) and e.data["eventType"] == 2)
    assert [e.data["eventType"] for e in lane.recorder.of(lanesdk.BusinessEvent)] == [1, 2]


def test_a_stream_whose_loop_is_gone_is_dropped(lane_factory: LaneFactory) -> None:
    lane = lane_factory(1, scenario="1 +300 status\n1 +0 pay amount=9\n")
    loop = asyncio.new_event_loop()
    stream = lane.sdk.events(lanesdk.Status)
    reader = loop.create_task(stream.__anext__())
    loop.call_later(0.05, loop.stop)
    loop.run_forever()  # the reader now waits on a loop that will never run again
    loop.close()
    lane.recorder.wait_for(lanesdk.Payment)  # later handlers still ran
    assert stream._buffer not in lane.sdk._buffers
    assert lane.sdk.callback_errors == 0
    reader._log_destroy_pending = False  # type: ignore[attr-defined]  # it can never finish: its loop is closed


def test_inbound_limits_are_checked_here_and_taken_by_the_sdk() -> None:
    lanesdk.set_inbound_limits(link_messages=256)  # the default again
    lanesdk.set_inbound_limits()  # 0 keeps every value
    with pytest.raises(ValueError):
        lanesdk.set_inbound_limits(link_bytes=-1)
