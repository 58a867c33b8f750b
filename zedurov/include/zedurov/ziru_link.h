// Entry points of the device link library (libzedUROV.so) as the SDK calls them.
//
// The library owns the sockets and the framing; every message is a ZIRU_HEAD_Para
// header plus a body of JSON text. Receive and connection-notify functions are
// called on the library's own threads, possibly at the same time.
//
// A TCP link whose peer answers nothing, neither keep-alive probes nor output,
// for ZIRU_DEAD_LINK_SECONDS (20 s by default, 2 to 86400, read by ziRU_Init)
// is closed and reported closed like any other: so is a peer that lost power
// or whose cable was cut, which sends no FIN. An idle peer that answers the
// probes stays connected however long it sends nothing.
#ifndef ZEDUROV_ZIRU_LINK_H
#define ZEDUROV_ZIRU_LINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIRU_EXPORT __attribute__((visibility("default")))

/* The library's truth value: 1 is true (success), anything else is false. */
typedef int ZIRU_BOOL;
#define ZIRU_TRUE 1
#define ZIRU_FALSE 0

/* The 20-byte message header, host byte order. */
typedef struct ZIRU_HEAD_Para {
    uint16_t flag;       /* 0x8000 when sent by IP and port; 0 on the UDP endpoint */
    uint8_t msg_class;   /* 0x80 or 0x08, fixed per command */
    uint8_t msg_type;    /* 0x43 control/set, 0x42 query, 0x46 photo capture */
    uint16_t cmd;        /* command code */
    uint16_t status;     /* 0 in a request, 0x4F4B in an answer */
    uint8_t dev_type;    /* device type code */
    uint8_t reserved[3]; /* padding */
    uint32_t device_id;  /* numeric id of the device */
    uint32_t session_id; /* pairs a command with its answer */
} ZIRU_HEAD_Para;

/* Receive function: (u16, u16, header, body length, body, peer IP, port text).
 * The body is NUL-terminated one byte past the length; all pointers are valid
 * only during the call. */
typedef void (*ZIRU_RecvFunc)(uint16_t, uint16_t, ZIRU_HEAD_Para, uint32_t, uint8_t*, char*, char*);

/* Connection-notify function: (type, status, socket id, peer IP, port). */
typedef void (*ZIRU_ConnNotifyFunc)(int, int, uint16_t, const char*, int);

/* Hook handed to ziRU_Init; the SDK passes handlers that do nothing. */
typedef void (*ZIRU_HookFunc)(void);

/* Codes of a connection notification. */
#define ZIRU_CONN_TYPE_TCP 1
#define ZIRU_CONN_CLOSED 0
#define ZIRU_CONN_OPENED 1

ZIRU_EXPORT ZIRU_BOOL ziRU_Init(int reserved, uint8_t dev_type, uint8_t link_param, int reserved2,
                                ZIRU_HookFunc hook1, ZIRU_HookFunc hook2, ZIRU_HookFunc hook3,
                                ZIRU_HookFunc hook4);
ZIRU_EXPORT ZIRU_BOOL ziRU_RegisterConnectionNotify(ZIRU_ConnNotifyFunc notify);
ZIRU_EXPORT ZIRU_BOOL ziRU_StartTCPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int reserved,
                                          uint16_t port);
ZIRU_EXPORT ZIRU_BOOL ziRU_StartUDPClient(uint16_t* socket_id, int reserved, uint16_t port,
                                          ZIRU_RecvFunc recv);
ZIRU_EXPORT ZIRU_BOOL ziRU_StartUDPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int reserved,
                                          int reserved2, uint16_t port);
ZIRU_EXPORT ZIRU_BOOL ziRU_TcpSendBy_IPPORT(const char* ip, uint16_t port,
                                            const ZIRU_HEAD_Para* head, int reserved,
                                            uint32_t body_len, const uint8_t* body, int reserved2);
ZIRU_EXPORT ZIRU_BOOL ziRU_SendBySocketId(uint16_t socket_id, const ZIRU_HEAD_Para* head,
                                          int reserved, uint16_t body_len, const uint8_t* body);
ZIRU_EXPORT ZIRU_BOOL ziRU_Exit(void);

/* ---- Links by socket id ------------------------------------------------------
 * A TCP link's socket id is the first argument of every receive-function call
 * for a frame of that link and the socket id of its connection notifications.
 * Ids are reused only after the link's closed notification has returned. */

/* The socket id of the most recently accepted open link from ip that was
 * accepted on the nominal listening port; false (and *link_id untouched) when
 * there is none. */
ZIRU_EXPORT ZIRU_BOOL ziRU_FindLink(const char* ip, uint16_t port, uint16_t* link_id);

/* Sends one frame on the TCP link with this socket id, from any thread, without
 * blocking; false when no such link is open or it refuses the frame (closing,
 * body over the limit, output queue full). */
ZIRU_EXPORT ZIRU_BOOL ziRU_SendByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head,
                                        uint32_t body_len, const uint8_t* body);

/* The same, except that the frame is never written on the calling thread: it
 * joins the link's output queue, and the link's I/O thread writes all that is
 * queued for the link in one gathered write. For a sender with more frames to
 * come, such as one answering a backlog of requests: it saves a system call
 * per frame and leaves the writing to the I/O threads. Order with the link's
 * other sends is kept. */
ZIRU_EXPORT ZIRU_BOOL ziRU_QueueByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head,
                                         uint32_t body_len, const uint8_t* body);

/* The same, except that the link's I/O thread is not asked to write yet: the
 * frames a thread gathers this way, on any number of links, go out when that
 * thread calls ziRU_FlushGathered, which hands each I/O thread all of its
 * links in one go (one wake of each thread, not one per frame). Another send
 * on the link meanwhile, from any thread, sends the gathered frames first and
 * at once. A thread that gathers must flush before it waits for anything; a
 * thread that ends flushes what it gathered. ziRU_FlushGathered returns true,
 * also when nothing was gathered. */
ZIRU_EXPORT ZIRU_BOOL ziRU_GatherByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head,
                                          uint32_t body_len, const uint8_t* body);
ZIRU_EXPORT ZIRU_BOOL ziRU_FlushGathered(void);

/* Backpressure. ziRU_PauseLink is called from inside the receive function for a
 * frame of that link (on the link's own I/O thread) and takes effect when that
 * call returns: no further frame of the link is delivered, the bytes already
 * read stay with the link, and nothing more is read from its socket until
 * ziRU_ResumeLink is called for it, from any thread. The resume is posted to the
 * link's thread: the held frames come first (and may pause the link again).
 * Frames keep their order across a pause. ziRU_PauseLink returns false, doing
 * nothing, outside a receive call for that link. Resuming a link that is not
 * paused does nothing; ziRU_ResumeLink returns false only when no link has
 * that id. A paused link still sends and closes. */
ZIRU_EXPORT ZIRU_BOOL ziRU_PauseLink(uint16_t link_id);
ZIRU_EXPORT ZIRU_BOOL ziRU_ResumeLink(uint16_t link_id);

/* Closes the TCP link with this socket id from any thread: what is queued for
 * it is dropped, and its closed notification follows on its I/O thread. False
 * when no link has that id. */
ZIRU_EXPORT ZIRU_BOOL ziRU_CloseLink(uint16_t link_id);

/* ---- The library's own messages -------------------------------------------
 * A port it cannot open (with the reason), a malformed setting, the size of a
 * UDP receive buffer, refused links: the log function receives each of them
 * with its level, the source file, line and function that wrote it, and the
 * text (valid only during the call). It may be called on any thread, also on
 * the caller's inside ziRU_Init and the start functions. Without one (null,
 * the default) the messages go to standard error as "zedUROV: <text>". */
#define ZIRU_LOG_ERROR 1
#define ZIRU_LOG_INFO 2
typedef void (*ZIRU_LogFunc)(int level, const char* file, int line, const char* function,
                             const char* text);
ZIRU_EXPORT ZIRU_BOOL ziRU_SetLogFunction(ZIRU_LogFunc log);

/* Counters of the library since the process started (links_open: now). */
typedef struct ZIRU_Counters {
    uint64_t links_open;          /* TCP links open now */
    uint64_t links_accepted;      /* TCP links accepted and reported opened */
    uint64_t links_refused;       /* closed at once: over a per-address or total cap */
    uint64_t protocol_violations; /* links closed for a bad frame */
    uint64_t frames_timed_out;    /* links closed for a frame not finished in time */
    uint64_t datagrams_dropped;   /* UDP datagrams that were not one frame */
} ZIRU_Counters;

/* Fills *out; false when out is null. */
ZIRU_EXPORT ZIRU_BOOL ziRU_GetCounters(ZIRU_Counters* out);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(ZIRU_HEAD_Para) == 20, "header is 20 bytes");
static_assert(alignof(ZIRU_HEAD_Para) == 4, "header is 4-byte aligned");
static_assert(offsetof(ZIRU_HEAD_Para, flag) == 0, "flag at 0");
static_assert(offsetof(ZIRU_HEAD_Para, msg_class) == 2, "msg_class at 2");
static_assert(offsetof(ZIRU_HEAD_Para, msg_type) == 3, "msg_type at 3");
static_assert(offsetof(ZIRU_HEAD_Para, cmd) == 4, "cmd at 4");
static_assert(offsetof(ZIRU_HEAD_Para, status) == 6, "status at 6");
static_assert(offsetof(ZIRU_HEAD_Para, dev_type) == 8, "dev_type at 8");
static_assert(offsetof(ZIRU_HEAD_Para, device_id) == 12, "device_id at 12");
static_assert(offsetof(ZIRU_HEAD_Para, session_id) == 16, "session_id at 16");
#endif

#endif  // ZEDUROV_ZIRU_LINK_H
