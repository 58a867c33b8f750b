package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Every kind of event, typed and with the device's JSON parsed; listeners and streams. */
class EventsTest {
    @TempDir Path dir;

    private static final String SCENARIO = """
            1 +0 status gateState=1
            1 +0 entry plate=A1
            1 +0 exit plate=A2 count=2
            1 +0 pay plate=A3 amount=500
            1 +0 event eventType=7
            1 +0 auth plate=粤B12345
            1 +0 disconnect pause=100
            """;

    @Test
    void everyDeviceEventIsTypedAndParsed() {
        try (Lane lane = Lane.with().devices(1).scenario(SCENARIO).start(dir)) {
            System.gc(); // the C callbacks outlive any collection
            Recorder rec = lane.recorder;
            Event.Login login = rec.waitFor(Event.Login.class);
            Event.Registration registration = rec.of(Event.Registration.class).get(0);
            assertEquals("1001", registration.deviceId());
            assertEquals("127.0.0.2", registration.ip().orElseThrow());
            assertEquals(0, registration.data().path("registerState").asInt());
            assertEquals(1, login.data().path("registerState").asInt());

            Event.Status status = rec.of(Event.Status.class).get(0);
            assertEquals("1001", status.deviceId());
            assertEquals(1, status.data().path("gateState").asInt());

            List<Event.Record> records = rec.of(Event.Record.class);
            assertTrue(records.get(0).entry());
            assertFalse(records.get(1).entry());
            assertEquals(List.of("A1"), plates(records.get(0))); // always an array
            assertEquals(List.of("A2", "A2"), plates(records.get(1)));

            Event.Payment payment = rec.of(Event.Payment.class).get(0);
            assertEquals(500, payment.data().path("amount").asInt());
            assertTrue(payment.text().startsWith("{"), payment.text());
            assertEquals(7, rec.of(Event.BusinessEvent.class).get(0).data().path("eventType").asInt());
            Event.AuthRequest auth = rec.of(Event.AuthRequest.class).get(0);
            assertEquals("粤B12345", auth.plate().orElseThrow());

            List<String> kinds = rec.events().stream().filter(e -> e instanceof Event.DeviceEvent)
                    .map(e -> e.getClass().getSimpleName()).toList();
            assertEquals(List.of("Registration", "Status", "Record", "Record", "Payment",
                    "BusinessEvent", "AuthRequest", "Login"), kinds);
        }
    }

    private static List<String> plates(Event.Record record) {
        return record.records().stream().map(r -> r.path("plate").asText()).toList();
    }

    @Test
    void connectionEventsForOpenAndClose() {
        try (Lane lane = Lane.with().devices(1).scenario("1 +0 disconnect pause=100\n").start(dir)) {
            lane.recorder.waitFor(Event.Login.class);
            lane.recorder.waitFor(Event.Connection.class,
                    c -> c.opened() && lane.recorder.of(Event.Connection.class).size() >= 3);
            List<Event.Connection> changes = lane.recorder.of(Event.Connection.class);
            assertEquals(new Event.Connection(1, true, changes.get(0).socketId(), "127.0.0.2", 8021),
                    changes.get(0));
            assertEquals(new Event.Connection(1, false, changes.get(0).socketId(), "127.0.0.2", 8021),
                    changes.get(1));
        }
    }

    @Test
    void restartMakesTheDeviceLogInAgain() {
        try (Lane lane = Lane.with().devices(1).start(dir)) {
            int mark = lane.sim.mark();
            lane.sdk.restartDevice("1001");
            lane.sim.command(1813, 1001, mark);
            Event.Login login = lane.recorder.waitFor(Event.Login.class);
            assertEquals("1001", login.deviceId());
            assertEquals("127.0.0.2", login.ip().orElseThrow());
            lane.sim.waitFor(e -> "logged-in".equals(e.path("event").asText()),
                    Duration.ofSeconds(10), mark);
            lane.sdk.openGate("1001"); // the new link carries commands
        }
    }

    @Test
    void listenersHearTheirTypesUntilTheirSubscriptionCloses() {
        List<String> some = new CopyOnWriteArrayList<>();
        List<Subscription> subscriptions = new ArrayList<>();
        String scenario = "1 +200 status\n1 +0 pay amount=1\n1 +0 wait cmd=2099 timeout=10000\n"
                + "1 +0 status\n";
        try (Lane lane = Lane.with().devices(1).scenario(scenario).beforeStart(sdk -> {
            subscriptions.add(sdk.on(Event.Status.class, e -> some.add("status")));
            subscriptions.add(sdk.on(Event.Payment.class, e -> some.add("payment")));
            subscriptions.add(sdk.on(Event.DeviceEvent.class, e -> some.add("device")));
        }).start(dir)) {
            Waits.until(() -> some.size() >= 5, Duration.ofSeconds(10));
            assertEquals(List.of("device", "status", "device", "payment", "device"), some);
            subscriptions.forEach(Subscription::close);
            Recorder last = new Recorder(); // called after where the removed listeners were
            lane.sdk.on(Event.Status.class, last);
            lane.sdk.setFreeSpaces("1001", 1); // the scenario goes on: one more status
            last.waitFor(Event.Status.class);
            assertEquals(5, some.size(), some::toString);
        }
    }

    @Test
    void tenThousandEventsArriveInOrderThroughAListenerAndABoundedStream() throws Exception {
        int n = 10_000;
        String scenario = IntStream.range(0, n).mapToObj(i -> "1 +0 status seq=" + i)
                .collect(Collectors.joining("\n", "", "\n"));
        List<Integer> heard = new ArrayList<>(); // written on the worker only, read after
        EventStream[] stream = new EventStream[1];
        Lane lane = Lane.with().devices(1).scenario(scenario).beforeStart(sdk -> {
            sdk.on(Event.Status.class, s -> heard.add(s.data().path("seq").asInt()));
            stream[0] = sdk.events(16, Event.Status.class); // small: the SDK waits for the reader
        }).start(dir);
        List<Integer> taken = new ArrayList<>();
        try {
            while (taken.size() < n) {
                Event e = stream[0].poll(Duration.ofSeconds(20));
                if (e == null) {
                    throw new AssertionError("stream stopped after " + taken.size());
                }
                taken.add(((Event.Status) e).data().path("seq").asInt());
            }
        } finally {
            lane.close(); // then the listener's list is complete and no longer written
        }
        List<Integer> expected = IntStream.range(0, n).boxed().toList();
        assertEquals(expected, taken);
        assertEquals(expected, heard);
        assertEquals(0, lane.sdk.listenerErrors());
    }

    @Test
    void streamsEndAfterTheCloseNoticesOfTheShutdown() throws Exception {
        Lane lane = Lane.with().devices(1).start(dir);
        EventStream links;
        EventStream statuses;
        try {
            links = lane.sdk.events(Event.Connection.class);
            statuses = lane.sdk.events(Event.Status.class);
        } finally {
            lane.close();
        }
        Event.Connection closed = (Event.Connection) links.take();
        assertFalse(closed.opened());
        assertEquals("127.0.0.2", closed.peerIp());
        assertTrue(links.isClosed() && statuses.isClosed());
        assertNull(statuses.poll(Duration.ofSeconds(1)));
        assertThrows(NoSuchElementException.class, statuses::take);
        assertTrue(lane.sdk.events().isClosed(), "a stream made after close has ended");
    }

    @Test
    void aListenerThatThrowsIsLoggedAndCountedAndHarmsNothing() {
        String scenario = "1 +300 status\n1 +0 status\n1 +0 entry plate=B\n";
        try (LogCapture log = new LogCapture("lanesdk");
                Lane lane = Lane.with().devices(1).scenario(scenario).beforeStart(sdk -> {
            sdk.on(Event.Status.class, s -> {
                throw new IllegalStateException("listener bug");
            });
            sdk.on(Event.Status.class, s -> {
                throw new AssertionError("an Error too");
            });
        }).start(dir)) {
            lane.recorder.waitFor(Event.Record.class);
            assertEquals(4, lane.sdk.listenerErrors());
            assertEquals(2, lane.recorder.of(Event.Status.class).size(), "later listeners still ran");
            assertTrue(log.records.stream()
                    .anyMatch(r -> r.getThrown() instanceof IllegalStateException));
            lane.sdk.openGate("1001"); // commands still work
            var summary = lane.sim.stop();
            assertEquals(4, summary.path("acksOk").asInt(), summary::toString);
            assertEquals(0, summary.path("acksMissing").asInt());
        }
    }
}
