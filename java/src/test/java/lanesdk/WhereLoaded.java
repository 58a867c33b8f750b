package lanesdk;

/** Prints where the binding loaded the library from and its version, or "missing" and why. */
final class WhereLoaded {
    private WhereLoaded() {}

    public static void main(String[] args) {
        try {
            System.out.println(LaneSdk.libraryPath() + " " + LaneSdk.version());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("missing " + e.getMessage());
        }
    }
}
