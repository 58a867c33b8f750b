package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The lane monitor example lets a known vehicle in on a simulated lane. */
class ExampleTest {
    @TempDir Path dir;

    @Test
    void theMonitorOpensTheBarrierForAKnownPlate() throws Exception {
        int offset = TestEnv.freeOffset();
        Path scenario = TestEnv.sourceRoot().resolve("examples/scenarios/vehicle_entry.scn");
        List<String> lines = new CopyOnWriteArrayList<>();
        Process app;
        try (LaneSim sim = new LaneSim(offset, 1, List.of("--scenario", scenario.toString()))) {
            List<String> classpath = new ArrayList<>(List.of(System.getProperty("lanesdk.test.examples")));
            for (String entry : System.getProperty("lanesdk.test.classpath").split(":")) {
                if (!entry.endsWith("lanesdk-tests.jar")) {
                    classpath.add(entry);
                }
            }
            ProcessBuilder pb = new ProcessBuilder(
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Dlanesdk.library=" + System.getProperty("lanesdk.library"),
                    "-cp", String.join(":", classpath), "LaneMonitor", "--udp", "--seconds", "60",
                    "粤B12345").redirectErrorStream(true);
            pb.environment().put("ZIRU_PORT_OFFSET", String.valueOf(offset));
            pb.environment().put("ZIRU_BIND_ADDRESS", "127.0.0.1");
            pb.environment().put("ZIRU_UDP_TARGET", sim.udpTarget());
            pb.environment().put("VIVAVEVADAZID_LOG_DIR", dir.toString());
            pb.environment().put("LC_ALL", "C.UTF-8"); // the plate on the command line is UTF-8
            app = pb.start();
            Thread reader = new Thread(() -> read(app, lines), "example-output");
            reader.start();
            try {
                Duration t = Duration.ofSeconds(20);
                sim.waitFor(e -> e.path("cmd").asInt() == 2176, t, 0);
                sim.waitFor(e -> e.path("text").asText().contains("barrier opened"), t, 0);
                sim.waitFor(e -> "lan".equals(e.path("event").asText()), t, 0); // it searched too
                sim.waitFor(e -> "ack".equals(e.path("event").asText())
                        && e.path("cmd").asInt() == 2112, t, 0); // the entry record
                // the device has its acknowledgement once the SDK handed the event over,
                // before the example prints it: wait for the lines
                Waits.until(() -> String.join("\n", lines).contains("Record 1001"), t);
            } finally {
                app.getOutputStream().close(); // the end of its input ends the monitor
                assertTrue(app.waitFor(20, TimeUnit.SECONDS), "the monitor ended");
                reader.join(20_000);
            }
            assertEquals(0, sim.stop().path("scenarioFailures").asInt());
        }
        String out = String.join("\n", lines);
        assertEquals(0, app.exitValue(), out);
        for (String expected : List.of("opened the barrier of 1001 for 粤B12345", "AuthRequest 1001",
                "Record 1001", "DeviceFound", "Registration 1001")) {
            assertTrue(out.contains(expected), () -> expected + " in:\n" + out);
        }
    }

    private static void read(Process app, List<String> lines) {
        try (BufferedReader in = new BufferedReader(
                     new InputStreamReader(app.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = in.readLine()) != null) {
                lines.add(line);
            }
        } catch (IOException e) {
            // the monitor ended
        }
    }
}
