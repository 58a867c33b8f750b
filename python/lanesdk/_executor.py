"""Threads for blocking commands, kept apart by lane.

Each command runs on a thread of an elastic pool: a thread is started when no
idle one is there and ends after a spell of idleness, so the threads follow the
commands in flight. Commands to one lane (one key) run at most ``per_lane`` at
once; the lane's further commands wait in its own queue, so a lane whose device
never answers holds at most ``per_lane`` threads and delays no other lane.
``max_threads`` bounds the threads over all lanes.

A command whose caller stopped waiting (a cancelled coroutine, an interrupted
wait) still runs to its end in C, within its time-out: it keeps its thread and
its lane's place until then and is counted as abandoned meanwhile.
"""
from __future__ import annotations

import collections
import queue
import threading
from concurrent.futures import Future
from dataclasses import dataclass
from typing import Any, Callable, Deque, Dict, Optional, Tuple

IDLE_SECONDS = 10.0

_Item = Tuple["Future[Any]", Callable[[], Any]]


@dataclass(frozen=True)
class CommandStats:
    """A snapshot of the command threads."""

    threads: int  # threads of the pool, busy or idle
    running: int  # commands whose C call is under way
    queued: int  # commands waiting for their lane's turn or for a thread
    abandoned: int  # running commands whose caller no longer waits


class _Lane:
    __slots__ = ("running", "pending")

    def __init__(self) -> None:
        self.running = 0
        self.pending: Deque[_Item] = collections.deque()


class LaneExecutor:
    """Runs callables by lane key on an elastic pool of daemon threads."""

    def __init__(self, per_lane: int, max_threads: int, name: str = "lanesdk-cmd") -> None:
        if per_lane < 1 or max_threads < 1:
            raise ValueError("per_lane and max_threads must be at least 1")
        self.per_lane = per_lane
        self.max_threads = max_threads
        self._name = name
        self._lock = threading.Lock()
        self._lanes: Dict[str, _Lane] = {}
        self._work: "queue.SimpleQueue[Optional[_Item]]" = queue.SimpleQueue()
        self._idle = threading.Semaphore(0)  # one token per idle thread not yet claimed
        self._threads = 0
        self._queued = 0  # items in lane queues and in the work queue
        self._running = 0
        self._abandoned = 0
        self._serial = 0

    def submit(self, key: str, fn: Callable[[], Any]) -> "Future[Any]":
        """Runs fn() on a thread in lane key's turn; its Future has the result."""
        future: "Future[Any]" = Future()
        with self._lock:
            lane = self._lanes.get(key)
            if lane is None:
                lane = self._lanes[key] = _Lane()
            self._queued += 1
            if lane.running >= self.per_lane:
                lane.pending.append((future, fn))
                return future
            lane.running += 1
        self._dispatch(key, (future, fn))
        return future

    def abandon(self, future: "Future[Any]") -> None:
        """Counts a running command whose caller stopped waiting, until it ends."""
        if future.cancel():  # it had not begun: it never will, and leaves its queue
            with self._lock:
                for lane in self._lanes.values():
                    for item in lane.pending:
                        if item[0] is future:
                            lane.pending.remove(item)
                            self._queued -= 1
                            return
            return
        with self._lock:
            if future.done():
                return
            self._abandoned += 1

        def ended(_: "Future[Any]") -> None:
            with self._lock:
                self._abandoned -= 1

        future.add_done_callback(ended)

    def stats(self) -> CommandStats:
        with self._lock:
            return CommandStats(self._threads, self._running, self._queued, self._abandoned)

    # ---- the pool --------------------------------------------------------

    def _dispatch(self, key: str, item: _Item) -> None:
        self._work.put((item[0], lambda: self._run_lane(key, item)))
        if self._idle.acquire(blocking=False):
            return  # an idle thread takes it
        with self._lock:
            if self._threads >= self.max_threads:
                return  # it waits for a busy thread
            self._threads += 1
            self._serial += 1
            name = f"{self._name}-{self._serial}"
        threading.Thread(target=self._thread, name=name, daemon=True).start()

    def _thread(self) -> None:
        while True:
            try:
                item = self._work.get(timeout=IDLE_SECONDS)
            except queue.Empty:
                if self._idle.acquire(blocking=False):  # no one counts on this thread: end
                    with self._lock:
                        self._threads -= 1
                    return
                continue  # a submit claimed it: its item is on the way
            if item is not None:
                item[1]()
            self._idle.release()

    def _run_lane(self, key: str, item: _Item) -> None:
        # Runs the item, then the lane's next ones, on this thread.
        next_item: Optional[_Item] = item
        while next_item is not None:
            future, fn = next_item
            with self._lock:
                self._queued -= 1
            if future.set_running_or_notify_cancel():
                with self._lock:
                    self._running += 1
                try:
                    result = fn()
                except BaseException as e:  # handed to the waiter, whatever it is
                    future.set_exception(e)
                else:
                    future.set_result(result)
                finally:
                    with self._lock:
                        self._running -= 1
            with self._lock:
                lane = self._lanes[key]
                if lane.pending:
                    next_item = lane.pending.popleft()
                else:
                    next_item = None
                    lane.running -= 1
                    if lane.running == 0:
                        del self._lanes[key]
