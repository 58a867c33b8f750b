package lanesdk;

import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import java.lang.System.Logger;
import java.lang.System.Logger.Level;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Brings the SDK's log lines to {@link System.Logger} (logger {@value #LOGGER}). The SDK calls
 * its log callback on the thread that writes the line, the link library's threads among them,
 * where no Java code may run; so the callback is the small native relay bundled in the jar
 * ({@code lanesdk_log}), which queues each line, and one daemon thread of this binding,
 * "lanesdk-log", takes them and logs them.
 */
final class LogRelay {
    static final String LOGGER = "lanesdk.sdk";
    private static final String LIBRARY = "lanesdk_log";
    private static final int MAX_LINE = 64 * 1024;

    private static Pointer callback; // guarded by LogRelay.class; null until loaded
    private static UnsatisfiedLinkError failure; // guarded by LogRelay.class

    private LogRelay() {}

    /**
     * The relay's SDK_LogCallback, its reading thread started on first use.
     *
     * @throws UnsatisfiedLinkError when the relay cannot be loaded (a platform the jar has no
     *     relay for, and none on jna.library.path)
     */
    static synchronized Pointer callback() {
        if (callback == null) {
            if (failure != null) {
                throw failure;
            }
            try {
                NativeLibrary library = load();
                Native.register(LogRelay.class, library);
                callback = library.getFunction("lanesdk_log_line");
            } catch (UnsatisfiedLinkError e) {
                failure = e;
                throw e;
            }
            Thread reader = new Thread(LogRelay::forward, "lanesdk-log");
            reader.setDaemon(true);
            reader.start();
        }
        return callback;
    }

    /** The relay next to the jar, or as JNA finds it (jna.library.path, the jar's resources). */
    private static NativeLibrary load() {
        Path dir = LoadedLibrary.jarDirectory();
        if (dir != null) {
            Path beside = dir.resolve(System.mapLibraryName(LIBRARY));
            if (Files.exists(beside)) {
                return NativeLibrary.getInstance(beside.toString());
            }
        }
        return NativeLibrary.getInstance(LIBRARY, LogRelay.class.getClassLoader());
    }

    private static void forward() {
        Logger log = System.getLogger(LOGGER);
        Memory buffer = new Memory(MAX_LINE); // native: no copy of the whole buffer per line
        IntByReference level = new IntByReference();
        while (true) {
            int length = lanesdk_log_take(buffer, MAX_LINE, level, 1000);
            if (length < 0) {
                continue;
            }
            int n = Math.min(length, MAX_LINE - 1);
            String text = new String(buffer.getByteArray(0, n), StandardCharsets.UTF_8);
            try {
                log.log(levelOf(level.getValue()), n < length ? text + " [cut]" : text);
            } catch (RuntimeException e) {
                // a failing logging backend must not end the relay
            }
        }
    }

    /** The System.Logger level of an SDK line level. */
    static Level levelOf(int sdkLevel) {
        return switch (sdkLevel) {
            case 1 -> Level.ERROR;
            case 2 -> Level.INFO;
            default -> Level.DEBUG;
        };
    }

    /** The SDK's level (SDK_LOG_OFF to SDK_LOG_DEBUG) of a System.Logger level. */
    static int sdkLevel(Level level) {
        return switch (level) {
            case OFF -> 0;
            case ERROR, WARNING -> 1;
            case INFO -> 2;
            case DEBUG, TRACE, ALL -> 3;
        };
    }

    /** Lines the relay lost because its queue was full, since the process began. */
    static synchronized long dropped() {
        return callback == null ? 0 : lanesdk_log_dropped();
    }

    private static native int lanesdk_log_take(Pointer buffer, int capacity, IntByReference level,
            int timeoutMs);

    private static native long lanesdk_log_dropped();
}
