"""The SDK's commands as coroutines, so the event loop never blocks on a device.

Each command runs on a thread of its device's lane (see ``Sdk``): a device
that never answers delays only its own commands. Cancelling the coroutine
stops the wait, not the C call: that ends by itself within its time-out,
keeping its thread and its lane's place meanwhile (``Sdk.command_stats()``
counts it as abandoned). A command cancelled before its turn never runs.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Iterable, Optional, Union

from .sdk import _json, _text

if TYPE_CHECKING:
    from ._executor import CommandStats
    from .sdk import DeviceId, JsonArg, Photo, Sdk

Seconds = Optional[float]


class AsyncCommands:
    """``sdk.aio``: every command of Sdk, awaitable, with the same arguments,
    results and exceptions."""

    def __init__(self, sdk: "Sdk") -> None:
        self._sdk = sdk

    def stats(self) -> "CommandStats":
        """The command threads: how many, running, queued and abandoned."""
        return self._sdk.command_stats()

    async def set_free_spaces(self, device_id: "DeviceId", count: int, *, timeout: Seconds = None) -> None:
        """Sdk.set_free_spaces as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("setRemainCarportInfo", device_id, timeout, count))

    async def send_auth_result(self, device_id: "DeviceId", result: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.send_auth_result as a coroutine."""

        await self._sdk._run_async(self._sdk._device_call("SendAuthResult", device_id, timeout, _json(result)))

    async def capture_photo(self, device_id: "DeviceId", *, timeout: Seconds = None) -> "Photo":
        """Sdk.capture_photo as a coroutine."""
        photo: "Photo" = await self._sdk._run_async(self._sdk._photo_call(device_id, timeout))
        return photo

    async def open_gate(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.open_gate as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("RemoteOperateGateOpen", device_id, timeout))

    async def close_gate(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.close_gate as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("RemoteOperateGateClose", device_id, timeout))

    async def display_and_sound(self, device_id: "DeviceId", content: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.display_and_sound as a coroutine."""

        await self._sdk._run_async(
            self._sdk._device_call("DisplayAndSoundControl", device_id, timeout, _json(content))
        )

    async def restart_device(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.restart_device as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("DeviceRestart", device_id, timeout))

    async def synchronize_time(self, device_id: "DeviceId", *, timeout: Seconds = None) -> None:
        """Sdk.synchronize_time as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("SynchronizeTime", device_id, timeout))

    async def set_http_param(self, device_id: "DeviceId", url: str, *, timeout: Seconds = None) -> None:
        """Sdk.set_http_param as a coroutine."""

        await self._sdk._run_async(self._sdk._device_call("SetHttpParam", device_id, timeout, _text(url, "url")))

    async def request_pay_info(self, device_id: "DeviceId", request: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.request_pay_info as a coroutine."""

        await self._sdk._run_async(self._sdk._device_call("RequestPayInfo", device_id, timeout, _json(request)))

    async def request_ticket_info(self, device_id: "DeviceId", request: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.request_ticket_info as a coroutine."""

        await self._sdk._run_async(self._sdk._device_call("RequestTicketInfo", device_id, timeout, _json(request)))

    async def cancel_bus_event(self, device_id: "DeviceId", event: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.cancel_bus_event as a coroutine."""

        await self._sdk._run_async(self._sdk._device_call("CancelBusEvent", device_id, timeout, _json(event)))

    async def set_idle_display(self, device_id: "DeviceId", content: "JsonArg", *, timeout: Seconds = None) -> None:
        """Sdk.set_idle_display as a coroutine."""

        await self._sdk._run_async(
            self._sdk._device_call("ControllEmptyDisplayData", device_id, timeout, _json(content))
        )

    async def set_volume(self, device_id: "DeviceId", volume: int, *, timeout: Seconds = None) -> None:
        """Sdk.set_volume as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("SetDeviceVolume", device_id, timeout, volume))

    async def set_io_type(self, device_id: "DeviceId", io_type: int, *, timeout: Seconds = None) -> None:
        """Sdk.set_io_type as a coroutine."""
        await self._sdk._run_async(self._sdk._device_call("SetIOType", device_id, timeout, io_type))

    async def set_no_plate_url(
        self, device_id: "DeviceId", url: str, mode: int, scan_time: int, *, timeout: Seconds = None
    ) -> None:
        """Sdk.set_no_plate_url as a coroutine."""

        await self._sdk._run_async(
            self._sdk._device_call("SetNoPlateUrl", device_id, timeout, _text(url, "url"), mode, scan_time)
        )

    async def search_devices(self) -> None:
        """Sdk.search_devices (it returns at once, so it runs on the loop)."""
        self._sdk.search_devices()

    async def change_master_ip(self, mac: str, master_ip: str, *, timeout: Seconds = None) -> None:
        """Sdk.change_master_ip as a coroutine."""
        await self._sdk._run_async(self._sdk._mac_call("ChangeMasterIp", mac, timeout, (master_ip, "master_ip")))

    async def change_device_ip(
        self, mac: str, net_mask: str, gateway_ip: str, device_ip: str, *, timeout: Seconds = None
    ) -> None:
        """Sdk.change_device_ip as a coroutine."""
        await self._sdk._run_async(
            self._sdk._mac_call(
                "ChangeDeviceIp", mac, timeout,
                (net_mask, "net_mask"), (gateway_ip, "gateway_ip"), (device_ip, "device_ip"),
            )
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
        """Sdk.set_sub_device_ip_pool as a coroutine."""

        await self._sdk._run_async(
            self._sdk._device_call(
                "SetSubDevIpPool", device_id, timeout,
                _text(net_address, "net_address"), _text(net_mask_code, "net_mask_code"), _json(ip_list),
            )
        )

    async def set_tool_allowed_peers(self, peers: Union[str, Iterable[str]]) -> None:
        """Sdk.set_tool_allowed_peers (it returns at once, so it runs on the loop)."""
        self._sdk.set_tool_allowed_peers(peers)

    async def get_device_params(self, device_id: "DeviceId", *, timeout: Seconds = None) -> Any:
        """Sdk.get_device_params as a coroutine."""
        return await self._sdk._run_async(self._sdk._params_call(device_id, timeout))
