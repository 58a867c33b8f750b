/*
 * Turns the command line into a CliOptions value and holds the help text that describes it. The
 * parser walks the arguments once, and two local helpers fetch the value that follows an option
 * and check its range. Settings collect in a local object that replaces the caller's only after
 * the last argument was accepted, so a failed parse leaves the caller's options as they were.
 * Files, sockets and interfaces are not touched here; names and paths are merely stored.
 */
#include "lanesim/options.h"

#include "lanesim/address_text.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace lanesim {

namespace {

// Both limits are inclusive, and out keeps its old value on failure. Base 0 accepts 0x hex and
// reads a leading 0 as octal: "0x10" is 16 and "010" is 8. Trailing text such as "5s" is refused
// because the end pointer does not reach the terminator. A number too large or too small for long
// long is clamped by strtoll to the end of its range, so it fails the limits used here.
bool parseInt(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// A raw string, printed exactly as laid out here, line breaks included. A closing parenthesis
// directly followed by a double quote would end it early, so the text must not contain that pair.
// The defaults and ranges it names are plain text, not taken from CliOptions or the parser; change
// them together.
std::string helpText() {
    return R"(lanesim: plays lane controllers against the SDK over loopback sockets, or on
a real network.

Each device has its own address (127.0.0.2 upwards, or from --address), id,
MAC and parameter document. It connects to the SDK's device port, registers (or logs in), reports
status, records, payments, events, authorisation and time requests, checks
every acknowledgement, answers every command and applies it, and answers the
LAN search and the MAC-addressed address changes.

Usage: lanesim [options]

Devices
  --devices N            number of simulated devices (default 1, at most 16 million)
  --first-id ID          device id of the first device; the others count up (default 1001)
  --model TEXT           model reported at registration (default LC-3000)
  --type N               device type code reported (default 5)
  --login                first contact is a login (1956) instead of a registration (1797);
                         every later reconnect is a login anyway
  --address IP/PREFIX    the first device's address on a real network, e.g. 10.77.1.5/16;
                         the others count up (default: loopback addresses 127.0.0.2..)
  --mac MAC              the first device's MAC; the others count up (default 02:5A:00:00:00:00..)

Where the SDK is
  --sdk ADDRESS          address of the SDK's listeners (default 127.0.0.1)
  --port-offset N        added to every port, as ZIRU_PORT_OFFSET of the SDK's link library
                         (default 0): device port 8021+N, LAN replies to 19027+N
  --udp-listen ADDR:PORT where the LAN receiver listens, PORT before the offset
                         (default 127.0.0.1:19029, so 19029+N); point the SDK's
                         ZIRU_UDP_TARGET at it; "off" for no receiver. On a real network
                         0.0.0.0:19027 receives the SDK's broadcast itself
  --interface NAME       the devices' network interface: an address change (1795) is applied
                         to it with ip(8) and the device reconnects and registers from the
                         new address; when its carrier goes (cable, switch), the link drops
                         and comes back with it (default: none; 1795 is only recorded)

Behaviour
  --status-interval MS   period of status reports (1908) once registered; 0 for none (default 0)
  --ack-timeout MS       how long a device waits for each acknowledgement or time answer
                         before counting it missing (default 5000)
  --reconnect MIN:MAX    reconnect back-off in ms, doubling from MIN up to MAX (default 100:5000)
  --restart-pause MS     pause after a restart command (1813) or an address change before
                         connecting again (default 1500)
  --connect-timeout MS   give a connect attempt up after this long and try again with the
                         back-off (default 0: wait for the system's own time-out)
  --dead-link S          drop the link when the SDK answers nothing, not even keep-alive
                         probes, for S seconds (2 to 86400; default: the system's keep-alive)
  --keep-requests        requests made while there is no registered link, and those left
                         unacknowledged when a link drops, are kept (up to 10000) and sent
                         in order once the next link is registered, as a device keeps them
  --fault RULE           a fault mode; repeatable, and every rule holds: a command takes the
                         first rule that matches it and has hits left. RULE is key=value,... with
                           lane=L      lanes: 2, 1-3, 1+4 or * (default *)
                           mode=M      none, no-answer, status, late, garbage, disconnect
                           cmd=C       only this command code (default: every command)
                           status=S    status sent by mode=status (default 0x4552)
                           delay=MS    delay of mode=late (default 3000)
                           at=P        point of mode=disconnect: before-answer (default),
                                       after-answer, mid-answer
                           times=N     hit only the next N matching commands (default: all)
                         e.g. --fault lane=2,mode=no-answer,cmd=1909

Scenarios (format in docs/simulator.md; examples in examples/scenarios/)
  --scenario FILE        run a scenario file; repeatable, each lane starts once registered
  --control PATH         a Unix datagram socket at PATH: each datagram is one action of a
                         scenario step without lanes and delay ("event eventType=x"), done
                         now by every device, or "report" for the devices' counters as JSON;
                         the answer goes to the sender's own socket path
  --exit-after-scenarios stop once every scenario has finished (after --linger)
  --linger MS            time to keep running after the scenarios end (default 1000)
  --duration MS          stop after this long (default: until SIGINT or SIGTERM)

Output
  --json                 one JSON object per line instead of text lines
  --quiet                no event lines, only the summary at the end
  --strict               exit status 1 when an acknowledgement was missing or malformed
                         or a scenario wait timed out
  --help                 this text

Each event line holds the time, the device id, its address, the event and a
text. The summary at the end counts devices, requests, acknowledgements
(good, missing, malformed), time answers, commands answered by code, LAN
replies and faults. Exit status: 0, 1 (--strict and a failure), 2 (bad options
or a port that cannot be opened).
)";
}

// On failure error holds a message ready to print and out is untouched. When an option with a
// single setting is repeated the last one wins, while --fault and --scenario add to their lists.
bool parseOptions(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
    CliOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // read it as an option: "--model --json" sets the model to "--json". At the end of the
        // line it fails and names the option that lacks its value.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        // Builds on value(), so it also consumes an argument. The ranges passed in below fit the
        // fields the result is stored in, which is what makes the narrowing casts keep the number.
        auto number = [&](long long min, long long max, long long& n) {
            std::string v;
            if (!value(v)) return false;
            if (!parseInt(v, min, max, n)) {
                error = a + ": bad number '" + v + "'";
                return false;
            }
            return true;
        };
        long long n = 0;
        std::string v;
        if (a == "--help" || a == "-h") {
            // Only sets a flag; parsing goes on, so a mistake later on the line is reported
            // instead of the help.
            o.help = true;
        } else if (a == "--devices") {
            if (!number(1, static_cast<long long>(kMaxDevices) + 1, n)) return false;
            o.sim.devices = static_cast<std::size_t>(n);
        } else if (a == "--first-id") {
            // The upper limit is the largest 32-bit unsigned number, the width of a device id.
            if (!number(0, 4294967295LL, n)) return false;
            o.sim.first_id = static_cast<uint32_t>(n);
        } else if (a == "--model") {
            if (!value(o.sim.model)) return false;
        } else if (a == "--type") {
            if (!number(0, 255, n)) return false;
            o.sim.type = static_cast<int>(n);
        } else if (a == "--login") {
            o.sim.link.login_first = true;
        } else if (a == "--address") {
            if (!value(v)) return false;
            if (!parseAddressWithPrefix(v, o.sim.first_address, o.sim.prefix_length)) {
                error = "--address: expected IPv4/PREFIX such as 10.77.1.5/16, got '" + v + "'";
                return false;
            }
        } else if (a == "--mac") {
            if (!value(v)) return false;
            // Adding 0 uses macPlus as a check: an empty result means the text is not a MAC. The
            // stored value is what macPlus returns, not the text as typed.
            if (!macPlus(v, 0)) {
                error = "--mac: expected xx:xx:xx:xx:xx:xx, got '" + v + "'";
                return false;
            }
            o.sim.first_mac = *macPlus(v, 0);
        } else if (a == "--interface") {
            if (!value(o.sim.link.interface)) return false;
        } else if (a == "--connect-timeout") {
            if (!number(0, 3600000, n)) return false;
            o.sim.link.connect_timeout_ms = static_cast<int>(n);
        } else if (a == "--dead-link") {
            if (!number(2, 86400, n)) return false;
            o.sim.link.dead_link_s = static_cast<int>(n);
        } else if (a == "--keep-requests") {
            o.sim.link.keep_requests = true;
        } else if (a == "--control") {
            if (!value(o.sim.control_path)) return false;
        } else if (a == "--sdk") {
            if (!value(o.sim.sdk_host)) return false;
        } else if (a == "--port-offset") {
            if (!number(0, 65535, n)) return false;
            o.sim.port_offset = static_cast<uint16_t>(n);
        } else if (a == "--udp-listen") {
            if (!value(v)) return false;
            if (v == "off") {
                // -1 cannot come from a parsed port, whose range starts at 0, so it can stand for
                // "no receiver". The host keeps the value it had.
                o.sim.udp_port = -1;
                continue;
            }
            const std::size_t colon = v.rfind(':');
            if (colon == std::string::npos || !parseInt(v.substr(colon + 1), 0, 65535, n)) {
                error = "--udp-listen: expected ADDR:PORT or off, got '" + v + "'";
                return false;
            }
            o.sim.udp_host = v.substr(0, colon);
            o.sim.udp_port = static_cast<int>(n);
        } else if (a == "--status-interval") {
            if (!number(0, 86400000, n)) return false;
            o.sim.link.status_interval_ms = static_cast<int>(n);
        } else if (a == "--ack-timeout") {
            // The minimum is 1, unlike the status interval, where 0 is allowed and means no
            // reports.
            if (!number(1, 86400000, n)) return false;
            o.sim.link.ack_timeout_ms = static_cast<int>(n);
        } else if (a == "--reconnect") {
            if (!value(v)) return false;
            const std::size_t colon = v.find(':');
            long long lo = 0;
            long long hi = 0;
            // The order of these tests matters: lo is parsed first and then serves as the lower
            // limit for hi. "100:5000" and "100:100" pass, while "500:100" fails because 100 is
            // below 500. A missing colon is caught before either substring is taken.
            if (colon == std::string::npos || !parseInt(v.substr(0, colon), 1, 3600000, lo) ||
                !parseInt(v.substr(colon + 1), lo, 3600000, hi)) {
                error = "--reconnect: expected MIN:MAX in ms, got '" + v + "'";
                return false;
            }
            o.sim.link.reconnect_min_ms = static_cast<int>(lo);
            o.sim.link.reconnect_max_ms = static_cast<int>(hi);
        } else if (a == "--restart-pause") {
            if (!number(0, 3600000, n)) return false;
            o.sim.link.restart_pause_ms = static_cast<int>(n);
        } else if (a == "--fault") {
            if (!value(v)) return false;
            FaultRule rule;
            // parseFaultRule puts its own message in error, and the option's name is set in front
            // of it. A rule without mode= ends up as "--fault: missing mode=".
            if (!parseFaultRule(v, rule, error)) {
                error = "--fault: " + error;
                return false;
            }
            // The order on the command line is kept, and it matters: a command takes the first
            // fault that matches and has hits left, so a rule for one command has to come before a
            // general one to have an effect.
            o.sim.faults.push_back(rule);
        } else if (a == "--scenario") {
            if (!value(v)) return false;
            // Only the path is kept; the file is read later, so a missing file is not an error at
            // this point.
            o.scenarios.push_back(v);
        } else if (a == "--exit-after-scenarios") {
            o.exit_after_scenarios = true;
        } else if (a == "--linger") {
            if (!number(0, 3600000, n)) return false;
            o.linger_ms = static_cast<int>(n);
        } else if (a == "--duration") {
            // The limit is the largest 32-bit signed number, about 24.8 days in milliseconds. 0 is
            // accepted and leaves the run without a time limit, since the main loop tests for a
            // duration above 0.
            if (!number(0, 2147483647, n)) return false;
            o.duration_ms = static_cast<int>(n);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else {
            // Arguments that are no option land here as well, because the program takes no
            // positional ones.
            error = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    // The single place where the caller's options change.
    out = o;
    return true;
}

}  // namespace lanesim
