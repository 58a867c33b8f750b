package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Against a library with the 1.0 exports only (ctest gives this class such a build): the
 * binding loads, commands and hears the lanes, and says plainly what the library lacks.
 */
class OldLibraryTest {
    @TempDir Path dir;

    @BeforeAll
    static void onlyWithTheOldLibrary() {
        assumeTrue(LaneSdk.features().isEmpty(), "the loaded library has later exports");
    }

    @Test
    void theLaterExportsAreMissingAndSaidToBe() {
        assertTrue(LaneSdk.versionNumber().isEmpty());
        LaneSdk sdk = LaneSdk.builder().build();
        UnsupportedOperationException e = assertThrows(UnsupportedOperationException.class,
                sdk::lanes);
        assertTrue(e.getMessage().contains("SDK_QueryLanes"), e.getMessage());
        assertThrows(UnsupportedOperationException.class, sdk::state);
        assertThrows(UnsupportedOperationException.class, () -> sdk.setInboundLimits(0, 0, 0));
        assertEquals("no device is registered under the device id", LaneSdk.errorText(18),
                "the binding's own texts");
    }

    @Test
    void aLogSettingTheLibraryCannotTakeFailsTheStart() {
        LaneSdk sdk = LaneSdk.builder().logDirectory(dir).build();
        assertThrows(UnsupportedOperationException.class, sdk::start);
        assertFalse(sdk.isRunning());
    }

    @Test
    void commandsAndEventsWorkWithoutThem() {
        try (Lane lane = Lane.with().devices(1).scenario("1 +100 status\n").start(dir)) {
            assertEquals("1001", lane.recorder.waitFor(Event.Status.class).deviceId());
            int mark = lane.sim.mark();
            lane.sdk.openGate("1001");
            lane.sim.command(1909, 1001, mark);
            assertTrue(lane.sdk.capturePhoto("1001").isPresent());
            assertThrows(UnsupportedOperationException.class, () -> lane.sdk.deviceParams("1001"));
            assertThrows(UnknownDeviceException.class, () -> lane.sdk.closeGate("9999"));
        }
    }
}
