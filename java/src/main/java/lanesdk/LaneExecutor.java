package lanesdk;

import java.util.ArrayDeque;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;

/**
 * Runs the asynchronous commands: those for one lane one after the other, in the order they
 * were submitted, and those for different lanes side by side on threads of their own, so that a
 * lane whose commands wait for their time-out never delays another lane. The number of threads
 * in use is the number of lanes with a command running.
 */
final class LaneExecutor {
    private final Executor threads;
    private final Map<String, ArrayDeque<Job<?>>> waiting = new HashMap<>(); // guarded by this

    LaneExecutor(Executor threads) {
        // Idle threads of the default pool end after a minute: nothing to shut down.
        this.threads =
                threads != null ? threads : Executors.newCachedThreadPool(new CommandThreads());
    }

    /** Runs command after the earlier commands of the lane; its future completes with it. */
    <T> CompletableFuture<T> submit(String lane, Supplier<T> command) {
        Job<T> job = new Job<>(lane, command);
        boolean runNow;
        synchronized (this) {
            ArrayDeque<Job<?>> queue = waiting.get(lane);
            runNow = queue == null;
            if (runNow) {
                waiting.put(lane, new ArrayDeque<>()); // present while a job of the lane runs
            } else {
                queue.addLast(job);
            }
        }
        if (runNow) {
            start(job);
        }
        return job.future;
    }

    private void start(Job<?> job) {
        try {
            threads.execute(job);
        } catch (RejectedExecutionException e) {
            job.future.completeExceptionally(e);
            finished(job.lane);
        }
    }

    private void finished(String lane) {
        Job<?> next;
        synchronized (this) {
            ArrayDeque<Job<?>> queue = waiting.get(lane);
            next = queue.pollFirst();
            if (next == null) {
                waiting.remove(lane);
            }
        }
        if (next != null) {
            start(next);
        }
    }

    private final class Job<T> implements Runnable {
        final String lane;
        final Supplier<T> command;
        final CompletableFuture<T> future = new CompletableFuture<>();

        Job(String lane, Supplier<T> command) {
            this.lane = lane;
            this.command = command;
        }

        @Override
        public void run() {
            T result = null;
            Throwable failure = null;
            try {
                result = command.get();
            } catch (Throwable t) {
                failure = t;
            }
            finished(lane); // the lane's next command starts before this one's dependants run
            if (failure == null) {
                future.complete(result);
            } else {
                future.completeExceptionally(failure);
            }
        }
    }

    private static final class CommandThreads implements ThreadFactory {
        private final AtomicInteger count = new AtomicInteger();

        @Override
        public Thread newThread(Runnable r) {
            Thread t = new Thread(r, "lanesdk-command-" + count.incrementAndGet());
            t.setDaemon(true);
            return t;
        }
    }
}
