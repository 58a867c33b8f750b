// Settings of the link library, read from the environment when it starts.
#ifndef ZEDUROV_NET_SETTINGS_H
#define ZEDUROV_NET_SETTINGS_H

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ziru::link {

/// Everything the environment can change. Each start of the library reads a
/// fresh copy; endpoints copy what they need when they are created.
struct Settings {
    asio::ip::address bind_address = asio::ip::address_v4::any();  // ZIRU_BIND_ADDRESS
    uint16_t port_offset = 0;                                      // ZIRU_PORT_OFFSET
    std::optional<asio::ip::udp::endpoint> udp_target;             // ZIRU_UDP_TARGET
    uint32_t max_body = 16u * 1024u * 1024u;                       // ZIRU_MAX_BODY
    std::size_t max_pending = 8u * 1024u * 1024u;                  // ZIRU_MAX_PENDING
    std::chrono::seconds frame_timeout{30};                        // ZIRU_FRAME_TIMEOUT
    std::size_t max_unfinished = 64u * 1024u * 1024u;              // ZIRU_MAX_UNFINISHED
    std::size_t link_unfinished = 64u * 1024u;                     // ZIRU_LINK_UNFINISHED
    uint32_t max_links_per_address = 64;                           // ZIRU_MAX_LINKS_PER_ADDRESS
    uint32_t max_links = 20000;                                    // ZIRU_MAX_LINKS
    std::chrono::seconds dead_link{20};                            // ZIRU_DEAD_LINK_SECONDS
};

/// Reads the settings from the environment into out. An unset or empty
/// variable means the default; a malformed value is reported on standard
/// error (naming the variable and the form it takes) and makes the call
/// return false.
bool readSettings(Settings& out);

/// Parsers of single values; each returns false on malformed text and leaves out alone.
bool parseAddress(const char* text, asio::ip::address& out);
bool parseUnsigned(const char* text, uint64_t max, uint64_t& out);
bool parseUdpTarget(const char* text, asio::ip::udp::endpoint& out);

/// The real port for a nominal one: nominal + offset, false when it passes 65535.
bool offsetPort(uint16_t nominal, uint16_t offset, uint16_t& out);

}  // namespace ziru::link

#endif  // ZEDUROV_NET_SETTINGS_H
