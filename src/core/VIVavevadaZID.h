// SDKManager: the one object behind every exported function.
//
// Its member functions are spread over the source folders by subsystem:
// core/ (lifecycle), link/ (transport, command exchange, receive path),
// messages/ (dispatch, registry, registration, business relays, connection
// notifications), commands/ (device commands, photo), params/ (parameter
// document writers), discovery/ (LAN search, address changes).
#ifndef VIVAVEVADAZID_CORE_VIVAVEVADAZID_H
#define VIVAVEVADAZID_CORE_VIVAVEVADAZID_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "core/log_base_impl.h"
#include "core/notification_thread.h"
#include "discovery/devs_type.h"
#include "link/msg_issue.h"
#include "link/pending_request.h"
#include "messages/device_record.h"
#include "messages/device_registry.h"
#include "messages/tool_relay.h"
#include "sdk_api_export.h"
#include "zedurov/ziru_link.h"

class ToolPeerList;

/// Status of an answer that the device accepted: the letters O and K.
inline constexpr uint16_t kStatusOk = 0x4F4B;
/// Port to which commands go, and the maintenance tool's port.
inline constexpr uint16_t kCommandPort = 8021;
inline constexpr uint16_t kToolPort = 5678;
inline constexpr uint16_t kUdpPort = 19027;
/// Longest time-out in seconds whose milliseconds fit an int.
inline constexpr int kMaxTimeoutSeconds = 2147483;

class SDKManager {
  public:
    /// The one instance, created on first use and never destroyed.
    static SDKManager* getSDKManagerInstance();

    // ---- lifecycle (core/) ----
    int Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth, SDK_DeviceTextCallback status,
             SDK_DeviceTextCallback in_record, SDK_DeviceTextCallback out_record,
             SDK_DeviceTextCallback charge, SDK_DeviceTextCallback bus_event, bool enable_udp);
    int Exit();
    std::string GetCurrTimeStr();
    void DataFree(char** buffer);
    void setConNotifyCallback(SDK_ConnectionCallback callback);
    void setDevFoundCallback(SDK_DeviceFoundCallback callback);
    SDK_ConnectionCallback getConnectionNotifyCallback();
    bool isInitialised() const { return init_flag_.load(); }

    // ---- transport start (link/) ----
    int ZIRUCalling(bool enable_udp);
    void logListenerFailure(const char* message, ZIRU_BOOL ret);

    // ---- command exchange (link/) ----
    uint32_t getSessionId();
    /// Sends on the device link (nominal port) of ip: the pending entry is
    /// keyed by that link, so only an answer on it counts.
    int SDKSendCommon(const char* ip, uint16_t port, ZIRU_HEAD_Para head, const char* body,
                      std::string& answer, int timeout);
    int SDKSendCommonBySocketId(ZIRU_HEAD_Para head, const char* body, std::string& answer,
                                int timeout);
    void DeleteMsgRecord(MsgContext key);
    PendingRequests& pendingRequests() { return pending_; }

    // ---- receive path (link/) ----
    /// Routes a message that came in a datagram (or whose link is unknown).
    void HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                       const char* port);
    /// Routes a message of a TCP link; called inside its receive function.
    void handleLinkMessage(uint16_t link_id, ZIRU_HEAD_Para head, uint8_t* body, uint32_t len,
                           const char* ip, const char* port);
    /// Completes the pending request of a command sent on the UDP endpoint
    /// that this answer belongs to, if any.
    void completePendingRequest(const ZIRU_HEAD_Para& head, const uint8_t* body, uint32_t len,
                                const char* ip);
    /// The same for an answer that came on a TCP link.
    void completeLinkAnswer(uint16_t link_id, const ZIRU_HEAD_Para& head, const uint8_t* body,
                            uint32_t len);
    /// Whether the socket id is the UDP client endpoint's.
    bool isUdpClientSocket(uint16_t socket_id) const;
    [[noreturn]] void ToolMsgIssueThread();
    /// Per-link and total bounds of the inbound queue (0 keeps a value).
    int setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                         unsigned int total_bytes);

    // ---- dispatch, tool relay, acknowledgements (messages/) ----
    void ToolProtocolIssue(MsgContent* msg);
    /// Forwards a tool message to the device it names and its answer back.
    void relayToolMessage(const MsgContent& msg, const char* device_id);
    void ResponseDataIssue(int count, const char* ip, const char* port, ZIRU_HEAD_Para head);
    /// Whether a message from this peer on the tool port may be queued; logs a
    /// refused peer once per link.
    bool admitToolPeer(uint16_t socket_id, const char* ip);
    int setToolAllowedPeers(const char* peers);
    /// Logs the peers allowed on the tool port (called by Init).
    void logToolAllowedPeers();
    /// Forgets that a refusal was logged for this link (its id may be reused).
    void forgetToolLink(uint16_t socket_id);

    // ---- registry (messages/) ----
    /// The address the device's commands go to: where its registration or
    /// login came from.
    std::string getIp(const char* device_id);
    int RunJudgement(const char* device_id, std::string& ip);
    /// Stores a record as coming from its own deviceIp (no link).
    void updateDeviceRecord(const comRegData& record);
    /// Stores a record of a registration or login that came from address;
    /// false (logged by the caller) when another address holds the id.
    bool registerDevice(const comRegData& record, const char* ip, const char* what,
                        RegisteredBy how);
    DeviceRegistry& registry() { return registry_; }

    // ---- registration and login (messages/) ----
    void HandleDeviceDiscovery(const char* ip, const char* port, ZIRU_HEAD_Para head,
                               const char* data);
    void HandleDeviceOnline(const char* ip, const char* port, ZIRU_HEAD_Para head,
                            const char* data);

    // ---- business relays (messages/) ----
    void HandleStatus(const char* device_id, const char* ip, const char* port, ZIRU_HEAD_Para head,
                      const char* data, uint32_t len);
    void HandleCharge(const char* device_id, const char* ip, const char* port, ZIRU_HEAD_Para head,
                      const char* data, uint32_t len);
    void HandleEvent(const char* device_id, const char* ip, const char* port, ZIRU_HEAD_Para head,
                     const char* data, uint32_t len);
    void HandleInRecord(const char* device_id, const char* ip, const char* port,
                        ZIRU_HEAD_Para head, const char* data, uint32_t len);
    void HandleOutRecord(const char* device_id, const char* ip, const char* port,
                         ZIRU_HEAD_Para head, const char* data, uint32_t len);
    void HandleTime(const char* device_id, const char* ip, const char* port, ZIRU_HEAD_Para head,
                    const char* data, uint32_t len);
    void HandleAuth(const char* device_id, const char* data, uint32_t len);

    // ---- connection notifications (messages/) ----
    void doConnectionNotifyCallback(int type, int status, uint16_t socket_id, const char* ip,
                                    int port);
    /// The SDK's own bookkeeping of a notification, on the link thread, then
    /// the application's callback queued for the notification thread.
    void onConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port);
    NotificationThread& notifications() { return notifications_; }

    // ---- device commands (commands/) ----
    /// The frame every device command follows: admission, the command's own
    /// check, header with a fresh session id, body, exchange on the command
    /// port, result and exception logging. The answer text goes to answer.
    int SendDeviceCommand(const DeviceCommand& command, const char* device_id,
                          const CommandBody& body, std::string& answer, int timeout,
                          const CommandCheck& check = nullptr);
    int setRemainCarportInfo(const char* device_id, int count, int timeout);
    int SendAuthResult(const char* device_id, const char* json, int timeout);
    int RemoteOperateGateOpen(const char* device_id, int timeout);
    int RemoteOperateGateClose(const char* device_id, int timeout);
    int DisplayAndSoundControl(const char* device_id, const char* json, int timeout);
    int DeviceRestart(const char* device_id, int timeout);
    int SynchronizeTime(const char* device_id, int timeout);
    int SetHttpParam(const char* device_id, const char* url, int timeout);
    int RequestPayInfo(const char* device_id, const char* json, int timeout);
    int CancelBusEvent(const char* device_id, const char* json, int timeout);
    int RequestTicketInfo(const char* device_id, const char* json, int timeout);
    int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout);

    // ---- device parameters (params/) ----
    int getDeviceParam(const char* device_id, int timeout, std::string& answer);
    int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout);
    int SetDeviceVolume(const char* device_id, int volume, int timeout);
    int SetIOType(const char* device_id, int io_type, int timeout);
    int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time, int timeout);

    // ---- LAN search and addressing (discovery/) ----
    int searchAllDevice();
    void UdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                         uint8_t* body, char* ip, char* port);
    int changeMasterIp(std::string mac, std::string master_ip, int timeout);
    int changeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                       const char* device_ip, int timeout);
    int SetSubDevIpPool(const char* device_id, const char* net_address, const char* net_mask_code,
                        const char* ip_list, int timeout);

  private:
    friend class SDKManagerTestAccess;
    SDKManager() = default;

    static uint32_t randomSessionStart();
    /// Stops taking in device requests and drops the queued ones; their count.
    std::size_t stopIntake();

    std::atomic<bool> init_flag_{false};
    uint8_t dev_type_ = 16;
    uint8_t link_param_ = 32;
    // A random first id, so that answers guessed blindly miss.
    std::atomic<uint32_t> session_id_{randomSessionStart()};
    std::atomic<LogBaseImpl*> logger_{nullptr};
    uint16_t udp_socket_id_ = 0;
    std::atomic<int> udp_client_id_{-1};  // udp_socket_id_ while the endpoint runs
    std::atomic<SDK_TextCallback> discovery_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> auth_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> status_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> in_record_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> out_record_callback_{nullptr};
    std::atomic<SDK_ConnectionCallback> con_notify_callback_{nullptr};
    std::atomic<SDK_DeviceFoundCallback> dev_found_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> charge_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> bus_event_callback_{nullptr};

    uint16_t current_link_id_ = 0;  // link of the message the worker handles

    // Components, each with its own lock.
    PendingRequests pending_;
    DeviceRegistry registry_;
    NotificationThread notifications_;
    ToolRelay tool_relay_;

    /// Set once the worker thread runs: one worker per process, so callbacks
    /// are never called concurrently and keep arrival order.
    std::atomic<bool> worker_started_{false};

    // ---- tool port peers (messages/tool_peers.cpp) ----
    std::shared_ptr<const ToolPeerList> tool_peers_;  // read and swapped atomically
    std::mutex refused_tool_links_mutex_;
    std::set<uint16_t> refused_tool_links_;  // links whose refusal was logged
};

#endif  // VIVAVEVADAZID_CORE_VIVAVEVADAZID_H
