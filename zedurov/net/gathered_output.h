// The frames a thread has gathered for links and not yet handed over.
#ifndef ZEDUROV_NET_GATHERED_OUTPUT_H
#define ZEDUROV_NET_GATHERED_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "zedurov/ziru_link.h"

namespace ziru::link {

class TcpLink;

/// Per calling thread. A link's first frame since the flush goes into the
/// link's queue (its output taken for the flush); the small frames after it
/// wait in a buffer of the thread's own, with no lock taken per frame, and a
/// large one, or one that would take the link near its output limit, goes
/// into the queue behind what the thread held for it. A flush hands everything over, each
/// link's frames in the order gathered, with one post to each I/O thread for
/// all of its links; a thread that ends flushes what it gathered. Another send
/// of the same thread on a link hands that link's frames over first; a send
/// from another thread meanwhile may go before them.
namespace gathered_output {

/// Gathers one frame for the link with this id; false, as a send would be,
/// when there is no such open link or it refuses the frame.
bool gather(uint16_t link_id, const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len);
/// Before another send of this thread on the link: queues what it holds.
void handOver(TcpLink& link);
void flush();

}  // namespace gathered_output
}  // namespace ziru::link

#endif  // ZEDUROV_NET_GATHERED_OUTPUT_H
