"""The SDK's commands as coroutines: each runs on a thread pool of the binding,
so the event loop never blocks on a device."""
from __future__ import annotations

import asyncio
import functools
import os
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, Callable, Iterable, Optional, Union

if TYPE_CHECKING:
    from .sdk import DeviceId, JsonArg, Photo, Sdk

Seconds = Optional[float]


class AsyncCommands:
    """``sdk.aio``: every command of Sdk, awaitable, with the same arguments,
    results and exceptions."""

    def __init__(self, sdk: "Sdk", max_workers: Optional[int] = None) -> None:
        self._sdk = sdk
        workers = max_workers or min(32, (os.cpu_count() or 1) + 4)
        self._workers = workers
        self._pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="lanesdk-cmd")

    def _shutdown(self) -> None:
        self._pool.shutdown(wait=False)
        # A later start gets a fresh pool.
        self._pool = ThreadPoolExecutor(max_workers=self._workers, thread_name_prefix="lanesdk-cmd")

    async def _run(self, fn: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._pool, functools.partial(fn, *args, **kwargs))

    async def set_free_spaces(
        self,
        device_id: "DeviceId",
        count: int,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_free_spaces on the thread pool."""
        return await self._run(self._sdk.set_free_spaces, device_id, count, timeout=timeout)

    async def send_auth_result(
        self,
        device_id: "DeviceId",
        result: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.send_auth_result on the thread pool."""
        return await self._run(self._sdk.send_auth_result, device_id, result, timeout=timeout)

    async def capture_photo(self, device_id: "DeviceId", *, timeout: Seconds = None) -> "Photo":
        """Sdk.capture_photo on the thread pool."""
        return await self._run(
            self._sdk.capture_photo, device_id, timeout=timeout
        )

    async def open_gate(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.open_gate on the thread pool."""
        return await self._run(self._sdk.open_gate, device_id, timeout=timeout)

    async def close_gate(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.close_gate on the thread pool."""
        return await self._run(self._sdk.close_gate, device_id, timeout=timeout)

    async def display_and_sound(
        self,
        device_id: "DeviceId",
        content: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.display_and_sound on the thread pool."""
        return await self._run(self._sdk.display_and_sound, device_id, content, timeout=timeout)

    async def restart_device(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.restart_device on the thread pool."""
        return await self._run(self._sdk.restart_device, device_id, timeout=timeout)

    async def synchronize_time(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.synchronize_time on the thread pool."""
        return await self._run(self._sdk.synchronize_time, device_id, timeout=timeout)

    async def set_http_param(
        self,
        device_id: "DeviceId",
        url: str,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_http_param on the thread pool."""
        return await self._run(self._sdk.set_http_param, device_id, url, timeout=timeout)

    async def request_pay_info(
        self,
        device_id: "DeviceId",
        request: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.request_pay_info on the thread pool."""
        return await self._run(self._sdk.request_pay_info, device_id, request, timeout=timeout)

    async def request_ticket_info(
        self,
        device_id: "DeviceId",
        request: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.request_ticket_info on the thread pool."""
        return await self._run(self._sdk.request_ticket_info, device_id, request, timeout=timeout)

    async def cancel_bus_event(
        self,
        device_id: "DeviceId",
        event: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.cancel_bus_event on the thread pool."""
        return await self._run(self._sdk.cancel_bus_event, device_id, event, timeout=timeout)

    async def set_idle_display(
        self,
        device_id: "DeviceId",
        content: "JsonArg",
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_idle_display on the thread pool."""
        return await self._run(self._sdk.set_idle_display, device_id, content, timeout=timeout)

    async def set_volume(
        self,
        device_id: "DeviceId",
        volume: int,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_volume on the thread pool."""
        return await self._run(self._sdk.set_volume, device_id, volume, timeout=timeout)

    async def set_io_type(
        self,
        device_id: "DeviceId",
        io_type: int,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_io_type on the thread pool."""
        return await self._run(self._sdk.set_io_type, device_id, io_type, timeout=timeout)

    async def set_no_plate_url(
        self,
        device_id: "DeviceId",
        url: str,
        mode: int,
        scan_time: int,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_no_plate_url on the thread pool."""
        return await self._run(
            self._sdk.set_no_plate_url, device_id, url, mode, scan_time, timeout=timeout
        )

    async def search_devices(self) -> None:
        """Sdk.search_devices on the thread pool."""
        return await self._run(self._sdk.search_devices)

    async def change_master_ip(self, mac: str, master_ip: str, *, timeout: Seconds = None) -> None:
        """Sdk.change_master_ip on the thread pool."""
        return await self._run(self._sdk.change_master_ip, mac, master_ip, timeout=timeout)

    async def change_device_ip(
        self,
        mac: str,
        net_mask: str,
        gateway_ip: str,
        device_ip: str,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.change_device_ip on the thread pool."""
        return await self._run(
            self._sdk.change_device_ip, mac, net_mask, gateway_ip, device_ip, timeout=timeout
        )

    async def set_sub_device_ip_pool(
        self,
        device_id: "DeviceId",
        net_address: Optional[str] = None,
        net_mask_code: Optional[str] = None,
        ip_list: "JsonArg" = None,
        *,
        timeout: Seconds = None,
    ) -> None:
        """Sdk.set_sub_device_ip_pool on the thread pool."""
        return await self._run(
            self._sdk.set_sub_device_ip_pool, device_id, net_address, net_mask_code, ip_list, timeout=timeout
        )

    async def set_tool_allowed_peers(self, peers: Union[str, Iterable[str]]) -> None:
        """Sdk.set_tool_allowed_peers on the thread pool."""
        return await self._run(self._sdk.set_tool_allowed_peers, peers)

    async def get_device_params(self, device_id: "DeviceId", *, timeout: Seconds = None) -> Any:
        """Sdk.get_device_params on the thread pool."""
        return await self._run(self._sdk.get_device_params, device_id, timeout=timeout)
