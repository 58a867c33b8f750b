// The peers allowed to use the maintenance tool port.
#ifndef VIVAVEVADAZID_LINK_TOOL_PEER_LIST_H
#define VIVAVEVADAZID_LINK_TOOL_PEER_LIST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// An immutable list of allowed peers: IPv4 addresses, IPv4 CIDR blocks, or
/// every peer. The tool port can open barriers through its relay, so only the
/// peers on this list may reach it.
class ToolPeerList {
  public:
    /// The default: IPv4 loopback (127.0.0.0/8) and IPv6 loopback (::1).
    static const ToolPeerList& loopbackOnly();

    /// Reads a comma-separated list of IPv4 addresses ("10.0.0.9") and CIDR
    /// blocks ("10.1.0.0/16"), or "*" for every peer. Blanks around an entry
    /// are allowed. Null, an empty list, an empty entry or any malformed entry
    /// gives no list.
    static std::optional<ToolPeerList> parse(const char* text);

    /// Whether the peer IP text is on the list. An IPv4-mapped IPv6 text is
    /// compared as its IPv4 address; other IPv6 peers only match "*" or the
    /// IPv6 loopback of the default list. Null never matches.
    bool allows(const char* ip) const;

    /// The list in its normalised form, for log lines.
    const std::string& text() const { return text_; }

  private:
    struct Block {
        uint32_t network = 0;  // host byte order, host bits cleared
        uint32_t mask = 0;
    };

    ToolPeerList() = default;

    bool every_peer_ = false;
    bool ipv6_loopback_ = false;
    std::vector<Block> blocks_;
    std::string text_;
};

#endif  // VIVAVEVADAZID_LINK_TOOL_PEER_LIST_H
