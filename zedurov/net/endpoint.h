// What every endpoint of the library (listener, TCP link, UDP socket) offers.
#ifndef ZEDUROV_NET_ENDPOINT_H
#define ZEDUROV_NET_ENDPOINT_H

#include <cstddef>
#include <cstdint>

#include "zedurov/ziru_link.h"

namespace ziru::link {

/// An endpoint with a socket id. The id is given by the registry before the
/// endpoint starts and stays until the endpoint has closed.
class Endpoint {
  public:
    explicit Endpoint(bool tcp_link = false) : tcp_link_(tcp_link) {}
    virtual ~Endpoint() = default;

    /// Whether this is a TcpLink, so that a lookup by id needs no dynamic cast.
    bool isTcpLink() const { return tcp_link_; }

    uint16_t id() const { return id_; }
    void setId(uint16_t id) { id_ = id; }

    /// Sends one frame from any thread; false when this endpoint cannot send
    /// (a listener, a UDP server) or refuses the frame.
    virtual bool sendFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) = 0;

    /// Starts closing the endpoint on its own executor; callable from any thread.
    virtual void close() = 0;

  private:
    uint16_t id_ = 0;
    const bool tcp_link_;
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_ENDPOINT_H
