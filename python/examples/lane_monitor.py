#!/usr/bin/env python3
"""Lane monitor: prints every event of the lanes and opens the barrier for an
authorised plate.

    python3 lane_monitor.py [--udp] [--seconds N] PLATE...

Handlers run on the SDK's threads; commands may be called from them.
"""
import argparse
import logging
import sys
import threading

import lanesdk


def main() -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("plates", nargs="*", help="plates let in")
    parser.add_argument("--udp", action="store_true", help="open the LAN search endpoints and search once")
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (default: Ctrl-C)")
    args = parser.parse_args()
    allowed = set(args.plates)
    logging.basicConfig(level=logging.WARNING, format="%(asctime)s %(threadName)s %(name)s %(message)s")

    with lanesdk.Sdk(enable_udp=args.udp, timeout=3) as sdk:

        @sdk.on()
        def show(event: lanesdk.Event) -> None:
            print(type(event).__name__, getattr(event, "device_id", ""), getattr(event, "text", event), flush=True)

        @sdk.on(lanesdk.AuthRequest)
        def authorise(request: lanesdk.AuthRequest) -> None:
            granted = request.plate in allowed
            sdk.send_auth_result(request.device_id, request.answer(granted))
            if granted:
                sdk.open_gate(request.device_id)
                print(f"opened the barrier of {request.device_id} for {request.plate}", flush=True)

        if args.udp:
            sdk.search_devices()
        try:
            threading.Event().wait(args.seconds or None)
        except KeyboardInterrupt:
            pass
        if sdk.callback_errors:
            print(f"{sdk.callback_errors} handler error(s), see the log", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
