package lanesdk;

import java.util.Map;

/** The SDK's return codes: their texts and the exception each one becomes. */
final class ErrorCodes {
    private ErrorCodes() {}

    static final int OK = 0;
    static final int NOT_INITIALISED = 16;
    static final int LINK_EXIT = 17;

    /** The texts of a library without SDK_ErrorText (1.0 kept them in its header). */
    private static final Map<Integer, String> TEXTS = Map.ofEntries(
            Map.entry(0, "success"),
            Map.entry(1, "SDK_Init failed unexpectedly"),
            Map.entry(3, "SDK_Init: a callback is null"),
            Map.entry(5, "SDK_Init: the link library refused a start-up step"),
            Map.entry(6, "SDK_Init: the link library failed during start-up"),
            Map.entry(11, "the link library refused to send the command"),
            Map.entry(12, "the device did not answer within the time-out"),
            Map.entry(14, "the device answered with a status other than OK"),
            Map.entry(15, "the command failed inside the SDK"),
            Map.entry(16, "the SDK is not initialised"),
            Map.entry(17, "SDK_Exit: the link library did not shut down"),
            Map.entry(18, "no device is registered under the device id"),
            Map.entry(19, "an argument is invalid"),
            Map.entry(31, "CapturePhoto: the answer is not JSON or its name is not text"),
            Map.entry(41, "the idle display content is not valid JSON"),
            Map.entry(42, "the device answered the parameter read with an empty text"),
            Map.entry(43, "the device's parameter answer is not valid JSON"),
            Map.entry(44, "the device answered the parameter read with an empty text"));

    /** The meaning of a code, from the library when it has SDK_ErrorText. */
    static String text(int code) {
        OptionalExports optional = LoadedLibrary.get().optional;
        if (optional.has("SDK_ErrorText")) {
            String text = CText.read(optional.callPointer("SDK_ErrorText", code));
            if (text != null) {
                return text;
            }
        }
        return TEXTS.getOrDefault(code, "unknown code");
    }

    /** The exception for a code other than 0. */
    static SdkException exception(int code, String function) {
        String text = text(code);
        return switch (code) {
            case 1, 3, 5, 6 -> new InitException(code, function, text);
            case 11 -> new SendFailedException(code, function, text);
            case 12 -> new DeviceTimeoutException(code, function, text);
            case 14 -> new DeviceRefusedException(code, function, text);
            case 16 -> new NotInitialisedException(code, function, text);
            case 18 -> new UnknownDeviceException(code, function, text);
            case 19, 41 -> new InvalidArgumentException(code, function, text);
            case 31, 42, 43, 44 -> new BadAnswerException(code, function, text);
            default -> new SdkException(code, function, text);
        };
    }

    /** Throws the exception for code unless it is 0. */
    static void check(int code, String function) {
        if (code != OK) {
            throw exception(code, function);
        }
    }
}
