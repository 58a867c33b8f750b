package lanesdk;

/**
 * The device's answer could not be used (31 photo answer, 42 and 44 empty parameter answer, 43
 * parameter answer not JSON).
 */
public class BadAnswerException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public BadAnswerException(int code, String function, String text) {
        super(code, function, text);
    }
}
