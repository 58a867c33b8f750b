package lanesdk;

/**
 * The device did not answer within the time-out (12); after a parameter write the device may have
 * applied it.
 */
public class DeviceTimeoutException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public DeviceTimeoutException(int code, String function, String text) {
        super(code, function, text);
    }
}
