// SDKManager: the one object behind every exported function.
//
// A thin facade. It owns the SDK's components, each of one concern with its
// own lock, and keeps the names the exported functions reach as one-line
// forwards to them; it holds no state of its own. The components reach one
// another through the references they are built with, never through it.
#ifndef VIVAVEVADAZID_CORE_VIVAVEVADAZID_H
#define VIVAVEVADAZID_CORE_VIVAVEVADAZID_H

#include <cstdint>
#include <string>

#include "commands/command_frame.h"
#include "common/app_callbacks.h"
#include "common/caller_buffer.h"
#include "common/local_time.h"
#include "common/notification_thread.h"
#include "common/run_state.h"
#include "common/sdk_logging.h"
#include "core/lane_report.h"
#include "core/lifecycle.h"
#include "discovery/address_changes.h"
#include "discovery/lan_search.h"
#include "link/inbound.h"
#include "link/outbound.h"
#include "link/pending_request.h"
#include "link/receive_path.h"
#include "link/tool_peers.h"
#include "link/transport.h"
#include "messages/acknowledgement.h"
#include "messages/business_relays.h"
#include "messages/connection_notify.h"
#include "messages/device_registry.h"
#include "messages/dispatch.h"
#include "messages/registration.h"
#include "messages/tool_relay.h"
#include "params/device_params.h"
#include "sdk_api_export.h"

// Gathers the SDK's components in one object and passes each call on to the component that does
// the work, handing its result back unchanged. Callback setters write straight into the shared
// callback store, while the two operator reports combine data from several components before
// turning it into text. Calls take no lock here, so any locking is up to the component reached.
// Members are built in declaration order, which makes that order part of the design.
class SDKManager {
  public:
    /// The one instance, created on first use and never destroyed: the link
    /// library's threads and the worker may reach it until the process ends.
    static SDKManager* getSDKManagerInstance();

    // ---- lifecycle ----
    int Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth, SDK_DeviceTextCallback status,
             SDK_DeviceTextCallback in_record, SDK_DeviceTextCallback out_record,
             SDK_DeviceTextCallback charge, SDK_DeviceTextCallback bus_event, bool enable_udp) {
        return lifecycle_.Init(discovery, auth, status, in_record, out_record, charge, bus_event,
                               enable_udp);
    }
    // Neither this object nor its components are destroyed by an exit; references taken from the
    // accessors below stay valid afterwards.
    int Exit() { return lifecycle_.Exit(); }
    // Uses no component, so it does not depend on Init having run.
    std::string GetCurrTimeStr() { return localTimeText(); }
    void DataFree(char** buffer) { releaseCallerBuffer(buffer); }
    // Writes to the callback store directly, without passing through lifecycle_ or checking
    // whether the SDK is started.
    void setConNotifyCallback(SDK_ConnectionCallback cb) { callbacks_.con_notify_callback_ = cb; }
    void setDevFoundCallback(SDK_DeviceFoundCallback cb) { callbacks_.dev_found_callback_ = cb; }
    // Asks connections_ rather than reading callbacks_ as the setter above might suggest, so a
    // change to how the callback is stored has to keep both paths in agreement.
    SDK_ConnectionCallback getConnectionNotifyCallback() {
        return connections_.getConnectionNotifyCallback();
    }
    // Reads the atomic flag in run_, the same RunState that components consult, so there is no
    // second copy here to keep in step.
    bool isInitialised() const { return run_.initialised(); }
    // Only the pointer is stored; what it points to is neither copied nor freed here, so its
    // lifetime stays with the application.
    void setUserData(void* data) { callbacks_.user_data_.store(data); }
    void* getUserData() const { return callbacks_.user_data_.load(); }

    // ---- transport, command exchange, receive path ----
    int ZIRUCalling(bool enable_udp) { return transport_.ZIRUCalling(enable_udp, entry_); }
    uint32_t getSessionId() { return outbound_.getSessionId(); }
    // The route is passed separately from the head, and the answer comes back through the string
    // reference while the int carries the result. No length goes with the body as a separate
    // argument.
    int SDKSendCommon(const DeviceRoute& route, ZIRU_HEAD_Para head, const char* body,
                      std::string& answer, int timeout) {
        return outbound_.SDKSendCommon(route, head, body, answer, timeout);
    }
    // Takes no route, unlike SDKSendCommon, so whatever picks the link has to be in the head
    // already.
    int SDKSendCommonBySocketId(ZIRU_HEAD_Para head, const char* body, std::string& answer,
                                int timeout) {
        return outbound_.SDKSendCommonBySocketId(head, body, answer, timeout);
    }
    void DeleteMsgRecord(MsgContext key) { outbound_.DeleteMsgRecord(key); }
    // The body comes with an explicit length, so its end is given by len and not by a terminating
    // NUL. Note the order, body before len; UdpRecvCallback has them the other way round.
    void HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                       const char* port) {
        receive_.HandleContext(head, body, len, ip, port);
    }
    // The limits are unsigned, so a negative value from a caller arrives as a very large one: -1
    // becomes 4294967295 with a 32-bit int.
    int setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                         unsigned int total_bytes) {
        return inbound_.setInboundLimits(link_messages, link_bytes, total_bytes);
    }

    // ---- dispatch, acknowledgements, tool port ----
    void ToolProtocolIssue(const MsgContent& msg) { dispatcher_.ToolProtocolIssue(msg); }
    void ResponseDataIssue(int count, const MsgContent& msg) {
        acks_.ResponseDataIssue(count, msg);
    }
    bool admitToolPeer(uint16_t socket_id, const char* ip) {
        return tool_peers_.admitToolPeer(socket_id, ip);
    }
    int setToolAllowedPeers(const char* peers) { return tool_peers_.setToolAllowedPeers(peers); }

    // ---- registry, registration, business relays, connections ----
    std::string getIp(const char* device_id) { return registry_.getIp(device_id); }
    // The route is a mutable reference here and a const one in SDKSendCommon: it is worked out by
    // the registry first and then only read for sending.
    int RunJudgement(const char* device_id, DeviceRoute& route) {
        return registry_.RunJudgement(device_id, route);
    }
    // Discovery and online messages go to registration_ with the message alone; the business
    // messages below go to relays_ and carry the device id as a separate argument.
    void HandleDeviceDiscovery(const MsgContent& msg) { registration_.HandleDeviceDiscovery(msg); }
    void HandleDeviceOnline(const MsgContent& msg) { registration_.HandleDeviceOnline(msg); }
    void HandleStatus(const MsgContent& msg, const char* id) { relays_.HandleStatus(msg, id); }
    void HandleCharge(const MsgContent& msg, const char* id) { relays_.HandleCharge(msg, id); }
    void HandleEvent(const MsgContent& msg, const char* id) { relays_.HandleEvent(msg, id); }
    void HandleInRecord(const MsgContent& msg, const char* id) { relays_.HandleInRecord(msg, id); }
    void HandleOutRecord(const MsgContent& msg, const char* id) {
        relays_.HandleOutRecord(msg, id);
    }
    void HandleTime(const MsgContent& msg, const char* id) { relays_.HandleTime(msg, id); }
    void HandleAuth(const MsgContent& msg, const char* id) { relays_.HandleAuth(msg, id); }
    // This and doConnectionNotifyCallback take identical arguments and both end in connections_,
    // so swapping them compiles without a warning.
    void onConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port) {
        connections_.onConnectionNotify(type, status, socket_id, ip, port);
    }
    void doConnectionNotifyCallback(int type, int status, uint16_t socket_id, const char* ip,
                                    int port) {
        connections_.doConnectionNotifyCallback(type, status, socket_id, ip, port);
    }

    // ---- device commands and parameters ----
    int setRemainCarportInfo(const char* id, int count, int timeout) {
        return commands_.setRemainCarportInfo(id, count, timeout);
    }
    int SendAuthResult(const char* id, const char* json, int timeout) {
        return commands_.SendAuthResult(id, json, timeout);
    }
    int RemoteOperateGateOpen(const char* id, int timeout) {
        return commands_.RemoteOperateGateOpen(id, timeout);
    }
    int RemoteOperateGateClose(const char* id, int timeout) {
        return commands_.RemoteOperateGateClose(id, timeout);
    }
    int DisplayAndSoundControl(const char* id, const char* json, int timeout) {
        return commands_.DisplayAndSoundControl(id, json, timeout);
    }
    int DeviceRestart(const char* id, int timeout) { return commands_.DeviceRestart(id, timeout); }
    int SynchronizeTime(const char* id, int timeout) {
        return commands_.SynchronizeTime(id, timeout);
    }
    int SetHttpParam(const char* id, const char* url, int timeout) {
        return commands_.SetHttpParam(id, url, timeout);
    }
    int RequestPayInfo(const char* id, const char* json, int timeout) {
        return commands_.RequestPayInfo(id, json, timeout);
    }
    int CancelBusEvent(const char* id, const char* json, int timeout) {
        return commands_.CancelBusEvent(id, json, timeout);
    }
    int RequestTicketInfo(const char* id, const char* json, int timeout) {
        return commands_.RequestTicketInfo(id, json, timeout);
    }
    int CapturePhoto(const char* id, char** buffer, int* length, int timeout) {
        return commands_.CapturePhoto(id, buffer, length, timeout);
    }
    // Differs from GetDeviceParam only in the case of its first letter. This one fills a
    // std::string for use inside the SDK; the other returns a raw buffer and its length through
    // pointers, by way of readParamDocument.
    int getDeviceParam(const char* id, int timeout, std::string& answer) {
        return params_.getDeviceParam(id, timeout, answer);
    }
    int GetDeviceParam(const char* id, char** document, int* length, int timeout) {
        return params_.readParamDocument(id, document, length, timeout);
    }
    // Handled by params_ although it takes JSON like the calls above that go to commands_.
    int ControllEmptyDisplayData(const char* id, const char* json, int timeout) {
        return params_.ControllEmptyDisplayData(id, json, timeout);
    }
    int SetDeviceVolume(const char* id, int volume, int timeout) {
        return params_.SetDeviceVolume(id, volume, timeout);
    }
    int SetIOType(const char* id, int io_type, int timeout) {
        return params_.SetIOType(id, io_type, timeout);
    }
    int SetNoPlateUrl(const char* id, const char* url, int mode, int scan_time, int timeout) {
        return params_.SetNoPlateUrl(id, url, mode, scan_time, timeout);
    }

    // ---- LAN search and addressing ----
    int searchAllDevice() { return search_.searchAllDevice(); }
    // Here len comes before body, the reverse of HandleContext, and ip and port are mutable
    // pointers.
    void UdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                         uint8_t* body, char* ip, char* port) {
        search_.UdpRecvCallback(socket_id, reserved, head, len, body, ip, port);
    }
    // The strings are taken by value and moved on, which saves a second copy. A std::string cannot
    // be built from a null pointer, so a caller holding C strings has to check them first;
    // changeDeviceIp takes the raw pointers instead.
    int changeMasterIp(std::string mac, std::string master_ip, int timeout) {
        return addresses_.changeMasterIp(std::move(mac), std::move(master_ip), timeout);
    }
    int changeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                       const char* device_ip, int timeout) {
        return addresses_.changeDeviceIp(mac, net_mask, gateway_ip, device_ip, timeout);
    }
    int SetSubDevIpPool(const char* id, const char* net_address, const char* net_mask_code,
                        const char* ip_list, int timeout) {
        return addresses_.SetSubDevIpPool(id, net_address, net_mask_code, ip_list, timeout);
    }

    // ---- what an operator asks, and the log controls ----
    std::string lanesText() {
        // Lanes and conflicts come from two components in separate calls, so under traffic the
        // text may join two slightly different moments.
        return lanesJson(registry_.lanes(), search_.foundDevices().conflicts());
    }
    std::string stateText() {
        // The conflict count is not among the sources given to currentState, so it is filled in
        // afterwards and has to be set before stateJson makes the text. Two conflicts in the
        // search's list give address_conflicts = 2.
        SdkState state = currentState(inbound_, pending_, transport_);
        state.address_conflicts = search_.foundDevices().conflicts().size();
        return stateJson(state);
    }
    // Gives mutable access, and works before the first Init: the line hook is a member built with
    // this object, while the formatter appears only on create().
    SdkLogging& logging() { return logging_; }

    // ---- the components, for the link library's entry points ----
    ReceivePath& receivePath() { return receive_; }
    LanSearch& lanSearch() { return search_; }

  private:
    // Lets the tests reach the private constructor, destructor and components.
    friend class SDKManagerTestAccess;
    // Private, so outside code can neither make a second manager nor delete the one that
    // getSDKManagerInstance() hands out.
    SDKManager();
    ~SDKManager();

    // In the order they are built; each is built from those before it.
    SdkLogging logging_;
    // C++ builds members in the order declared here, whatever order an initialiser list uses.
    // Moving a component above one it refers to would have it built from an object that does not
    // exist yet.
    RunState run_;
    ApplicationCallbacks callbacks_;
    // Its destructor runs the tasks still queued, and members are destroyed in reverse order, so
    // those tasks would run after every component declared below is gone. Keeping the instance
    // alive until the process ends means this does not arise.
    NotificationThread notifications_;
    PendingRequests pending_;
    Inbound inbound_;
    Transport transport_;
    Outbound outbound_;
    ToolPeers tool_peers_;
    ReceivePath receive_;
    DeviceRegistry registry_;
    Acknowledger acks_;
    BusinessRelays relays_;
    Registration registration_;
    ToolRelay tool_relay_;
    ConnectionEvents connections_;
    Dispatcher dispatcher_;
    DeviceCommands commands_;
    DeviceParams params_;
    LanSearch search_;
    AddressChanges addresses_;
    // Fixed at construction and given to transport_ in ZIRUCalling, at call time, since transport_
    // is built well before it.
    const LinkEntryPoints entry_;
    // Declared last, so every other component already exists when it is built and it can hold
    // references to whichever it starts and stops.
    Lifecycle lifecycle_;
};

#endif  // VIVAVEVADAZID_CORE_VIVAVEVADAZID_H
