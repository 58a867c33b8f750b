package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** One lanesim process on a port offset of its own; its JSON event lines, to wait on. */
final class LaneSim implements AutoCloseable {
    private static final ObjectMapper MAPPER = new ObjectMapper();
    private static final Pattern LAN_TARGET = Pattern.compile("LAN requests on ([0-9.]+:[0-9]+)");

    final int offset;
    private final Process process;
    private final Thread reader;
    private final List<JsonNode> events = new ArrayList<>(); // guarded by this
    private final String udpTarget;

    LaneSim(int offset, int devices, List<String> args) {
        this.offset = offset;
        List<String> command = new ArrayList<>(List.of(TestEnv.lanesim(), "--json", "--devices",
                String.valueOf(devices), "--port-offset", String.valueOf(offset), "--udp-listen",
                "127.0.0.1:0", "--reconnect", "50:200", "--restart-pause", "300",
                // ends by itself should a test leave it behind
                "--duration", "300000"));
        command.addAll(args);
        try {
            process = new ProcessBuilder(command).redirectErrorStream(true).start();
        } catch (IOException e) {
            throw new IllegalStateException("cannot run lanesim", e);
        }
        reader = new Thread(this::read, "lanesim-reader-" + offset);
        reader.setDaemon(true);
        reader.start();
        if (args.contains("--quiet")) {
            udpTarget = "";
            return;
        }
        JsonNode start;
        try {
            start = waitFor(e -> "start".equals(e.path("event").asText()), Duration.ofSeconds(10), 0);
        } catch (AssertionError e) {
            close();
            throw e;
        }
        Matcher m = LAN_TARGET.matcher(start.path("text").asText());
        udpTarget = m.find() ? m.group(1) : "";
    }

    /** Where the simulator takes LAN requests: ZIRU_UDP_TARGET of the SDK. */
    String udpTarget() {
        return udpTarget;
    }

    private void read() {
        try (BufferedReader in = new BufferedReader(
                     new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = in.readLine()) != null) {
                JsonNode event;
                try {
                    event = MAPPER.readTree(line);
                } catch (IOException notJson) {
                    event = JsonNodeFactory.instance.objectNode().put("event", "text").put("text", line);
                }
                synchronized (this) {
                    events.add(event);
                    notifyAll();
                }
            }
        } catch (IOException e) {
            // the process ended
        }
        synchronized (this) {
            notifyAll();
        }
    }

    /** A position in the events, for the since of the waits. */
    synchronized int mark() {
        return events.size();
    }

    /** The first event from position since on that satisfies pred; fails after timeout. */
    synchronized JsonNode waitFor(Predicate<JsonNode> pred, Duration timeout, int since) {
        long deadline = System.nanoTime() + timeout.toNanos();
        int seen = since;
        while (true) {
            for (; seen < events.size(); ++seen) {
                if (pred.test(events.get(seen))) {
                    return events.get(seen);
                }
            }
            long left = deadline - System.nanoTime();
            if (left <= 0 || !process.isAlive() && !reader.isAlive()) {
                throw new AssertionError("lanesim: no matching event in " + timeout + "; last: "
                        + events.subList(Math.max(0, events.size() - 20), events.size()));
            }
            try {
                TimeUnit.NANOSECONDS.timedWait(this, left);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new AssertionError("interrupted", e);
            }
        }
    }

    /** The first command event with this code for the device from since on. */
    JsonNode command(int code, int device, int since) {
        return waitFor(e -> "command".equals(e.path("event").asText())
                        && e.path("cmd").asInt() == code && e.path("device").asInt() == device,
                Duration.ofSeconds(10), since);
    }

    /** Events from since on that satisfy pred, now. */
    synchronized List<JsonNode> all(Predicate<JsonNode> pred, int since) {
        return events.subList(since, events.size()).stream().filter(pred).toList();
    }

    /** Waits until n events from since on satisfy pred; those events. */
    List<JsonNode> waitCount(Predicate<JsonNode> pred, int n, int since, Duration timeout) {
        int[] seen = {0};
        waitFor(e -> pred.test(e) && ++seen[0] >= n, timeout, since);
        return all(pred, since);
    }

    /** Stops the process (SIGTERM); its summary, or a missing node when it printed none. */
    JsonNode stop() {
        if (process.isAlive()) {
            process.toHandle().destroy(); // SIGTERM; Process.destroy would close its output first
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) {
                    process.destroyForcibly().waitFor(5, TimeUnit.SECONDS);
                }
                reader.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        synchronized (this) {
            for (int i = events.size() - 1; i >= 0; --i) {
                if ("summary".equals(events.get(i).path("event").asText())) {
                    return events.get(i).path("summary");
                }
            }
        }
        return JsonNodeFactory.instance.missingNode();
    }

    @Override
    public void close() {
        stop();
    }
}
