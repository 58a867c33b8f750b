package lanesdk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** Finding and loading the library, its version, its optional exports and its log lines. */
class LibraryTest {
    @TempDir Path dir;

    private static String header() throws IOException {
        return Files.readString(TestEnv.sourceRoot().resolve("include/sdk_api_export.h"));
    }

    @Test
    void theVersionAndPathOfTheLoadedLibrary() {
        assertTrue(LaneSdk.version().matches("\\d+\\.\\d+\\.\\d+"), LaneSdk.version());
        assertEquals(System.getProperty("lanesdk.library"), LaneSdk.libraryPath());
    }

    @Test
    void everyOptionalExportTheHeaderDeclaresIsFound() throws IOException {
        String header = header();
        for (String name : OptionalExports.PROTOTYPES.keySet()) {
            boolean declared = Prototypes.find(header, name) != null;
            assertEquals(declared, LaneSdk.features().contains(name), name);
        }
        assertEquals(LaneSdk.features().contains("SDK_GetVersionNumber"),
                LaneSdk.versionNumber().isPresent());
    }

    static List<String> optionalNames() {
        return List.copyOf(OptionalExports.PROTOTYPES.keySet());
    }

    /** Once the header declares an optional export, this binding's call must agree with it. */
    @ParameterizedTest
    @MethodSource("optionalNames")
    void optionalDeclarationsMatchTheHeader(String name) throws IOException {
        String declared = Prototypes.find(header(), name);
        assumeTrue(declared != null, name + " is not in this header");
        assertEquals(Prototypes.types(declared),
                Prototypes.types(OptionalExports.PROTOTYPES.get(name)), declared);
    }

    @Test
    void theDirectlyBoundExportsMatchTheHeader() throws IOException {
        String header = header();
        Map<String, List<String>> mismatches = Prototypes.checkNativeSdk(header);
        assertEquals(Map.of(), mismatches);
    }

    @Test
    void theSdksLogLinesReachSystemLoggerFromTheRelayThread() throws Exception {
        try (LogCapture log = new LogCapture("lanesdk.sdk");
                Lane lane = Lane.with().devices(1)
                        .configure(b -> b.forwardLog(System.Logger.Level.DEBUG)).start(dir)) {
            List<LogRecord> lines = log.records;
            lane.sdk.openGate("1001");
            Waits.until(() -> lines.stream().anyMatch(r -> r.getMessage().contains("RemoteOperateGateOpen")),
                    java.time.Duration.ofSeconds(10));
            long relay = Thread.getAllStackTraces().keySet().stream()
                    .filter(t -> t.getName().equals("lanesdk-log")).findFirst().orElseThrow().getId();
            assertTrue(lines.stream().allMatch(r -> r.getLongThreadID() == relay));
            assertTrue(lines.stream().anyMatch(r -> r.getLevel() == Level.FINE), "debug lines");
            Pattern source = Pattern.compile("^\\[[\\w/.]+:\\d+:\\w+\\].*"); // [file:line:function]
            assertTrue(lines.stream().allMatch(r -> source.matcher(r.getMessage()).matches()),
                    () -> lines.get(0).getMessage());
        }
    }

    @Test
    void inboundLimitsAreSetOrRefused() {
        LaneSdk sdk = LaneSdk.builder().build();
        sdk.setInboundLimits(0, 0, 0); // keeps every value
        org.junit.jupiter.api.Assertions.assertThrows(IllegalArgumentException.class,
                () -> sdk.setInboundLimits(-1, 0, 0));
    }

    /** Runs a JVM that prints where it loaded the library from, or why it could not. */
    private static String whereLoaded(List<String> classpath, String property,
            Map<String, String> env) throws Exception {
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-cp",
                String.join(":", classpath)));
        if (property != null) {
            command.add("-Dlanesdk.library=" + property);
        }
        command.add(WhereLoaded.class.getName());
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        pb.environment().remove("LANESDK_LIBRARY");
        pb.environment().remove("LD_LIBRARY_PATH");
        pb.environment().putAll(env);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS));
        return out;
    }

    private static List<String> testClasspath() {
        return List.of(System.getProperty("lanesdk.test.classpath").split(":"));
    }

    @Test
    void aBadPathNamesThePropertyAndTheVariable() throws Exception {
        String out = whereLoaded(testClasspath(), "/nonexistent/libVIVavevadaZID.so", Map.of());
        assertTrue(out.startsWith("missing") && out.contains("lanesdk.library")
                && out.contains("LANESDK_LIBRARY"), out);
        out = whereLoaded(testClasspath(), null,
                Map.of("LANESDK_LIBRARY", System.getProperty("lanesdk.library")));
        assertTrue(out.startsWith(System.getProperty("lanesdk.library")), out);
    }

    @Test
    void theSystemLoaderFindsTheLibraryByItsSoname() throws Exception {
        Path lib = Path.of(System.getProperty("lanesdk.library")).getParent();
        String out = whereLoaded(testClasspath(), null, Map.of("LD_LIBRARY_PATH", lib.toString()));
        assertTrue(out.startsWith(LoadedLibrary.SONAME + " " + LaneSdk.version()), out);
    }

    @Test
    void aLibraryNextToTheJarIsTakenFirst() throws Exception {
        Path lib = Path.of(System.getProperty("lanesdk.library")).toRealPath();
        List<String> classpath = new ArrayList<>();
        for (String entry : testClasspath()) {
            if (entry.endsWith("/lanesdk.jar")) {
                Path copy = dir.resolve("lanesdk.jar");
                Files.copy(Path.of(entry), copy, StandardCopyOption.REPLACE_EXISTING);
                entry = copy.toString();
            }
            classpath.add(entry);
        }
        Files.copy(lib, dir.resolve(LoadedLibrary.SONAME));
        // the link and log libraries the SDK loads, found through its run path next to it
        String out = whereLoaded(classpath, null, Map.of("LD_LIBRARY_PATH", lib.getParent().toString()
                + ":" + TestEnv.build().resolve("zedurov") + ":" + TestEnv.build().resolve("log4")));
        assertEquals(dir.resolve(LoadedLibrary.SONAME) + " " + LaneSdk.version(), out);
    }

    /** C prototypes read from the header and compared by their types alone. */
    static final class Prototypes {
        private Prototypes() {}

        /** The prototype of name in source (comments skipped); null when it has none. */
        static String find(String source, String name) {
            Matcher m = Pattern.compile("(?m)^(?!\\s*(?:/\\*|\\*|//))[^\\n;{}()]*?\\b" + name
                    + "\\s*\\([^;{]*\\)\\s*[;{]").matcher(source);
            return m.find() ? m.group() : null;
        }

        /** The return type and parameter types of a prototype, names and spacing dropped. */
        static List<String> types(String prototype) {
            String text = prototype.replace("SDK_API", "").replaceAll("\\s+", " ").trim()
                    .replaceAll("[;{ ]+$", "");
            int open = text.indexOf('(');
            String head = text.substring(0, open).trim();
            List<String> out = new ArrayList<>();
            out.add(normal(head.substring(0, head.lastIndexOf(' ') + 1) + head.substring(
                    head.lastIndexOf(' ') + 1).replaceAll("\\w+$", "")));
            for (String p : text.substring(open + 1, text.lastIndexOf(')')).split(",")) {
                p = p.trim();
                if (p.isEmpty() || p.equals("void")) {
                    continue;
                }
                out.add(normal(p.replaceAll("\\w+$", "")));
            }
            return out;
        }

        private static String normal(String type) {
            return type.replaceAll("\\s*\\*\\s*", "*").replaceAll("\\s+", " ").trim();
        }

        /** The Java type JNA binds for each C type of the header's 1.0 exports. */
        private static final Map<String, Class<?>> JAVA = Map.ofEntries(
                Map.entry("int", int.class), Map.entry("void", void.class),
                Map.entry("bool", boolean.class), Map.entry("const char*", byte[].class),
                Map.entry("char**", com.sun.jna.ptr.PointerByReference.class),
                Map.entry("int*", com.sun.jna.ptr.IntByReference.class),
                Map.entry("SDK_TextCallback", NativeSdk.TextCallback.class),
                Map.entry("SDK_DeviceTextCallback", NativeSdk.DeviceTextCallback.class),
                Map.entry("SDK_ConnectionCallback", NativeSdk.ConnectionCallback.class),
                Map.entry("SDK_DeviceFoundCallback", NativeSdk.DeviceFoundCallback.class));

        /** Each native method of NativeSdk whose types differ from the header's: C and Java. */
        static Map<String, List<String>> checkNativeSdk(String header) {
            Map<String, List<String>> wrong = new java.util.TreeMap<>();
            for (java.lang.reflect.Method m : NativeSdk.class.getDeclaredMethods()) {
                if (!java.lang.reflect.Modifier.isNative(m.getModifiers())) {
                    continue;
                }
                String declared = find(header, m.getName());
                if (declared == null) {
                    wrong.put(m.getName(), List.of("not in the header"));
                    continue;
                }
                List<String> c = types(declared);
                List<Class<?>> java = new ArrayList<>(List.of(m.getParameterTypes()));
                java.add(0, m.getReturnType());
                boolean same = c.size() == java.size();
                for (int i = 0; same && i < c.size(); ++i) {
                    Class<?> expected = c.get(i).equals("const char*") && i == 0
                            ? com.sun.jna.Pointer.class : JAVA.get(c.get(i));
                    same = java.get(i).equals(expected);
                }
                if (!same) {
                    wrong.put(m.getName(), List.of(c.toString(), java.toString()));
                }
            }
            return wrong;
        }
    }
}
