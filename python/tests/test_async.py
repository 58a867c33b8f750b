"""The asyncio side: event streams and commands as coroutines."""
import asyncio
import time

import pytest

import lanesdk

EVENTS = 10_000


async def test_ten_thousand_events_arrive_in_order(lane_factory):
    scenario = "".join(f"1 +0 status seq={i}\n" for i in range(EVENTS))
    lane = lane_factory(1, scenario="1 +300 note text=go\n" + scenario)
    seqs = []
    async with lane.sdk.events(lanesdk.Status) as stream:
        async for event in stream:
            seqs.append(event.data["seq"])
            if len(seqs) == EVENTS:
                break
    assert seqs == list(range(EVENTS))


async def next_business_event(stream):
    """The next event that is not a connection notice: those come on the SDK's
    notification thread and may reach a stream before or after the lane's
    registration, whichever thread is first."""
    for _ in range(10):
        event = await stream.next(timeout=10)
        if not isinstance(event, lanesdk.Connection):
            return event
    raise AssertionError("only connection notices arrived")


async def test_a_stream_sees_only_what_came_after_it_and_ends_with_the_sdk(lane_factory):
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


async def test_a_closed_stream_ends_its_waiting_reader(lane):
    stream = lane.sdk.events(lanesdk.Payment)
    reader = asyncio.ensure_future(stream.next(timeout=10))
    await asyncio.sleep(0)
    stream.close()
    with pytest.raises(StopAsyncIteration):
        await reader
    assert stream not in lane.sdk._streams


async def test_commands_as_coroutines(lane):
    photo = await lane.sdk.aio.capture_photo("1001")
    assert photo.name.startswith("lane1_1001_")
    mark = lane.sim.mark()
    await asyncio.gather(*(lane.sdk.aio.open_gate(d) for d in ("1001", "1002", "1001", "1002")))
    opened = lane.sim.wait_count(lambda e: e.get("cmd") == 1909 and e.get("event") == "command", 4, since=mark)
    assert opened == 4
    await lane.sdk.aio.set_volume("1002", 3)
    after = lane.sim.command(1841, device=1002, since=mark)["after"]
    assert after["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"] == 3
    with pytest.raises(lanesdk.UnknownDevice):
        await lane.sdk.aio.open_gate("4242", timeout=1)


async def test_the_loop_keeps_running_while_a_command_waits(lane_factory):
    lane = lane_factory(1, args=["--fault", "lane=1,mode=no-answer,cmd=1909"])
    ticks = 0

    async def ticker():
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


async def test_handlers_and_streams_see_the_same_events(lane_factory):
    lane = lane_factory(1, scenario="1 +300 event eventType=1\n1 +0 event eventType=2\n")
    async with lane.sdk.events(lanesdk.BusinessEvent) as stream:
        got = [(await stream.next(10)).data["eventType"] for _ in range(2)]
    assert got == [1, 2]
    assert [e.data["eventType"] for e in lane.recorder.of(lanesdk.BusinessEvent)] == [1, 2]


def test_a_stream_whose_loop_is_gone_is_dropped(lane_factory):
    lane = lane_factory(1, scenario="1 +300 status\n1 +0 pay amount=9\n")
    loop = asyncio.new_event_loop()
    stream = lane.sdk.events(lanesdk.Status)
    reader = loop.create_task(stream.__anext__())
    loop.call_later(0.05, loop.stop)
    loop.run_forever()  # the reader now waits on a loop that will never run again
    loop.close()
    lane.recorder.wait(lambda e: isinstance(e, lanesdk.Payment))  # later handlers still ran
    assert stream not in lane.sdk._streams
    assert lane.sdk.callback_errors == 0
    reader._log_destroy_pending = False  # it can never finish: its loop is closed
