#include "net/gathered_output.h"

#include <asio/post.hpp>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "frame/frame_codec.h"
#include "net/runtime.h"
#include "net/tcp_link.h"

namespace ziru::link::gathered_output {
namespace {

// One link's share of what a thread gathered.
struct Held {
    std::shared_ptr<TcpLink> link;
    std::vector<uint8_t> frames;  // not yet handed over
    bool write = false;           // the output was taken: its I/O thread is to write
};

struct Gathered {
    // Links in the order first gathered for, and an index of them by link id
    // (open addressing, cleared at the flush).
    static constexpr std::size_t kSlots = 2048;
    static constexpr std::size_t kMostLinks = kSlots / 2;  // then flushed early
    static constexpr std::size_t kFirstBuffer = 256;
    std::vector<Held> held;
    uint32_t slots[kSlots] = {};  // index into held, plus one; 0 empty

    Held* find(uint16_t id) {
        for (std::size_t s = id % kSlots;; s = (s + 1) % kSlots) {
            if (slots[s] == 0) return nullptr;
            Held& h = held[slots[s] - 1];
            if (h.link->id() == id) return &h;
        }
    }
    Held& add(std::shared_ptr<TcpLink> link) {
        std::size_t s = link->id() % kSlots;
        while (slots[s] != 0) s = (s + 1) % kSlots;
        held.push_back(Held{std::move(link), {}, false});
        slots[s] = static_cast<uint32_t>(held.size());
        return held.back();
    }
    void clearIndex() {
        for (std::size_t i = 0; i < held.size(); ++i) {
            std::size_t s = held[i].link->id() % kSlots;
            while (slots[s] != i + 1) s = (s + 1) % kSlots;
            slots[s] = 0;
        }
    }
    ~Gathered() { flush(); }
};
thread_local Gathered t_gathered;

// Appends one frame, its preamble encoded, to a link's held frames.
void holdFrame(std::vector<uint8_t>& held, const ZIRU_HEAD_Para& head, const uint8_t* body,
               std::size_t len) {
    const std::size_t at = held.size();
    held.resize(at + frame::kPreambleSize + len);
    frame::encodePreamble(head, static_cast<uint32_t>(len), held.data() + at);
    if (len != 0) std::memcpy(held.data() + at + frame::kPreambleSize, body, len);
}

void handOverHeld(Held& h) {
    if (!h.frames.empty() && h.link->handOverHeld(std::move(h.frames))) h.write = true;
    h.frames.clear();  // moved from: empty again either way
}

}  // namespace

bool gather(uint16_t link_id, const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) {
    if (len != 0 && body == nullptr) return false;
    Gathered& g = t_gathered;
    Held* h = g.find(link_id);
    if (h == nullptr) {
        if (g.held.size() >= Gathered::kMostLinks) flush();
        auto link = Runtime::instance().registry().findTcpLink(link_id);
        if (!link) return false;
        // The link's first frame joins its queue at once, its output taken
        // for the flush (what the flush does for it is then only the post);
        // the frames after it wait here.
        bool write = false;
        if (!link->gatherFrame(head, body, len, write)) return false;
        g.add(std::move(link)).write = write;
        return true;
    }
    if (h->link->mayHold(len, h->frames.size())) {
        if (h->frames.capacity() == 0) h->frames.reserve(Gathered::kFirstBuffer);
        holdFrame(h->frames, head, body, len);
        return true;
    }
    // Into the link's own queue, behind what was held.
    handOverHeld(*h);
    bool write = false;
    if (!h->link->gatherFrame(head, body, len, write)) return false;
    if (write) h->write = true;
    return true;
}

void handOver(TcpLink& link) {
    Held* h = t_gathered.find(link.id());
    if (h != nullptr && h->link.get() == &link) handOverHeld(*h);
}

void flush() {
    Gathered& g = t_gathered;
    if (g.held.empty()) return;
    g.clearIndex();
    // Grouped by I/O thread, in the order gathered: one post per thread.
    std::vector<std::vector<std::shared_ptr<TcpLink>>> groups;
    for (Held& h : g.held) {
        handOverHeld(h);
        if (!h.write) continue;
        auto group = groups.begin();
        while (group != groups.end() && group->front()->executor() != h.link->executor()) ++group;
        if (group == groups.end()) {
            groups.emplace_back();
            group = groups.end() - 1;
        }
        group->push_back(std::move(h.link));
    }
    g.held.clear();
    for (auto& group : groups) {
        const auto executor = group.front()->executor();
        asio::post(executor, [group = std::move(group)] {
            for (const std::shared_ptr<TcpLink>& link : group) link->writeDeferred();
        });
    }
}

}  // namespace ziru::link::gathered_output
