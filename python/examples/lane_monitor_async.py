#!/usr/bin/env python3
"""Lane monitor with asyncio: prints every event of the lanes and opens the
barrier for an authorised plate, without ever blocking the event loop.

    python3 lane_monitor_async.py [--udp] [--seconds N] PLATE...
"""
import argparse
import asyncio
import sys
from typing import Set

import lanesdk


async def grant(sdk: lanesdk.Sdk, request: lanesdk.AuthRequest, allowed: Set[str]) -> None:
    granted = request.plate in allowed
    try:
        await sdk.aio.send_auth_result(request.device_id, request.answer(granted))
        if granted:
            await sdk.aio.open_gate(request.device_id)
            print(f"opened the barrier of {request.device_id} for {request.plate}", flush=True)
    except lanesdk.SdkError as e:
        print(f"{request.device_id}: {e}", file=sys.stderr, flush=True)


async def monitor(args: argparse.Namespace) -> None:
    allowed = set(args.plates)
    tasks: "Set[asyncio.Task[None]]" = set()
    async with lanesdk.Sdk(enable_udp=args.udp, timeout=3) as sdk:
        async with sdk.events() as events:
            if args.udp:
                await sdk.aio.search_devices()
            async for event in events:
                print(type(event).__name__, getattr(event, "device_id", ""), getattr(event, "text", event), flush=True)
                if isinstance(event, lanesdk.AuthRequest):
                    task = asyncio.ensure_future(grant(sdk, event, allowed))  # the next event need not wait
                    tasks.add(task)
                    task.add_done_callback(tasks.discard)
        await asyncio.gather(*tasks)


async def main(args: argparse.Namespace) -> None:
    try:
        await asyncio.wait_for(monitor(args), args.seconds or None)
    except asyncio.TimeoutError:
        pass


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("plates", nargs="*", help="plates let in")
    parser.add_argument("--udp", action="store_true", help="open the LAN search endpoints and search once")
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (default: Ctrl-C)")
    try:
        asyncio.run(main(parser.parse_args()))
    except KeyboardInterrupt:
        pass
