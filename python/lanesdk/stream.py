"""Bounded streams of events, fed from the SDK's threads, read with ``async for``
or a plain ``for``."""
from __future__ import annotations

import asyncio
import collections
import threading
import time
import weakref
from typing import TYPE_CHECKING, Any, Deque, Generic, Literal, Optional, Tuple, Type

from .events import E, Event

if TYPE_CHECKING:
    from .sdk import Sdk

Overflow = Literal["block", "drop-oldest", "drop-newest"]
OVERFLOWS = ("block", "drop-oldest", "drop-newest")
DEFAULT_MAXSIZE = 1024
_LOOP_CHECK_SECONDS = 1.0  # how often a waiting SDK thread looks whether its reader's loop is gone
_CLOSED = object()


def _wake(waiter: "asyncio.Future[None]") -> None:
    if not waiter.done():
        waiter.set_result(None)


class _Buffer:
    """The queue of one stream, shared with the SDK's threads. The SDK holds
    this, not the stream, so a stream nobody reads any more is collected and
    its buffer closed."""

    def __init__(self, kinds: Tuple[Type[Event], ...], maxsize: int, overflow: str) -> None:
        self.kinds = kinds
        self.maxsize = maxsize
        self.overflow = overflow
        self.items: Deque[Any] = collections.deque()
        self.lock = threading.Lock()
        self.readable = threading.Condition(self.lock)
        self.writable = threading.Condition(self.lock)
        self.waiter: Optional["asyncio.Future[None]"] = None
        self.loop: Optional[asyncio.AbstractEventLoop] = None
        self.readers_waiting = 0  # threads in get()
        self.writers_waiting = 0  # SDK threads waiting for room
        self.closed = False
        self.unbounded = False  # the SDK is stopping: take everything, wait for nothing
        self.dropped = 0
        self.waits = 0
        self.on_close: Any = None

    def push(self, event: Event) -> None:
        """Adds an event; called on the SDK's threads."""
        if self.kinds and not isinstance(event, self.kinds):
            return
        with self.lock:
            if self.closed:
                return
            if len(self.items) >= self.maxsize and not self.unbounded:
                if self.overflow == "drop-newest":
                    self.dropped += 1
                    return
                if self.overflow == "drop-oldest":
                    self.items.popleft()
                    self.dropped += 1
                elif not self._wait_for_room():
                    return
            self.items.append(event)
            waiter = self.waiter
            self.waiter = None
            if self.readers_waiting:
                self.readable.notify()
        if waiter is not None:
            self._wake(waiter)

    def _wait_for_room(self) -> bool:
        # Backpressure: the SDK's thread waits here, and the device's
        # acknowledgement waits with it. Called with the lock held.
        self.waits += 1
        self.writers_waiting += 1
        try:
            while len(self.items) >= self.maxsize and not self.unbounded:
                if self.closed:
                    return False
                loop = self.loop
                if loop is not None and loop.is_closed():
                    self._close_locked()  # its reader can never take another event
                    return False
                self.writable.wait(_LOOP_CHECK_SECONDS)
            return not self.closed
        finally:
            self.writers_waiting -= 1

    def _wake(self, waiter: "asyncio.Future[None]") -> None:
        try:
            waiter.get_loop().call_soon_threadsafe(_wake, waiter)
        except RuntimeError:  # its event loop is closed: nobody can read on
            self.close()

    def taken(self) -> None:
        """After a reader took an event (lock held): room for waiting writers."""
        if self.writers_waiting and len(self.items) <= self.maxsize // 2:
            self.writable.notify_all()  # woken once per half a buffer, not per event

    def release(self) -> None:
        """The SDK is stopping: writers stop waiting, everything is taken."""
        with self.lock:
            self.unbounded = True
            self.writable.notify_all()

    def close(self) -> None:
        with self.lock:
            waiter = self._close_locked()
        if self.on_close is not None:
            self.on_close(self)
        if waiter is not None:
            try:
                waiter.get_loop().call_soon_threadsafe(_wake, waiter)
            except RuntimeError:
                pass  # its event loop is closed

    def _close_locked(self) -> Optional["asyncio.Future[None]"]:
        if self.closed:
            return None
        self.closed = True
        self.items.append(_CLOSED)
        self.readable.notify_all()
        self.writable.notify_all()
        waiter = self.waiter
        self.waiter = None
        return waiter


class EventStream(Generic[E]):
    """Events in arrival order from the stream's creation until it is closed
    (by ``close``, leaving ``with``/``async with``, or the Sdk stopping), for
    ``async for event in stream`` or ``for event in stream``.

    The stream holds at most ``maxsize`` events. When it is full, ``overflow``
    says what happens to the next one:

    - ``"block"`` (the default): the SDK's thread waits until the reader has
      taken half of what the stream holds. The device's acknowledgement waits
      with it, so the device keeps the record until it can be handed over:
      nothing acknowledged is lost. Meanwhile no other event is delivered
      either (the SDK has one worker), and the SDK stops reading the devices
      once its own inbound queue is full. ``waits`` counts these waits.
    - ``"drop-oldest"`` / ``"drop-newest"``: the oldest buffered event, or the
      new one, is dropped and counted in ``dropped``; the SDK never waits.

    ``timeout`` (seconds, None for ever) ends the iteration when no event came
    for that long. A stream that is no longer referenced is closed by itself;
    a stream opened on a closed Sdk is at its end already.
    """

    def __init__(
        self,
        sdk: "Sdk",
        kinds: Tuple[Type[E], ...],
        maxsize: int = DEFAULT_MAXSIZE,
        overflow: Overflow = "block",
        timeout: Optional[float] = None,
    ) -> None:
        if maxsize < 1:
            raise ValueError("maxsize must be at least 1")
        if overflow not in OVERFLOWS:
            raise ValueError(f"overflow must be one of {', '.join(OVERFLOWS)}, not {overflow!r}")
        if timeout is not None and not timeout >= 0:
            raise ValueError("timeout must be None or at least 0")
        self.timeout = timeout
        self._buffer = buffer = _Buffer(kinds, maxsize, overflow)
        try:
            buffer.loop = asyncio.get_running_loop()
        except RuntimeError:
            pass  # bound to the loop of the first await
        buffer.on_close = sdk._remove_stream
        weakref.finalize(self, buffer.close)

    # ---- state -------------------------------------------------------------

    @property
    def maxsize(self) -> int:
        return self._buffer.maxsize

    @property
    def overflow(self) -> str:
        return self._buffer.overflow

    @property
    def pending(self) -> int:
        """Events buffered and not yet taken."""
        items = self._buffer.items
        with self._buffer.lock:
            count = len(items)
            return count - 1 if count and items[-1] is _CLOSED else count  # the end mark comes last

    @property
    def dropped(self) -> int:
        """Events dropped because the stream was full (drop policies)."""
        return self._buffer.dropped

    @property
    def waits(self) -> int:
        """Times an SDK thread waited for room (the "block" policy)."""
        return self._buffer.waits

    @property
    def closed(self) -> bool:
        return self._buffer.closed

    def close(self) -> None:
        """Ends the stream: the events buffered so far are still delivered."""
        self._buffer.close()

    # ---- reading ------------------------------------------------------------

    def _take(self) -> Any:
        """The next item or None; the lock is held."""
        items = self._buffer.items
        if not items:
            return None
        if items[0] is _CLOSED:
            return _CLOSED
        event = items.popleft()
        self._buffer.taken()
        return event

    def get(self, timeout: Optional[float] = None) -> E:
        """The next event, waiting up to timeout seconds (None: for ever):
        TimeoutError when none came, StopIteration once the stream has ended.
        A Ctrl-C interrupts the wait."""
        buffer = self._buffer
        deadline = None if timeout is None else time.monotonic() + timeout
        with buffer.lock:
            while True:
                item = self._take()
                if item is _CLOSED:
                    raise StopIteration
                if item is not None:
                    return item  # type: ignore[no-any-return]
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TimeoutError(f"no event in {timeout} s")
                buffer.readers_waiting += 1
                try:
                    buffer.readable.wait(left)
                finally:
                    buffer.readers_waiting -= 1

    def __iter__(self) -> "EventStream[E]":
        return self

    def __next__(self) -> E:
        try:
            return self.get(self.timeout)
        except TimeoutError:
            raise StopIteration from None

    def __aiter__(self) -> "EventStream[E]":
        return self

    async def __anext__(self) -> E:
        buffer = self._buffer
        with buffer.lock:  # the common case, kept short: an event is there
            item = self._take()
        if item is _CLOSED:
            raise StopAsyncIteration
        if item is not None:
            return item  # type: ignore[no-any-return]
        try:
            return await self._next(self.timeout)
        except asyncio.TimeoutError:
            raise StopAsyncIteration from None

    async def next(self, timeout: Optional[float] = None) -> E:
        """The next event; asyncio.TimeoutError after timeout seconds,
        StopAsyncIteration once the stream has ended."""
        return await self._next(timeout)

    async def _next(self, timeout: Optional[float]) -> E:
        buffer = self._buffer
        with buffer.lock:  # the common case: an event is there
            item = self._take()
        if item is _CLOSED:
            raise StopAsyncIteration
        if item is not None:
            return item  # type: ignore[no-any-return]
        if timeout is None:
            return await self._wait()
        return await asyncio.wait_for(self._wait(), timeout)

    async def _wait(self) -> E:
        buffer = self._buffer
        while True:
            with buffer.lock:
                item = self._take()
                if item is _CLOSED:
                    raise StopAsyncIteration
                if item is not None:
                    return item  # type: ignore[no-any-return]
                if buffer.loop is None:
                    buffer.loop = asyncio.get_running_loop()
                waiter = buffer.loop.create_future()
                buffer.waiter = waiter
            try:
                await waiter
            except BaseException:
                with buffer.lock:
                    if buffer.waiter is waiter:
                        buffer.waiter = None
                raise

    # ---- scopes ------------------------------------------------------------

    async def __aenter__(self) -> "EventStream[E]":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()

    def __enter__(self) -> "EventStream[E]":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.pending}/{self.maxsize}"
        return f"<EventStream {state} overflow={self.overflow}>"
