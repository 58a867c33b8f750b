package lanesdk;

/**
 * SDK_Init failed (codes 1, 3, 5, 6): for example a device port is in use. The SDK may be started
 * again.
 */
public class InitException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public InitException(int code, String function, String text) {
        super(code, function, text);
    }
}
