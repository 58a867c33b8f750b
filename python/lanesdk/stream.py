"""An asynchronous stream of events, fed from the SDK's threads."""
from __future__ import annotations

import asyncio
import collections
import threading
from typing import TYPE_CHECKING, Any, Deque, Optional, Tuple, Type

from .events import Event

if TYPE_CHECKING:
    from .sdk import Sdk

_CLOSED = object()


def _wake(waiter: "asyncio.Future[None]") -> None:
    if not waiter.done():
        waiter.set_result(None)


class EventStream:
    """Events in arrival order, for ``async for event in sdk.events()``.

    The stream buffers every event from its creation until it is closed (by
    ``close``, leaving ``async with`` or the SDK stopping); the SDK's threads
    append and wake the event loop only when it waits, so they never block.
    """

    def __init__(self, sdk: "Sdk", kinds: Tuple[Type[Event], ...]) -> None:
        self._sdk = sdk
        self._kinds = kinds
        self._items: Deque[Any] = collections.deque()
        self._lock = threading.Lock()
        self._waiter: Optional["asyncio.Future[None]"] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._closed = False
        try:
            self._loop = asyncio.get_running_loop()
        except RuntimeError:
            pass  # bound to the loop of the first await

    def push(self, event: Event) -> None:
        """Adds an event; called on any thread."""
        if self._kinds and not isinstance(event, self._kinds):
            return
        with self._lock:
            if self._closed:
                return
            self._items.append(event)
            waiter = self._waiter
            self._waiter = None
        if waiter is not None:
            try:
                waiter.get_loop().call_soon_threadsafe(_wake, waiter)
            except RuntimeError:  # its event loop is closed: nobody can read on
                self.close()

    def close(self) -> None:
        """Ends the stream: the events buffered so far are still delivered."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            self._items.append(_CLOSED)
            waiter = self._waiter
            self._waiter = None
        self._sdk._remove_stream(self)
        if waiter is not None:
            try:
                waiter.get_loop().call_soon_threadsafe(_wake, waiter)
            except RuntimeError:
                pass  # its event loop is closed

    @property
    def pending(self) -> int:
        """Events buffered and not yet taken."""
        return sum(1 for item in list(self._items) if item is not _CLOSED)

    def __aiter__(self) -> "EventStream":
        return self

    async def __anext__(self) -> Event:
        while True:
            with self._lock:
                if self._items:
                    item = self._items[0]
                    if item is _CLOSED:
                        raise StopAsyncIteration
                    return self._items.popleft()  # type: ignore[no-any-return]
                if self._loop is None:
                    self._loop = asyncio.get_running_loop()
                waiter = self._loop.create_future()
                self._waiter = waiter
            try:
                await waiter
            except BaseException:
                with self._lock:
                    if self._waiter is waiter:
                        self._waiter = None
                raise

    async def next(self, timeout: Optional[float] = None) -> Event:
        """The next event; asyncio.TimeoutError after timeout seconds."""
        return await asyncio.wait_for(self.__anext__(), timeout)

    async def __aenter__(self) -> "EventStream":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


