package lanesdk;

/**
 * The SDK refused an argument (19), or the idle display content is not JSON (41); nothing was
 * sent.
 */
public class InvalidArgumentException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public InvalidArgumentException(int code, String function, String text) {
        super(code, function, text);
    }
}
