package lanesdk;

import java.time.Duration;
import java.util.function.BooleanSupplier;

/** Bounded waits for an effect that no event announces. */
final class Waits {
    private Waits() {}

    /** Polls condition every few milliseconds; fails after timeout. */
    static void until(BooleanSupplier condition, Duration timeout) {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                throw new AssertionError("condition not met in " + timeout);
            }
            try {
                Thread.sleep(5);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new AssertionError("interrupted", e);
            }
        }
    }
}
