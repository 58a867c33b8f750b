// Fault modes of a simulated device: how it misbehaves when it answers a
// command from the SDK.
#ifndef LANESIM_FAULT_H
#define LANESIM_FAULT_H

#include <cstdint>
#include <string>
#include <vector>

namespace lanesim {

/// One fault, applied to the commands it matches.
struct Fault {
    enum class Kind {
        kNone,        // answer normally
        kNoAnswer,    // swallow the command
        kStatus,      // answer with another status
        kLate,        // answer after a delay
        kGarbage,     // send bytes that are no frame (the SDK's link closes)
        kDisconnect,  // drop the link at the chosen point
    };
    enum class Point { kBeforeAnswer, kAfterAnswer, kMidAnswer };

    Kind kind = Kind::kNone;
    uint16_t cmd = 0;                    // 0: every command
    uint16_t status = 0x4552;            // kStatus: the status sent ("ER")
    int delay_ms = 3000;                 // kLate
    Point point = Point::kBeforeAnswer;  // kDisconnect
    int times = -1;                      // how many commands it hits; -1 for ever

    /// True when this fault applies to a command with this code.
    bool matches(uint16_t code) const {
        return kind != Kind::kNone && times != 0 && (cmd == 0 || cmd == code);
    }
};

/// The faults of one device, in the order they were given. A command takes the
/// first that matches it and has hits left, so several rules for one lane all
/// hold: "no answer to the first 1909, then one late answer" is two rules.
class FaultList {
  public:
    /// Appends a rule; a rule of kind kNone clears the list instead.
    void add(const Fault& fault);
    void clear() { faults_.clear(); }
    /// The rule that applies to a command with this code (one hit of it is
    /// used up), or a kNone fault when none does.
    Fault take(uint16_t code);
    /// Hits left of the rules with a limit (times); rules without one do not
    /// count.
    int hitsLeft() const;

  private:
    std::vector<Fault> faults_;
};

/// A fault together with the lanes it is meant for (1-based; empty: all).
struct FaultRule {
    std::vector<std::size_t> lanes;
    Fault fault;
};

/// Parses "key=value,..." with the keys lane (a lane list such as 2, 1-3 or
/// 1,4 with '+' between items, or *), mode (none, no-answer, status, late,
/// garbage, disconnect), cmd, status (decimal or 0x hex), delay (ms),
/// at (before-answer, after-answer, mid-answer) and times. Returns false
/// with a message in error on bad input.
bool parseFaultRule(const std::string& text, FaultRule& out, std::string& error);

/// Parses a lane list: "*" (all: empty result), "3", "1-4", "1+3+5".
bool parseLaneList(const std::string& text, std::vector<std::size_t>& lanes);

/// Short name of a fault kind, as written in a fault rule.
const char* faultKindName(Fault::Kind kind);

}  // namespace lanesim

#endif  // LANESIM_FAULT_H
