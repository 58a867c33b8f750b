package lanesdk;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;
import java.nio.charset.StandardCharsets;

/** Texts across the C interface: UTF-8, zero-terminated, and buffers the SDK hands over. */
final class CText {
    private CText() {}

    /** The text as zero-terminated UTF-8; null stays null (the C interface's null pointer). */
    static byte[] of(String text) {
        if (text == null) {
            return null;
        }
        if (text.indexOf('\0') >= 0) {
            throw new IllegalArgumentException("a text for the SDK cannot hold a NUL character");
        }
        byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
        byte[] out = new byte[utf8.length + 1];
        System.arraycopy(utf8, 0, out, 0, utf8.length);
        return out;
    }

    /** The UTF-8 text of length bytes at p; "" for a null pointer. */
    static String read(Pointer p, int length) {
        if (p == null || length == 0) {
            return "";
        }
        long n = Integer.toUnsignedLong(length);
        if (n > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("text of " + n + " bytes");
        }
        return new String(p.getByteArray(0, (int) n), StandardCharsets.UTF_8);
    }

    /** The zero-terminated UTF-8 text at p; null for a null pointer. */
    static String read(Pointer p) {
        return p == null ? null : p.getString(0, "UTF-8");
    }

    /**
     * Copies the text of a buffer the SDK handed over and releases the buffer with DataFree;
     * null when the SDK handed over none.
     */
    static String take(PointerByReference buffer, IntByReference length) {
        Pointer p = buffer.getValue();
        if (p == null) {
            return null;
        }
        try {
            return read(p, Math.max(length.getValue(), 0));
        } finally {
            NativeSdk.DataFree(buffer);
        }
    }
}
