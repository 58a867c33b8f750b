package lanesdk;

/** The SDK is not started, or was closed (16). */
public class NotInitialisedException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public NotInitialisedException(int code, String function, String text) {
        super(code, function, text);
    }
}
