// Parsing and matching of the tool port's allowed peers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

#include "common/ipv4_address.h"
#include "common/peer_address.h"
#include "link/tool_peer_list.h"

namespace {

// The result is a view into the caller's text, not a copy. An entry of blanks alone becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Two digits at most keep the sum far from overflow: "16" gives 16, "08" gives 8, while "33" and
// "016" are refused.
bool parsePrefix(std::string_view text, int& prefix) {
    if (text.empty() || text.size() > 2) return false;
    prefix = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        prefix = prefix * 10 + (c - '0');
    }
    return prefix <= 32;
}

uint32_t maskOf(int prefix) {
    // Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. Prefix 8
    // shifts by 24 and gives 0xFF000000.
    return prefix == 0 ? 0u : ~0u << (32 - prefix);
}

}  // namespace

const ToolPeerList& ToolPeerList::loopbackOnly() {
    // Built on first use and never deleted, so the returned reference stays valid until the
    // process ends.
    static const ToolPeerList* const list = [] {
        auto* made = new ToolPeerList();
        made->blocks_.push_back(Block{0x7F000000u, maskOf(8)});
        made->ipv6_loopback_ = true;
        made->text_ = "127.0.0.0/8,::1";
        return made;
    }();
    return *list;
}

std::optional<ToolPeerList> ToolPeerList::parse(const char* text) {
    if (text == nullptr) return std::nullopt;
    ToolPeerList list;
    std::string_view rest(text);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = trimmed(rest.substr(0, comma));
        if (entry == "*") {
            list.every_peer_ = true;
        } else {
            const std::size_t slash = entry.find('/');
            uint32_t address = 0;
            int prefix = 32;
            if (!parseIpv4(entry.substr(0, slash), address)) return std::nullopt;
            if (slash != std::string_view::npos && !parsePrefix(entry.substr(slash + 1), prefix)) {
                return std::nullopt;
            }
            const uint32_t mask = maskOf(prefix);
            list.blocks_.push_back(Block{address & mask, mask});
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // One "*" overrides the other entries, but only after each of them has parsed.
    if (list.every_peer_) {
        list.blocks_.clear();
        list.text_ = "*";
        return list;
    }
    for (const Block& block : list.blocks_) {
        if (!list.text_.empty()) list.text_ += ',';
        list.text_ += ipv4Text(block.network);
        // The bit count turns the mask back into its prefix, 0xFFFF0000 into 16; a single address
        // is written without one.
        if (block.mask != ~0u) list.text_ += "/" + std::to_string(__builtin_popcount(block.mask));
    }
    return list;
}

bool ToolPeerList::allows(const char* ip) const {
    if (ip == nullptr) return false;
    if (every_peer_) return true;
    const char* plain = plainPeerIp(ip);
    uint32_t address = 0;
    if (parseIpv4(plain, address)) {
        for (const Block& block : blocks_) {
            if ((address & block.mask) == block.network) return true;
        }
        // For an IPv4 peer the blocks decide alone; the IPv6 test below is not reached.
        return false;
    }
    in6_addr v6{};
    return ipv6_loopback_ && inet_pton(AF_INET6, ip, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}
