package lanesdk;

import com.sun.jna.Function;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * Exports that later library versions added: each is looked up when the library is loaded and
 * called only where it was found, so an older library loads and runs without them.
 */
final class OptionalExports {
    /**
     * The C prototype that each call of this binding is written for. A test holds them against
     * the header whenever the header declares the name.
     */
    static final Map<String, String> PROTOTYPES = prototypes(
            "const char* SDK_ErrorText(int code)",
            "int GetDeviceParam(const char* device_id, char** document, int* length, int timeout)",
            "int SDK_QueryLanes(char** json, int* length)",
            "int SDK_QueryState(char** json, int* length)",
            "int SDK_SetInboundLimits(unsigned int link_messages, unsigned int link_bytes,"
                    + " unsigned int total_bytes)",
            "int SDK_SetLogCallback(SDK_LogCallback callback, void* user_data)",
            "int SDK_SetLogCallbackLevel(int level)",
            "int SDK_SetLogLevel(int level)",
            "int SDK_SetLogDirectory(const char* directory)",
            "int SDK_GetVersionNumber(void)");

    private final Map<String, Function> present;

    private OptionalExports(Map<String, Function> present) {
        this.present = present;
    }

    /** Looks every optional export up in the library. */
    static OptionalExports find(NativeLibrary library) {
        Map<String, Function> found = new LinkedHashMap<>();
        for (String name : PROTOTYPES.keySet()) {
            try {
                found.put(name, library.getFunction(name));
            } catch (UnsatisfiedLinkError missing) {
                // an older library: the binding does without it
            }
        }
        return new OptionalExports(found);
    }

    boolean has(String name) {
        return present.containsKey(name);
    }

    Set<String> names() {
        return Collections.unmodifiableSet(new TreeSet<>(present.keySet()));
    }

    /** The export; UnsupportedOperationException when the loaded library lacks it. */
    Function require(String name) {
        Function f = present.get(name);
        if (f == null) {
            throw new UnsupportedOperationException("the loaded SDK library has no " + name);
        }
        return f;
    }

    int callInt(String name, Object... args) {
        return require(name).invokeInt(args);
    }

    Pointer callPointer(String name, Object... args) {
        return require(name).invokePointer(args);
    }

    private static Map<String, String> prototypes(String... declarations) {
        Map<String, String> map = new LinkedHashMap<>();
        for (String d : declarations) {
            String head = d.substring(0, d.indexOf('('));
            map.put(head.substring(head.lastIndexOf(' ') + 1).replace("*", ""), d);
        }
        return Collections.unmodifiableMap(map);
    }
}
