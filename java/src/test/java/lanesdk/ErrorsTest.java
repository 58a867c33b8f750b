package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.file.Path;
import java.time.Duration;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Return codes become exceptions carrying the code, its text and the function. */
class ErrorsTest {
    @TempDir Path dir;

    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource({
        "1, InitException", "3, InitException", "5, InitException", "6, InitException",
        "11, SendFailedException", "12, DeviceTimeoutException", "14, DeviceRefusedException",
        "15, SdkException", "16, NotInitialisedException", "17, SdkException",
        "18, UnknownDeviceException", "19, InvalidArgumentException",
        "41, InvalidArgumentException", "31, BadAnswerException", "42, BadAnswerException",
        "43, BadAnswerException", "44, BadAnswerException", "99, SdkException"})
    void eachCodeHasItsClassAndText(int code, String type) {
        SdkException e = ErrorCodes.exception(code, "Fn");
        assertEquals(type, e.getClass().getSimpleName());
        assertEquals(code, e.code());
        assertEquals("Fn", e.function());
        assertEquals(LaneSdk.errorText(code), e.text());
        assertEquals("Fn: " + e.text() + " (code " + code + ")", e.getMessage());
        assertEquals(code == 99, e.text().equals("unknown code"), e.text());
    }

    @Test
    void commandsBeforeStartThrowNotInitialised() {
        LaneSdk sdk = LaneSdk.builder().build();
        NotInitialisedException e = assertThrows(NotInitialisedException.class,
                () -> sdk.openGate("1001"));
        assertEquals(16, e.code());
        assertEquals("RemoteOperateGateOpen", e.function());
        assertThrows(NotInitialisedException.class, () -> sdk.capturePhoto("1001"));
        sdk.close();
    }

    @Test
    void unknownDevicesAndBadArgumentsAreRefusedBeforeAnythingIsSent() {
        try (Lane lane = Lane.with().devices(1).start(dir)) {
            int mark = lane.sim.mark();
            LaneCommands quick = lane.sdk.withTimeout(Duration.ofSeconds(1));
            assertEquals(18, assertThrows(UnknownDeviceException.class,
                    () -> quick.openGate("9999")).code());
            assertEquals(41, assertThrows(InvalidArgumentException.class,
                    () -> quick.setIdleDisplay("1001", "{not json")).code());
            assertThrows(NullPointerException.class, () -> quick.openGate(null));
            assertThrows(NullPointerException.class, () -> quick.setHttpParam("1001", null));
            assertThrows(IllegalArgumentException.class, () -> quick.setHttpParam("1001", "a\0b"));
            assertEquals(0, lane.sim.all(e -> "command".equals(e.path("event").asText()), mark)
                    .size());
        }
    }

    @Test
    void deviceFaultsThrowAndFailTheFutures() throws Exception {
        try (Lane lane = Lane.with().devices(3).args(
                     "--fault", "lane=1,mode=no-answer,cmd=1909",
                     "--fault", "lane=2,mode=status,cmd=1909",
                     "--fault", "lane=3,mode=status,cmd=1888").start(dir)) {
            LaneCommands quick = lane.sdk.withTimeout(Duration.ofSeconds(1));
            assertEquals(12, assertThrows(DeviceTimeoutException.class,
                    () -> quick.openGate("1001")).code());
            assertEquals(14, assertThrows(DeviceRefusedException.class,
                    () -> quick.openGate("1002")).code());
            // the buffer is released on failures too
            assertThrows(DeviceRefusedException.class, () -> quick.capturePhoto("1003"));
            assertTrue(quick.capturePhoto("1001").isPresent(), "the fault names one command only");

            ExecutionException failed = assertThrows(ExecutionException.class,
                    () -> lane.sdk.async().openGate("1002").get(10, TimeUnit.SECONDS));
            assertInstanceOf(DeviceRefusedException.class, failed.getCause());
        }
    }

    @Test
    void aClosedSdkRefusesCommandsAndCannotStartAgain() {
        Lane lane = Lane.with().devices(1).start(dir);
        lane.close();
        assertFalse(lane.sdk.isRunning());
        assertThrows(NotInitialisedException.class, () -> lane.sdk.openGate("1001"));
        assertThrows(IllegalStateException.class, lane.sdk::start);
        lane.sdk.close(); // a second close does nothing
    }

    @Test
    void aFailedStartThrowsAndALaterStartWorks() throws IOException {
        int offset = TestEnv.freeOffset();
        TestEnv.setenv("ZIRU_PORT_OFFSET", String.valueOf(offset));
        TestEnv.setenv("ZIRU_BIND_ADDRESS", "127.0.0.1");
        LaneSdk sdk = LaneSdk.builder().build();
        try (ServerSocket holder = new ServerSocket()) {
            holder.setReuseAddress(true);
            holder.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 8021 + offset));
            InitException e = assertThrows(InitException.class, sdk::start);
            assertTrue(e.code() == 5 || e.code() == 6, e::getMessage);
            assertEquals("SDK_Init", e.function());
            assertFalse(sdk.isRunning());
        }
        try (sdk) {
            assertSame(sdk, sdk.start());
            assertTrue(sdk.isRunning());
        }
    }

    @Test
    void oneSdkRunsAtATime() {
        try (Lane lane = Lane.with().devices(1).start(dir)) {
            LaneSdk second = LaneSdk.builder().build();
            assertThrows(IllegalStateException.class, second::start);
            assertTrue(lane.sdk.isRunning());
        }
    }
}
