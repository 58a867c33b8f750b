#include "command_router.h"

#include <algorithm>

#include "command_table.h"
#include "log.h"

namespace lanegw {

namespace {

using nlohmann::json;

constexpr std::int64_t kPruneEveryMs = 10000;

json replyBody(const json& id, int code, const std::string& detail = std::string(),
               json result = nullptr) {
    json body = {
        {"id", id}, {"code", code}, {"text", codeText(code)}, {"result", std::move(result)}};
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
    const std::string rest = topic.substr(prefix.size());
    const auto a = rest.find('/');
    if (a == std::string::npos || rest.compare(a, 5, "/cmd/") != 0) return false;
    device = rest.substr(0, a);
    name = rest.substr(a + 5);
    return oneLevel(device) && oneLevel(name);
}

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
    std::string key;
};

struct CommandRouter::Entry {
    bool done = false;
    json reply;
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
        default:
            return sdkCodeName(code);
    }
}

CommandRouter::CommandRouter(std::string site, CommandConfig config, Sender sender,
                             Observer observer, Clock clock)
    : site_(std::move(site)),
      config_(std::move(config)),
      sender_(std::move(sender)),
      observer_(std::move(observer)),
      clock_(std::move(clock)),
      pool_(config_.threads, config_.queue_limit) {}

CommandRouter::~CommandRouter() {
    stop();
}

std::string CommandRouter::filter() const {
    return "lanes/v1/" + site_ + "/+/cmd/+";
}

void CommandRouter::stop() {
    pool_.stop();
}

void CommandRouter::replyTo(const ReplyTarget& t, const json& body) {
    if (t.topic.empty()) return;
    OutboundMessage m;
    m.topic = t.topic;
    m.payload = body.dump();
    m.correlation = t.correlation;
    m.qos = 1;
    sender_(m);
}

bool CommandRouter::expired(const Request& r, std::int64_t now) const {
    return now >= r.deadline_ms || (r.expiry_at_ms != 0 && now >= r.expiry_at_ms);
}

void CommandRouter::handle(const InboundMessage& m) {
    const std::int64_t now = clock_();
    auto r = std::make_shared<Request>();
    r->received_ms = now;
    if (!splitTopic(m.topic, site_, r->device, r->name)) {
        LOG_WARN("commands: ignored a message on " << m.topic);
        return;
    }
    ReplyTarget target{m.response_topic, m.correlation};
    r->payload = json::parse(m.payload, nullptr, false);
    const bool object = r->payload.is_object();
    if (object && target.topic.empty()) {
        auto rt = r->payload.find("reply_to");
        if (rt != r->payload.end() && rt->is_string() && oneLevel(rt->get<std::string>()))
            target.topic =
                "lanes/v1/" + site_ + "/" + r->device + "/reply/" + rt->get<std::string>();
    }
    auto refuse = [&](int code, const std::string& detail) {
        LOG_WARN("commands: refused " << r->name << " for lane " << r->device << ": "
                                      << codeText(code) << (detail.empty() ? "" : ", " + detail));
        if (observer_) observer_(r->name, code, 0.0);
        replyTo(target, replyBody(r->id, code, detail));
    };
    if (!object) return refuse(kCodeBadRequest, "the payload is not a JSON object");
    if (auto id = r->payload.find("id"); id != r->payload.end()) r->id = *id;
    if (!r->id.is_string() || r->id.get<std::string>().empty())
        return refuse(kCodeBadRequest, "'id' must be a non-empty text");
    r->entry = findCommand(r->name);
    if (r->entry == nullptr) return refuse(kCodeUnknownCommand, "no command '" + r->name + "'");
    if (!commandAllowed(config_, r->device, r->name))
        return refuse(kCodeNotAllowed, "'" + r->name + "' is not allowed for lane " + r->device);
    if (const std::string bad = checkArguments(*r->entry, r->payload); !bad.empty())
        return refuse(kCodeBadRequest, bad);
    auto deadline = r->payload.find("deadline");
    if (deadline != r->payload.end() && !deadline->is_number_integer())
        return refuse(kCodeBadRequest, "'deadline' must be ms since the epoch");
    r->deadline_ms = deadline != r->payload.end() ? deadline->get<std::int64_t>()
                                                  : now + config_.default_deadline_ms;
    if (m.has_expiry) r->expiry_at_ms = now + static_cast<std::int64_t>(m.expiry_s) * 1000;
    if (expired(*r, now)) return refuse(kCodeExpired, "the deadline has passed");

    r->key = r->device + "/" + r->id.get<std::string>();
    json stored;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (now - last_prune_ > kPruneEveryMs) prune(now);
        auto it = seen_.find(r->key);
        if (it != seen_.end()) {
            if (!it->second.done) {
                it->second.targets.push_back(target);
                return;  // the running command replies to this requester too
            }
            stored = it->second.reply;
        } else {
            seen_[r->key].targets.push_back(target);
        }
    }
    if (!stored.is_null()) {
        LOG_INFO("commands: " << r->name << " " << r->key
                              << " ran before; its reply is sent again");
        replyTo(target, stored);
        return;
    }
    if (!pool_.submit(r->device, [this, r] { execute(r); })) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.erase(r->key);
        }
        refuse(kCodeBusy, "too many commands are waiting");
    }
}

void CommandRouter::execute(const std::shared_ptr<Request>& r) {
    const std::int64_t start = clock_();
    if (expired(*r, start)) {
        LOG_WARN("commands: " << r->name << " for lane " << r->device
                              << " expired while it waited; not sent to the lane");
        if (observer_)
            observer_(r->name, kCodeExpired, static_cast<double>(start - r->received_ms));
        finish(*r, replyBody(r->id, kCodeExpired, "expired before it could run"), false);
        return;
    }
    std::int64_t end = r->deadline_ms;
    if (r->expiry_at_ms != 0) end = std::min(end, r->expiry_at_ms);
    const std::int64_t left_s = (end - start + 999) / 1000;
    const int timeout = static_cast<int>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(config_.timeout_s, left_s)));
    CommandOutcome out;
    try {
        out = r->entry->run(r->device, r->payload, timeout);
    } catch (const std::exception& e) {
        out.code = 15;  // the SDK's "failed inside" code; the arguments were checked before
        LOG_ERROR("commands: " << r->name << " failed: " << e.what());
    }
    const double ms = static_cast<double>(clock_() - r->received_ms);
    LOG_INFO("commands: " << r->entry->function << " " << r->device << " -> " << out.code << " "
                          << codeText(out.code) << " in " << ms << " ms");
    if (observer_) observer_(r->name, out.code, ms);
    finish(*r, replyBody(r->id, out.code, std::string(), out.result), true);
}

void CommandRouter::finish(const Request& r, const json& body, bool keep) {
    std::vector<ReplyTarget> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(r.key);
        if (it != seen_.end()) {
            targets.swap(it->second.targets);
            if (keep) {
                it->second.done = true;
                it->second.reply = body;
                it->second.at_ms = clock_();
            } else {
                seen_.erase(it);
            }
        }
    }
    for (const auto& t : targets) replyTo(t, body);
}

void CommandRouter::prune(std::int64_t now) {
    last_prune_ = now;
    const std::int64_t window = static_cast<std::int64_t>(config_.dedup_window_s) * 1000;
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it->second.done && now - it->second.at_ms > window)
            it = seen_.erase(it);
        else
            ++it;
    }
}

}  // namespace lanegw
