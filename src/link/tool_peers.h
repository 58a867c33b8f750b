// Admission of peers on the maintenance tool port.
#ifndef VIVAVEVADAZID_LINK_TOOL_PEERS_H
#define VIVAVEVADAZID_LINK_TOOL_PEERS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log_base_impl.h"
#include "link/tool_peer_list.h"

/// Who may use the tool port: the list in force, and the links whose refusal
/// was logged already.
class ToolPeers {
  public:
    explicit ToolPeers(const LogSlot& logger) : logger_(logger) {}

    /// Whether a message from this peer on the tool port may be queued; logs a
    /// refused peer once per link.
    bool admitToolPeer(uint16_t socket_id, const char* ip);
    int setToolAllowedPeers(const char* peers);
    /// Logs the peers allowed on the tool port (called by SDK_Init).
    void logToolAllowedPeers();
    /// Forgets that a refusal was logged for this link (its id may be reused).
    void forgetToolLink(uint16_t socket_id);

  private:
    const LogSlot& logger_;
    std::shared_ptr<const ToolPeerList> tool_peers_;  // read and swapped atomically
    std::mutex refused_tool_links_mutex_;
    std::set<uint16_t> refused_tool_links_;  // links whose refusal was logged
};

#endif  // VIVAVEVADAZID_LINK_TOOL_PEERS_H
