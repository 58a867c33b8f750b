// The LAN side of a simulated device: answers to the search and to the
// address changes named by its MAC, sent from the device's own address.
#include <asio/ip/udp.hpp>

#include "lanesim/sim_device.h"

namespace lanesim {

namespace {
using asio::ip::udp;
}  // namespace

// Filters the datagram, updates state and counters under the lock, then logs and replies outside
// it. An address change is only noted here; the move itself runs from sendUdp's completion
// handler.
void SimDevice::onDatagram(const ZIRU_HEAD_Para& head, const std::string& body,
                           const asio::ip::address& from) {
    if (stopped_ || head.status != 0) return;
    // A search is for every device, while any other command must name this device's MAC in its
    // body.
    if (head.cmd != cmd::kSearch && !addressedTo(body, identity_.mac)) return;
    if (head.cmd != cmd::kSearch && head.cmd != cmd::kMasterIp && head.cmd != cmd::kDeviceIp)
        return;
    const nlohmann::json where = {{"cmd", head.cmd}, {"session", head.session_id}};
    // Taken only after the filters, so a datagram meant for another device doesn't use up a fault
    // limited by times.
    const Fault f = takeFault(head.cmd);
    if (f.kind == Fault::Kind::kNoAnswer) {
        event("fault", "no answer to LAN " + codeName(head.cmd), where);
        return;
    }
    std::string reply;
    std::string summary;
    std::string move_to;
    std::string move_mask;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (head.cmd == cmd::kSearch) {
            ++state_.commands[head.cmd];
            reply = state_.searchReplyBody();
            summary = "answered the LAN search with MAC " + identity_.mac;
        } else {
            const auto out = state_.applyLanCommand(head, body);
            reply = out->body;
            summary = out->summary;
            // Being assigned the address it already has leaves move_to empty, so the device
            // answers without moving. A missing mask falls back to the current one.
            if (head.cmd == cmd::kDeviceIp && state_.assigned_ip != identity_.ip) {
                move_to = state_.assigned_ip;
                move_mask =
                    state_.assigned_mask.empty() ? identity_.net_mask : state_.assigned_mask;
            }
        }
        ++counters_.lan_replies;
    }
    const bool moving = !move_to.empty() && !settings_.interface.empty();
    if (head.cmd == cmd::kDeviceIp) {
        summary += moving ? "; moving there" : " (kept " + identity_.ip + " for the simulation)";
    }
    nlohmann::json fields = where;
    fields["body"] = body;
    fields["type"] = head.dev_type;
    event("lan", codeName(head.cmd) + " (type " + std::to_string(head.dev_type) + "): " + summary,
          fields);
    // A status fault changes only the status in the header: the state is already updated and the
    // body still goes out, but the device doesn't move.
    const uint16_t status = f.kind == Fault::Kind::kStatus ? f.status : kStatusOk;
    std::function<void()> then;
    // The answer leaves from the old address before the device moves.
    if (moving && status == kStatusOk) {
        then = [self = shared_from_this(), move_to, move_mask] {
            self->moveTo(move_to, move_mask);
        };
    }
    sendUdp(answerHeader(head, status), reply, from, std::move(then));
}

// Opens the socket on first use and keeps it for later replies. If opening fails, the reply is
// dropped and then is never called.
void SimDevice::sendUdp(const ZIRU_HEAD_Para& head, const std::string& body,
                        const asio::ip::address& to, std::function<void()> then) {
    asio::error_code ec;
    if (!udp_) {
        udp_ = std::make_unique<udp::socket>(io_);
        udp_->open(udp::v4(), ec);
        // Port 0 lets the system pick a free source port.
        if (!ec) udp_->bind(udp::endpoint(asio::ip::make_address(identity_.ip, ec), 0), ec);
        if (ec) {
            event("udp-error", "cannot open a UDP socket on " + identity_.ip + ": " + ec.message());
            // Cleared so that the next reply tries to open it again.
            udp_.reset();
            return;
        }
    }
    // Shared with the completion handler, because the buffer must outlive the asynchronous send.
    auto bytes = std::make_shared<std::vector<uint8_t>>(ziru::frame::encodeFrame(head, body));
    udp_->async_send_to(asio::buffer(*bytes), udp::endpoint(to, settings_.sdk_udp_port),
                        [self = shared_from_this(), bytes, then = std::move(then)](
                            const asio::error_code& e, std::size_t) {
                            if (e && e != asio::error::operation_aborted) {
                                self->event("udp-error", "LAN reply not sent: " + e.message());
                            }
                            // Runs even when the send failed, so a lost reply doesn't hold back
                            // the move; a stopped device stays put.
                            if (then && !self->stopped_) then();
                        });
}

}  // namespace lanesim
