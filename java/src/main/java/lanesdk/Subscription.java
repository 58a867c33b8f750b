package lanesdk;

/** A listener's registration: {@link #close} removes the listener. */
@FunctionalInterface
public interface Subscription extends AutoCloseable {
    /** Removes the listener; events already being delivered may still reach it. */
    @Override
    void close();
}
