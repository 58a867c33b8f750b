package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.function.IntSupplier;

/**
 * The SDK's device commands. Each blocks its caller until the device answers or the time-out
 * ends, and returns normally only when the device accepted the command; any other outcome is
 * an {@link SdkException} subclass: {@link NotInitialisedException} (the SDK is not running),
 * {@link UnknownDeviceException} (no device registered under the id),
 * {@link InvalidArgumentException} (nothing was sent), {@link SendFailedException} (no link),
 * {@link DeviceTimeoutException}, {@link DeviceRefusedException}, and for the parameter
 * writers {@link BadAnswerException}. Nothing is retried.
 *
 * <p>Any number of threads may command devices at once, the same device too, and listeners may
 * call commands (a command called from a listener holds up the later events of its thread
 * until it returns). The time-out is this object's ({@link #timeout()}), rounded up to whole
 * seconds; {@link #withTimeout} gives the same commands with another one.
 *
 * <p>Device ids are the decimal text the events carry. Texts go to the SDK as UTF-8; a null
 * where the SDK takes none is a {@link NullPointerException}, and JSON texts are sent byte for
 * byte (a Jackson {@code JsonNode}'s {@code toString()} is such a text).
 */
public abstract sealed class LaneCommands permits LaneSdk, LaneCommands.WithTimeout {
    private static final int MAX_SECONDS = 2147483;

    private final Duration timeout;
    private final int seconds;

    /** The SDK these commands belong to: they run only while it does. */
    abstract LaneSdk sdk();

    LaneCommands(Duration timeout) {
        LoadedLibrary.get(); // fails here, not at the first command, when there is no library
        this.timeout = Objects.requireNonNull(timeout, "timeout");
        this.seconds = seconds(timeout);
    }

    /** The time-out of these commands. */
    public Duration timeout() {
        return timeout;
    }

    /**
     * The same commands with another time-out, rounded up to whole seconds; zero or less takes
     * only an answer that is already there.
     */
    public LaneCommands withTimeout(Duration timeout) {
        return new WithTimeout(sdk(), timeout);
    }

    /** setRemainCarportInfo: tells the device the number of free parking spaces. */
    public void setFreeSpaces(String deviceId, int count) {
        run("setRemainCarportInfo", () ->
                NativeSdk.setRemainCarportInfo(id(deviceId), count, seconds));
    }

    /**
     * SendAuthResult: answers a pass-authorisation request ({@link Event.AuthRequest}) with the
     * application's JSON text, sent byte for byte; null sends an empty body.
     */
    public void sendAuthResult(String deviceId, String json) {
        run("SendAuthResult", () ->
                NativeSdk.SendAuthResult(id(deviceId), CText.of(json), seconds));
    }

    /**
     * CapturePhoto: the device takes a photo; the name it gives the picture, empty when it
     * named none. The SDK's buffer is copied and released before this returns.
     *
     * @throws BadAnswerException when the answer is not JSON or the name is not text (31)
     */
    public Optional<String> capturePhoto(String deviceId) {
        admit("CapturePhoto");
        PointerByReference buffer = new PointerByReference();
        IntByReference length = new IntByReference();
        int code = NativeSdk.CapturePhoto(id(deviceId), buffer, length, seconds);
        String name = CText.take(buffer, length); // released on failures too
        check(code, "CapturePhoto");
        return Optional.ofNullable(name);
    }

    /** RemoteOperateGateOpen: opens the barrier. */
    public void openGate(String deviceId) {
        run("RemoteOperateGateOpen", () -> NativeSdk.RemoteOperateGateOpen(id(deviceId), seconds));
    }

    /** RemoteOperateGateClose: closes the barrier. */
    public void closeGate(String deviceId) {
        run("RemoteOperateGateClose", () ->
                NativeSdk.RemoteOperateGateClose(id(deviceId), seconds));
    }

    /**
     * DisplayAndSoundControl: drives display and voice output with the JSON text given, sent
     * byte for byte; null sends an empty body.
     */
    public void displayAndSound(String deviceId, String json) {
        run("DisplayAndSoundControl", () ->
                NativeSdk.DisplayAndSoundControl(id(deviceId), CText.of(json), seconds));
    }

    /** DeviceRestart: restarts the device; it logs in again ({@link Event.Login}). */
    public void restartDevice(String deviceId) {
        run("DeviceRestart", () -> NativeSdk.DeviceRestart(id(deviceId), seconds));
    }

    /** SynchronizeTime: sets the device's clock to the host's local time. */
    public void synchronizeTime(String deviceId) {
        run("SynchronizeTime", () -> NativeSdk.SynchronizeTime(id(deviceId), seconds));
    }

    /**
     * SetHttpParam: the server the device uploads pictures to (any length; the SDK escapes it
     * for the device); the device's other server settings are sent empty.
     */
    public void setHttpParam(String deviceId, String url) {
        run("SetHttpParam", () -> NativeSdk.SetHttpParam(id(deviceId), text(url, "url"), seconds));
    }

    /** RequestPayInfo: passes a payment information request (JSON text; null: empty body). */
    public void requestPayInfo(String deviceId, String json) {
        run("RequestPayInfo", () ->
                NativeSdk.RequestPayInfo(id(deviceId), CText.of(json), seconds));
    }

    /** RequestTicketInfo: passes a ticket information request (JSON text; null: empty body). */
    public void requestTicketInfo(String deviceId, String json) {
        run("RequestTicketInfo", () ->
                NativeSdk.RequestTicketInfo(id(deviceId), CText.of(json), seconds));
    }

    /** CancelBusEvent: cancels the business event the JSON text names (null: empty body). */
    public void cancelBusEvent(String deviceId, String json) {
        run("CancelBusEvent", () ->
                NativeSdk.CancelBusEvent(id(deviceId), CText.of(json), seconds));
    }

    /**
     * ControllEmptyDisplayData: sets the idle display content, one JSON value, by a
     * read-modify-write of the device's parameter document; each step is tried twice, so this
     * can block for four time-outs. Parameter writers to one device should run one after the
     * other (the {@link LaneSdk#async()} commands do).
     *
     * @throws InvalidArgumentException when the content is not valid JSON (41); nothing is sent
     */
    public void setIdleDisplay(String deviceId, String json) {
        run("ControllEmptyDisplayData", () ->
                NativeSdk.ControllEmptyDisplayData(id(deviceId), text(json, "json"), seconds));
    }

    /**
     * SetDeviceVolume: 1 to 9 (the SDK writes another value as 5), by a first read (5 s) and
     * the read-modify-write of {@link #setIdleDisplay}.
     */
    public void setVolume(String deviceId, int volume) {
        run("SetDeviceVolume", () -> NativeSdk.SetDeviceVolume(id(deviceId), volume, seconds));
    }

    /** SetIOType: the lane type, 0 to 2 (the SDK writes another as 1), as {@link #setVolume}. */
    public void setIoType(String deviceId, int ioType) {
        run("SetIOType", () -> NativeSdk.SetIOType(id(deviceId), ioType, seconds));
    }

    /**
     * SetNoPlateUrl: the QR-code URL for vehicles without a plate; mode 1 or 4 is written with
     * the scan time, any other mode as 2 without it; as {@link #setVolume}.
     */
    public void setNoPlateUrl(String deviceId, String url, int mode, int scanTime) {
        run("SetNoPlateUrl", () ->
                NativeSdk.SetNoPlateUrl(id(deviceId), text(url, "url"), mode, scanTime, seconds));
    }

    /**
     * SearchAllDevice: sends one LAN search and returns at once; each device that replies is
     * reported once per search as a {@link Event.DeviceFound}. Needs the SDK started with UDP.
     */
    public void searchDevices() {
        run("SearchAllDevice", () -> NativeSdk.SearchAllDevice());
    }

    /**
     * ChangeMasterIp: tells the device with this MAC (as {@link Event.DeviceFound#mac()} gives
     * it) the address of its master station; tried twice, so up to twice the time-out.
     */
    public void changeMasterIp(String mac, String masterIp) {
        run("ChangeMasterIp", () ->
                NativeSdk.ChangeMasterIp(text(mac, "mac"), text(masterIp, "masterIp"), seconds));
    }

    /**
     * ChangeDeviceIp: gives the device with this MAC its address, netmask and gateway; tried
     * twice, so up to twice the time-out.
     */
    public void changeDeviceIp(String mac, String netMask, String gatewayIp, String deviceIp) {
        run("ChangeDeviceIp", () ->
                NativeSdk.ChangeDeviceIp(text(mac, "mac"), text(netMask, "netMask"),
                        text(gatewayIp, "gatewayIp"), text(deviceIp, "deviceIp"), seconds));
    }

    /**
     * SetSubDevIpPool: the address pool of the device's sub-devices; a null argument is left
     * out of the message.
     */
    public void setSubDeviceIpPool(String deviceId, String netAddress, String netMaskCode,
            List<String> ipList) {
        run("SetSubDevIpPool", () ->
                NativeSdk.SetSubDevIpPool(id(deviceId), CText.of(netAddress), CText.of(netMaskCode),
                        CText.of(Json.array(ipList)), seconds));
    }

    /**
     * GetDeviceParam: the device's parameter document, the one the parameter writers rewrite.
     *
     * @throws UnsupportedOperationException when the loaded library has no GetDeviceParam
     * @throws BadAnswerException when the device answered with nothing (44) or not JSON (43)
     */
    public JsonNode deviceParams(String deviceId) {
        OptionalExports optional = LoadedLibrary.get().optional;
        optional.require("GetDeviceParam");
        admit("GetDeviceParam");
        PointerByReference buffer = new PointerByReference();
        IntByReference length = new IntByReference();
        int code = optional.callInt("GetDeviceParam", id(deviceId), buffer, length, seconds);
        String document = CText.take(buffer, length);
        check(code, "GetDeviceParam");
        return Json.parse(document);
    }

    static int seconds(Duration timeout) {
        if (timeout.isNegative() || timeout.isZero()) {
            return 0;
        }
        long whole = timeout.getSeconds() + (timeout.getNano() > 0 ? 1 : 0);
        return (int) Math.min(whole, MAX_SECONDS);
    }

    static void check(int code, String function) {
        ErrorCodes.check(code, function);
    }

    private void run(String function, IntSupplier call) {
        admit(function);
        check(call.getAsInt(), function);
    }

    /**
     * Refuses a command of an SDK that does not run, as the library does (16): the library is
     * one per process, and a closed LaneSdk must not command the lanes of a later one.
     */
    private void admit(String function) {
        if (!sdk().acceptsCommands()) {
            throw ErrorCodes.exception(ErrorCodes.NOT_INITIALISED, function);
        }
    }

    private static byte[] id(String deviceId) {
        return CText.of(Objects.requireNonNull(deviceId, "deviceId"));
    }

    private static byte[] text(String value, String name) {
        return CText.of(Objects.requireNonNull(value, name));
    }

    /** The commands with a time-out of their own. */
    static final class WithTimeout extends LaneCommands {
        private final LaneSdk sdk;

        WithTimeout(LaneSdk sdk, Duration timeout) {
            super(timeout);
            this.sdk = sdk;
        }

        @Override
        LaneSdk sdk() {
            return sdk;
        }
    }
}
