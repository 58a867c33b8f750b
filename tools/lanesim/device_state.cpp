/*
 * Works out what a command does to a simulated controller and which answer it gets. applyCommand()
 * handles the TCP link and applyLanCommand() the messages addressed by MAC; both change the state
 * in place and return a CommandOutcome with the answer and a summary. Bodies are parsed without
 * exceptions and each member is checked for its type before use, so a bad body leaves the related
 * value as it was. There is no locking here, and restarting the link is left to the owner.
 */
#include "lanesim/device_state.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <vector>

#include "lanesim/protocol.h"

namespace lanesim {

namespace {

using nlohmann::json;

// Malformed text yields a discarded value instead of an exception. That value is neither null nor
// an object, so callers check is_object() first; value() would throw on anything else.
json parseOrNull(const std::string& text) {
    return json::parse(text, nullptr, false);
}

// Members of extra are merged last and replace standard ones of the same name.
std::string okBody(const DeviceState& s, json extra = json::object()) {
    json body = {{"code", 0}, {"message", "OK"}, {"deviceId", s.identity.id}};
    body.update(extra);
    return body.dump();
}

std::string lower(std::string s) {
    // Going through unsigned char matters: std::tolower() is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Counts bytes, not characters. A longer text keeps its first n bytes and gains three dots, so the
// default gives at most 123.
std::string clip(const std::string& s, std::size_t n = 120) {
    return s.size() <= n ? s : s.substr(0, n) + "...";
}

// Walks both values together and adds one entry per difference. From {"x":{"y":1}} to
// {"x":{"y":2},"z":3} it reports x.y as 1 -> 2 and z as (absent) -> 3.
void diffInto(const json& a, const json& b, const std::string& path,
              std::vector<DocumentChange>& out) {
    if (a.is_object() && b.is_object()) {
        // The set joins the keys of both sides, so added and removed members are both found, and
        // it keeps the order sorted.
        std::set<std::string> keys;
        for (auto it = a.begin(); it != a.end(); ++it) keys.insert(it.key());
        for (auto it = b.begin(); it != b.end(); ++it) keys.insert(it.key());
        for (const auto& k : keys) {
            const std::string p = path.empty() ? k : path + "." + k;
            if (!a.contains(k))
                out.push_back({p, "(absent)", b.at(k).dump()});
            else if (!b.contains(k))
                out.push_back({p, a.at(k).dump(), "(absent)"});
            else
                diffInto(a.at(k), b.at(k), p, out);
        }
        return;
    }
    // Elements are compared by position only when the lengths match. Arrays of different length
    // fall through and are reported whole under the array's own path.
    if (a.is_array() && b.is_array() && a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            diffInto(a[i], b[i], path + "[" + std::to_string(i) + "]", out);
        }
        return;
    }
    // Also reached when the types differ. Numbers compare by value, so 1 and 1.0 are no change.
    if (a != b) out.push_back({path, a.dump(), b.dump()});
}

std::string photoName(const DeviceState& s) {
    std::string stamp = clockText(s.clock_offset_s);
    // Dropping the separators leaves 14 digits of device time. The photo counter at the end keeps
    // two photos of the same second apart.
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(),
                               [](char c) { return c == '-' || c == ':' || c == ' '; }),
                stamp.end());
    return "lane" + std::to_string(s.identity.index + 1) + "_" + std::to_string(s.identity.id) +
           "_" + stamp + "_" + std::to_string(s.photos) + ".jpg";
}

}  // namespace

// Members are initialised in declaration order, identity first. The other two must read identity,
// because id has been moved from by then; declaring document or master_ip before identity would
// break this.
DeviceState::DeviceState(DeviceIdentity id)
    : identity(std::move(id)), document(defaultDocument(identity)), master_ip(identity.master_ip) {}

// Each command is counted before its body is looked at, and the answer carries code 0 even when
// the body was unusable. Whether it had an effect shows in the summary and the state.
CommandOutcome DeviceState::applyCommand(const ZIRU_HEAD_Para& head, const std::string& body) {
    ++commands[head.cmd];
    CommandOutcome out;
    const json doc = parseOrNull(body);
    switch (head.cmd) {
        case cmd::kGate: {
            // value() with a null default covers a missing member and one of the wrong type alike;
            // both become command 0, which is ignored.
            const int command = doc.is_object() && doc.value("command", json()).is_number_integer()
                                    ? doc["command"].get<int>()
                                    : 0;
            if (command == 1) {
                barrier_open = true;
                // Counts commands, not movements: opening an open barrier adds one as well.
                ++gate_opened;
                out.summary = "barrier opened";
            } else if (command == 2) {
                barrier_open = false;
                ++gate_closed;
                out.summary = "barrier closed";
            } else {
                out.summary = "gate command " + std::to_string(command) + " ignored";
            }
            // Reports the barrier after the command, so an ignored command returns the unchanged
            // state.
            out.body = okBody(*this, {{"gateState", barrier_open ? 1 : 0}});
            break;
        }
        case cmd::kPhoto:
            // Must come before photoName(), which puts the counter in the name; the first photo
            // ends in _1.
            ++photos;
            last_photo = photoName(*this);
            out.summary = "photo " + last_photo;
            out.body =
                json{{"code", 0}, {"message", "OK"}, {"data", {{"name", last_photo}}}}.dump();
            break;
        case cmd::kReadParams:
            out.summary = "parameter document read";
            out.body = json{{"code", 0}, {"message", "OK"}, {"data", document}}.dump();
            break;
        case cmd::kWriteParams:
            if (doc.is_object()) {
                // The comparison and the "before" copy need the old document, so both come ahead
                // of the assignment.
                const auto changes = diffDocuments(document, doc);
                out.fields["before"] = document;
                out.fields["after"] = doc;
                // The new document replaces the old one instead of being merged. A section the
                // sender leaves out is gone, and the summary lists it as (absent).
                document = doc;
                out.summary =
                    "parameter document written, " + std::to_string(changes.size()) + " change(s)";
                for (const auto& c : changes) {
                    out.summary += "; " + c.path + ": " + clip(c.before) + " -> " + clip(c.after);
                }
            } else {
                out.summary = "parameter document write ignored: not a JSON object";
            }
            out.body = okBody(*this);
            break;
        case cmd::kRestart:
            ++restarts;
            // Only a request to the owner; nothing in the state is reset here.
            out.restart = true;
            out.summary = "restarting";
            out.body = okBody(*this);
            break;
        case cmd::kSetClock: {
            long long t = 0;
            // The order of the checks matters: each one makes the next access valid, and t is used
            // only when all of them hold.
            const bool ok = doc.is_object() && doc.contains("time") && doc["time"].is_object() &&
                            doc["time"].value("time", json()).is_string() &&
                            parseClockText(doc["time"]["time"].get<std::string>(), t);
            if (ok) {
                // Keeping the difference lets the device clock run on with the host's. A time 60
                // seconds ahead stores 60, and clockText() adds it back.
                clock_offset_s = t - static_cast<long long>(std::time(nullptr));
                out.summary = "clock set to " + doc["time"]["time"].get<std::string>();
            } else {
                out.summary = "clock command without a readable time";
            }
            out.body = okBody(*this);
            break;
        }
        case cmd::kCarport:
            // Without an integer count the old number stays, which is -1 until the first valid
            // one.
            if (doc.is_object() && doc.value("count", json()).is_number_integer()) {
                free_spaces = doc["count"].get<int>();
            }
            out.summary = "free spaces " + std::to_string(free_spaces);
            out.body = okBody(*this);
            break;
        case cmd::kHttpParam:
            if (doc.is_object() && doc.value("uploadServerUrl", json()).is_string()) {
                upload_url = doc["uploadServerUrl"].get<std::string>();
            }
            out.summary = "upload server " + upload_url;
            out.body = okBody(*this);
            break;
        case cmd::kAuthResult:
            last_auth_result = body;
            // The summary depends on whether a request was pending, so it has to be chosen before
            // the reset.
            out.summary = pending_auth
                              ? "authorisation settled: " + clip(body)
                              : "authorisation answer without a pending request: " + clip(body);
            pending_auth.reset();
            out.body = okBody(*this);
            break;
        case cmd::kDisplay:
            // This and the next four cases keep the raw body without parsing it; a later command
            // of the same code overwrites it.
            last_display = body;
            out.summary = "display " + clip(body);
            out.body = okBody(*this);
            break;
        case cmd::kPayInfo:
            last_pay_info = body;
            out.summary = "payment information " + clip(body);
            out.body = okBody(*this);
            break;
        case cmd::kTicket:
            last_ticket_info = body;
            out.summary = "ticket information " + clip(body);
            out.body = okBody(*this);
            break;
        case cmd::kCancelEvent:
            last_cancel = body;
            out.summary = "business event cancelled " + clip(body);
            out.body = okBody(*this);
            break;
        case cmd::kSubDevPool:
            last_sub_pool = body;
            out.summary = "sub-device pool " + clip(body);
            out.body = okBody(*this);
            break;
        default:
            // Unknown codes are acknowledged like known ones and show up in the commands map.
            out.summary = "unknown command " + std::to_string(head.cmd) + " answered";
            out.body = okBody(*this);
            break;
    }
    return out;
}

// Both checks come before the count, so a message for another device leaves this one's state and
// counters untouched.
std::optional<CommandOutcome> DeviceState::applyLanCommand(const ZIRU_HEAD_Para& head,
                                                           const std::string& body) {
    if (head.cmd != cmd::kMasterIp && head.cmd != cmd::kDeviceIp) return std::nullopt;
    if (!addressedTo(body, identity.mac)) return std::nullopt;
    // addressedTo() has already shown that the body is a JSON object, so value() cannot throw
    // below.
    const json doc = parseOrNull(body);
    ++commands[head.cmd];
    CommandOutcome out;
    if (head.cmd == cmd::kMasterIp) {
        if (doc.value("masterIp", json()).is_string())
            master_ip = doc["masterIp"].get<std::string>();
        out.summary = "master IP set to " + master_ip;
    } else {
        // Address and mask are taken independently, so either may arrive alone. They go into the
        // assigned_ members; identity.ip, which the search reply uses, is not changed here.
        if (doc.value("deviceIp", json()).is_string())
            assigned_ip = doc["deviceIp"].get<std::string>();
        if (doc.value("netMask", json()).is_string())
            assigned_mask = doc["netMask"].get<std::string>();
        out.summary = "device IP set to " + assigned_ip + " mask " + assigned_mask;
    }
    out.body = json{{"code", 0}, {"message", "OK"}, {"mac", identity.mac}}.dump();
    return out;
}

// Passes the current master address, so a search shows what the last kMasterIp command set.
std::string DeviceState::searchReplyBody() const {
    return json{{"code", 0}, {"message", "OK"}, {"data", searchData(identity, master_ip)}}.dump();
}

// Only letter case is evened out; the separators have to match.
bool addressedTo(const std::string& body, const std::string& mac) {
    const json doc = parseOrNull(body);
    return doc.is_object() && doc.value("mac", json()).is_string() &&
           lower(doc["mac"].get<std::string>()) == lower(mac);
}

std::vector<DocumentChange> diffDocuments(const json& before, const json& after) {
    std::vector<DocumentChange> out;
    diffInto(before, after, "", out);
    return out;
}

}  // namespace lanesim
