package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.Predicate;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every command through the binding, checked by its effect on a simulated device. */
class CommandsTest {
    private static final ObjectMapper MAPPER = new ObjectMapper();

    @TempDir static Path dir;
    private static Lane lane;

    @BeforeAll
    static void start() {
        lane = Lane.with().devices(2).start(dir);
    }

    @AfterAll
    static void stop() {
        lane.close();
    }

    static JsonNode body(JsonNode event) {
        try {
            return MAPPER.readTree(event.path("body").asText());
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private static Arguments simple(String name, Consumer<LaneSdk> call, int code,
            Predicate<JsonNode> check) {
        return Arguments.of(name, call, code, check);
    }

    static Stream<Arguments> simpleCommands() {
        return Stream.of(
                simple("free spaces", s -> s.setFreeSpaces("1001", 42), 2099,
                        e -> e.path("body").asText().contains("42")),
                simple("auth result", s -> s.sendAuthResult("1001", "{\"authId\": \"A1\", \"result\": 1}"),
                        2176, e -> e.path("body").asText().equals("{\"authId\": \"A1\", \"result\": 1}")),
                simple("open", s -> s.openGate("1001"), 1909, e -> body(e).path("command").asInt() == 1),
                simple("close", s -> s.closeGate("1001"), 1909, e -> body(e).path("command").asInt() == 2),
                simple("display", s -> s.displayAndSound("1001", "{\"line1\":\"欢迎\",\"voice\":\"hi\"}"),
                        2108, e -> body(e).equals(json("{\"line1\":\"欢迎\",\"voice\":\"hi\"}"))),
                simple("clock", s -> s.synchronizeTime("1001"), 1827,
                        e -> body(e).path("time").path("time").asText().length() == 19),
                simple("upload server", s -> s.setHttpParam("1001", "http://10.0.0.9/up?a=\"b\""), 1843,
                        e -> body(e).path("uploadServerUrl").asText().equals("http://10.0.0.9/up?a=\"b\"")),
                simple("pay info", s -> s.requestPayInfo("1001", "{\"plate\":\"P1\"}"), 2100,
                        e -> body(e).equals(json("{\"plate\":\"P1\"}"))),
                simple("ticket info", s -> s.requestTicketInfo("1001", "{\"ticket\":7}"), 2173,
                        e -> body(e).equals(json("{\"ticket\":7}"))),
                simple("cancel event", s -> s.cancelBusEvent("1001", "{\"eventId\":\"EV1\"}"), 2174,
                        e -> body(e).equals(json("{\"eventId\":\"EV1\"}"))),
                simple("sub-device pool",
                        s -> s.setSubDeviceIpPool("1001", "10.2.0.0", "24", List.of("10.2.0.5", "10.2.0.6")),
                        1801, e -> body(e).path("ipList").equals(json("[\"10.2.0.5\",\"10.2.0.6\"]"))
                                && body(e).path("netMaskCode").asText().equals("24")),
                simple("sub-device pool, members left out", s -> s.setSubDeviceIpPool("1001", null, null, null),
                        1801, e -> !body(e).has("ipList") && !body(e).has("netAddress")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("simpleCommands")
    void commandReachesTheDevice(String name, Consumer<LaneSdk> call, int code,
            Predicate<JsonNode> check) {
        int mark = lane.sim.mark();
        call.accept(lane.sdk);
        JsonNode event = lane.sim.command(code, 1001, mark);
        assertTrue(check.test(event), event::toString);
    }

    static Stream<Arguments> parameterWriters() {
        return Stream.of(
                Arguments.of("volume", (Consumer<LaneSdk>) s -> s.setVolume("1001", 7),
                        (Predicate<JsonNode>) d -> d.at("/syscfgSingle/volumeSet/periodWorks/0/operateValue")
                                .asInt() == 7),
                Arguments.of("lane type", (Consumer<LaneSdk>) s -> s.setIoType("1001", 2),
                        (Predicate<JsonNode>) d -> d.at("/syscfgAll/citycardType").asInt() == 2),
                Arguments.of("idle display",
                        (Consumer<LaneSdk>) s -> s.setIdleDisplay("1001", "{\"line1\":\"满位\",\"line2\":\"B\"}"),
                        (Predicate<JsonNode>) d -> d.at("/syscfgSingle/emptyDisplayData")
                                .equals(json("{\"line1\":\"满位\",\"line2\":\"B\"}"))),
                Arguments.of("no plate",
                        (Consumer<LaneSdk>) s -> s.setNoPlateUrl("1001", "http://qr.example/x", 1, 20),
                        (Predicate<JsonNode>) d -> d.at("/syscfgSingle/qrcode").asText().equals("http://qr.example/x")
                                && d.at("/syscfgAll/noPlateScanTime").asInt() == 20));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("parameterWriters")
    void parameterWriterChangesTheDocument(String name, Consumer<LaneSdk> call,
            Predicate<JsonNode> check) {
        int mark = lane.sim.mark();
        call.accept(lane.sdk);
        JsonNode written = lane.sim.command(1841, 1001, mark).path("after");
        assertTrue(check.test(written), written::toString);
        assertTrue(check.test(lane.sdk.deviceParams("1001")), "read back");
    }

    @Test
    void commandsAddressTheNamedDevice() {
        int mark = lane.sim.mark();
        lane.sdk.openGate("1002");
        lane.sim.command(1909, 1002, mark);
        assertEquals(List.of(), lane.sim.all(e -> e.path("cmd").asInt() == 1909
                && e.path("device").asInt() == 1001, mark));
    }

    @Test
    void photoCopiesTheNameAndReleasesTheBuffer() {
        int mark = lane.sim.mark();
        String name = lane.sdk.capturePhoto("1001").orElseThrow();
        JsonNode seen = lane.sim.command(1888, 1001, mark);
        assertTrue(name.startsWith("lane1_1001_") && name.endsWith(".jpg"), name);
        assertTrue(seen.path("text").asText().contains(name), seen::toString);
    }

    @Test
    void lanesAndStateDescribeTheSite() {
        lane.sdk.openGate("1001");
        JsonNode lanes = lane.sdk.lanes();
        assertTrue(lanes.isArray() && lanes.size() >= 2, lanes::toString);
        JsonNode first = lanes.get(0);
        assertEquals(1001, first.path("device_id").asInt());
        assertTrue(first.path("link_open").asBoolean());
        assertTrue(first.path("commands").path("0").asInt() >= 1, first::toString);
        assertTrue(lane.sdk.state().path("links_open").asInt() >= 2);
    }

    @Test
    void searchReportsEveryDeviceAndTheAddressChangesReachItsMac() {
        int mark = lane.sim.mark();
        lane.sdk.searchDevices();
        Event.DeviceFound second = lane.recorder.waitFor(Event.DeviceFound.class,
                f -> f.deviceId().equals(java.util.Optional.of("1002")));
        lane.recorder.waitFor(Event.DeviceFound.class, f -> f.deviceId().orElse("").equals("1001"));
        assertEquals("02:5A:00:00:00:01", second.mac().orElseThrow());
        assertEquals("127.0.0.3", second.ip().orElseThrow());

        LaneCommands quick = lane.sdk.withTimeout(Duration.ofSeconds(3));
        quick.changeMasterIp(second.mac().get(), "127.0.0.1");
        quick.changeDeviceIp(second.mac().get(), "255.0.0.0", "127.0.0.1", "127.0.0.3");
        List<JsonNode> lan = lane.sim.waitCount(e -> "lan".equals(e.path("event").asText())
                        && e.path("cmd").asInt() != 1793, 2, mark, Duration.ofSeconds(10));
        assertEquals(Set.of(List.of(1002, 1954), List.of(1002, 1795)), lan.stream()
                .map(e -> List.of(e.path("device").asInt(), e.path("cmd").asInt()))
                .collect(Collectors.toSet()));
        JsonNode master = lan.stream().filter(e -> e.path("cmd").asInt() == 1954).findFirst()
                .orElseThrow();
        assertEquals("127.0.0.1", body(master).path("masterIp").asText());
    }

    @Test
    void toolAllowedPeersTakeAListAndRefuseAMalformedOne() {
        lane.sdk.setToolAllowedPeers(List.of("127.0.0.1", "10.1.0.0/16"));
        lane.sdk.setToolAllowedPeers("127.0.0.0/8");
        InvalidArgumentException e = assertThrows(InvalidArgumentException.class,
                () -> lane.sdk.setToolAllowedPeers("10.1.0.0/99"));
        assertEquals(19, e.code());
    }

    @Test
    void timeOutsAreWholeSecondsRoundedUp() {
        Map<Duration, Integer> cases = Map.of(Duration.ZERO, 0, Duration.ofSeconds(-3), 0,
                Duration.ofMillis(1), 1, Duration.ofSeconds(1), 1, Duration.ofMillis(1500), 2,
                Duration.ofDays(365), 2147483);
        cases.forEach((d, s) -> assertEquals(s, LaneCommands.seconds(d), d::toString));
        assertEquals(Duration.ofSeconds(3), lane.sdk.withTimeout(Duration.ofSeconds(3)).timeout());
    }

    private static JsonNode json(String text) {
        try {
            return MAPPER.readTree(text);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
