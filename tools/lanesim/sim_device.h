// One simulated lane controller on the network: its TCP link to the SDK's
// device port (bound to the device's own address), its requests and their
// acknowledgements, its answers to commands and its LAN replies.
#ifndef LANESIM_SIM_DEVICE_H
#define LANESIM_SIM_DEVICE_H

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frame/frame_codec.h"
#include "lanesim/device_state.h"
#include "lanesim/event_log.h"
#include "lanesim/fault.h"
#include "lanesim/protocol.h"

namespace lanesim {

/// How devices reach the SDK and how patient they are.
struct LinkSettings {
    asio::ip::tcp::endpoint sdk_device_port;  // the SDK's listener (8021 plus the offset)
    uint16_t sdk_udp_port = 19027;            // real port the LAN replies go to
    bool login_first = false;                 // first contact is a login, not a registration
    int ack_timeout_ms = 5000;
    int reconnect_min_ms = 100;
    int reconnect_max_ms = 5000;
    int restart_pause_ms = 1500;
    int status_interval_ms = 0;    // 0: no periodic status
    int connect_timeout_ms = 0;    // a connect attempt is given up after this long; 0: never
    int dead_link_s = 0;           // the link is dropped when the SDK answers nothing this long
                                   // (keep-alive and user time-out); 0: the system's defaults
    bool keep_requests = false;    // requests without a registered link, or left unacknowledged
                                   // when it drops, are kept and sent on the next one
    std::size_t max_kept = 10000;  // the oldest kept request goes past this many
    std::string interface;         // the network interface whose address 1795 changes with
                                   // ip(8); empty: the change is only recorded
};

/// What a device has counted so far.
struct DeviceCounters {
    bool connected = false;
    bool registered = false;  // the current link's registration or login was acknowledged
    int connects = 0;
    int disconnects = 0;
    int connect_failures = 0;
    int refusals = 0;  // connections refused, or closed by the SDK before it took the contact
    int registrations_acked = 0;
    int requests_sent = 0;
    int requests_unsent = 0;  // no link when the request was due
    int acks_ok = 0;
    int acks_missing = 0;
    int acks_malformed = 0;
    int time_answers_ok = 0;
    int unexpected_answers = 0;
    int commands_answered = 0;
    int faults_applied = 0;
    int lan_replies = 0;
    int requests_kept = 0;                      // waiting now for a registered link (keep_requests)
    int requests_resent = 0;                    // kept requests sent once a link was back
    int requests_dropped = 0;                   // kept requests given up because too many waited
    int address_changes = 0;                    // applied to the interface
    std::map<uint16_t, int> commands_received;  // by code, also those a fault swallowed
    int fault_hits_left = 0;                    // of the faults limited by times
};

/// A copy of a device's state and counters, taken under its lock.
struct DeviceSnapshot {
    DeviceState state;
    DeviceCounters counters;
};

/// A simulated device. Every public function may be called from any thread;
/// network work runs on the io_context's thread.
class SimDevice : public std::enable_shared_from_this<SimDevice> {
  public:
    SimDevice(asio::io_context& io, const LinkSettings& link, DeviceIdentity identity,
              EventLog& log);

    /// Connects and keeps the link up until stop().
    void start();
    void stop();

    /// Sends a request with this code and body on the link; its answer is checked.
    void sendRequest(uint16_t code, std::string body);
    /// Builds a request body from the current state (under the lock) and sends it.
    void sendBuilt(uint16_t code, std::function<std::string(DeviceState&, int sequence)> build);
    /// Drops the link now and reconnects (logging in) after pause_ms.
    void dropLink(int pause_ms);
    /// Sets how far the device's clock runs ahead of the host (seconds).
    void setClockOffset(long long seconds);
    /// Replaces the device's faults with this one (kNone: no fault).
    void setFault(const Fault& fault);
    /// Adds a fault after those the device has (kNone: clears them all).
    void addFault(const Fault& fault);

    /// A datagram that the UDP receiver hands to every device (io thread).
    void onDatagram(const ZIRU_HEAD_Para& head, const std::string& body,
                    const asio::ip::address& from);
    /// Counts acknowledgements overdue at now (io thread).
    void sweep(std::chrono::steady_clock::time_point now);
    /// The interface's carrier went away or came back (io thread): the link is
    /// dropped at once, and the device connects again as soon as it is back.
    void carrierChanged(bool up);

    DeviceSnapshot snapshot() const;
    /// Runs f(state, counters) under the device's lock and returns its result.
    template <class F>
    auto examine(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const DeviceState&>(state_),
                 static_cast<const DeviceCounters&>(counters_));
    }
    uint32_t id() const { return identity_.id; }
    /// The device's address now (an address change moves it).
    std::string ip() const;

  private:
    struct Pending {
        ZIRU_HEAD_Para head;
        Expectation expected;
        std::chrono::steady_clock::time_point deadline;
        std::string body;  // sent again on the next link when kept
        int link = 0;      // the link it went out on (link_serial_)
    };
    struct Kept {
        uint16_t code;
        std::string body;
    };
    struct Link {
        explicit Link(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        ziru::frame::Decoder decoder;
        std::array<uint8_t, 8192> buffer{};
        std::deque<std::shared_ptr<std::vector<uint8_t>>> out;
        bool writing = false;
        bool close_after_flush = false;
        int reconnect_after_ms = 0;
        bool up = false;
        bool timed_out = false;  // the connect attempt was given up
    };

    void connect();
    void scheduleConnect(int delay_ms);
    void onConnected(const std::shared_ptr<Link>& link);
    void readMore(const std::shared_ptr<Link>& link);
    void onFrame(const std::shared_ptr<Link>& link, const ZIRU_HEAD_Para& head, std::string body);
    void onCommand(const std::shared_ptr<Link>& link, const ZIRU_HEAD_Para& head,
                   const std::string& body);
    void onAnswer(const ZIRU_HEAD_Para& head, const std::string& body);
    void write(const std::shared_ptr<Link>& link, std::vector<uint8_t> bytes);
    void writeNext(const std::shared_ptr<Link>& link);
    void closeLink(const std::shared_ptr<Link>& link, int reconnect_ms, const std::string& why);
    void closeAfterFlush(const std::shared_ptr<Link>& link, int reconnect_ms);
    void sendOnLink(uint16_t code, const std::string& body);
    void sendUdp(const ZIRU_HEAD_Para& head, const std::string& body, const asio::ip::address& to,
                 std::function<void()> then = {});
    void keep(uint16_t code, std::string body);
    /// Moves what waits for an acknowledgement to the front of the kept requests.
    void keepUnacknowledged();
    void sendKept();
    /// Applies an address change to the interface and reconnects from there.
    void moveTo(const std::string& address, const std::string& net_mask);
    void setAddress(const std::string& address, const std::string& net_mask);
    void scheduleStatus();
    /// Takes the fault for this command if it applies, counting it down.
    Fault takeFault(uint16_t code);
    void event(const std::string& kind, const std::string& text,
               nlohmann::json fields = nlohmann::json::object());

    asio::io_context& io_;
    LinkSettings settings_;
    DeviceIdentity identity_;
    EventLog& log_;

    // io thread only
    std::shared_ptr<Link> link_;
    asio::steady_timer reconnect_timer_;
    asio::steady_timer connect_timer_;
    asio::steady_timer status_timer_;
    std::unique_ptr<asio::ip::udp::socket> udp_;
    std::set<std::shared_ptr<asio::steady_timer>> late_answers_;  // cancelled by stop()
    int backoff_ms_ = 0;
    bool failing_ = false;  // the last connect attempt failed
    bool stopped_ = false;
    bool first_contact_done_ = false;
    bool carrier_down_ = false;
    int link_serial_ = 0;  // counts the links that came up
    uint32_t next_session_ = 1;
    std::map<uint32_t, Pending> pending_;
    std::deque<Kept> kept_;

    mutable std::mutex mutex_;  // guards state_, counters_, faults_, sequence_
    DeviceState state_;
    DeviceCounters counters_;
    FaultList faults_;
    int sequence_ = 0;
};

}  // namespace lanesim

#endif  // LANESIM_SIM_DEVICE_H
