package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Optional;

/**
 * What the devices and their links report to the application. Device events carry the device's
 * text exactly as the SDK handed it over ({@code text}) and its JSON parsed ({@code data}; a
 * {@link com.fasterxml.jackson.databind.node.MissingNode} when the text is not JSON).
 *
 * <p>Business events ({@link DeviceEvent}) come from the SDK's worker thread, one at a time in
 * arrival order, and the device's request is acknowledged after every listener has returned;
 * {@link Connection} and {@link DeviceFound} come from the SDK's notification thread.
 */
public sealed interface Event
        permits Event.DeviceEvent, Event.Connection, Event.DeviceFound {

    /** A message from a lane device, reported through one of the SDK's business callbacks. */
    sealed interface DeviceEvent extends Event
            permits Registration, Login, Status, Record, Payment, AuthRequest, BusinessEvent {
        /** The device id as decimal text, as commands take it. */
        String deviceId();

        /** The device's text, unchanged. */
        String text();

        /** The text's JSON; a MissingNode when the text is not JSON. */
        JsonNode data();
    }

    /** A device registered (its first contact). */
    record Registration(String deviceId, String text, JsonNode data) implements DeviceEvent {
        /** The address the device reported. */
        public Optional<String> ip() {
            return Json.member(data, "deviceIp");
        }
    }

    /** A known device logged in again on a new link (after a restart or a lost link). */
    record Login(String deviceId, String text, JsonNode data) implements DeviceEvent {
        /** The address the device reported. */
        public Optional<String> ip() {
            return Json.member(data, "deviceIp");
        }
    }

    /** A device status report. */
    record Status(String deviceId, String text, JsonNode data) implements DeviceEvent {}

    /** Vehicle entry records ({@code entry} true) or exit records. */
    record Record(String deviceId, String text, JsonNode data, boolean entry)
            implements DeviceEvent {
        /** The records: the SDK hands them over as a JSON array. */
        public List<JsonNode> records() {
            if (data.isArray()) {
                List<JsonNode> list = new ArrayList<>(data.size());
                data.forEach(list::add);
                return Collections.unmodifiableList(list);
            }
            return data.isMissingNode() ? List.of() : List.of(data);
        }
    }

    /** A payment report. */
    record Payment(String deviceId, String text, JsonNode data) implements DeviceEvent {}

    /**
     * A pass-authorisation request; answer it with {@link LaneCommands#sendAuthResult}. The
     * device waits for the answer, not for the listener: answering later, from another thread,
     * is fine.
     */
    record AuthRequest(String deviceId, String text, JsonNode data) implements DeviceEvent {
        /** The vehicle's plate. */
        public Optional<String> plate() {
            return Json.member(data, "plate");
        }
    }

    /** A business event of a device. */
    record BusinessEvent(String deviceId, String text, JsonNode data) implements DeviceEvent {}

    /**
     * A device or tool link opened ({@code opened} true) or closed.
     *
     * @param type the link's type (1 TCP)
     * @param opened whether it opened
     * @param socketId the link library's id of the link
     * @param peerIp the peer's address; null when the link library named none
     * @param port the listening port (the nominal one, without a port offset)
     */
    record Connection(int type, boolean opened, int socketId, String peerIp, int port)
            implements Event {}

    /** A device answered the LAN search; {@code data} is its reply's data member. */
    record DeviceFound(String text, JsonNode data) implements Event {
        /** The device id as decimal text. */
        public Optional<String> deviceId() {
            return Json.member(data, "deviceId");
        }

        /** The device's MAC, which the address changes take. */
        public Optional<String> mac() {
            return Json.member(data.path("machineInfo"), "mac");
        }

        /** The device's address. */
        public Optional<String> ip() {
            return Json.member(data, "deviceIp");
        }
    }
}
