package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Listeners on the SDK's threads while commands come from others; closing under way. */
class ThreadsTest {
    @TempDir Path dir;

    @Test
    void listenersRunOnTheSdksNamedDaemonThreadsAttachedOnce() {
        Map<String, Set<Thread>> threads = new ConcurrentHashMap<>();
        try (Lane lane = Lane.with().devices(2).args("--status-interval", "5").beforeStart(sdk ->
                sdk.on(Event.class, e -> threads.computeIfAbsent(e.getClass().getSimpleName(),
                        k -> ConcurrentHashMap.newKeySet()).add(Thread.currentThread()))).start(dir)) {
            lane.sdk.searchDevices();
            lane.recorder.waitFor(Event.DeviceFound.class);
            lane.recorder.waitFor(Event.Status.class, s -> lane.recorder.of(Event.Status.class).size() > 20);
            Thread worker = threads.get("Status").iterator().next();
            Thread notify = threads.get("DeviceFound").iterator().next();
            assertEquals(Set.of(worker), threads.get("Status"), "one thread, attached once");
            assertEquals(Set.of(worker), threads.get("Registration"));
            assertEquals(Set.of(notify), threads.get("Connection"));
            assertEquals("sdk-worker", worker.getName());
            assertEquals("sdk-notify", notify.getName());
            assertTrue(worker.isDaemon() && notify.isDaemon());
        }
    }

    @Test
    void eventsFlowWhileManyThreadsRunCommands() throws Exception {
        List<Thread> statusThreads = new CopyOnWriteArrayList<>();
        CountDownLatch enough = new CountDownLatch(200);
        try (Lane lane = Lane.with().devices(2).args("--status-interval", "2").beforeStart(sdk ->
                sdk.on(Event.Status.class, s -> {
                    statusThreads.add(Thread.currentThread());
                    enough.countDown();
                })).start(dir)) {
            ExecutorService pool = Executors.newFixedThreadPool(8);
            try {
                List<Future<Integer>> runs = new ArrayList<>();
                for (int t = 0; t < 8; ++t) {
                    String device = t % 2 == 0 ? "1001" : "1002";
                    runs.add(pool.submit(() -> {
                        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
                        int done = 0;
                        while (done < 30 || enough.getCount() > 0 && System.nanoTime() < deadline) {
                            if (done % 3 == 0) {
                                assertTrue(lane.sdk.capturePhoto(device).isPresent());
                            } else {
                                lane.sdk.setFreeSpaces(device, done);
                            }
                            ++done;
                        }
                        return done;
                    }));
                }
                for (Future<Integer> r : runs) {
                    assertTrue(r.get(60, TimeUnit.SECONDS) >= 30);
                }
            } finally {
                pool.shutdownNow();
            }
            assertEquals(0, enough.getCount(), "status reports flowed meanwhile");
            assertEquals(1, Set.copyOf(statusThreads).size(), "all on the SDK's one worker");
            assertEquals(0, lane.sdk.listenerErrors());
        }
    }

    @Test
    void listenersMayRunCommands() {
        String scenario = "1 +300 auth plate=H1\n1 +0 wait auth=settled timeout=5000\n"
                + "1 +0 note text=settled\n1 +0 disconnect pause=100\n";
        List<String> done = new CopyOnWriteArrayList<>();
        AtomicReference<LaneSdk> self = new AtomicReference<>();
        try (Lane lane = Lane.with().devices(1).scenario(scenario).beforeStart(sdk -> {
            self.set(sdk);
            sdk.on(Event.AuthRequest.class, a -> {
                self.get().withTimeout(Duration.ofSeconds(3)).sendAuthResult(a.deviceId(),
                        "{\"authId\":\"" + a.data().path("authId").asText() + "\",\"result\":1}");
                done.add("auth");
            });
            sdk.on(Event.Login.class, l -> {
                self.get().displayAndSound(l.deviceId(), "{\"line1\":\"back\"}");
                done.add("login");
            });
            sdk.on(Event.DeviceFound.class, f -> { // on the notification thread
                self.get().setFreeSpaces(f.deviceId().orElseThrow(), 5);
                done.add("found");
            });
        }).start(dir)) {
            lane.sdk.searchDevices();
            lane.sim.waitFor(e -> "note".equals(e.path("event").asText()), Duration.ofSeconds(10), 0);
            int mark = lane.sim.mark();
            lane.sim.command(2108, 1001, mark);
            Waits.until(() -> done.containsAll(List.of("auth", "login", "found")),
                    Duration.ofSeconds(10));
            assertEquals(List.of("auth", "login"),
                    done.stream().filter(d -> !d.equals("found")).toList());
            assertEquals(0, lane.sdk.listenerErrors());
            assertEquals(0, lane.sim.stop().path("scenarioFailures").asInt());
        }
    }

    @Test
    void closeFromAListenerEndsTheSdk() throws Exception {
        AtomicReference<LaneSdk> self = new AtomicReference<>();
        CountDownLatch closed = new CountDownLatch(1);
        AtomicReference<Thread> closer = new AtomicReference<>();
        AtomicInteger after = new AtomicInteger();
        try (Lane lane = Lane.with().devices(1).scenario("1 +200 status\n1 +0 status\n").beforeStart(sdk -> {
            self.set(sdk);
            sdk.on(Event.Status.class, s -> {
                if (closed.getCount() == 0) {
                    after.incrementAndGet();
                    return;
                }
                self.get().close();
                closer.set(Thread.currentThread());
                closed.countDown();
            });
        }).start(dir)) {
            assertTrue(closed.await(10, TimeUnit.SECONDS));
            assertEquals("sdk-worker", closer.get().getName());
            assertFalse(lane.sdk.isRunning());
            assertThrows(NotInitialisedException.class, () -> lane.sdk.openGate("1001"));
        }
        try (Lane next = Lane.with().devices(1).start(dir)) { // the process can start another
            next.sdk.openGate("1001");
        }
        assertEquals(0, after.get(), "no event after the close");
    }

    @Test
    void closeDuringTrafficEndsCommandsAndReleasesAFullStream() throws Exception {
        Lane lane = Lane.with().devices(2).args("--status-interval", "1").start(dir);
        EventStream unread = lane.sdk.events(1, Event.Status.class); // fills at once: the worker waits
        AtomicBoolean stop = new AtomicBoolean();
        AtomicBoolean closeReturned = new AtomicBoolean();
        AtomicInteger lateEvents = new AtomicInteger();
        lane.sdk.on(Event.Connection.class, c -> {
            if (closeReturned.get()) {
                lateEvents.incrementAndGet();
            }
        });
        ExecutorService pool = Executors.newFixedThreadPool(4);
        List<Future<Class<?>>> runs = new ArrayList<>();
        for (int t = 0; t < 4; ++t) {
            String device = t % 2 == 0 ? "1001" : "1002";
            runs.add(pool.submit(() -> {
                while (!stop.get()) {
                    try {
                        lane.sdk.setFreeSpaces(device, 1);
                    } catch (SdkException e) {
                        return e.getClass();
                    }
                }
                return null;
            }));
        }
        try {
            Waits.until(() -> unread.size() == 1, Duration.ofSeconds(10));
            Thread closing = new Thread(lane.sdk::close, "test-close");
            closing.start();
            closing.join(TimeUnit.SECONDS.toMillis(30));
            assertFalse(closing.isAlive(), "close returned");
            closeReturned.set(true);
            for (Future<Class<?>> r : runs) {
                assertSame(NotInitialisedException.class, r.get(30, TimeUnit.SECONDS));
            }
            assertTrue(unread.isClosed());
            assertTrue(unread.size() >= 1, "what it held is still there");
        } finally {
            stop.set(true);
            pool.shutdownNow();
            lane.close();
        }
        assertEquals(0, lateEvents.get());
    }

    /** The exit hook closes the SDK, also when a listener ends the process with System.exit. */
    @ParameterizedTest
    @CsvSource({"return, 0", "exit, 3"})
    void theProcessEndsWithoutAClose(String how, int status) throws Exception {
        int offset = TestEnv.freeOffset();
        try (LaneSim sim = new LaneSim(offset, 1, List.of("--status-interval", "50"))) {
            ProcessBuilder pb = new ProcessBuilder(
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Dlanesdk.library=" + System.getProperty("lanesdk.library"), "-cp",
                    System.getProperty("lanesdk.test.classpath"), EndsWithoutClose.class.getName(),
                    how).redirectErrorStream(true);
            pb.environment().put("ZIRU_PORT_OFFSET", String.valueOf(offset));
            pb.environment().put("ZIRU_BIND_ADDRESS", "127.0.0.1");
            pb.environment().put("VIVAVEVADAZID_LOG_DIR", dir.toString());
            Process p = pb.start();
            p.getOutputStream().close();
            boolean ended = p.waitFor(30, TimeUnit.SECONDS);
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!ended) {
                p.destroyForcibly();
            }
            assertTrue(ended, "the process ended: " + out);
            assertEquals(status, p.exitValue(), out);
            assertTrue(out.contains("registered"), out);
            sim.waitFor(e -> "disconnected".equals(e.path("event").asText()), Duration.ofSeconds(10), 0);
        }
    }
}
