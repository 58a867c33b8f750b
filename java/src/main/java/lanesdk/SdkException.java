package lanesdk;

/**
 * A function of the SDK returned a code other than 0. Carries the code, the library's text for
 * it and the name of the C function that returned it. Callers catch the subclass of the failure
 * they handle ({@link UnknownDeviceException}, {@link DeviceTimeoutException},
 * {@link DeviceRefusedException}, {@link NotInitialisedException},
 * {@link InvalidArgumentException}, ...); codes without a family of their own (15, the SDK
 * failed internally; 17, the link library did not shut down) come as this class.
 */
public class SdkException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final int code;
    private final String function;
    private final String text;

    /**
     * @param code the SDK's return code
     * @param function the C function that returned it
     * @param text the library's text for the code
     */
    public SdkException(int code, String function, String text) {
        super(function + ": " + text + " (code " + code + ")");
        this.code = code;
        this.function = function;
        this.text = text;
    }

    /** The SDK's return code. */
    public int code() {
        return code;
    }

    /** The C function that returned the code, for example {@code "RemoteOperateGateOpen"}. */
    public String function() {
        return function;
    }

    /** The library's text for the code ({@code SDK_ErrorText}). */
    public String text() {
        return text;
    }
}
