package lanesdk;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.function.Predicate;

/** Every event a listener was given, in order, to wait on. */
final class Recorder implements Consumer<Event> {
    private final List<Event> events = new ArrayList<>(); // guarded by this

    @Override
    public synchronized void accept(Event event) {
        events.add(event);
        notifyAll();
    }

    synchronized List<Event> events() {
        return List.copyOf(events);
    }

    synchronized <E extends Event> List<E> of(Class<E> type) {
        return events.stream().filter(type::isInstance).map(type::cast).toList();
    }

    /** The first event of the type that satisfies pred, waiting up to 10 seconds. */
    <E extends Event> E waitFor(Class<E> type, Predicate<? super E> pred) {
        return waitFor(type, pred, Duration.ofSeconds(10));
    }

    synchronized <E extends Event> E waitFor(Class<E> type, Predicate<? super E> pred,
            Duration timeout) {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (true) {
            for (Event e : events) {
                if (type.isInstance(e) && pred.test(type.cast(e))) {
                    return type.cast(e);
                }
            }
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                throw new AssertionError("no matching " + type.getSimpleName() + " in " + timeout
                        + "; last: " + events.subList(Math.max(0, events.size() - 10), events.size()));
            }
            try {
                TimeUnit.NANOSECONDS.timedWait(this, left);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new AssertionError("interrupted", e);
            }
        }
    }

    <E extends Event> E waitFor(Class<E> type) {
        return waitFor(type, e -> true);
    }
}
