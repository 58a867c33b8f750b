package lanesdk;

import com.sun.jna.NativeLibrary;
import java.io.File;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The SDK's shared library, found and bound once per process. Looked for, in this order: the
 * path in the system property {@value #PROPERTY}, the path in the environment variable
 * {@value #ENVIRONMENT}, a copy next to the binding's jar, then the system's loader (by the
 * library's SONAME).
 */
final class LoadedLibrary {
    static final String PROPERTY = "lanesdk.library";
    static final String ENVIRONMENT = "LANESDK_LIBRARY";
    static final String SONAME = "libVIVavevadaZID.so.1";

    private static LoadedLibrary instance; // guarded by LoadedLibrary.class

    final NativeLibrary library;
    final String path;
    final OptionalExports optional;

    private LoadedLibrary(NativeLibrary library, String path) {
        this.library = library;
        this.path = path;
        this.optional = OptionalExports.find(library);
    }

    /** The library, loaded on first use; UnsatisfiedLinkError naming every place tried. */
    static synchronized LoadedLibrary get() {
        if (instance == null) {
            instance = open();
        }
        return instance;
    }

    private static LoadedLibrary open() {
        Map<String, String> failures = new LinkedHashMap<>();
        for (String candidate : candidates()) {
            NativeLibrary library;
            try {
                library = NativeLibrary.getInstance(candidate);
            } catch (UnsatisfiedLinkError e) {
                failures.put(candidate, e.getMessage());
                continue;
            }
            NativeSdk.bind(library); // a library without a 1.0 export is no SDK of ours: fails
            return new LoadedLibrary(library, candidate);
        }
        StringBuilder tried = new StringBuilder();
        failures.forEach((k, v) -> tried.append("; ").append(k).append(": ").append(v));
        throw new UnsatisfiedLinkError("cannot load the SDK library (set the system property "
                + PROPERTY + " or the environment variable " + ENVIRONMENT + ")" + tried);
    }

    private static List<String> candidates() {
        String configured = System.getProperty(PROPERTY);
        if (configured == null || configured.isEmpty()) {
            configured = System.getenv(ENVIRONMENT);
        }
        if (configured != null && !configured.isEmpty()) {
            return List.of(configured);
        }
        List<String> found = new ArrayList<>();
        Path dir = jarDirectory();
        if (dir != null) {
            for (String name : List.of(SONAME, "libVIVavevadaZID.so")) {
                Path p = dir.resolve(name);
                if (Files.exists(p)) {
                    found.add(p.toString());
                }
            }
        }
        found.add(SONAME);
        return found;
    }

    /** The folder of the jar this class came from; null when it did not come from a jar. */
    static Path jarDirectory() {
        CodeSource source = LoadedLibrary.class.getProtectionDomain().getCodeSource();
        if (source == null || source.getLocation() == null) {
            return null;
        }
        try {
            File file = new File(source.getLocation().toURI());
            return file.isFile() ? file.getParentFile().toPath() : null;
        } catch (URISyntaxException | IllegalArgumentException e) {
            return null;
        }
    }
}
