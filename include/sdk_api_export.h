/*
 * Public C interface of the parking-lane device SDK (libVIVavevadaZID.so).
 *
 * The application starts the SDK with SDK_Init, hands over its callbacks and
 * commands the lane devices by their device id text. Every function returns one
 * of the SDK_* codes below (0 for success) or nothing; no exception crosses this
 * interface.
 *
 * Threads. Command functions may be called from any application thread, also
 * at the same time; each blocks its caller until the device answers or the
 * time-out (seconds, always the last parameter) ends. SDK_Init and SDK_Exit are
 * called from one thread, not at the same time as other functions. Callbacks
 * run on the SDK's threads, never on the thread that called an exported
 * function, and with no lock of the SDK held:
 *  - the business callbacks of SDK_Init run on the SDK's one worker thread, one
 *    message at a time, in arrival order;
 *  - the connection and device-found callbacks run on the SDK's one
 *    notification thread, one at a time, in arrival order, possibly at the same
 *    time as the worker's callbacks;
 *  - no callback runs on a thread of the link library, so a callback may call
 *    any function of this header, commands included (a command called from a
 *    callback holds up the later callbacks of that thread until it returns).
 * The threads carry names, as top -H and debuggers show them: "sdk-worker",
 * "sdk-notify", the link library's "ziru-io" and "ziru-accept", and the log
 * writer "log4-writer".
 *
 * Buffers. Texts handed to a callback are owned by the SDK and valid only during
 * the call; copy what you keep. Texts passed to a function must stay valid for
 * the duration of the call; the SDK copies what it keeps. The buffers the SDK
 * hands over (CapturePhoto, GetDeviceParam, SDK_QueryLanes, SDK_QueryState) belong
 * to the application, which releases each once with DataFree.
 */
#ifndef VIVAVEVADAZID_SDK_API_EXPORT_H
#define VIVAVEVADAZID_SDK_API_EXPORT_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header. SDK_GetVersion and SDK_GetVersionNumber return the
 * version of the library that was loaded. A library serves an application
 * built against this header when its major version is the same and its minor
 * version at least this one: later minor versions only add functions, each in
 * a symbol version node of its own (VIVAVEVADAZID_1.2 for those of 1.2), so the
 * loader refuses a library too old for the functions an application calls. The
 * library's SONAME carries the major version (libVIVavevadaZID.so.1). */
#define SDK_VERSION_MAJOR 1
#define SDK_VERSION_MINOR 2
#define SDK_VERSION_PATCH 0
#define SDK_VERSION_TEXT "1.2.0"
/* The version as one number, major * 10000 + minor * 100 + patch (10200 for
 * 1.2.0), for comparisons in #if and against SDK_GetVersionNumber(). */
#define SDK_VERSION_NUMBER (SDK_VERSION_MAJOR * 10000 + SDK_VERSION_MINOR * 100 + SDK_VERSION_PATCH)

#if defined(VIVAVEVADAZID_BUILDING)
#define SDK_API __attribute__((visibility("default")))
#else
#define SDK_API
#endif

/* ---- Return codes ------------------------------------------------------
 * The one table of codes that every function returns. A command returns the
 * first failing code on its way: admission (16, 18), then its own argument
 * checks (19), then the exchange with the device (11, 12, 14). SDK_ErrorText
 * (at the end of this header) turns a code into its meaning.
 */
#define SDK_OK 0                    /* success */
#define SDK_ERR_INIT_EXCEPTION 1    /* SDK_Init: an unexpected failure */
#define SDK_ERR_NULL_CALLBACK 3     /* SDK_Init: a callback is null */
#define SDK_ERR_LINK_REFUSED 5      /* SDK_Init: the link library refused a start-up step */
#define SDK_ERR_LINK_EXCEPTION 6    /* SDK_Init: the link library failed during start-up */
#define SDK_ERR_SEND_FAILED 11      /* the link library refused to send the command */
#define SDK_ERR_TIMEOUT 12          /* the device did not answer within the time-out */
#define SDK_ERR_DEVICE_STATUS 14    /* the device answered with a status other than OK */
#define SDK_ERR_EXCEPTION 15        /* the command failed inside the SDK */
#define SDK_ERR_NOT_INITIALISED 16  /* the SDK is not initialised */
#define SDK_ERR_LINK_EXIT 17        /* SDK_Exit: the link library did not shut down */
#define SDK_ERR_UNKNOWN_DEVICE 18   /* no device is registered under the device id */
#define SDK_ERR_INVALID_ARGUMENT 19 /* an argument is invalid (null or malformed) */
#define SDK_ERR_PHOTO_ANSWER 31     /* CapturePhoto: the answer is not JSON or names no text */
#define SDK_ERR_DISPLAY_JSON 41     /* ControllEmptyDisplayData: the content is not valid JSON */
#define SDK_ERR_DISPLAY_EMPTY 42    /* ControllEmptyDisplayData: empty parameter answer */
#define SDK_ERR_PARAM_JSON 43       /* setters: the first parameter answer is not valid JSON */
#define SDK_ERR_PARAM_EMPTY 44      /* setters: empty parameter answer */

/* ---- Callback kinds ---------------------------------------------------- */
/* Kind A: a message text and its length in bytes. */
typedef void (*SDK_TextCallback)(const char* text, unsigned int length);
/* Kind B: the device id as decimal text, a message text and its length in bytes. */
typedef void (*SDK_DeviceTextCallback)(const char* device_id, const char* text,
                                       unsigned int length);
/* Kind C: a link opened or closed: type (1 TCP), status (1 opened, 0 closed),
 * socket id, peer IP text, listening port. */
typedef void (*SDK_ConnectionCallback)(int type, int status, unsigned short socket_id,
                                       const char* peer_ip, int port);
/* Kind D: the JSON text of a device found by the LAN search. */
typedef void (*SDK_DeviceFoundCallback)(unsigned char* text);

/* ---- Lifecycle ---------------------------------------------------------- */

/*
 * Starts the SDK: stores the seven callbacks, opens the device listeners (TCP
 * 8021 to 8024 and the maintenance tool port 5678) and, when enable_udp is true,
 * the UDP endpoints of the LAN search (19027), and starts the worker thread.
 *
 * discovery  registration (registerState 0) and login (registerState 1) reports
 * auth       pass-authorisation requests; answer them with SendAuthResult
 * status     device status reports
 * in_record  vehicle entry records, always as a JSON array text
 * out_record vehicle exit records, always as a JSON array text
 * charge     payment reports
 * bus_event  business events
 * enable_udp whether to open the UDP endpoints needed by SearchAllDevice and the
 *            address changes by MAC
 * All seven callbacks are required. They run on the SDK's one worker thread, one
 * message at a time in arrival order, with no lock of the SDK held; each device
 * request is acknowledged after its callback returns. The device id and text
 * they receive are owned by the SDK and valid only during the call.
 *
 * Returns:
 *  SDK_OK                  started; also when already started (the callbacks
 *                          given then are not stored);
 *  SDK_ERR_NULL_CALLBACK   a callback is null; nothing is started;
 *  SDK_ERR_LINK_REFUSED,
 *  SDK_ERR_LINK_EXCEPTION  a start-up step of the link library failed (for
 *                          example a port is in use); the listeners opened so
 *                          far stay open and SDK_Init may be called again;
 *  SDK_ERR_INIT_EXCEPTION  an unexpected failure (out of memory).
 * Call from one thread, not at the same time as other functions of this header.
 */
SDK_API int SDK_Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
                     SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
                     SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
                     SDK_DeviceTextCallback bus_event, bool enable_udp);

/*
 * Shuts the link library down: every listener and link is closed. The registry
 * of devices, the callbacks and the worker thread stay; a later SDK_Init starts
 * the links again, and a device registered before is commanded again once it
 * has registered or logged in on its new link (until then its commands return
 * SDK_ERR_SEND_FAILED). After it, every command returns SDK_ERR_NOT_INITIALISED.
 *
 * In order: no further device request is taken in; commands waiting for an
 * answer return SDK_ERR_NOT_INITIALISED at once; requests still queued are
 * dropped unacknowledged (their count is logged; devices send them again); the
 * links are closed and their close notifications delivered; then SDK_Exit
 * waits for the callback in progress and returns, after which no callback of
 * the SDK runs until the next SDK_Init. Called from inside a callback it does
 * not wait for that callback (its own caller); called from a connection or
 * device-found callback, the close notifications follow once that callback
 * has returned.
 *
 * Returns SDK_OK, SDK_ERR_NOT_INITIALISED (SDK_Init has not succeeded, or
 * SDK_Exit already ran) or SDK_ERR_LINK_EXIT (the link library did not shut
 * down; the SDK stays initialised). Call from the thread that called SDK_Init.
 */
SDK_API int SDK_Exit(void);

/* The loaded library's version text, for example "1.2.0", to show or log.
 * To decide whether the library is recent enough, compare numbers with
 * SDK_GetVersionNumber, not texts. The text is static: never free it. May be
 * called at any time from any thread. */
SDK_API const char* SDK_GetVersion(void);

/*
 * Sets the callback that hears of every device or tool link that opens or
 * closes; null stops the notifications. May be called at any time, also before
 * SDK_Init; a callback set later receives the notifications from then on.
 *
 * callback  receives the link library's five values unchanged: type (1 TCP),
 *           status (1 opened, 0 closed), socket id, peer IP text (may be null;
 *           valid only during the call) and the listening port.
 *
 * The callback runs on the SDK's notification thread, in arrival order, possibly
 * at the same time as the business callbacks, with no lock of the SDK held. A
 * closed link does not remove its device from the registry, but the commands
 * waiting for an answer on it return SDK_ERR_TIMEOUT at once. Returns nothing.
 *
 * A device that goes silent without closing its link (power loss, a cut cable)
 * is reported closed within ZIRU_DEAD_LINK_SECONDS of its last sign of life, 20
 * seconds unless that environment variable, read at SDK_Init, says otherwise
 * (2 to 86400); or within that time of the oldest command it left unanswered,
 * if that is later. A device that is merely idle is never closed for it.
 */
SDK_API void SetConnectionNotifyCallback(SDK_ConnectionCallback callback);

/*
 * Sets the callback for devices found by SearchAllDevice (null stops it). May be
 * called at any time, also before SDK_Init. A reply that arrives while no
 * callback is set is still recorded for the running search, so that device is
 * not reported later in the same search.
 *
 * The callback receives the reply's "data" member as compact JSON text (members
 * in key order, "machineInfo" always present, null when the device sent none),
 * or the text null when the reply had no "data". It runs on the SDK's
 * notification thread, in arrival order with the connection callbacks, possibly
 * at the same time as the business callbacks, with no lock of the SDK held. The text is owned by
 * the SDK and valid only during the call.
 */
SDK_API void SetDevFoundCallback(SDK_DeviceFoundCallback callback);

/*
 * Sets the peers allowed to use the maintenance tool port (5678), whose messages
 * are relayed to the devices. Messages from any other peer are dropped before
 * they are queued; the refusal is logged once per link, naming the peer.
 *
 * peers  comma-separated IPv4 addresses and CIDR blocks, blanks around an entry
 *        allowed (for example "127.0.0.1, 10.1.0.0/16"), or "*" for every peer.
 *        A peer seen as an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is compared
 *        as its IPv4 address. The SDK copies what it keeps.
 *
 * The default, until this is called, allows loopback peers only (127.0.0.0/8
 * and ::1). SDK_Init logs the list in force. May be called at any time, also
 * before SDK_Init and from any thread; links already open follow the new list
 * from their next message.
 *
 * Returns SDK_OK, or SDK_ERR_INVALID_ARGUMENT when peers is null, empty, has an
 * empty entry or a malformed address or prefix length; the old list then stays
 * in force.
 */
SDK_API int SetToolAllowedPeers(const char* peers);

/* ---- Device commands -------------------------------------------------------
 * Every command addresses one registered device by its device id text and sends
 * it one command, then blocks the calling thread until the device answers or
 * the time-out ends.
 *
 * A device is the TCP link its last registration or login came in on: its
 * commands go out on that link only, and only an answer on that link counts.
 * Another link from the same address (a second device behind one address, or
 * anything else) gets none of them. When the device's link closes, a command
 * waiting on it ends with SDK_ERR_TIMEOUT at once, and later commands return
 * SDK_ERR_SEND_FAILED until the device registers or logs in again; they are
 * never sent on another link. A registration or login for an id whose link is
 * still open is refused when it comes from another address; from the same
 * address on a new link it is the device that restarted before its old link
 * timed out: the new link takes the device over and the old link is closed.
 *
 * device_id  the device's numeric id as decimal text, as the callbacks report it;
 *            read like strtol with base 10 (so "0012" is device 12), cut to 32
 *            bits. Null or an id no device registered under gives 18.
 * timeout    seconds to wait for the answer. 0 sends the command and does not
 *            wait: the result is SDK_ERR_TIMEOUT unless the answer is already
 *            there, and the command was sent all the same (read 12 as "no answer
 *            seen", not as "not sent"). A negative time-out is refused with
 *            SDK_ERR_INVALID_ARGUMENT before anything is sent. Values above
 *            2147483 wait 2147483 seconds.
 *
 * Return codes, in the order they are checked:
 *  SDK_ERR_NOT_INITIALISED  SDK_Init has not succeeded, or SDK_Exit has run;
 *  SDK_ERR_UNKNOWN_DEVICE   no device is registered under device_id;
 *  SDK_ERR_INVALID_ARGUMENT a negative time-out, or the function's own argument
 *                           check (where named); after any of these three
 *                           nothing is sent;
 *  SDK_ERR_SEND_FAILED      the device has no open link (see above), or the link
 *                           library refused the send;
 *  SDK_ERR_TIMEOUT          no answer within the time-out, or the device's link
 *                           closed while the command waited;
 *  SDK_ERR_DEVICE_STATUS    the device answered with a status other than OK;
 *  SDK_ERR_EXCEPTION        the SDK failed internally (out of memory);
 *  SDK_OK                   the device accepted the command.
 * Nothing is retried. Any number of threads may command devices at once, also
 * the same device: each call gets the result of its own exchange. No callback
 * is called by these functions. Text arguments are read during the call only.
 */

/* Tells the device the number of free parking spaces (count, sent as a signed
 * decimal). */
SDK_API int setRemainCarportInfo(const char* device_id, int count, int timeout);

/* Answers a pass-authorisation request (reported to the auth callback) with the
 * application's JSON text, sent byte for byte without being checked; null sends
 * an empty body. */
SDK_API int SendAuthResult(const char* device_id, const char* json, int timeout);

/*
 * Asks the device to take a photo and hands over the text with which the device
 * names the picture (its answer's data.name).
 *
 * buffer  receives a buffer that the SDK allocates: the name's bytes followed by
 *         a zero byte, or null when there is no name. The application owns a
 *         non-null buffer and releases it once with DataFree, by no other means.
 * length  receives the name's length in bytes (not characters), without the zero
 *         byte; 0 when *buffer is null.
 *
 * Returns SDK_OK (look at *buffer too: null when the device named no picture),
 * SDK_ERR_PHOTO_ANSWER (the answer is not JSON, or its name is not a string),
 * SDK_ERR_INVALID_ARGUMENT (buffer or length is null; nothing is sent) and the
 * codes above. On 16, 18 and 19 the outputs are not written; on every other code
 * they are: null and 0 unless a picture is returned.
 */
SDK_API int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout);

/* Releases a buffer handed out by CapturePhoto, GetDeviceParam, SDK_QueryLanes
 * or SDK_QueryState and sets *buffer to null, so a second call on the same
 * pointer does nothing; null buffer or *buffer does nothing. May be called on
 * any thread, also before SDK_Init. */
SDK_API void DataFree(char** buffer);

/* Opens the barrier. */
SDK_API int RemoteOperateGateOpen(const char* device_id, int timeout);

/* Closes the barrier. */
SDK_API int RemoteOperateGateClose(const char* device_id, int timeout);

/* Drives display and voice output with the application's JSON text, sent byte
 * for byte without being checked; null sends an empty body. */
SDK_API int DisplayAndSoundControl(const char* device_id, const char* json, int timeout);

/* Restarts the device. */
SDK_API int DeviceRestart(const char* device_id, int timeout);

/* Sets the device's clock to the host's local time, read when the command is
 * formed ("YYYY-MM-DD hh:mm:ss"). */
SDK_API int SynchronizeTime(const char* device_id, int timeout);

/* Sets the address of the server to which the device uploads pictures; the
 * device's other server and folder settings are sent empty. url may have any
 * length; '"', '\' and control characters are escaped for the device, other
 * bytes are sent as they are. Also returns SDK_ERR_INVALID_ARGUMENT for a null
 * url (nothing is sent). */
SDK_API int SetHttpParam(const char* device_id, const char* url, int timeout);

/* Passes a payment information request (the application's JSON text, sent byte
 * for byte; null sends an empty body) to the device. */
SDK_API int RequestPayInfo(const char* device_id, const char* json, int timeout);

/* Passes a ticket information request (the application's JSON text, sent byte for
 * byte; null sends an empty body) to the device. */
SDK_API int RequestTicketInfo(const char* device_id, const char* json, int timeout);

/* Cancels the business event named by the application's JSON text (sent byte for
 * byte; null sends an empty body). */
SDK_API int CancelBusEvent(const char* device_id, const char* json, int timeout);

/* ---- Device parameters -------------------------------------------------- */

/*
 * Sets the idle display content: reads the device's parameter document, puts the
 * content into it as "syscfgSingle"."emptyDisplayData", completes missing
 * settings with their defaults and writes the whole document back. Each of the
 * read and the write is tried a second time, 100 ms later, when it fails.
 * Synchronous; the application's thread blocks for up to two reads and two
 * writes of timeout seconds each. Two writers changing one device at the same
 * time can undo each other's change: call them one after the other.
 *
 * device_id  the device id as decimal text
 * json       one JSON value of any kind, UTF-8, nested at most 256 deep; it
 *            reaches the device compacted, object members in ascending name
 *            order. The SDK keeps no reference to it after the call.
 * timeout    seconds to wait for each answer
 *
 * Returns SDK_OK when the device took the document, SDK_ERR_NOT_INITIALISED or
 * SDK_ERR_UNKNOWN_DEVICE (checked first; nothing is sent), SDK_ERR_DISPLAY_JSON
 * (json null, empty, not valid JSON or nested too deep; nothing is sent),
 * SDK_ERR_SEND_FAILED, SDK_ERR_TIMEOUT or SDK_ERR_DEVICE_STATUS (the read or the
 * write failed twice; after a write's time-out the device may have applied it),
 * SDK_ERR_DISPLAY_EMPTY (the device answered the read with nothing; nothing is
 * written), SDK_ERR_EXCEPTION (the answer holds no document or is not valid
 * JSON, a section cannot be written into, or a text is not valid UTF-8; nothing
 * is written).
 * Also SDK_OK, though the content was not stored, when the device's document has
 * no "syscfgSingle": the rest of the document is written without it.
 */
SDK_API int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout);
/*
 * Sets the device's volume: a first read of its parameter document (5 seconds),
 * then the read-modify-write of ControllEmptyDisplayData with the volume as the
 * single period of "syscfgSingle"."volumeSet". Synchronous; blocks for up to 5
 * seconds plus two reads and two writes of timeout seconds each.
 *
 * device_id  the device id as decimal text
 * volume     1 to 9; any other value is replaced by 5 (logged) and written
 * timeout    seconds to wait for each answer of the read-modify-write
 *
 * Returns SDK_OK when the device took the document, SDK_ERR_NOT_INITIALISED or
 * SDK_ERR_UNKNOWN_DEVICE (nothing is sent), SDK_ERR_SEND_FAILED, SDK_ERR_TIMEOUT
 * or SDK_ERR_DEVICE_STATUS (the first read failed, or a read or the write failed
 * twice), SDK_ERR_PARAM_EMPTY (the device answered a read with nothing; nothing
 * is written), SDK_ERR_PARAM_JSON (the first answer is not valid JSON; nothing is
 * written), SDK_ERR_EXCEPTION (the answer holds no document or is not valid
 * JSON, a section cannot be written into, or a text is not valid UTF-8; nothing
 * is written).
 * Also SDK_OK, though the volume was not stored, when the device's document has
 * no "syscfgSingle": the rest of the document is written without it.
 */
SDK_API int SetDeviceVolume(const char* device_id, int volume, int timeout);
/*
 * Sets the lane type (entrance or exit type) as "syscfgAll"."citycardType", in
 * the same way as SetDeviceVolume: a first read, then the read-modify-write.
 *
 * device_id  the device id as decimal text
 * io_type    0 to 2; any other value is replaced by 1 (logged) and written
 * timeout    seconds to wait for each answer of the read-modify-write
 *
 * Returns the codes of SetDeviceVolume.
 * Also SDK_OK, though the lane type was not stored, when the device's document
 * has no "syscfgAll": the rest of the document is written without it.
 */
SDK_API int SetIOType(const char* device_id, int io_type, int timeout);
/*
 * Sets the settings for vehicles without a plate, in the same way as
 * SetDeviceVolume: the URL as "syscfgSingle"."qrcode", and, only where the
 * device's "syscfgAll" already has "enableNoPlate", the mode there and the scan
 * time as "noPlateScanTime".
 *
 * device_id  the device id as decimal text
 * url        the QR-code URL, NUL-terminated UTF-8, written as a JSON string; the
 *            SDK keeps no reference to it after the call
 * mode       1 or 4 is written with the scan time; any other mode is written as
 *            2 and the scan time is left as it was
 * scan_time  the no-plate scan time, written with mode 1 or 4 only
 * timeout    seconds to wait for each answer of the read-modify-write
 *
 * Returns the codes of SetDeviceVolume, and SDK_ERR_INVALID_ARGUMENT for a null
 * url (after the admission codes; nothing is sent). A url that is not valid
 * UTF-8 gives SDK_ERR_EXCEPTION and nothing is written.
 * Also SDK_OK, though a value was not stored: the URL when the device's
 * document has no "syscfgSingle"; the mode and the scan time when it has no
 * "syscfgAll" or no "enableNoPlate" in it.
 */
SDK_API int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time,
                          int timeout);

/* ---- LAN search and addressing ------------------------------------------ */

/*
 * Sends one LAN search request on the UDP client endpoint and returns at once,
 * without waiting for replies. Devices reply to UDP port 19027 of this host, for
 * as long as they send (there is no search window); each device id is reported
 * once per search through the device-found callback (SetDevFoundCallback), and a
 * new search reports every device again. A reply whose address or MAC is longer
 * than the protocol carries (45 and 17 characters) is dropped, with one Error
 * line a second at most.
 * Replies of two devices (two MACs, or two device ids) that name one address as
 * their own are an address conflict, such as a mistyped ChangeDeviceIp leaves:
 * each reply that makes or joins one logs an Error line naming the address and
 * every device and MAC that claims it, and SDK_QueryLanes shows it on each of
 * their lanes until the next search. Devices behind one NAT share a source
 * address but report their own, so they are no conflict.
 * Returns SDK_OK (the request was handed to the link library),
 * SDK_ERR_NOT_INITIALISED before SDK_Init, SDK_ERR_SEND_FAILED (also when
 * SDK_Init had enable_udp false) or SDK_ERR_EXCEPTION.
 */
SDK_API int SearchAllDevice(void);

/*
 * Tells the device with this MAC (as the device-found callback reports it) the
 * IP of its master station, on the UDP client endpoint. The message is tried as
 * device type 51 and, if that does not succeed, once more as type 96, so the
 * call blocks for up to twice the time-out. Does not consult the registry.
 * mac        required; sent verbatim (a wrong MAC matches no device)
 * master_ip  required; a dotted quad of a unicast address (not 0.x, multicast or
 *            broadcast)
 * timeout    as for the device commands (0 sends without waiting; negative is
 *            refused)
 * Returns SDK_OK (either attempt was answered OK) or the code of the second
 * attempt: SDK_ERR_SEND_FAILED, SDK_ERR_TIMEOUT, SDK_ERR_DEVICE_STATUS;
 * SDK_ERR_NOT_INITIALISED before SDK_Init; SDK_ERR_INVALID_ARGUMENT for a master
 * address that is not usable or a negative time-out (nothing is sent, an Error
 * line names the fault); SDK_ERR_EXCEPTION for a null text (nothing is sent) or
 * an internal failure.
 */
SDK_API int ChangeMasterIp(const char* mac, const char* master_ip, int timeout);

/*
 * Gives the device with this MAC its IP, netmask and gateway, on the UDP client
 * endpoint, with the two attempts of ChangeMasterIp (up to twice the time-out).
 * All four texts are required. A wrong address given to a lane takes a site
 * visit to undo, so they are checked before anything is sent: dotted quads; the
 * mask contiguous, of 1 to 30 bits; the device's address a unicast host address
 * of the subnet the mask gives (not its network or broadcast address, not
 * multicast or 0.x); the gateway another host address inside that subnet. The
 * MAC goes as given.
 * Returns as ChangeMasterIp: SDK_ERR_INVALID_ARGUMENT for addresses that fail
 * these checks (an Error line names the fault); SDK_ERR_EXCEPTION also for a
 * null text (nothing is sent).
 */
SDK_API int ChangeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                           const char* device_ip, int timeout);

/*
 * Gives a registered device the address pool of its sub-devices.
 * device_id      the device id text, also sent as the text "deviceId"
 * net_address    sent as "netAddress"; null leaves it out
 * net_mask_code  sent as "netMaskCode"; null leaves it out
 * ip_list        JSON text, for example an array; it is read as the member of
 *                {"ipList":<ip_list>} and written anew (member order and spacing
 *                may change); null leaves it out
 * Returns SDK_OK when the device answered OK; SDK_ERR_NOT_INITIALISED or
 * SDK_ERR_UNKNOWN_DEVICE (also for a null device_id; nothing is sent);
 * SDK_ERR_SEND_FAILED, SDK_ERR_TIMEOUT, SDK_ERR_DEVICE_STATUS; SDK_ERR_EXCEPTION
 * for an internal failure or when ip_list is not JSON or is nested deeper than
 * 255 levels (nothing is sent).
 */
SDK_API int SetSubDevIpPool(const char* device_id, const char* net_address,
                            const char* net_mask_code, const char* ip_list, int timeout);

/* ---- Since 1.1: error texts, reading parameters, user data -------------- */

/*
 * The meaning of a return code as a static English text, "unknown code" for a
 * code not in the table above. A library function, so that callers through any
 * foreign function interface reach it. The text is static: never free it. May
 * be called at any time from any thread, also before SDK_Init.
 */
SDK_API const char* SDK_ErrorText(int code);

/*
 * Reads the device's parameter document (command 1840) and hands it over: the
 * "data" member of the device's answer, the document that the parameter
 * writers above rewrite, as compact JSON text with object members in ascending
 * name order. The request is sent once, without a retry; nothing is written to
 * the device.
 *
 * device_id  the device id as decimal text
 * document   receives a buffer that the SDK allocates: the document's text
 *            followed by a zero byte. The application owns it and releases it
 *            once with DataFree, by no other means.
 * length     receives the text's length in bytes, without the zero byte
 * timeout    seconds to wait for the answer, as for the device commands
 *
 * Returns SDK_OK (*document holds the text), SDK_ERR_NOT_INITIALISED or
 * SDK_ERR_UNKNOWN_DEVICE (checked first), SDK_ERR_INVALID_ARGUMENT (document
 * or length is null, or a negative time-out), SDK_ERR_SEND_FAILED, SDK_ERR_TIMEOUT or
 * SDK_ERR_DEVICE_STATUS (the read failed), SDK_ERR_PARAM_EMPTY (the device
 * answered with nothing), SDK_ERR_PARAM_JSON (the answer is not valid JSON) and
 * SDK_ERR_EXCEPTION (the answer holds no "data" member, or an internal
 * failure). After 16, 18 and 19 nothing is sent and the outputs are not
 * written; on every other code they are: null and 0 unless SDK_OK.
 * Synchronous: blocks the calling thread for up to timeout seconds; any number
 * of threads may call it at once. No callback is called.
 */
SDK_API int GetDeviceParam(const char* device_id, char** document, int* length, int timeout);

/*
 * Stores one pointer for the application, so that its callbacks, which carry
 * no context of their own, can find their state without a global: a callback
 * calls SDK_GetUserData. The SDK never reads or frees the pointer. May be
 * called at any time from any thread, also before SDK_Init; the value stays
 * across SDK_Exit and SDK_Init until it is set again. Null is allowed.
 */
SDK_API void SDK_SetUserData(void* user_data);

/* The pointer last given to SDK_SetUserData, or null when none was given. May be
 * called at any time from any thread, also from any callback. */
SDK_API void* SDK_GetUserData(void);

/*
 * Bounds of the queue in which device requests wait for the worker thread.
 * link_messages and link_bytes bound what one link may have waiting (defaults
 * 256 messages and 4 MiB): a link that reaches its bound is no longer read
 * until half of it has been handled, so a flooding device slows only itself and
 * nothing it sent is lost. total_bytes bounds all links together (default
 * 64 MiB): past it, the links holding more than their fair part of it (the
 * total divided among the links with requests waiting) are no longer read,
 * and every other link goes on; past twice the total, what a heavy link had
 * read already is dropped unacknowledged (its device sends it again), so the
 * queue stays bounded in bytes. A request that comes in a datagram over the
 * total is dropped. While a command called from a business callback waits for
 * its device's answer, that device's link is read past both bounds (the worker
 * cannot drain it meanwhile, and the answer comes behind the requests), up to
 * twice the total. Drops are counted and logged at most once a second. 0 keeps
 * a value as it is. May be called at any time from any thread. Returns SDK_OK.
 */
SDK_API int SDK_SetInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                                 unsigned int total_bytes);

/* ---- Logging -------------------------------------------------------------
 * The SDK logs into <directory>/VIVavevadaZID.log (see docs/logging.md). The
 * environment variables VIVAVEVADAZID_LOG_DIR and VIVAVEVADAZID_LOG_LEVEL set
 * the start; the functions below change the same settings at run time and win
 * over the variables. Lines are written from the first SDK_Init on; the link
 * library's own messages (a port it cannot open, with the reason; refused
 * links) are lines of the same log, in the file and for the log callback.
 * Every line is UTF-8: a byte sequence of a device's text that is not UTF-8 is
 * written as U+FFFD (the callbacks of SDK_Init still get the device's bytes).
 */
#define SDK_LOG_OFF 0   /* no line */
#define SDK_LOG_ERROR 1 /* failures only */
#define SDK_LOG_INFO 2  /* failures and the lifecycle, callbacks begun and ended */
#define SDK_LOG_DEBUG 3 /* everything, also each command's result (the file's default) */

/* Receives one log line: its level (SDK_LOG_ERROR, SDK_LOG_INFO or
 * SDK_LOG_DEBUG) and its text as the file shows it after the thread id and
 * category, "[file:line:function]message", UTF-8, without a line break. The
 * text is owned by the SDK and valid only during the call. */
typedef void (*SDK_LogCallback)(int level, const char* text, void* user_data);

/*
 * Sets the callback that receives each log line at the callback's level
 * (SDK_SetLogCallbackLevel, SDK_LOG_DEBUG until set) or more severe, besides
 * the file; null stops it. To receive the lines instead of the file, also call
 * SDK_SetLogLevel(SDK_LOG_OFF): the two levels are independent.
 *
 * user_data  handed to every call unchanged; the SDK does not look at it.
 *
 * The callback runs on the thread that writes the line (application threads,
 * the worker and the link library's threads), possibly several at once, with
 * no lock of the SDK held; it should return quickly, as the thread waits for it.
 * It may call functions of this header (their own lines then reach it too).
 * After the callback is replaced, a call of the old one already under way on
 * another thread may still end. May be called at any time from any thread.
 *
 * Returns SDK_OK.
 */
SDK_API int SDK_SetLogCallback(SDK_LogCallback callback, void* user_data);

/*
 * Sets the level of the lines the log callback receives from now on:
 * SDK_LOG_OFF to SDK_LOG_DEBUG (the default), whatever the file's level. May be
 * called at any time from any thread, also before SDK_SetLogCallback.
 *
 * Returns SDK_OK, or SDK_ERR_INVALID_ARGUMENT for another level (the level in
 * force stays).
 */
SDK_API int SDK_SetLogCallbackLevel(int level);

/*
 * Sets the level of the log file (and of the copy on standard error) from now
 * on: SDK_LOG_OFF to SDK_LOG_DEBUG. Lines below the level cost only a check of
 * the level. May be called at any time from any thread, also before SDK_Init.
 *
 * Returns SDK_OK, or SDK_ERR_INVALID_ARGUMENT for another level.
 */
SDK_API int SDK_SetLogLevel(int level);

/*
 * Moves the log file into `directory` (relative to the working directory or
 * absolute), creating it if missing; the lines written before stay in the old
 * file. May be called at any time from any thread, also before SDK_Init.
 *
 * directory  the path; the SDK copies what it keeps.
 *
 * Returns SDK_OK, or SDK_ERR_INVALID_ARGUMENT when directory is null or empty or
 * cannot be created or its file opened: the lines keep going where they went,
 * and once SDK_Init has run an error line names the directory and the reason.
 */
SDK_API int SDK_SetLogDirectory(const char* directory);

/* ---- Since 1.1: the lanes and the SDK's state, for health pages -------- */

/*
 * The registry as JSON text: an array with one object per registered device,
 * in ascending order of the device id read as a signed 32-bit number:
 *   "device_id"         the device id (number)
 *   "address"           the address its registration or login came from
 *   "registered_by"     "registration" or "login", whichever came last
 *   "link_open"         whether the link it registered on (where its commands
 *                       go) is open now
 *   "since_ms"          milliseconds since the epoch: when that link opened
 *                       (open), when it closed (closed), or when the device
 *                       registered if no link closed since
 *   "last_message_ms"   milliseconds since the epoch of the device's last
 *                       request; 0 when none came
 *   "requests"          requests of the device handed to the worker
 *   "acknowledgements"  acknowledgements the SDK sent to the device
 *   "commands"          object: result code (as member name) -> how many
 *                       commands to the device ended with it, for example
 *                       {"0":12,"17":1}: every exchange with the device, the
 *                       parameter reads and writes and SetSubDevIpPool
 *                       included; commands refused before sending because the
 *                       SDK is not initialised or the device is unknown are not
 *                       counted
 *   "address_conflict"  null, or when the latest LAN search found the device
 *                       among several that claim one address (SearchAllDevice):
 *                       {"address":"10.0.0.7","devices":[7,8],
 *                       "macs":["..",".."]}, every claimant in reply order
 * The counts are kept since the process started and stay across a new
 * registration of the device and across SDK_Exit and SDK_Init. Further members
 * may be added in later versions.
 *
 * json    receives a buffer that the SDK allocates: the text followed by a zero
 *         byte. The application owns it and releases it once with DataFree.
 * length  receives the text's length in bytes, without the zero byte
 *
 * Returns SDK_OK, SDK_ERR_INVALID_ARGUMENT (json or length is null; nothing is
 * written) or SDK_ERR_EXCEPTION (out of memory; *json is null, *length 0). May
 * be called at any time from any thread, also before SDK_Init and from a
 * callback; it does not wait for the network and calls no callback.
 */
SDK_API int SDK_QueryLanes(char** json, int* length);

/*
 * A summary of the SDK's own state as a JSON object:
 *   "inbound_queue"        device requests waiting for the worker thread
 *   "commands_in_flight"   commands sent and waiting for their answer
 *   "links_open"           TCP links the link library has open now
 *   "links_refused"        links the link library closed at once, over a cap
 *   "protocol_violations"  links closed for a bad frame
 *   "frames_timed_out"     links closed for a frame not finished in time
 *   "datagrams_dropped"    datagrams that were not one frame
 *   "address_conflicts"    addresses that several devices claimed in the latest
 *                          LAN search
 * The four before it count since the process started. Further members may be added
 * in later versions. Buffer, codes and threads as SDK_QueryLanes.
 */
SDK_API int SDK_QueryState(char** json, int* length);

/* ---- Since 1.2: the version as a number ------------------------------- */

/*
 * The loaded library's version as one number, major * 10000 + minor * 100 +
 * patch, the form of SDK_VERSION_NUMBER. An application built against this
 * header runs on the loaded library when both have the same major version and
 * the library's number is at least the header's:
 *   SDK_GetVersionNumber() / 10000 == SDK_VERSION_MAJOR &&
 *   SDK_GetVersionNumber() >= SDK_VERSION_NUMBER
 * (only the minor and major parts matter; a patch version changes no
 * function). May be called at any time from any thread, also before SDK_Init.
 * Returns the number, 10200 for 1.2.0.
 */
SDK_API int SDK_GetVersionNumber(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VIVAVEVADAZID_SDK_API_EXPORT_H
