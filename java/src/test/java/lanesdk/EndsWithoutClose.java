package lanesdk;

import java.util.concurrent.CountDownLatch;

/**
 * Starts the SDK and ends the process without closing it: by returning from main ("return"),
 * or by System.exit(3) from a listener ("exit"), which the exit hook must not wait for forever.
 */
final class EndsWithoutClose {
    private EndsWithoutClose() {}

    public static void main(String[] args) throws InterruptedException {
        CountDownLatch registered = new CountDownLatch(1);
        LaneSdk sdk = LaneSdk.builder().build();
        sdk.on(Event.Registration.class, r -> registered.countDown());
        if (args[0].equals("exit")) {
            sdk.on(Event.Status.class, s -> System.exit(3));
        }
        sdk.start();
        registered.await();
        System.out.println("registered");
        if (args[0].equals("exit")) {
            Thread.sleep(60_000); // the listener ends the process first
        }
    }
}
