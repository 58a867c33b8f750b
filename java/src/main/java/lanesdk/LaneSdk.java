package lanesdk;

import com.fasterxml.jackson.databind.JsonNode;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;
import java.lang.System.Logger;
import java.lang.System.Logger.Level;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.List;
import java.util.Objects;
import java.util.OptionalInt;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;

/**
 * The parking-lane SDK in this process: starts the SDK's listeners, commands the lane devices
 * (the methods of {@link LaneCommands}, and {@link #async()}) and delivers what they report as
 * {@link Event}s, to listeners ({@link #on}) and to bounded streams ({@link #events}).
 *
 * <pre>{@code
 * try (LaneSdk sdk = LaneSdk.builder().enableUdp(true).timeout(Duration.ofSeconds(3)).build()) {
 *     sdk.on(Event.AuthRequest.class, request -> {
 *         sdk.sendAuthResult(request.deviceId(), "{\"result\":1}");
 *         sdk.openGate(request.deviceId());
 *     });
 *     sdk.start();
 *     ...
 * }
 * }</pre>
 *
 * <p>The library is one per process, and so is a running LaneSdk. Listeners run on the SDK's
 * threads: device events on its worker thread ("sdk-worker"), one at a time in arrival order,
 * the device's request being acknowledged after the listeners return; {@link Event.Connection}
 * and {@link Event.DeviceFound} on its notification thread ("sdk-notify"). Listeners may call
 * any method, commands and {@link #close} included. A listener that throws is logged (logger
 * {@code lanesdk}) and counted ({@link #listenerErrors}); the exception never reaches the SDK.
 * The SDK's own log lines go to the logger {@code lanesdk.sdk} (see {@link Builder#forwardLog}).
 */
public final class LaneSdk extends LaneCommands implements AutoCloseable {
    private static final Logger LOG = System.getLogger("lanesdk");
    private static final int DEFAULT_CAPACITY = 1024;
    private static final long EXIT_WAIT_MS = 5000;

    private static final Object LIFECYCLE = new Object();
    private static LaneSdk running; // guarded by LIFECYCLE
    private static boolean exitHookAdded; // guarded by LIFECYCLE

    private enum State { NEW, STARTING, RUNNING, CLOSED }

    private record Subscriber(Class<? extends Event> type, Consumer<Event> listener) {}

    private final AtomicReference<State> lifecycle = new AtomicReference<>(State.NEW);
    private volatile boolean closeRequested; // by a listener while SDK_Init had not returned
    private final boolean enableUdp;
    private final Path logDirectory;
    private final Level logLevel;
    private final Level forwardLevel;
    private final boolean forwardAsked;
    private boolean forwarding; // guarded by LIFECYCLE
    private final AsyncLaneCommands async;
    private final Object subscribersLock = new Object();
    private volatile Subscriber[] subscribers = new Subscriber[0]; // copied on change
    private volatile EventStream[] streams = new EventStream[0]; // copied on change
    private final AtomicLong listenerErrors = new AtomicLong();

    private LaneSdk(Builder b) {
        super(b.timeout);
        this.enableUdp = b.enableUdp;
        this.logDirectory = b.logDirectory;
        this.logLevel = b.logLevel;
        this.forwardLevel = b.forwardLevel;
        this.forwardAsked = b.forwardAsked;
        this.async = new AsyncLaneCommands(this, new LaneExecutor(b.executor));
    }

    /** A builder of a LaneSdk, with UDP off and a time-out of 5 seconds. */
    public static Builder builder() {
        return new Builder();
    }

    // ---- the library ------------------------------------------------------------------

    /** The version text of the loaded SDK library, for example "1.1.0". */
    public static String version() {
        LoadedLibrary.get();
        return CText.read(NativeSdk.SDK_GetVersion());
    }

    /** The loaded library's version number, where it has SDK_GetVersionNumber. */
    public static OptionalInt versionNumber() {
        OptionalExports optional = LoadedLibrary.get().optional;
        return optional.has("SDK_GetVersionNumber")
                ? OptionalInt.of(optional.callInt("SDK_GetVersionNumber"))
                : OptionalInt.empty();
    }

    /** Where the SDK library was loaded from: a path, or its SONAME for the system's loader. */
    public static String libraryPath() {
        return LoadedLibrary.get().path;
    }

    /** The exports of later library versions that the loaded library has, by their C names. */
    public static Set<String> features() {
        return LoadedLibrary.get().optional.names();
    }

    /** The meaning of an SDK return code. */
    public static String errorText(int code) {
        return ErrorCodes.text(code);
    }

    // ---- lifecycle ----------------------------------------------------------------------

    /**
     * SDK_Init: opens the device listeners (TCP 8021 to 8024, the tool port 5678) and, with
     * UDP, the LAN search endpoints. Register listeners and streams first to miss no event.
     *
     * @return this
     * @throws InitException when a step fails (for example a port is in use); start may then be
     *     called again
     * @throws IllegalStateException when another LaneSdk runs, or this one was closed
     */
    public LaneSdk start() {
        synchronized (LIFECYCLE) {
            State s = lifecycle.get();
            if (s == State.RUNNING || s == State.STARTING) {
                return this;
            }
            if (s == State.CLOSED) {
                throw new IllegalStateException("this LaneSdk was closed; build another");
            }
            if (running != null) {
                throw new IllegalStateException("another LaneSdk runs in this process");
            }
            running = this;
            lifecycle.set(State.STARTING);
            if (!exitHookAdded) {
                Runtime.getRuntime().addShutdownHook(
                        new Thread(LaneSdk::closeAtExit, "lanesdk-exit"));
                exitHookAdded = true;
            }
        }
        int code = -1;
        try {
            applyLogSettings();
            NativeCallbacks.installNotifications();
            NativeCallbacks.route(this);
            NativeSdk.DeviceTextCallback[] b = NativeCallbacks.business();
            code = NativeSdk.SDK_Init(NativeCallbacks.DISCOVERY, b[0], b[1], b[2], b[3], b[4], b[5],
                    enableUdp);
        } finally {
            if (code != ErrorCodes.OK) {
                NativeCallbacks.route(null);
                synchronized (LIFECYCLE) {
                    running = null;
                    lifecycle.set(State.NEW);
                }
            }
        }
        ErrorCodes.check(code, "SDK_Init");
        lifecycle.set(State.RUNNING);
        if (closeRequested) {
            close();
        }
        return this;
    }

    @Override
    LaneSdk sdk() {
        return this;
    }

    /** Whether commands may reach the library: started (or starting) and not closed. */
    boolean acceptsCommands() {
        State s = lifecycle.get();
        return s == State.RUNNING || s == State.STARTING;
    }

    /** Whether the SDK runs: started and not closed. */
    public boolean isRunning() {
        return lifecycle.get() == State.RUNNING;
    }

    /**
     * SDK_Exit: closes every listener and link; commands waiting for an answer end with
     * {@link NotInitialisedException}, later commands too. Once it returns no listener is called
     * (except the one that called it, which goes on), and every stream has ended after the
     * events of the shutdown. A second call does nothing. The SDK cannot be started again with
     * this object: build another.
     *
     * @throws SdkException (17) when the link library did not shut down; the SDK still runs
     */
    @Override
    public void close() {
        if (!claimClose()) {
            return;
        }
        for (EventStream s : streams) {
            s.stopWaiting(); // an SDK thread waiting for room must not hold up SDK_Exit
        }
        int code = NativeSdk.SDK_Exit();
        if (code == ErrorCodes.LINK_EXIT) {
            lifecycle.set(State.RUNNING);
            throw ErrorCodes.exception(code, "SDK_Exit");
        }
        NativeCallbacks.route(null);
        synchronized (LIFECYCLE) {
            stopForwarding();
            if (running == this) {
                running = null;
            }
        }
        for (EventStream s : streams) {
            s.close();
        }
    }

    /** Takes the close for this caller; false when another has it or it must wait for start. */
    private boolean claimClose() {
        while (true) {
            State s = lifecycle.get();
            switch (s) {
                case CLOSED:
                    return false;
                case NEW:
                    if (lifecycle.compareAndSet(State.NEW, State.CLOSED)) {
                        return false;
                    }
                    break;
                case STARTING:
                    closeRequested = true; // start closes once SDK_Init has returned
                    if (lifecycle.get() == State.STARTING) {
                        return false;
                    }
                    break;
                default:
                    if (lifecycle.compareAndSet(State.RUNNING, State.CLOSED)) {
                        return true;
                    }
            }
        }
    }

    /**
     * As the process ends: the library's threads must not call into a JVM that is going away.
     * The close runs on a thread of its own and is given a few seconds, since a listener that
     * called System.exit waits for this hook while SDK_Exit would wait for that listener.
     */
    private static void closeAtExit() {
        Thread closing = new Thread(() -> {
            LaneSdk sdk;
            synchronized (LIFECYCLE) {
                sdk = running;
            }
            try {
                if (sdk != null) {
                    sdk.close();
                }
                NativeCallbacks.removeNotifications();
            } catch (RuntimeException e) {
                LOG.log(Level.ERROR, "closing the SDK as the process ends failed", e);
            }
        }, "lanesdk-close");
        closing.setDaemon(true);
        closing.start();
        try {
            closing.join(EXIT_WAIT_MS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    // ---- logging ----------------------------------------------------------------------------

    private void applyLogSettings() {
        OptionalExports optional = LoadedLibrary.get().optional;
        if (logDirectory != null) {
            ErrorCodes.check(optional.callInt("SDK_SetLogDirectory",
                                     (Object) CText.of(logDirectory.toString())),
                    "SDK_SetLogDirectory");
        }
        if (logLevel != null) {
            ErrorCodes.check(optional.callInt("SDK_SetLogLevel", LogRelay.sdkLevel(logLevel)),
                    "SDK_SetLogLevel");
        }
        if (forwardLevel == Level.OFF || !optional.has("SDK_SetLogCallback")) {
            if (forwardAsked && forwardLevel != Level.OFF) {
                LOG.log(Level.WARNING, "the loaded SDK library has no SDK_SetLogCallback: its"
                        + " log lines stay in its own file");
            }
            return;
        }
        Pointer relay;
        try {
            relay = LogRelay.callback();
        } catch (UnsatisfiedLinkError e) {
            LOG.log(Level.WARNING, "the SDK's log lines stay in its own file: " + e.getMessage());
            return;
        }
        if (optional.has("SDK_SetLogCallbackLevel")) {
            optional.callInt("SDK_SetLogCallbackLevel", LogRelay.sdkLevel(forwardLevel));
        }
        optional.callInt("SDK_SetLogCallback", relay, Pointer.NULL);
        synchronized (LIFECYCLE) {
            forwarding = true;
        }
    }

    private void stopForwarding() { // under LIFECYCLE
        if (forwarding) {
            LoadedLibrary.get().optional.callInt("SDK_SetLogCallback", Pointer.NULL, Pointer.NULL);
            forwarding = false;
        }
    }

    // ---- events -----------------------------------------------------------------------------

    /**
     * Calls listener with every event of the type (and its subtypes; {@code Event.class} for
     * all), on the SDK's thread that reports it.
     *
     * @return the registration; close it to remove the listener
     */
    public <E extends Event> Subscription on(Class<E> type, Consumer<? super E> listener) {
        Objects.requireNonNull(type, "type");
        Objects.requireNonNull(listener, "listener");
        @SuppressWarnings("unchecked") // only events of type reach it
        Subscriber s = new Subscriber(type, (Consumer<Event>) listener);
        synchronized (subscribersLock) {
            Subscriber[] now = Arrays.copyOf(subscribers, subscribers.length + 1);
            now[now.length - 1] = s;
            subscribers = now;
        }
        return () -> {
            synchronized (subscribersLock) {
                subscribers = Arrays.stream(subscribers).filter(x -> x != s)
                                      .toArray(Subscriber[]::new);
            }
        };
    }

    /** A stream of the events of the types given (all when none), holding up to 1024. */
    @SafeVarargs
    public final EventStream events(Class<? extends Event>... types) {
        return events(DEFAULT_CAPACITY, types);
    }

    /**
     * A stream of the events of the types given (all when none) from now on, holding up to
     * capacity events before the SDK's threads wait for room (see {@link EventStream}).
     */
    @SafeVarargs
    public final EventStream events(int capacity, Class<? extends Event>... types) {
        List<Class<? extends Event>> kinds = new ArrayList<>(types.length);
        for (Class<? extends Event> type : types) {
            kinds.add(Objects.requireNonNull(type, "type"));
        }
        EventStream stream = new EventStream(capacity, kinds, this::removeStream);
        synchronized (subscribersLock) {
            if (lifecycle.get() == State.CLOSED) {
                stream.close();
                return stream;
            }
            EventStream[] now = Arrays.copyOf(streams, streams.length + 1);
            now[now.length - 1] = stream;
            streams = now;
        }
        return stream;
    }

    /** Exceptions thrown by listeners (and failures to deliver an event) so far. */
    public long listenerErrors() {
        return listenerErrors.get();
    }

    boolean hasSubscribers() {
        return subscribers.length > 0 || streams.length > 0;
    }

    void publish(Event event) {
        for (EventStream s : streams) {
            s.put(event);
        }
        for (Subscriber s : subscribers) {
            if (s.type.isInstance(event)) {
                try {
                    s.listener.accept(event);
                } catch (Throwable failure) {
                    listenerFailed(failure, event);
                }
            }
        }
    }

    void listenerFailed(Throwable failure, Event event) {
        listenerErrors.incrementAndGet();
        try {
            LOG.log(Level.ERROR, () -> event == null ? "an SDK callback failed"
                                                     : "a listener failed on " + event, failure);
        } catch (Throwable ignored) {
            // the logging backend failed too: the count above still tells
        }
    }

    private void removeStream(EventStream stream) {
        synchronized (subscribersLock) {
            streams = Arrays.stream(streams).filter(x -> x != stream).toArray(EventStream[]::new);
        }
    }

    // ---- commands beyond the lanes' --------------------------------------------------------

    /** The commands as CompletableFutures on this SDK's time-out; see {@link AsyncLaneCommands}. */
    public AsyncLaneCommands async() {
        return async;
    }

    /**
     * SetToolAllowedPeers: the peers allowed on the maintenance tool port, as IPv4 addresses
     * and CIDR blocks separated by commas, or "*" for every peer. May be called before start.
     *
     * @throws InvalidArgumentException for a malformed list; the old one stays in force
     */
    public void setToolAllowedPeers(String peers) {
        ErrorCodes.check(NativeSdk.SetToolAllowedPeers(CText.of(Objects.requireNonNull(peers,
                                 "peers"))),
                "SetToolAllowedPeers");
    }

    /** {@link #setToolAllowedPeers(String)} with one address or block per element. */
    public void setToolAllowedPeers(Collection<String> peers) {
        setToolAllowedPeers(String.join(",", peers));
    }

    /**
     * SDK_SetInboundLimits: how many requests (and bytes) one link may have waiting for the
     * worker before it is no longer read, and the bytes of all links together; 0 keeps a value.
     *
     * @throws UnsupportedOperationException when the loaded library has no SDK_SetInboundLimits
     */
    public void setInboundLimits(int linkMessages, int linkBytes, int totalBytes) {
        if (linkMessages < 0 || linkBytes < 0 || totalBytes < 0) {
            throw new IllegalArgumentException("inbound limits cannot be negative");
        }
        ErrorCodes.check(LoadedLibrary.get().optional.callInt("SDK_SetInboundLimits", linkMessages,
                                 linkBytes, totalBytes),
                "SDK_SetInboundLimits");
    }

    /**
     * SDK_QueryLanes: the registered devices, a JSON array (id, address, link, counts of
     * requests, acknowledgements and command results). Works at any time, also before start.
     *
     * @throws UnsupportedOperationException when the loaded library has no SDK_QueryLanes
     */
    public JsonNode lanes() {
        return query("SDK_QueryLanes");
    }

    /**
     * SDK_QueryState: the SDK's own state, a JSON object (inbound queue, commands in flight,
     * the link library's counters).
     *
     * @throws UnsupportedOperationException when the loaded library has no SDK_QueryState
     */
    public JsonNode state() {
        return query("SDK_QueryState");
    }

    private static JsonNode query(String function) {
        OptionalExports optional = LoadedLibrary.get().optional;
        optional.require(function);
        PointerByReference buffer = new PointerByReference();
        IntByReference length = new IntByReference();
        int code = optional.callInt(function, buffer, length);
        String text = CText.take(buffer, length);
        ErrorCodes.check(code, function);
        return Json.parse(text);
    }

    /** Settings of a LaneSdk; {@link #build} makes it, {@link #start} makes and starts it. */
    public static final class Builder {
        private boolean enableUdp;
        private Duration timeout = Duration.ofSeconds(5);
        private Path logDirectory;
        private Level logLevel;
        private Level forwardLevel = Level.ERROR;
        private boolean forwardAsked;
        private Executor executor;

        private Builder() {}

        /** Whether to open the UDP endpoints of the LAN search and address changes (off). */
        public Builder enableUdp(boolean enable) {
            this.enableUdp = enable;
            return this;
        }

        /** The commands' time-out (5 seconds), rounded up to whole seconds. */
        public Builder timeout(Duration timeout) {
            this.timeout = Objects.requireNonNull(timeout, "timeout");
            return this;
        }

        /**
         * The folder of the SDK's log file (SDK_SetLogDirectory), created if missing; without
         * it, the environment's VIVAVEVADAZID_LOG_DIR or "log".
         */
        public Builder logDirectory(Path directory) {
            this.logDirectory = Objects.requireNonNull(directory, "directory");
            return this;
        }

        /**
         * The level of the SDK's log file (SDK_SetLogLevel): OFF, ERROR (WARNING too), INFO or
         * DEBUG (TRACE and ALL too); without it, the environment's VIVAVEVADAZID_LOG_LEVEL or
         * debug.
         */
        public Builder logLevel(Level level) {
            this.logLevel = Objects.requireNonNull(level, "level");
            return this;
        }

        /**
         * The SDK's log lines of this level or more severe also go to the System.Logger
         * {@code lanesdk.sdk} (ERROR unless set; OFF for none). Needs a library with
         * SDK_SetLogCallback; the lines come through a thread of the binding, "lanesdk-log".
         */
        public Builder forwardLog(Level level) {
            this.forwardLevel = Objects.requireNonNull(level, "level");
            this.forwardAsked = true;
            return this;
        }

        /**
         * The executor of the {@link LaneSdk#async()} commands; by default threads of the binding
         * ("lanesdk-command-N"), as many as lanes have a command running. One lane's commands
         * still run one after the other on it.
         */
        public Builder commandExecutor(Executor executor) {
            this.executor = Objects.requireNonNull(executor, "executor");
            return this;
        }

        /** The LaneSdk, not started yet: add listeners and streams, then {@link LaneSdk#start}. */
        public LaneSdk build() {
            return new LaneSdk(this);
        }

        /** Builds and starts the LaneSdk. */
        public LaneSdk start() {
            return build().start();
        }
    }
}
