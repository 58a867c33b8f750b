package lanesdk;

/** No device is registered under the device id (18). */
public class UnknownDeviceException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public UnknownDeviceException(int code, String function, String text) {
        super(code, function, text);
    }
}
