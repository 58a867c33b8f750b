#include "net/gathered_output.h"

#include <asio/post.hpp>

#include <utility>
#include <vector>

#include "net/tcp_link.h"

namespace ziru::link::gathered_output {
namespace {

struct Gathered {
    std::vector<std::shared_ptr<TcpLink>> links;
    ~Gathered() { flush(); }
};
thread_local Gathered t_gathered;

}  // namespace

void add(std::shared_ptr<TcpLink> link) {
    t_gathered.links.push_back(std::move(link));
}

void flush() {
    std::vector<std::shared_ptr<TcpLink>>& links = t_gathered.links;
    if (links.empty()) return;
    // Grouped by I/O thread, in the order gathered: one post per thread.
    std::vector<std::vector<std::shared_ptr<TcpLink>>> groups;
    for (std::shared_ptr<TcpLink>& link : links) {
        auto group = groups.begin();
        while (group != groups.end() && group->front()->executor() != link->executor()) ++group;
        if (group == groups.end()) {
            groups.emplace_back();
            group = groups.end() - 1;
        }
        group->push_back(std::move(link));
    }
    links.clear();
    for (auto& group : groups) {
        const auto executor = group.front()->executor();
        asio::post(executor, [group = std::move(group)] {
            for (const std::shared_ptr<TcpLink>& link : group) link->writeDeferred();
        });
    }
}

}  // namespace ziru::link::gathered_output
