import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import lanesdk.Event;
import lanesdk.LaneSdk;

/**
 * Lane monitor: prints every event of the lanes and opens the barrier for a known plate.
 *
 * <pre>
 *   java -cp lanesdk-examples.jar:lanesdk.jar LaneMonitor [--udp] [--seconds N] PLATE...
 * </pre>
 *
 * Runs until N seconds have passed, its standard input ends, or Ctrl-C. Listeners run on the
 * SDK's threads and may call commands, as the authorisation listener does.
 */
public final class LaneMonitor {
    private static final ObjectMapper JSON = new ObjectMapper();

    private LaneMonitor() {}

    public static void main(String[] args) throws InterruptedException {
        boolean udp = false;
        long seconds = 0;
        Set<String> known = new HashSet<>();
        for (int i = 0; i < args.length; ++i) {
            switch (args[i]) {
                case "--udp" -> udp = true;
                case "--seconds" -> seconds = Long.parseLong(args[++i]);
                default -> known.add(args[i]);
            }
        }
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true,
                StandardCharsets.UTF_8);

        LaneSdk.Builder settings = LaneSdk.builder().enableUdp(udp).timeout(Duration.ofSeconds(3));
        try (LaneSdk sdk = settings.build()) {
            sdk.on(Event.class, event -> out.println(describe(event)));
            sdk.on(Event.AuthRequest.class, request -> {
                String plate = request.plate().orElse("");
                boolean granted = known.contains(plate);
                String answer = JSON.createObjectNode().put("result", granted ? 1 : 0)
                        .put("plate", plate).toString();
                sdk.sendAuthResult(request.deviceId(), answer);
                if (granted) {
                    sdk.openGate(request.deviceId());
                    out.println("opened the barrier of " + request.deviceId() + " for " + plate);
                }
            });
            sdk.start();
            if (udp) {
                sdk.searchDevices();
            }
            waitForTheEnd(seconds);
            if (sdk.listenerErrors() > 0) {
                System.err.println(sdk.listenerErrors() + " listener error(s), see the log");
            }
        }
    }

    private static String describe(Event event) {
        if (event instanceof Event.DeviceEvent e) {
            return e.getClass().getSimpleName() + " " + e.deviceId() + " " + e.text();
        }
        if (event instanceof Event.Connection c) {
            return "Connection " + (c.opened() ? "opened " : "closed ") + c.peerIp() + " "
                    + c.port();
        }
        return "DeviceFound " + ((Event.DeviceFound) event).text();
    }

    /** Until the time is up (0: no limit) or standard input ends. */
    private static void waitForTheEnd(long seconds) throws InterruptedException {
        CountDownLatch end = new CountDownLatch(1);
        Thread stdin = new Thread(() -> {
            try {
                while (System.in.read() >= 0) {
                    // the monitor takes no input: it waits for the end of it
                }
            } catch (IOException e) {
                // no input to wait for
            }
            end.countDown();
        }, "stdin");
        stdin.setDaemon(true);
        stdin.start();
        if (seconds > 0) {
            end.await(seconds, TimeUnit.SECONDS);
        } else {
            end.await();
        }
    }
}
