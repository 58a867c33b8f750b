package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import com.sun.jna.Callback;
import com.sun.jna.CallbackThreadInitializer;
import com.sun.jna.Native;
import com.sun.jna.Pointer;

/**
 * The C callbacks handed to the library. Made once and held here for the life of the process,
 * since the library may call them until it is unloaded; each hands its event to the running
 * {@link LaneSdk}. The SDK's worker and notification threads are attached to the JVM on their
 * first callback, as named daemon threads, and stay attached: no callback pays for an attach.
 * Nothing thrown in Java reaches the library.
 */
final class NativeCallbacks {
    private NativeCallbacks() {}

    private static volatile LaneSdk target;

    private enum Kind { AUTH, STATUS, IN_RECORD, OUT_RECORD, CHARGE, BUS_EVENT }

    static final NativeSdk.TextCallback DISCOVERY = NativeCallbacks::discovery;
    static final NativeSdk.DeviceTextCallback AUTH = (d, t, n) -> device(Kind.AUTH, d, t, n);
    static final NativeSdk.DeviceTextCallback STATUS = (d, t, n) -> device(Kind.STATUS, d, t, n);
    static final NativeSdk.DeviceTextCallback IN_RECORD =
            (d, t, n) -> device(Kind.IN_RECORD, d, t, n);
    static final NativeSdk.DeviceTextCallback OUT_RECORD =
            (d, t, n) -> device(Kind.OUT_RECORD, d, t, n);
    static final NativeSdk.DeviceTextCallback CHARGE = (d, t, n) -> device(Kind.CHARGE, d, t, n);
    static final NativeSdk.DeviceTextCallback BUS_EVENT =
            (d, t, n) -> device(Kind.BUS_EVENT, d, t, n);
    static final NativeSdk.ConnectionCallback CONNECTION = NativeCallbacks::connection;
    static final NativeSdk.DeviceFoundCallback FOUND = NativeCallbacks::found;

    private static boolean installed; // guarded by NativeCallbacks.class

    static {
        CallbackThreadInitializer worker = new CallbackThreadInitializer(true, false, "sdk-worker");
        for (Callback c : new Callback[] {DISCOVERY, AUTH, STATUS, IN_RECORD, OUT_RECORD, CHARGE,
                     BUS_EVENT}) {
            Native.setCallbackThreadInitializer(c, worker);
        }
        CallbackThreadInitializer notify = new CallbackThreadInitializer(true, false, "sdk-notify");
        Native.setCallbackThreadInitializer(CONNECTION, notify);
        Native.setCallbackThreadInitializer(FOUND, notify);
    }

    /** Sends the callbacks to sdk from now on; null drops them. */
    static void route(LaneSdk sdk) {
        target = sdk;
    }

    /** Sets the connection and device-found callbacks, once: they route to whichever SDK runs. */
    static synchronized void installNotifications() {
        if (!installed) {
            NativeSdk.SetConnectionNotifyCallback(CONNECTION);
            NativeSdk.SetDevFoundCallback(FOUND);
            installed = true;
        }
    }

    /** Clears the connection and device-found callbacks, as the process ends. */
    static synchronized void removeNotifications() {
        if (installed) {
            NativeSdk.SetConnectionNotifyCallback(null);
            NativeSdk.SetDevFoundCallback(null);
            installed = false;
        }
    }

    static NativeSdk.DeviceTextCallback[] business() {
        return new NativeSdk.DeviceTextCallback[] {AUTH, STATUS, IN_RECORD, OUT_RECORD, CHARGE,
                BUS_EVENT};
    }

    private static void discovery(Pointer text, int length) {
        LaneSdk sdk = target;
        if (sdk == null || !sdk.hasSubscribers()) {
            return;
        }
        try {
            String t = CText.read(text, length);
            JsonNode data = Json.parse(t);
            String id = Json.member(data, "deviceId").orElse("");
            boolean login = data.path("registerState").asInt(0) == 1;
            sdk.publish(login ? new Event.Login(id, t, data) : new Event.Registration(id, t, data));
        } catch (Throwable failure) {
            sdk.listenerFailed(failure, null);
        }
    }

    private static void device(Kind kind, Pointer deviceId, Pointer text, int length) {
        LaneSdk sdk = target;
        if (sdk == null || !sdk.hasSubscribers()) {
            return;
        }
        try {
            String id = CText.read(deviceId);
            String d = id == null ? "" : id;
            String t = CText.read(text, length);
            JsonNode data = Json.parse(t);
            sdk.publish(switch (kind) {
                case AUTH -> new Event.AuthRequest(d, t, data);
                case STATUS -> new Event.Status(d, t, data);
                case IN_RECORD -> new Event.Record(d, t, data, true);
                case OUT_RECORD -> new Event.Record(d, t, data, false);
                case CHARGE -> new Event.Payment(d, t, data);
                case BUS_EVENT -> new Event.BusinessEvent(d, t, data);
            });
        } catch (Throwable failure) {
            sdk.listenerFailed(failure, null);
        }
    }

    private static void connection(int type, int status, short socketId, Pointer peerIp, int port) {
        LaneSdk sdk = target;
        if (sdk == null || !sdk.hasSubscribers()) {
            return;
        }
        try {
            sdk.publish(new Event.Connection(type, status == 1, Short.toUnsignedInt(socketId),
                    CText.read(peerIp), port));
        } catch (Throwable failure) {
            sdk.listenerFailed(failure, null);
        }
    }

    private static void found(Pointer text) {
        LaneSdk sdk = target;
        if (sdk == null || !sdk.hasSubscribers()) {
            return;
        }
        try {
            String t = text == null ? "" : CText.read(text);
            sdk.publish(new Event.DeviceFound(t, Json.parse(t)));
        } catch (Throwable failure) {
            sdk.listenerFailed(failure, null);
        }
    }
}
