/*
 * Turns fault rules given as text into FaultRule values and hands out the faults of one device to
 * its commands. A rule is split into key=value pairs, each value goes through a small parser that
 * reports failure by its return value, and the result is copied out only when the whole rule is
 * good. FaultList then keeps the faults in the order they were added and uses up their hits as
 * commands take them.
 */
#include "lanesim/fault.h"

#include <cstdlib>
#include <sstream>

namespace lanesim {

namespace {

// Base 0 lets strtoll read decimal, 0x hex and a leading 0 as octal, so "0x775" gives 1909 and
// "010" gives 8. Anything left after the digits is refused, and a number too big for long long
// comes back as the largest one, which fails the max test. out is written only on success.
bool parseNumber(const std::string& text, long long max, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < 0 || v > max) return false;
    out = v;
    return true;
}

bool parseKind(const std::string& text, Fault::Kind& kind) {
    static const std::pair<const char*, Fault::Kind> kKinds[] = {
        {"none", Fault::Kind::kNone},       {"no-answer", Fault::Kind::kNoAnswer},
        {"status", Fault::Kind::kStatus},   {"late", Fault::Kind::kLate},
        {"garbage", Fault::Kind::kGarbage}, {"disconnect", Fault::Kind::kDisconnect},
    };
    for (const auto& [name, k] : kKinds) {
        if (text == name) {
            kind = k;
            return true;
        }
    }
    return false;
}

bool parsePoint(const std::string& text, Fault::Point& point) {
    if (text == "before-answer")
        point = Fault::Point::kBeforeAnswer;
    else if (text == "after-answer")
        point = Fault::Point::kAfterAnswer;
    else if (text == "mid-answer")
        point = Fault::Point::kMidAnswer;
    else
        return false;
    return true;
}

}  // namespace

// "1+3-5" becomes 1, 3, 4, 5; duplicates are kept. An empty result together with true means all
// lanes, so text that yields no lane has to return false. On failure the list may hold the lanes
// read so far.
bool parseLaneList(const std::string& text, std::vector<std::size_t>& lanes) {
    lanes.clear();
    if (text == "*" || text == "all") return true;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, '+')) {
        const std::size_t dash = item.find('-');
        long long first = 0;
        long long last = 0;
        if (dash == std::string::npos) {
            if (!parseNumber(item, 1000000, first)) return false;
            last = first;
        } else if (!parseNumber(item.substr(0, dash), 1000000, first) ||
                   !parseNumber(item.substr(dash + 1), 1000000, last)) {
            return false;
        }
        // The span limit bounds how much one short range can make the loop below allocate.
        if (first < 1 || last < first || last - first > 100000) return false;
        for (long long l = first; l <= last; ++l) lanes.push_back(static_cast<std::size_t>(l));
    }
    return !lanes.empty();
}

// The comma separates pairs, which is why lane lists use '+'. For "lane=2,mode=no-answer,cmd=1909"
// the rule gets lanes {2}, kind kNoAnswer and cmd 1909, and keeps times at -1.
bool parseFaultRule(const std::string& text, FaultRule& out, std::string& error) {
    FaultRule rule;
    bool have_mode = false;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "expected key=value, got '" + item + "'";
            return false;
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        long long n = 0;
        bool ok = true;
        // In the number branches the comma operator runs last: ok takes the parser's result, then
        // the field is set from n. After a failed parse n is still 0, but that value stays in the
        // local rule.
        if (key == "lane")
            ok = parseLaneList(value, rule.lanes);
        else if (key == "mode")
            ok = have_mode = parseKind(value, rule.fault.kind);
        else if (key == "cmd")
            ok = parseNumber(value, 65535, n), rule.fault.cmd = static_cast<uint16_t>(n);
        else if (key == "status")
            ok = parseNumber(value, 65535, n), rule.fault.status = static_cast<uint16_t>(n);
        else if (key == "delay")
            ok = parseNumber(value, 3600000, n), rule.fault.delay_ms = static_cast<int>(n);
        else if (key == "at")
            ok = parsePoint(value, rule.fault.point);
        else if (key == "times")
            ok = parseNumber(value, 1000000000, n), rule.fault.times = static_cast<int>(n);
        else {
            error = "unknown key '" + key + "'";
            return false;
        }
        if (!ok) {
            error = "bad value for " + key + ": '" + value + "'";
            return false;
        }
    }
    if (!have_mode) {
        error = "missing mode=";
        return false;
    }
    out = rule;
    return true;
}

const char* faultKindName(Fault::Kind kind) {
    switch (kind) {
        case Fault::Kind::kNone:
            return "none";
        case Fault::Kind::kNoAnswer:
            return "no-answer";
        case Fault::Kind::kStatus:
            return "status";
        case Fault::Kind::kLate:
            return "late";
        case Fault::Kind::kGarbage:
            return "garbage";
        case Fault::Kind::kDisconnect:
            return "disconnect";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new kind is not handled.
    return "none";
}

void FaultList::add(const Fault& fault) {
    if (fault.kind == Fault::Kind::kNone) {
        faults_.clear();
        return;
    }
    faults_.push_back(fault);
}

// With a no-answer rule and then a late rule, both for 1909 with times=1, the first 1909 gets
// no-answer, the second late and the third kNone.
Fault FaultList::take(uint16_t code) {
    for (Fault& f : faults_) {
        if (!f.matches(code)) continue;
        // Copied before the count drops, so the caller sees times as it was before this hit. A
        // rule at 0 stays in the list but no longer matches; a negative count is never lowered.
        Fault hit = f;
        if (f.times > 0) --f.times;
        return hit;
    }
    return Fault{};
}

int FaultList::hitsLeft() const {
    int left = 0;
    for (const Fault& f : faults_) left += f.times > 0 ? f.times : 0;
    return left;
}

}  // namespace lanesim
