// The one SDKManager, how its components are wired together, and the
// functions through which the link library reaches it.
#include "core/VIVavevadaZID.h"
#include "core/link_callbacks.h"

SDKManager* SDKManager::getSDKManagerInstance() {
    // Never destroyed: the worker and the link library's threads may reach it
    // until the process ends. Its worker and notification threads are joined
    // by their owners only if it were destroyed.
    static SDKManager* const instance = new SDKManager();
    return instance;
}

SDKManager::SDKManager()
    : inbound_(logging_.slot()),
      transport_(run_, logging_.slot()),
      outbound_(pending_, inbound_, transport_, logging_.slot()),
      tool_peers_(logging_.slot()),
      receive_(inbound_, pending_, tool_peers_, transport_, logging_.slot()),
      registry_(run_),
      acks_(outbound_, registry_, logging_.slot()),
      relays_(callbacks_, acks_, logging_.slot()),
      registration_(registry_, callbacks_, acks_, outbound_, logging_.slot()),
      tool_relay_(registry_, outbound_, logging_.slot()),
      connections_(registry_, pending_, inbound_, tool_peers_, notifications_, callbacks_,
                   logging_.slot()),
      dispatcher_(relays_, registration_, tool_relay_, registry_, acks_, logging_.slot()),
      commands_(registry_, outbound_, run_, logging_.slot()),
      params_(commands_, logging_.slot()),
      search_(outbound_, receive_, notifications_, callbacks_, run_, transport_, logging_.slot()),
      addresses_(outbound_, commands_, run_, transport_, logging_.slot()),
      entry_(linkEntryPoints()),
      lifecycle_(Lifecycle::Parts{logging_, run_, callbacks_, transport_, inbound_, pending_,
                                  registry_, notifications_, tool_peers_},
                 entry_) {
    inbound_.setHandlers(
        Inbound::Handlers{[this](MsgContent& msg) { dispatcher_.ToolProtocolIssue(msg); },
                          [this](Inbound::Clock::time_point now) { return tool_relay_.tick(now); },
                          [this] { outbound_.flushAnswers(); }});
}

SDKManager::~SDKManager() {
    // The threads that call into the components end before the components go.
    inbound_.stop();
    notifications_.stop();
}

// Each runs on the link library's threads: nothing may escape into them.

void RecvCallback(uint16_t socket_id, uint16_t /*reserved*/, ZIRU_HEAD_Para head, uint32_t len,
                  uint8_t* body, char* ip, char* port) {
    try {
        SDKManager::getSDKManagerInstance()->receivePath().receive(socket_id, head, body, len, ip,
                                                                   port);
    } catch (...) {
    }
}

void myUdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                       uint8_t* body, char* ip, char* port) {
    try {
        SDKManager::getSDKManagerInstance()->lanSearch().receiveOnServer(socket_id, reserved, head,
                                                                         len, body, ip, port);
    } catch (...) {
    }
}

void ConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port) {
    try {
        SDKManager::getSDKManagerInstance()->onConnectionNotify(type, status, socket_id, ip, port);
    } catch (...) {
    }
}

void linkLibraryLog(int level, const char* file, int line, const char* function, const char* text) {
    try {
        SDKManager::getSDKManagerInstance()->logging().linkLibraryLine(level, file, line, function,
                                                                       text);
    } catch (...) {
    }
}

LinkEntryPoints linkEntryPoints() {
    LinkEntryPoints entry;
    entry.tcp = RecvCallback;
    entry.udp_server = myUdpRecvCallback;
    entry.notify = ConnectionNotify;
    entry.log = linkLibraryLog;
    return entry;
}
