package lanesdk;

/** The device answered with a status other than OK (14). */
public class DeviceRefusedException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public DeviceRefusedException(int code, String function, String text) {
        super(code, function, text);
    }
}
