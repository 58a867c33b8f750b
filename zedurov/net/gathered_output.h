// The links whose output a thread has gathered and not yet handed over.
#ifndef ZEDUROV_NET_GATHERED_OUTPUT_H
#define ZEDUROV_NET_GATHERED_OUTPUT_H

#include <memory>

namespace ziru::link {

class TcpLink;

/// Per calling thread: the links it has taken the output of with
/// TcpLink::gatherFrame. A flush hands them to their I/O threads with one post
/// to each thread for all of its links; a thread that ends flushes what it
/// gathered.
namespace gathered_output {

void add(std::shared_ptr<TcpLink> link);
void flush();

}  // namespace gathered_output
}  // namespace ziru::link

#endif  // ZEDUROV_NET_GATHERED_OUTPUT_H
