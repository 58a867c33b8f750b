package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Executor;
import java.util.concurrent.ForkJoinPool;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The CompletableFuture commands: results, failures, and lanes that never wait for each other. */
class AsyncCommandsTest {
    @TempDir Path dir;

    @Test
    void futuresCompleteWithTheCommandsResults() throws Exception {
        try (Lane lane = Lane.with().devices(2).start(dir)) {
            int mark = lane.sim.mark();
            AsyncLaneCommands async = lane.sdk.async();
            CompletableFuture<Void> open = async.openGate("1001");
            CompletableFuture<java.util.Optional<String>> photo = async.capturePhoto("1002");
            CompletableFuture<Void> volume = async.setVolume("1002", 3);
            open.get(10, TimeUnit.SECONDS);
            assertTrue(photo.get(10, TimeUnit.SECONDS).orElseThrow().startsWith("lane2_1002_"));
            volume.get(20, TimeUnit.SECONDS);
            lane.sim.command(1909, 1001, mark);
            assertEquals(3, lane.sim.command(1841, 1002, mark)
                    .at("/after/syscfgSingle/volumeSet/periodWorks/0/operateValue").asInt());
            assertEquals(Duration.ofSeconds(2), async.withTimeout(Duration.ofSeconds(2)).timeout());

            ExecutionException e = assertThrows(ExecutionException.class,
                    () -> async.closeGate("9999").get(10, TimeUnit.SECONDS));
            assertInstanceOf(UnknownDeviceException.class, e.getCause());
        }
    }

    @Test
    void aSlowLaneDelaysNoOtherAndItsOwnCommandsKeepTheirOrder() throws Exception {
        // Lane 1 answers barrier commands 20 s late: its later commands wait behind it,
        // lane 2's do not.
        Lane lane = Lane.with().devices(2)
                .args("--fault", "lane=1,mode=late,cmd=1909,delay=20000").start(dir);
        CompletableFuture<Void> slow;
        CompletableFuture<Void> behind;
        int mark = lane.sim.mark();
        try {
            AsyncLaneCommands async = lane.sdk.async().withTimeout(Duration.ofSeconds(30));
            slow = async.openGate("1001");
            behind = async.setFreeSpaces("1001", 9);
            async.openGate("1002").get(10, TimeUnit.SECONDS);
            async.setFreeSpaces("1002", 8).get(10, TimeUnit.SECONDS);
            assertFalse(slow.isDone());
            assertFalse(behind.isDone());
            assertEquals(List.of(), lane.sim.all(e -> e.path("cmd").asInt() == 2099
                    && e.path("device").asInt() == 1001, mark), "1001's second command waits");
        } finally {
            lane.close(); // ends the slow command at once
        }
        for (CompletableFuture<Void> f : List.of(slow, behind)) {
            ExecutionException e = assertThrows(ExecutionException.class,
                    () -> f.get(10, TimeUnit.SECONDS));
            assertInstanceOf(NotInitialisedException.class, e.getCause());
        }
    }

    @Test
    void anApplicationExecutorRunsTheCommands() throws Exception {
        AtomicInteger handedOver = new AtomicInteger();
        Executor counting = r -> {
            handedOver.incrementAndGet();
            ForkJoinPool.commonPool().execute(r);
        };
        try (Lane lane = Lane.with().devices(1).configure(b -> b.commandExecutor(counting)).start(dir)) {
            lane.sdk.async().setFreeSpaces("1001", 1).get(10, TimeUnit.SECONDS);
            lane.sdk.async().setFreeSpaces("1001", 2).get(10, TimeUnit.SECONDS);
            assertEquals(2, handedOver.get());
        }
    }
}
