package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;

/**
 * The commands of {@link LaneCommands} as {@link CompletableFuture}s, with the same arguments,
 * results and exceptions (a failed future holds the {@link SdkException}). The commands of one
 * lane run one after the other in the order they were called; different lanes never wait for
 * each other, so a lane whose commands run into their time-out delays no other. Dependent stages
 * that are not async run on the command's thread, after the lane's next command has begun.
 */
public final class AsyncLaneCommands {
    // Keys of the commands that address no registered lane; a NUL never starts a device id.
    private static final String SEARCH = "\0search";
    private static final String MAC = "\0mac ";

    private final LaneCommands commands;
    private final LaneExecutor lanes;

    AsyncLaneCommands(LaneCommands commands, LaneExecutor lanes) {
        this.commands = commands;
        this.lanes = lanes;
    }

    /** The time-out of these commands. */
    public Duration timeout() {
        return commands.timeout();
    }

    /** The same commands with another time-out. */
    public AsyncLaneCommands withTimeout(Duration timeout) {
        return new AsyncLaneCommands(commands.withTimeout(timeout), lanes);
    }

    /** @see LaneCommands#setFreeSpaces */
    public CompletableFuture<Void> setFreeSpaces(String deviceId, int count) {
        return run(deviceId, () -> commands.setFreeSpaces(deviceId, count));
    }

    /** @see LaneCommands#sendAuthResult */
    public CompletableFuture<Void> sendAuthResult(String deviceId, String json) {
        return run(deviceId, () -> commands.sendAuthResult(deviceId, json));
    }

    /** @see LaneCommands#capturePhoto */
    public CompletableFuture<Optional<String>> capturePhoto(String deviceId) {
        return lanes.submit(lane(deviceId), () -> commands.capturePhoto(deviceId));
    }

    /** @see LaneCommands#openGate */
    public CompletableFuture<Void> openGate(String deviceId) {
        return run(deviceId, () -> commands.openGate(deviceId));
    }

    /** @see LaneCommands#closeGate */
    public CompletableFuture<Void> closeGate(String deviceId) {
        return run(deviceId, () -> commands.closeGate(deviceId));
    }

    /** @see LaneCommands#displayAndSound */
    public CompletableFuture<Void> displayAndSound(String deviceId, String json) {
        return run(deviceId, () -> commands.displayAndSound(deviceId, json));
    }

    /** @see LaneCommands#restartDevice */
    public CompletableFuture<Void> restartDevice(String deviceId) {
        return run(deviceId, () -> commands.restartDevice(deviceId));
    }

    /** @see LaneCommands#synchronizeTime */
    public CompletableFuture<Void> synchronizeTime(String deviceId) {
        return run(deviceId, () -> commands.synchronizeTime(deviceId));
    }

    /** @see LaneCommands#setHttpParam */
    public CompletableFuture<Void> setHttpParam(String deviceId, String url) {
        return run(deviceId, () -> commands.setHttpParam(deviceId, url));
    }

    /** @see LaneCommands#requestPayInfo */
    public CompletableFuture<Void> requestPayInfo(String deviceId, String json) {
        return run(deviceId, () -> commands.requestPayInfo(deviceId, json));
    }

    /** @see LaneCommands#requestTicketInfo */
    public CompletableFuture<Void> requestTicketInfo(String deviceId, String json) {
        return run(deviceId, () -> commands.requestTicketInfo(deviceId, json));
    }

    /** @see LaneCommands#cancelBusEvent */
    public CompletableFuture<Void> cancelBusEvent(String deviceId, String json) {
        return run(deviceId, () -> commands.cancelBusEvent(deviceId, json));
    }

    /** @see LaneCommands#setIdleDisplay */
    public CompletableFuture<Void> setIdleDisplay(String deviceId, String json) {
        return run(deviceId, () -> commands.setIdleDisplay(deviceId, json));
    }

    /** @see LaneCommands#setVolume */
    public CompletableFuture<Void> setVolume(String deviceId, int volume) {
        return run(deviceId, () -> commands.setVolume(deviceId, volume));
    }

    /** @see LaneCommands#setIoType */
    public CompletableFuture<Void> setIoType(String deviceId, int ioType) {
        return run(deviceId, () -> commands.setIoType(deviceId, ioType));
    }

    /** @see LaneCommands#setNoPlateUrl */
    public CompletableFuture<Void> setNoPlateUrl(String deviceId, String url, int mode,
            int scanTime) {
        return run(deviceId, () -> commands.setNoPlateUrl(deviceId, url, mode, scanTime));
    }

    /** @see LaneCommands#searchDevices */
    public CompletableFuture<Void> searchDevices() {
        return run(SEARCH, commands::searchDevices);
    }

    /** @see LaneCommands#changeMasterIp */
    public CompletableFuture<Void> changeMasterIp(String mac, String masterIp) {
        return run(MAC + mac, () -> commands.changeMasterIp(mac, masterIp));
    }

    /** @see LaneCommands#changeDeviceIp */
    public CompletableFuture<Void> changeDeviceIp(String mac, String netMask, String gatewayIp,
            String deviceIp) {
        return run(MAC + mac, () -> commands.changeDeviceIp(mac, netMask, gatewayIp, deviceIp));
    }

    /** @see LaneCommands#setSubDeviceIpPool */
    public CompletableFuture<Void> setSubDeviceIpPool(String deviceId, String netAddress,
            String netMaskCode, List<String> ipList) {
        return run(deviceId,
                () -> commands.setSubDeviceIpPool(deviceId, netAddress, netMaskCode, ipList));
    }

    /** @see LaneCommands#deviceParams */
    public CompletableFuture<JsonNode> deviceParams(String deviceId) {
        return lanes.submit(lane(deviceId), () -> commands.deviceParams(deviceId));
    }

    private CompletableFuture<Void> run(String lane, Runnable command) {
        return lanes.submit(lane(lane), () -> {
            command.run();
            return null;
        });
    }

    private static String lane(String deviceId) {
        return Objects.requireNonNull(deviceId, "deviceId");
    }
}
