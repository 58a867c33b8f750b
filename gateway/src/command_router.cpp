/*
 * Turns an MQTT command message into a run on the lane pool and a reply to each requester.
 * handle() checks the message on the caller's thread and admit() records its key in seen_; a pool
 * worker then enters execute() or expire(), which both end in finish(). mutex_ guards config_,
 * seen_ and done_, and replies are sent after it is released. The entry must be in seen_ before
 * its job is submitted, because finish() takes the waiting requesters from there.
 */
#include "command_router.h"

#include <algorithm>

#include "common/sdk_functions.h"
#include "log.h"

namespace lanegw {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps the order of insertion, so a reply reads id, code, text, result, then detail
// if there is one. The id is null when a message is refused before its id was read.
ordered_json replyBody(const json& id, int code, const std::string& detail = std::string(),
                       ordered_json result = nullptr) {
    ordered_json body;
    body["id"] = id;
    body["code"] = code;
    body["text"] = codeText(code);
    body["result"] = std::move(result);
    if (!detail.empty()) body["detail"] = detail;
    return body;
}

bool oneLevel(const std::string& s) {
    return !s.empty() && s.find_first_of("/+#") == std::string::npos;
}

/// Splits lanes/v1/{site}/{device}/cmd/{name}; false when it is not one.
bool splitTopic(const std::string& topic, const std::string& site, std::string& device,
                std::string& name) {
    const std::string prefix = "lanes/v1/" + site + "/";
    if (topic.rfind(prefix, 0) != 0) return false;
    // For site s1, lanes/v1/s1/7/cmd/open leaves 7/cmd/open here: the first slash is at 1, so the
    // device is 7 and the name starts at 6. A further level, as in open/now, stays in the name and
    // oneLevel() turns it down.
    const std::string rest = topic.substr(prefix.size());
    const auto a = rest.find('/');
    if (a == std::string::npos || rest.compare(a, 5, "/cmd/") != 0) return false;
    device = rest.substr(0, a);
    name = rest.substr(a + 5);
    return oneLevel(device) && oneLevel(name);
}

constexpr char kGatewayDevice[] = "gw";

}  // namespace

struct CommandRouter::Request {
    std::string device;
    std::string name;
    json id;
    json payload;
    const CommandEntry* entry = nullptr;
    std::int64_t received_ms = 0;
    std::int64_t deadline_ms = 0;
    std::int64_t expiry_at_ms = 0;  // 0: the message had no expiry
    int timeout_s = 0;
    std::string key;
    /// The earlier of the deadline and the message expiry.
    std::int64_t endMs() const {
        return expiry_at_ms != 0 ? std::min(deadline_ms, expiry_at_ms) : deadline_ms;
    }
};

// Made by admit() with done false; until that changes, reply is unset and targets grows with each
// duplicate. finish() empties targets and then either fills reply or removes the entry.
struct CommandRouter::Entry {
    bool done = false;
    ordered_json reply;
    std::int64_t at_ms = 0;
    std::vector<ReplyTarget> targets;  // who waits for the reply
};

std::string codeText(int code) {
    switch (code) {
        case kCodeExpired:
            return "expired";
        case kCodeNotAllowed:
            return "not_allowed";
        case kCodeBadRequest:
            return "bad_request";
        case kCodeUnknownCommand:
            return "unknown_command";
        case kCodeBusy:
            return "busy";
        case kCodeShuttingDown:
            return "shutting_down";
        case kCodeConfigRefused:
            return "config_refused";
        default:
            return common::resultName(code);
    }
}

std::string countedName(const std::string& name) {
    return findCommand(name) != nullptr ? name : "_unknown";
}

CommandRouter::CommandRouter(std::string site, CommandConfig config, Sender sender,
                             Observer observer, Clock clock, GatewayCommand gateway_command)
    : site_(std::move(site)),
      sender_(std::move(sender)),
      observer_(std::move(observer)),
      clock_(std::move(clock)),
      gateway_command_(std::move(gateway_command)),
      config_(std::make_shared<const CommandConfig>(std::move(config))),
      pool_(config_->threads, config_->queue_limit) {}

// Stops the pool in the body, before any member is destroyed: seen_ and done_ are declared after
// pool_ and so go first, yet the jobs use them through this.
CommandRouter::~CommandRouter() {
    stop();
}

std::string CommandRouter::filter() const {
    return "lanes/v1/" + site_ + "/+/cmd/+";
}

void CommandRouter::stop() {
    pool_.stop();
}

std::shared_ptr<const CommandConfig> CommandRouter::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void CommandRouter::configure(const CommandConfig& config) {
    auto next = std::make_shared<CommandConfig>(config);
    // settings() locks mutex_, which is not recursive, so it has to be called before the lock
    // below is taken.
    next->threads = settings()->threads;  // the pool keeps its workers
    pool_.setLimit(next->queue_limit);
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(next);
}

void CommandRouter::replyTo(const ReplyTarget& t, const ordered_json& body) {
    if (t.topic.empty()) return;
    OutboundMessage m;
    m.topic = t.topic;
    m.payload = body.dump();
    m.correlation = t.correlation;
    m.qos = 1;
    sender_(m);
}

void CommandRouter::handle(const InboundMessage& m) {
    const std::int64_t now = clock_();
    const auto config = settings();
    auto r = std::make_shared<Request>();
    r->received_ms = now;
    if (!splitTopic(m.topic, site_, r->device, r->name)) {
        LOG_WARN("commands: ignored a message on " << m.topic);
        return;
    }
    ReplyTarget target{m.response_topic, m.correlation};
    r->payload = json::parse(m.payload, nullptr, false);
    const bool object = r->payload.is_object();
    // The MQTT response topic wins over reply_to. As reply_to must be one level, the reply stays
    // under this device's reply branch; failing both, the topic stays empty and replyTo() sends
    // nothing.
    if (object && target.topic.empty()) {
        auto rt = r->payload.find("reply_to");
        if (rt != r->payload.end() && rt->is_string() && oneLevel(rt->get<std::string>()))
            target.topic =
                "lanes/v1/" + site_ + "/" + r->device + "/reply/" + rt->get<std::string>();
    }
    // Refusals are not stored in seen_, so the same id can be sent again and is checked afresh.
    auto refuse = [&](int code, const std::string& detail) {
        LOG_WARN("commands: refused " << r->name << " for lane " << r->device << ": "
                                      << codeText(code) << (detail.empty() ? "" : ", " + detail));
        if (observer_) observer_(countedName(r->name), code, 0.0);
        replyTo(target, replyBody(r->id, code, detail));
    };
    if (!object) return refuse(kCodeBadRequest, "the payload is not a JSON object");
    if (auto id = r->payload.find("id"); id != r->payload.end()) r->id = *id;
    if (!r->id.is_string() || r->id.get<std::string>().empty())
        return refuse(kCodeBadRequest, "'id' must be a non-empty text");
    r->entry = findCommand(r->name);
    if (r->entry == nullptr) return refuse(kCodeUnknownCommand, "no command '" + r->name + "'");
    if (r->entry->function == nullptr && r->device != kGatewayDevice)
        return refuse(kCodeBadRequest, "'" + r->name +
                                           "' is a command of the gateway: send it to " +
                                           "lanes/v1/" + site_ + "/gw/cmd/" + r->name);
    if (!commandAllowed(*config, r->device, r->name))
        return refuse(kCodeNotAllowed, "'" + r->name + "' is not allowed for lane " + r->device);
    if (const std::string bad = checkArguments(*r->entry, r->payload); !bad.empty())
        return refuse(kCodeBadRequest, bad);
    auto deadline = r->payload.find("deadline");
    if (deadline != r->payload.end() && !deadline->is_number_integer())
        return refuse(kCodeBadRequest, "'deadline' must be ms since the epoch");
    r->deadline_ms = deadline != r->payload.end() ? deadline->get<std::int64_t>()
                                                  : now + config->default_deadline_ms;
    // An expiry of 30 s received at 1000000 ends at 1030000; with a deadline of 1010000, endMs()
    // gives 1010000. An expiry of 0 s ends at now and is refused on the next line.
    if (m.has_expiry) r->expiry_at_ms = now + static_cast<std::int64_t>(m.expiry_s) * 1000;
    if (now >= r->endMs()) return refuse(kCodeExpired, "the deadline has passed");
    r->timeout_s = config->timeout_s;
    // The device has no slash in it, so the first slash ends it and two lanes can use the same id
    // without a clash.
    r->key = r->device + "/" + r->id.get<std::string>();
    if (!admit(r, target)) return;

    LanePool::Job job;
    job.run = [this, r] { execute(r); };
    job.expire = [this, r] { expire(r); };
    job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(r->endMs() - now);
    if (!pool_.submit(r->device, std::move(job))) {
        {
            // Without this the refused id would look as if it were still running, and a later try
            // would be left waiting for a reply.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.erase(r->key);
        }
        if (pool_.stopping())
            refuse(kCodeShuttingDown, "the gateway is stopping");
        else
            refuse(kCodeBusy, "too many commands are waiting");
    }
}

bool CommandRouter::admit(const std::shared_ptr<Request>& r, const ReplyTarget& target) {
    ordered_json stored;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        prune(r->received_ms, static_cast<std::int64_t>(config_->dedup_window_s) * 1000);
        auto it = seen_.find(r->key);
        if (it == seen_.end()) {
            seen_[r->key].targets.push_back(target);
            return true;
        }
        if (!it->second.done) {
            it->second.targets.push_back(target);
            return false;  // the running command replies to this requester too
        }
        stored = it->second.reply;
    }
    LOG_INFO("commands: " << r->name << " " << r->key << " ran before; its reply is sent again");
    replyTo(target, stored);
    return false;
}

void CommandRouter::expire(const std::shared_ptr<Request>& r) {
    const std::int64_t now = clock_();
    LOG_WARN("commands: " << r->name << " for lane " << r->device
                          << " expired while it waited; not sent to the lane");
    if (observer_) observer_(r->name, kCodeExpired, static_cast<double>(now - r->received_ms));
    // Not kept, so the same id may run later with a new deadline.
    finish(*r, replyBody(r->id, kCodeExpired, "expired before it could run"), false);
}

void CommandRouter::execute(const std::shared_ptr<Request>& r) {
    const std::int64_t start = clock_();
    if (start >= r->endMs()) return expire(r);
    // Rounds up to whole seconds: 2500 ms left gives 3499 / 1000 = 3, so a timeout_s of 10 is cut
    // to 3, and 1 ms left still gives 1.
    const std::int64_t left_s = (r->endMs() - start + 999) / 1000;
    const int timeout =
        static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(r->timeout_s, left_s)));
    CommandOutcome out;
    // An exception derived from std::exception, such as the one from calling an empty
    // gateway_command_, becomes an ordinary reply. If it escaped, finish() would not run and the
    // entry would stay unfinished with its requesters waiting.
    try {
        out = r->entry->function != nullptr ? runCommand(*r->entry, r->device, r->payload, timeout)
                                            : gateway_command_(r->name);
    } catch (const std::exception& e) {
        out.code = 15;  // the SDK's "failed inside" code; the arguments were checked before
        LOG_ERROR("commands: " << r->name << " failed: " << e.what());
    }
    const double ms = static_cast<double>(clock_() - r->received_ms);
    LOG_INFO("commands: " << (r->entry->function ? r->entry->function->name : r->name.c_str())
                          << " " << r->device << " -> " << out.code << " " << codeText(out.code)
                          << " in " << ms << " ms");
    if (observer_) observer_(r->name, out.code, ms);
    // A refused reload is not remembered, so the same id can be tried again once the file has
    // changed; other outcomes, SDK errors included, are replayed to duplicates.
    finish(*r, replyBody(r->id, out.code, out.detail, out.result), out.code != kCodeConfigRefused);
}

void CommandRouter::finish(const Request& r, const ordered_json& body, bool keep) {
    std::vector<ReplyTarget> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(r.key);
        if (it != seen_.end()) {
            // Taken out under the lock: a duplicate that came before this moment is in the list,
            // and with keep set a later one finds done and gets the stored reply from admit(), so
            // neither is missed or answered twice.
            targets.swap(it->second.targets);
            if (keep) {
                it->second.done = true;
                it->second.reply = body;
                it->second.at_ms = clock_();
                done_.emplace_back(it->second.at_ms, r.key);
            } else {
                seen_.erase(it);
            }
        }
    }
    for (const auto& t : targets) replyTo(t, body);
}

void CommandRouter::prune(std::int64_t now, std::int64_t window_ms) {
    // done_ is in order of finishing, so the loop can stop at the first record still inside the
    // window. With a window of 60000, a record from 1000000 is kept at 1060000 and dropped at
    // 1060001. Unfinished commands are not in done_ and stay in seen_.
    while (!done_.empty() &&
           (now - done_.front().first > window_ms || done_.size() > kMaxRemembered)) {
        auto it = seen_.find(done_.front().second);
        if (it != seen_.end() && it->second.done && it->second.at_ms == done_.front().first)
            seen_.erase(it);
        done_.pop_front();
    }
}

}  // namespace lanegw
