package lanesdk;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Events per second through a listener of the Java binding and the command round trip through
 * it, each beside the same through the C interface alone (bench_python_baseline, the C side of
 * the Python binding's benchmark), on simulated devices over loopback.
 *
 * <pre>
 *   bench/java/binding_bench.sh [build-dir]
 * </pre>
 *
 * Each run has a simulator session of its own: the lanes register, the host times barrier
 * commands (median of TRIPS after a warm-up), then the lanes send a burst of status reports,
 * timed from the first taken to the last. After one uncounted Java run (the JIT's warm-up) the
 * two hosts alternate, RUNS times each, and the medians are compared (goals: events at least
 * 0.5x of the C rate, round trip within 1.3x).
 */
final class BindingBench {
    private static final int LANES = 2;
    private static final int EVENTS_PER_LANE = Integer.getInteger("bench.eventsPerLane", 20_000);
    private static final int TRIPS = Integer.getInteger("bench.trips", 2000);
    private static final int RUNS = Integer.getInteger("bench.runs", 3);
    private static final int BURST_DELAY_MS = 3000; // after registration: time for the round trips

    private BindingBench() {}

    /** One run's figures. */
    private record Figures(double eventsPerSecond, double roundTripUs, double asyncRoundTripUs,
            boolean overlapped) {}

    public static void main(String[] args) throws Exception {
        Path build = TestEnv.build();
        Path baseline = build.resolve("bench/python/bench_python_baseline");
        if (!Files.isExecutable(baseline)) {
            System.err.println(baseline + " is missing: build " + build + " with the benchmarks");
            System.exit(2);
        }
        Path dir = Files.createTempDirectory("lanesdk-bench-");
        TestEnv.setenv("VIVAVEVADAZID_LOG_DIR", dir.resolve("log").toString());
        TestEnv.setenv("VIVAVEVADAZID_LOG_LEVEL", "error"); // both sides alike: the log is not measured
        TestEnv.setenv("ZIRU_BIND_ADDRESS", "127.0.0.1");
        Path scenario = dir.resolve("burst.scn");
        StringBuilder text = new StringBuilder("* +" + BURST_DELAY_MS + " note text=burst\n");
        for (int i = 0; i < EVENTS_PER_LANE; ++i) {
            text.append("* +0 status seq=").append(i).append('\n');
        }
        Files.writeString(scenario, text, StandardCharsets.UTF_8);

        runJava(scenario); // the JIT's warm-up, not counted: the C side has none
        List<Figures> c = new ArrayList<>();
        List<Figures> java = new ArrayList<>();
        for (int run = 0; run < RUNS; ++run) {
            c.add(runC(baseline, scenario, dir));
            java.add(runJava(scenario));
            System.out.printf("run %d: C %.0f/s %.1f us, Java %.0f/s %.1f us%n", run + 1,
                    c.get(run).eventsPerSecond(), c.get(run).roundTripUs(),
                    java.get(run).eventsPerSecond(), java.get(run).roundTripUs());
        }
        double cEvents = median(c.stream().mapToDouble(Figures::eventsPerSecond).toArray());
        double jEvents = median(java.stream().mapToDouble(Figures::eventsPerSecond).toArray());
        double cTrip = median(c.stream().mapToDouble(Figures::roundTripUs).toArray());
        double jTrip = median(java.stream().mapToDouble(Figures::roundTripUs).toArray());
        double jAsync = median(java.stream().mapToDouble(Figures::asyncRoundTripUs).toArray());
        System.out.printf("events (%d status reports from %d lanes, median of %d runs)%n",
                LANES * EVENTS_PER_LANE, LANES, RUNS);
        System.out.printf("  C callbacks            %10.0f /s%n", cEvents);
        System.out.printf("  Java listener          %10.0f /s  ratio %.2fx (goal >= 0.5x)%n", jEvents,
                jEvents / cEvents);
        System.out.printf("command round trip (median of %d barrier commands)%n", TRIPS);
        System.out.printf("  C call                 %10.1f us%n", cTrip);
        System.out.printf("  Java call              %10.1f us  ratio %.2fx (goal <= 1.3x)%n", jTrip,
                jTrip / cTrip);
        System.out.printf("  Java CompletableFuture %10.1f us  ratio %.2fx (a thread hop each way)%n",
                jAsync, jAsync / cTrip);
        if (c.stream().anyMatch(Figures::overlapped) || java.stream().anyMatch(Figures::overlapped)) {
            System.out.println("note: the burst began during the round trips; raise BURST_DELAY_MS");
        }
    }

    private static LaneSim simulator(Path scenario) {
        int offset = TestEnv.freeOffset();
        TestEnv.setenv("ZIRU_PORT_OFFSET", String.valueOf(offset));
        // Quiet: the simulator's event lines would cost both sides alike and hide the difference.
        return new LaneSim(offset, LANES, List.of("--quiet", "--scenario", scenario.toString()));
    }

    private static Figures runC(Path baseline, Path scenario, Path dir) throws Exception {
        try (LaneSim sim = simulator(scenario)) {
            ProcessBuilder pb = new ProcessBuilder(baseline.toString(), String.valueOf(LANES),
                    String.valueOf(LANES * EVENTS_PER_LANE), String.valueOf(TRIPS));
            pb.environment().put("ZIRU_PORT_OFFSET", String.valueOf(sim.offset));
            pb.environment().put("ZIRU_BIND_ADDRESS", "127.0.0.1");
            pb.environment().put("VIVAVEVADAZID_LOG_DIR", dir.resolve("log").toString());
            pb.environment().put("VIVAVEVADAZID_LOG_LEVEL", "error");
            pb.redirectError(ProcessBuilder.Redirect.INHERIT);
            Process p = pb.start();
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!p.waitFor(300, TimeUnit.SECONDS) || p.exitValue() != 0) {
                throw new IOException("the C baseline failed: " + out);
            }
            var figures = new com.fasterxml.jackson.databind.ObjectMapper().readTree(out);
            return new Figures(figures.path("events_per_s").asDouble(),
                    figures.path("round_trip_us").asDouble(), 0,
                    figures.path("overlapped").asBoolean());
        }
    }

    /** The Java listener: what the C baseline's callback does, on the event the binding made. */
    private static final class StatusCounter {
        final long wanted;
        final CountDownLatch all = new CountDownLatch(1);
        volatile long count; // written by the SDK's worker only
        long first;
        long last;

        StatusCounter(long wanted) {
            this.wanted = wanted;
        }

        void accept(Event.Status status) {
            long n = count + 1;
            if (n == 1) {
                first = System.nanoTime();
            }
            count = n;
            if (n == wanted) {
                last = System.nanoTime();
                all.countDown();
            }
        }
    }

    private static Figures runJava(Path scenario) throws Exception {
        LaneSim sim = simulator(scenario);
        try {
            StatusCounter statuses = new StatusCounter((long) LANES * EVENTS_PER_LANE);
            CountDownLatch registered = new CountDownLatch(LANES);
            try (LaneSdk sdk = LaneSdk.builder().forwardLog(System.Logger.Level.OFF).build()) {
                sdk.on(Event.Registration.class, r -> registered.countDown());
                sdk.on(Event.Status.class, statuses::accept);
                sdk.start();
                if (!registered.await(30, TimeUnit.SECONDS)) {
                    throw new IllegalStateException("the devices did not register");
                }
                for (int i = 0; i < TRIPS / 10; ++i) {
                    sdk.openGate("1001");
                }
                double[] times = new double[TRIPS];
                for (int i = 0; i < TRIPS; ++i) {
                    long start = System.nanoTime();
                    sdk.openGate("1001");
                    times[i] = (System.nanoTime() - start) / 1e3;
                }
                boolean overlapped = statuses.count > 0;
                if (!statuses.all.await(120, TimeUnit.SECONDS)) {
                    throw new IllegalStateException(statuses.count + " status reports came");
                }
                double[] async = new double[TRIPS];
                for (int i = 0; i < TRIPS; ++i) {
                    long start = System.nanoTime();
                    sdk.async().openGate("1001").get(10, TimeUnit.SECONDS);
                    async[i] = (System.nanoTime() - start) / 1e3;
                }
                double seconds = Duration.ofNanos(statuses.last - statuses.first).toNanos() / 1e9;
                return new Figures((statuses.wanted - 1) / seconds, median(times), median(async),
                        overlapped);
            }
        } finally {
            sim.close();
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }
}
