// The tables of open endpoints: socket ids, listeners and UDP sockets by
// nominal port, and TCP links by peer address and listening port.
#ifndef ZEDUROV_NET_REGISTRY_H
#define ZEDUROV_NET_REGISTRY_H

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/endpoint.h"

namespace ziru::link {

class TcpLink;

/// Kinds of endpoint that are opened once per nominal port.
enum class PortKind { kTcpServer, kUdpClient, kUdpServer };

/// Socket ids and lookups. Every member takes the registry's mutex for a
/// lookup or an update only; nothing is called under it.
class Registry {
  public:
    /// Admits endpoints again (the library started).
    void open();
    /// Stops admitting endpoints and lookups, forgets the per-port entries and
    /// returns every endpoint still open so that the caller can close them.
    std::vector<std::shared_ptr<Endpoint>> closeAll();
    /// Forgets whatever is left (after the library's threads have ended).
    void clear();

    /// The endpoint of this kind on this nominal port, or null.
    std::shared_ptr<Endpoint> findByPort(PortKind kind, uint16_t port) const;
    /// Registers ep under a fresh id unless an endpoint of this kind already
    /// serves the port; returns the registered one, or null when closed or out of ids.
    std::shared_ptr<Endpoint> addByPort(PortKind kind, uint16_t port, std::shared_ptr<Endpoint> ep);

    enum class Admission { kAdmitted, kOverTotalCap, kOverAddressCap, kRefused };
    /// Registers an accepted link under a fresh id and indexes it by peer,
    /// unless the open links in total or from its address are at their cap
    /// (or the library is stopping, or out of ids: kRefused).
    Admission addLink(const std::shared_ptr<TcpLink>& link, uint32_t max_links,
                      uint32_t max_per_address);
    /// Removes a link from the peer index, so that sends by IP and port no longer find it.
    void unindexLink(const TcpLink& link);
    /// Open links (registered and not yet unindexed).
    std::size_t openLinks() const;
    /// The most recently accepted open link from ip to the listening port, or null.
    std::shared_ptr<TcpLink> findLink(const asio::ip::address& ip, uint16_t port) const;

    /// The endpoint with this socket id, or null.
    std::shared_ptr<Endpoint> findById(uint16_t id) const;
    /// The open TCP link with this socket id, or null (also for a listener or
    /// a UDP socket).
    std::shared_ptr<TcpLink> findTcpLink(uint16_t id) const;
    /// Frees the socket id of ep once it has closed.
    void release(uint16_t id, const Endpoint* ep);

  private:
    // An open link in the peer index: its listening port and socket id.
    struct AddressLink {
        uint16_t port;  // nominal listening port
        uint16_t id;
    };

    uint16_t allocateIdLocked();
    // Open links from this address, counted up to `enough`.
    std::size_t linksFromLocked(const asio::ip::address& ip, std::size_t enough) const;
    void setIdLocked(uint16_t id, std::shared_ptr<Endpoint> ep);

    mutable std::mutex mutex_;
    bool open_ = false;
    uint16_t next_id_ = 1;
    uint64_t accepted_ = 0;  // accept order of the links
    // Indexed by socket id; ids are given in a rising cycle over the 16-bit
    // range, so after that many accepts it holds 65,536 slots (about 1 MiB).
    std::vector<std::shared_ptr<Endpoint>> by_id_;
    std::size_t endpoints_ = 0;  // entries of by_id_ that are set
    std::map<std::pair<PortKind, uint16_t>, std::shared_ptr<Endpoint>> by_port_;
    // The open links by peer address and accept order (so, per address,
    // newest last): one node per link.
    std::map<std::pair<asio::ip::address, uint64_t>, AddressLink> by_address_;
    std::size_t open_links_ = 0;
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_REGISTRY_H
