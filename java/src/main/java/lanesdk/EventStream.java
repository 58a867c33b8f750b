package lanesdk;

import java.time.Duration;
import java.util.ArrayDeque;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.Condition;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.Consumer;

/**
 * The events from its creation on (all, or those of the types it was made for), in arrival
 * order, for a thread of the application to take: {@link #take}, {@link #poll(Duration)},
 * {@link #drainTo}, or {@code for (Event e : stream)}.
 *
 * <p>The stream is bounded. When it is full, the SDK's thread that delivers the next event
 * waits for room: the device's request is then acknowledged only later, the SDK stops reading
 * that device's link once its own bound is reached, and the devices slow down. Nothing is
 * dropped, but every lane waits for a stream that is not read: read it, or close it.
 *
 * <p>{@link #close} ends it: the events it holds can still be taken, later events are not
 * added. Closing the SDK ends every stream after the events of the shutdown (the links'
 * close notices among them).
 */
public final class EventStream implements AutoCloseable, Iterable<Event> {
    private final ReentrantLock lock = new ReentrantLock();
    private final Condition notEmpty = lock.newCondition();
    private final Condition notFull = lock.newCondition();
    private final ArrayDeque<Event> items = new ArrayDeque<>();
    private final int capacity;
    private final List<Class<? extends Event>> types;
    private final Consumer<EventStream> onClose;
    private boolean unbounded; // guarded by lock: while the SDK shuts down, nothing waits
    private boolean closed; // guarded by lock

    EventStream(int capacity, List<Class<? extends Event>> types, Consumer<EventStream> onClose) {
        if (capacity < 1) {
            throw new IllegalArgumentException("capacity " + capacity + " is less than 1");
        }
        this.capacity = capacity;
        this.types = List.copyOf(types);
        this.onClose = onClose;
    }

    boolean accepts(Event event) {
        if (types.isEmpty()) {
            return true;
        }
        for (Class<? extends Event> type : types) {
            if (type.isInstance(event)) {
                return true;
            }
        }
        return false;
    }

    /** Adds an event from an SDK thread, waiting while the stream is full. */
    void put(Event event) {
        if (!accepts(event)) {
            return;
        }
        lock.lock();
        try {
            while (items.size() >= capacity && !unbounded && !closed) {
                notFull.awaitUninterruptibly();
            }
            if (closed) {
                return;
            }
            items.addLast(event);
            notEmpty.signal();
        } finally {
            lock.unlock();
        }
    }

    /** From now on the SDK's threads add without waiting: the SDK is shutting down. */
    void stopWaiting() {
        lock.lock();
        try {
            unbounded = true;
            notFull.signalAll();
        } finally {
            lock.unlock();
        }
    }

    /**
     * The next event, waiting for one.
     *
     * @throws NoSuchElementException when the stream has ended and holds no more events
     * @throws InterruptedException when the waiting thread is interrupted
     */
    public Event take() throws InterruptedException {
        lock.lockInterruptibly();
        try {
            while (items.isEmpty()) {
                if (closed) {
                    throw new NoSuchElementException("the event stream has ended");
                }
                notEmpty.await();
            }
            return removeFirst();
        } finally {
            lock.unlock();
        }
    }

    /** The next event, or null when the stream is empty. */
    public Event poll() {
        lock.lock();
        try {
            return items.isEmpty() ? null : removeFirst();
        } finally {
            lock.unlock();
        }
    }

    /**
     * The next event, waiting up to timeout for one; null when none came in time or the
     * stream has ended.
     *
     * @throws InterruptedException when the waiting thread is interrupted
     */
    public Event poll(Duration timeout) throws InterruptedException {
        long left = timeout.toNanos();
        lock.lockInterruptibly();
        try {
            while (items.isEmpty()) {
                if (closed || left <= 0) {
                    return null;
                }
                left = notEmpty.awaitNanos(left);
            }
            return removeFirst();
        } finally {
            lock.unlock();
        }
    }

    /** {@link #poll(Duration)} with a time and its unit. */
    public Event poll(long timeout, TimeUnit unit) throws InterruptedException {
        return poll(Duration.ofNanos(unit.toNanos(timeout)));
    }

    /** Moves up to max events that wait into sink, without waiting; their number. */
    public int drainTo(Collection<? super Event> sink, int max) {
        Objects.requireNonNull(sink, "sink");
        lock.lock();
        try {
            int n = 0;
            while (n < max && !items.isEmpty()) {
                sink.add(items.pollFirst());
                ++n;
            }
            if (n > 0) {
                notFull.signalAll();
            }
            return n;
        } finally {
            lock.unlock();
        }
    }

    /** Events waiting to be taken. */
    public int size() {
        lock.lock();
        try {
            return items.size();
        } finally {
            lock.unlock();
        }
    }

    /** The most events the stream holds before the SDK's threads wait. */
    public int capacity() {
        return capacity;
    }

    /** Whether the stream has ended (closed by the application or by the SDK's close). */
    public boolean isClosed() {
        lock.lock();
        try {
            return closed;
        } finally {
            lock.unlock();
        }
    }

    /**
     * The events in order, waiting for each; the iteration ends when the stream has ended and
     * is empty. An interrupt ends it too, with the thread's interrupt status set again.
     */
    @Override
    public Iterator<Event> iterator() {
        return new Iterator<>() {
            private Event next;

            @Override
            public boolean hasNext() {
                if (next == null) {
                    try {
                        lock.lockInterruptibly();
                        try {
                            while (items.isEmpty() && !closed) {
                                notEmpty.await();
                            }
                            next = items.isEmpty() ? null : removeFirst();
                        } finally {
                            lock.unlock();
                        }
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        return false;
                    }
                }
                return next != null;
            }

            @Override
            public Event next() {
                if (!hasNext()) {
                    throw new NoSuchElementException("the event stream has ended");
                }
                Event e = next;
                next = null;
                return e;
            }
        };
    }

    /** Ends the stream: the events it holds can still be taken; later ones are not added. */
    @Override
    public void close() {
        lock.lock();
        try {
            if (closed) {
                return;
            }
            closed = true;
            notEmpty.signalAll();
            notFull.signalAll();
        } finally {
            lock.unlock();
        }
        onClose.accept(this);
    }

    private Event removeFirst() {
        Event e = items.pollFirst();
        notFull.signal(); // cheap when no SDK thread waits
        return e;
    }
}
