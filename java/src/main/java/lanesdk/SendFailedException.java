package lanesdk;

/** The link library refused to send the command (11): the device has no open link. */
public class SendFailedException extends SdkException {
    private static final long serialVersionUID = 1L;

    /** @see SdkException#SdkException(int, String, String) */
    public SendFailedException(int code, String function, String text) {
        super(code, function, text);
    }
}
