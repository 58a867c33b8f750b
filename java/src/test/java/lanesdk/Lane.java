package lanesdk;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/** A simulator with its devices (1001 upwards), the started SDK and what it delivered. */
final class Lane implements AutoCloseable {
    final LaneSim sim;
    final LaneSdk sdk;
    final Recorder recorder;

    private Lane(LaneSim sim, LaneSdk sdk, Recorder recorder) {
        this.sim = sim;
        this.sdk = sdk;
        this.recorder = recorder;
    }

    /** What a test asks of its lane; {@link #start} starts it. */
    static final class Options {
        int devices = 2;
        List<String> args = new ArrayList<>();
        boolean udp = true;
        String scenario;
        Consumer<LaneSdk> beforeStart = sdk -> {};
        Consumer<LaneSdk.Builder> configure = b -> {};

        Options devices(int n) {
            devices = n;
            return this;
        }

        Options args(String... a) {
            args.addAll(List.of(a));
            return this;
        }

        Options udp(boolean on) {
            udp = on;
            return this;
        }

        Options scenario(String text) {
            scenario = text;
            return this;
        }

        Options beforeStart(Consumer<LaneSdk> hook) {
            beforeStart = hook;
            return this;
        }

        Options configure(Consumer<LaneSdk.Builder> settings) {
            configure = settings;
            return this;
        }

        Lane start(Path dir) {
            return Lane.start(this, dir);
        }
    }

    static Options with() {
        return new Options();
    }

    private static Lane start(Options o, Path dir) {
        List<String> args = new ArrayList<>(o.args);
        if (o.scenario != null) {
            try {
                Path file = Files.createTempFile(dir, "lane", ".scn");
                Files.writeString(file, o.scenario, StandardCharsets.UTF_8);
                args.add("--scenario");
                args.add(file.toString());
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
        }
        int offset = TestEnv.freeOffset();
        LaneSim sim = new LaneSim(offset, o.devices, args);
        TestEnv.setenv("ZIRU_PORT_OFFSET", String.valueOf(offset));
        TestEnv.setenv("ZIRU_UDP_TARGET", sim.udpTarget());
        TestEnv.setenv("ZIRU_BIND_ADDRESS", "127.0.0.1");
        Recorder recorder = new Recorder();
        LaneSdk.Builder builder = LaneSdk.builder().enableUdp(o.udp).timeout(Duration.ofSeconds(5));
        o.configure.accept(builder);
        LaneSdk sdk = builder.build();
        sdk.on(Event.class, recorder);
        try {
            o.beforeStart.accept(sdk);
            sdk.start();
            for (int i = 0; i < o.devices; ++i) {
                int device = 1001 + i;
                sim.waitFor(e -> "registered".equals(e.path("event").asText())
                                && e.path("device").asInt() == device,
                        Duration.ofSeconds(15), 0);
            }
        } catch (RuntimeException | AssertionError e) {
            sdk.close();
            sim.close();
            throw e;
        }
        return new Lane(sim, sdk, recorder);
    }

    @Override
    public void close() {
        try {
            sdk.close();
        } finally {
            sim.close();
        }
    }
}
