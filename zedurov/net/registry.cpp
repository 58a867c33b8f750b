// The tables of open endpoints.
#include "net/registry.h"

#include <algorithm>
#include <cstdint>

#include "net/tcp_link.h"

namespace ziru::link {

// Keeps endpoints in an id table, a port map and a peer index, all guarded by one mutex. Endpoints
// enter through addByPort or addLink, which share the id allocation. A link leaves in two steps:
// unindexLink takes it out of the peer index and the cap counts, release empties its id slot.
// closeAll bars new entries and lookups but leaves ids and peer index in place, so closing
// endpoints can still take those steps; clear then drops the rest.
void Registry::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

std::vector<std::shared_ptr<Endpoint>> Registry::closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    by_port_.clear();
    std::vector<std::shared_ptr<Endpoint>> all;
    all.reserve(endpoints_);
    for (const auto& entry : by_id_) {
        if (entry) all.push_back(entry);
    }
    return all;
}

// next_id_ and accepted_ keep their values, so numbering goes on after a later open().
void Registry::clear() {
    // Endpoints are destroyed after the mutex is released.
    decltype(by_id_) ids;
    decltype(by_port_) ports;
    decltype(by_address_) peers;
    // Declared after the three containers and therefore destroyed before them; placed above them,
    // it would still be held while endpoints are destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    ids.swap(by_id_);
    ports.swap(by_port_);
    peers.swap(by_address_);
    endpoints_ = 0;
    open_links_ = 0;
}

std::shared_ptr<Endpoint> Registry::findByPort(PortKind kind, uint16_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return nullptr;
    const auto it = by_port_.find({kind, port});
    return it == by_port_.end() ? nullptr : it->second;
}

// The result may be another endpoint than ep when the port is already served; ep then gets no id
// and is not stored.
std::shared_ptr<Endpoint> Registry::addByPort(PortKind kind, uint16_t port,
                                              std::shared_ptr<Endpoint> ep) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return nullptr;
    const auto it = by_port_.find({kind, port});
    if (it != by_port_.end()) return it->second;
    const uint16_t id = allocateIdLocked();
    if (id == 0) return nullptr;
    ep->setId(id);
    setIdLocked(id, ep);
    by_port_.emplace(std::make_pair(kind, port), ep);
    return ep;
}

// Every check comes before the first change, so a link that is turned away leaves nothing to undo.
// A cap of 0 admits no link.
Registry::Admission Registry::addLink(const std::shared_ptr<TcpLink>& link, uint32_t max_links,
                                      uint32_t max_per_address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return Admission::kRefused;
    if (open_links_ >= max_links) return Admission::kOverTotalCap;
    if (linksFromLocked(link->peer(), max_per_address) >= max_per_address) {
        return Admission::kOverAddressCap;
    }
    const uint16_t id = allocateIdLocked();
    if (id == 0) return Admission::kRefused;
    link->setId(id);
    // Orders start at 1 and do not repeat, which keeps keys distinct for several links from one
    // address. unindexLink rebuilds the key from the link, so peer and order must stay as they are
    // here.
    link->setAcceptOrder(++accepted_);
    setIdLocked(id, link);
    by_address_.emplace(std::make_pair(link->peer(), link->acceptOrder()),
                        AddressLink{link->listenPort(), id});
    ++open_links_;
    return Admission::kAdmitted;
}

void Registry::unindexLink(const TcpLink& link) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call erases nothing, so the count falls once per link, and a call after clear()
    // cannot take it below zero.
    if (by_address_.erase(std::make_pair(link.peer(), link.acceptOrder())) != 0) --open_links_;
}

std::size_t Registry::linksFromLocked(const asio::ip::address& ip, std::size_t enough) const {
    std::size_t count = 0;
    for (auto it = by_address_.lower_bound(std::make_pair(ip, uint64_t{0}));
         it != by_address_.end() && it->first.first == ip && count < enough; ++it) {
        ++count;
    }
    return count;
}

std::size_t Registry::openLinks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_links_;
}

// With links from ip of orders 3, 7 and 9 on ports 5000, 5000 and 6000, a search for 5000 skips 9
// and returns 7.
std::shared_ptr<TcpLink> Registry::findLink(const asio::ip::address& ip, uint16_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return nullptr;
    // The newest first: from the end of the address's range back.
    auto it = by_address_.upper_bound(std::make_pair(ip, UINT64_MAX));
    while (it != by_address_.begin()) {
        --it;
        if (it->first.first != ip) break;
        if (it->second.port != port) continue;
        const uint16_t id = it->second.id;
        if (id < by_id_.size() && by_id_[id] && by_id_[id]->isTcpLink()) {
            return std::static_pointer_cast<TcpLink>(by_id_[id]);
        }
    }
    return nullptr;
}

std::shared_ptr<Endpoint> Registry::findById(uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || id >= by_id_.size()) return nullptr;
    return by_id_[id];
}

std::shared_ptr<TcpLink> Registry::findTcpLink(uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || id >= by_id_.size() || !by_id_[id] || !by_id_[id]->isTcpLink()) return nullptr;
    return std::static_pointer_cast<TcpLink>(by_id_[id]);
}

void Registry::release(uint16_t id, const Endpoint* ep) {
    std::shared_ptr<Endpoint> last;  // released after the mutex, never under it
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer must match because the id may have passed to another endpoint; a repeated
        // release does nothing. The null test matters since an empty slot would equal a null ep.
        if (id >= by_id_.size() || by_id_[id].get() != ep || ep == nullptr) return;
        last = std::move(by_id_[id]);
        --endpoints_;
    }
}

// The slot must be empty, as endpoints_ rises without a check.
void Registry::setIdLocked(uint16_t id, std::shared_ptr<Endpoint> ep) {
    if (id >= by_id_.size()) by_id_.resize(static_cast<std::size_t>(id) + 1);
    by_id_[id] = std::move(ep);
    ++endpoints_;
}

// Visits each id from 1 to 65535 at most once, wrapping from 65535 to 1; 0 means none is free.
// Since the cursor moves on, a freed id is not handed out again until the cycle returns to it.
uint16_t Registry::allocateIdLocked() {
    for (unsigned tries = 0; tries < 65535u; ++tries) {
        const uint16_t id = next_id_;
        next_id_ = static_cast<uint16_t>(next_id_ == 65535 ? 1 : next_id_ + 1);
        if (id >= by_id_.size() || !by_id_[id]) return id;
    }
    return 0;
}

}  // namespace ziru::link
