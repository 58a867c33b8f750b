package lanesdk;

import com.sun.jna.Library;
import com.sun.jna.Native;
import java.io.IOException;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.file.Path;

/**
 * Where the tests find the build, and the process environment the SDK's link library reads:
 * set through the C library, since Java can only read its environment.
 */
final class TestEnv {
    private TestEnv() {}

    // The nominal ports the SDK binds: TCP 8021 to 8024 and 5678, UDP 19027.
    private static final int[] TCP = {8021, 8022, 8023, 8024, 5678};
    private static final int UDP = 19027;
    private static final int SLOTS = 10;
    private static int next; // guarded by TestEnv.class

    private interface CLibrary extends Library {
        int setenv(String name, String value, int overwrite);
    }

    private static final CLibrary LIBC = Native.load("c", CLibrary.class);

    /** The build directory (-Dlanesdk.test.build). */
    static Path build() {
        return Path.of(System.getProperty("lanesdk.test.build", "build"));
    }

    static String lanesim() {
        return build().resolve("tools/lanesim/lanesim").toString();
    }

    static Path sourceRoot() {
        return Path.of(System.getProperty("lanesdk.test.source", "."));
    }

    /** Sets a variable of this process's C environment. */
    static void setenv(String name, String value) {
        if (LIBC.setenv(name, value, 1) != 0) {
            throw new IllegalStateException("setenv " + name);
        }
    }

    /**
     * The next port offset of this test process whose SDK ports are free on loopback. Each
     * process has ten offsets from -Dlanesdk.test.offsets on, 10 apart, so no two nominal ports
     * meet, taken in turn.
     */
    static synchronized int freeOffset() {
        int base = Integer.getInteger("lanesdk.test.offsets", 6100);
        for (int tries = 0; tries < SLOTS; ++tries) {
            int offset = base + 10 * (next++ % SLOTS);
            if (free(offset)) {
                return offset;
            }
        }
        throw new IllegalStateException("no free port offset from " + base);
    }

    private static boolean free(int offset) {
        InetAddress loopback = InetAddress.getLoopbackAddress();
        try (DatagramSocket udp = new DatagramSocket(null)) {
            udp.bind(new InetSocketAddress(loopback, UDP + offset));
            for (int port : TCP) {
                try (ServerSocket s = new ServerSocket()) {
                    s.setReuseAddress(true);
                    s.bind(new InetSocketAddress(loopback, port + offset));
                }
            }
            return true;
        } catch (IOException taken) {
            return false;
        }
    }
}
