// The console's commands: one per exported SDK function, plus a few of the
// console's own for scripted sessions.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "console.h"
#include "nearest_word.h"
#include "result_codes.h"
#include "sdk_api_export.h"

namespace lanectl {

namespace {

using Args = std::vector<std::string>;

const char* const kCallbackKinds[] = {"discovery", "auth",  "status",     "in",   "out",
                                      "charge",    "event", "connection", "found"};

std::string safeText(const char* text, unsigned int length) {
    return text == nullptr ? std::string() : std::string(text, length);
}

// The callbacks carry no context: they find the console through the SDK's user
// data, and print nothing while it is unset (setuserdata off).
Console* target() {
    return static_cast<Console*>(SDK_GetUserData());
}

void onDiscovery(const char* text, unsigned int length) {
    if (Console* c = target()) c->onCallback("discovery", "", safeText(text, length));
}

template <const char* Kind>
void onDeviceText(const char* device, const char* text, unsigned int length) {
    if (Console* c = target()) {
        c->onCallback(Kind, device == nullptr ? "" : device, safeText(text, length));
    }
}

constexpr char kAuth[] = "auth";
constexpr char kStatus[] = "status";
constexpr char kIn[] = "in";
constexpr char kOut[] = "out";
constexpr char kCharge[] = "charge";
constexpr char kEvent[] = "event";

void onConnection(int type, int status, unsigned short socket_id, const char* ip, int port) {
    Console* c = target();
    if (c == nullptr) return;
    c->onCallback("connection", ip == nullptr ? "" : ip,
                  std::string(status == 1 ? "opened" : "closed") + " type=" + std::to_string(type) +
                      " status=" + std::to_string(status) + " socket=" + std::to_string(socket_id) +
                      " port=" + std::to_string(port));
}

void onFound(unsigned char* text) {
    if (Console* c = target()) {
        c->onCallback("found", "", text == nullptr ? "" : reinterpret_cast<char*>(text));
    }
}

// "@null" passes a null pointer, to try how the SDK treats one.
const char* text(const std::string& s) {
    return s == "@null" ? nullptr : s.c_str();
}

bool number(Console& c, const std::string& s, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || end == nullptr || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) {
        c.fail("not a number: '" + s + "'");
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The optional time-out at args[index], else the console's default.
bool timeoutAt(Console& c, const Args& a, std::size_t index, int& out) {
    if (a.size() <= index) {
        out = c.defaultTimeout();
        return true;
    }
    return number(c, a[index], out);
}

bool onOff(Console& c, const std::string& s, bool& on) {
    if (s == "on" || s == "1")
        on = true;
    else if (s == "off" || s == "0")
        on = false;
    else {
        c.fail("expected on or off, got '" + s + "'");
        return false;
    }
    return true;
}

// Commands of the form: NAME ID [TIMEOUT].
Command idOnly(const char* name, const char* function, const char* help,
               int (*call)(const char*, int)) {
    return {
        name, function, "ID [TIMEOUT]", help, 1, 2, [function, call](Console& c, const Args& a) {
            int t = 0;
            if (timeoutAt(c, a, 1, t)) c.onResult(function, a, call(text(a[0]), t));
        }};
}

// Commands of the form: NAME ID TEXT [TIMEOUT].
Command idText(const char* name, const char* function, const char* what, const char* help,
               int (*call)(const char*, const char*, int)) {
    return {name,
            function,
            std::string("ID ") + what + " [TIMEOUT]",
            help,
            2,
            3,
            [function, call](Console& c, const Args& a) {
                int t = 0;
                if (timeoutAt(c, a, 2, t)) c.onResult(function, a, call(text(a[0]), text(a[1]), t));
            }};
}

// Commands of the form: NAME ID NUMBER [TIMEOUT].
Command idNumber(const char* name, const char* function, const char* what, const char* help,
                 int (*call)(const char*, int, int)) {
    return {name,
            function,
            std::string("ID ") + what + " [TIMEOUT]",
            help,
            2,
            3,
            [function, call](Console& c, const Args& a) {
                int n = 0;
                int t = 0;
                if (number(c, a[1], n) && timeoutAt(c, a, 2, t)) {
                    c.onResult(function, a, call(text(a[0]), n, t));
                }
            }};
}

void runInit(Console& c, const Args& a) {
    bool udp = true;
    if (!a.empty()) {
        const std::string& s = a[0];
        if (s.rfind("udp=", 0) != 0 || !onOff(c, s.substr(4), udp)) {
            if (s.rfind("udp=", 0) != 0) c.fail("usage: init [udp=on|off]");
            return;
        }
    }
    c.onResult("SDK_Init", a,
               SDK_Init(onDiscovery, onDeviceText<kAuth>, onDeviceText<kStatus>, onDeviceText<kIn>,
                        onDeviceText<kOut>, onDeviceText<kCharge>, onDeviceText<kEvent>, udp));
}

void runPhoto(Console& c, const Args& a) {
    int t = 0;
    if (!timeoutAt(c, a, 1, t)) return;
    c.releasePhoto();
    char* buffer = nullptr;
    int length = 0;
    const int code = CapturePhoto(text(a[0]), &buffer, &length, t);
    c.photo_buffer = buffer;
    c.photo_length = length;
    nlohmann::json extra = {{"length", length}};
    extra["picture"] =
        buffer != nullptr ? std::string(buffer, static_cast<std::size_t>(length)) : "";
    c.onResult("CapturePhoto", a, code, extra);
}

void runParams(Console& c, const Args& a) {
    int t = 0;
    if (!timeoutAt(c, a, 1, t)) return;
    char* document = nullptr;
    int length = 0;
    const int code = GetDeviceParam(text(a[0]), &document, &length, t);
    nlohmann::json extra = {{"length", length}};
    extra["document"] =
        document != nullptr ? std::string(document, static_cast<std::size_t>(length)) : "";
    DataFree(&document);
    c.onResult("GetDeviceParam", a, code, extra);
}

// The queries hand over a JSON text: printed as JSON, not as a quoted string.
void runQuery(Console& c, const Args& a, const char* function, const char* member,
              int (*query)(char**, int*)) {
    char* json = nullptr;
    int length = 0;
    const int code = query(&json, &length);
    nlohmann::json extra = nlohmann::json::object();
    if (json != nullptr) {
        extra[member] = nlohmann::json::parse(json, json + length, nullptr, false);
    }
    DataFree(&json);
    c.onResult(function, a, code, extra);
}

void runErrorText(Console& c, const Args& a) {
    int code = 0;
    if (!number(c, a[0], code)) return;
    c.note("result", "SDK_ErrorText " + a[0] + " -> " + SDK_ErrorText(code));
}

void runDataFree(Console& c, const Args&) {
    const bool held = c.photo_buffer != nullptr;
    DataFree(&c.photo_buffer);
    c.photo_length = 0;
    c.note("result", std::string("DataFree -> ") + (held ? "released the photo buffer"
                                                         : "no buffer held, nothing to release"));
}

void runWait(Console& c, const Args& a) {
    const std::string& kind = a[0];
    bool known = false;
    for (const char* k : kCallbackKinds) known = known || kind == k;
    if (!known) {
        c.fail("wait: unknown callback kind '" + kind + "'");
        return;
    }
    std::string device;
    int count = 1;
    int timeout_ms = 10000;
    for (std::size_t i = 1; i < a.size(); ++i) {
        const std::size_t eq = a[i].find('=');
        const std::string key = a[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : a[i].substr(eq + 1);
        if (key == "device")
            device = value;
        else if (key == "count" && number(c, value, count))
            continue;
        else if (key == "timeout" && number(c, value, timeout_ms))
            continue;
        else if (key != "device") {
            c.fail("wait: expected device=ID, count=N or timeout=MS, got '" + a[i] + "'");
            return;
        }
    }
    const std::string what =
        kind + (device.empty() ? "" : " from " + device) + " x" + std::to_string(count);
    if (c.waitFor(kind, device, count, std::chrono::milliseconds(timeout_ms))) {
        c.note("wait", "saw " + what);
    } else {
        c.fail("wait: no " + what + " within " + std::to_string(timeout_ms) + " ms");
    }
}

void runHelp(Console& c, const Args& a);

// off, error, info or debug as an SDK_LOG_* level.
bool logLevel(Console& c, const std::string& s, int& level) {
    static const char* const kNames[] = {"off", "error", "info", "debug"};
    for (int i = 0; i < 4; ++i) {
        if (s == kNames[i]) {
            level = SDK_LOG_OFF + i;
            return true;
        }
    }
    c.fail("expected off, error, info or debug, got '" + s + "'");
    return false;
}

void onLogLine(int level, const char* line, void*) {
    static const char* const kNames[] = {"off", "error", "info", "debug"};
    Console::instance().onCallback("log", level >= 0 && level < 4 ? kNames[level] : "?",
                                   line == nullptr ? "" : line);
}

std::vector<Command> makeTable() {
    std::vector<Command> table = {
        {"init", "SDK_Init", "[udp=on|off]",
         "start the SDK with callbacks that print each event (LAN search endpoints unless udp=off)",
         0, 1, runInit},
        {"exit", "SDK_Exit", "", "shut the SDK's links down (devices stay registered)", 0, 0,
         [](Console& c, const Args& a) { c.onResult("SDK_Exit", a, SDK_Exit()); }},
        {"version", "SDK_GetVersion", "", "print the library's version", 0, 0,
         [](Console& c, const Args&) {
             const char* v = SDK_GetVersion();
             c.note("result", std::string("SDK_GetVersion -> ") + (v != nullptr ? v : "(null)") +
                                  " (header " SDK_VERSION_TEXT ")");
         }},
        {"versionnumber", "SDK_GetVersionNumber", "", "print the library's version as a number", 0,
         0,
         [](Console& c, const Args&) {
             c.note("result", "SDK_GetVersionNumber -> " + std::to_string(SDK_GetVersionNumber()) +
                                  " (header " + std::to_string(SDK_VERSION_NUMBER) + ")");
         }},
        {"notify", "SetConnectionNotifyCallback", "on|off",
         "print (or stop) link open and close notifications", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             SetConnectionNotifyCallback(on ? onConnection : nullptr);
             c.note("result", std::string("SetConnectionNotifyCallback -> ") + (on ? "on" : "off"));
         }},
        {"found", "SetDevFoundCallback", "on|off",
         "print (or stop) devices found by the LAN search", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             SetDevFoundCallback(on ? onFound : nullptr);
             c.note("result", std::string("SetDevFoundCallback -> ") + (on ? "on" : "off"));
         }},
        {"toolpeers", "SetToolAllowedPeers", "LIST",
         "peers allowed on the tool port, e.g. 127.0.0.1,10.1.0.0/16 or *", 1, 1,
         [](Console& c, const Args& a) {
             c.onResult("SetToolAllowedPeers", a, SetToolAllowedPeers(text(a[0])));
         }},
        {"inboundlimits", "SDK_SetInboundLimits", "LINK_MESSAGES LINK_BYTES TOTAL_BYTES",
         "bounds of the inbound queue (0 keeps a value)", 3, 3,
         [](Console& c, const Args& a) {
             int m = 0, b = 0, t = 0;
             if (number(c, a[0], m) && number(c, a[1], b) && number(c, a[2], t)) {
                 c.onResult("SDK_SetInboundLimits", a,
                            SDK_SetInboundLimits(static_cast<unsigned>(m), static_cast<unsigned>(b),
                                                 static_cast<unsigned>(t)));
             }
         }},
        {"loglevel", "SDK_SetLogLevel", "off|error|info|debug",
         "set the level of the SDK's log file", 1, 1,
         [](Console& c, const Args& a) {
             int level = 0;
             if (logLevel(c, a[0], level)) c.onResult("SDK_SetLogLevel", a, SDK_SetLogLevel(level));
         }},
        {"logdir", "SDK_SetLogDirectory", "DIR", "move the SDK's log file into DIR", 1, 1,
         [](Console& c, const Args& a) {
             c.onResult("SDK_SetLogDirectory", a, SDK_SetLogDirectory(text(a[0])));
         }},
        {"logecho", "SDK_SetLogCallback", "on|off", "print (or stop) the SDK's log lines", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             c.onResult("SDK_SetLogCallback", a,
                        SDK_SetLogCallback(on ? onLogLine : nullptr, nullptr));
         }},
        {"logecholevel", "SDK_SetLogCallbackLevel", "off|error|info|debug",
         "level of the lines that logecho prints", 1, 1,
         [](Console& c, const Args& a) {
             int level = 0;
             if (logLevel(c, a[0], level)) {
                 c.onResult("SDK_SetLogCallbackLevel", a, SDK_SetLogCallbackLevel(level));
             }
         }},
        idNumber("carport", "setRemainCarportInfo", "COUNT",
                 "tell the device the number of free spaces", setRemainCarportInfo),
        idText("authresult", "SendAuthResult", "JSON",
               "answer the device's pass-authorisation request", SendAuthResult),
        {"photo", "CapturePhoto", "ID [TIMEOUT]",
         "capture a photo and print its picture name (kept until datafree)", 1, 2, runPhoto},
        {"datafree", "DataFree", "", "release the buffer of the last photo", 0, 0, runDataFree},
        idOnly("open", "RemoteOperateGateOpen", "open the barrier", RemoteOperateGateOpen),
        idOnly("close", "RemoteOperateGateClose", "close the barrier", RemoteOperateGateClose),
        idText("display", "DisplayAndSoundControl", "JSON", "drive display and voice output",
               DisplayAndSoundControl),
        idOnly("restart", "DeviceRestart", "restart the device", DeviceRestart),
        idText("idle", "ControllEmptyDisplayData", "JSON",
               "set the idle display content (a JSON value)", ControllEmptyDisplayData),
        idText("http", "SetHttpParam", "URL", "set the picture upload server", SetHttpParam),
        idNumber("volume", "SetDeviceVolume", "N", "set the volume 1 to 9", SetDeviceVolume),
        idNumber("iotype", "SetIOType", "N", "set the lane type 0 to 2", SetIOType),
        {"noplate", "SetNoPlateUrl", "ID URL MODE SCANTIME [TIMEOUT]",
         "set the no-plate QR-code URL, mode and scan time", 4, 5,
         [](Console& c, const Args& a) {
             int mode = 0;
             int scan = 0;
             int t = 0;
             if (number(c, a[2], mode) && number(c, a[3], scan) && timeoutAt(c, a, 4, t)) {
                 c.onResult("SetNoPlateUrl", a,
                            SetNoPlateUrl(text(a[0]), text(a[1]), mode, scan, t));
             }
         }},
        idOnly("synctime", "SynchronizeTime", "set the device's clock to this host's time",
               SynchronizeTime),
        {"search", "SearchAllDevice", "", "send a LAN search; replies arrive as 'found' lines", 0,
         0, [](Console& c, const Args& a) { c.onResult("SearchAllDevice", a, SearchAllDevice()); }},
        {"masterip", "ChangeMasterIp", "MAC IP [TIMEOUT]",
         "tell the device with this MAC its master station's IP", 2, 3,
         [](Console& c, const Args& a) {
             int t = 0;
             if (timeoutAt(c, a, 2, t))
                 c.onResult("ChangeMasterIp", a, ChangeMasterIp(text(a[0]), text(a[1]), t));
         }},
        {"deviceip", "ChangeDeviceIp", "MAC NETMASK GATEWAY IP [TIMEOUT]",
         "give the device with this MAC its addresses", 4, 5,
         [](Console& c, const Args& a) {
             int t = 0;
             if (timeoutAt(c, a, 4, t)) {
                 c.onResult("ChangeDeviceIp", a,
                            ChangeDeviceIp(text(a[0]), text(a[1]), text(a[2]), text(a[3]), t));
             }
         }},
        {"subpool", "SetSubDevIpPool", "ID NETADDRESS NETMASKCODE LIST [TIMEOUT]",
         "give the device the address pool of its sub-devices (LIST is JSON)", 4, 5,
         [](Console& c, const Args& a) {
             int t = 0;
             if (timeoutAt(c, a, 4, t)) {
                 c.onResult("SetSubDevIpPool", a,
                            SetSubDevIpPool(text(a[0]), text(a[1]), text(a[2]), text(a[3]), t));
             }
         }},
        idText("payinfo", "RequestPayInfo", "JSON", "pass a payment information request",
               RequestPayInfo),
        idText("ticket", "RequestTicketInfo", "JSON", "pass a ticket information request",
               RequestTicketInfo),
        idText("cancel", "CancelBusEvent", "JSON", "cancel a business event", CancelBusEvent),
        {"params", "GetDeviceParam", "ID [TIMEOUT]",
         "read the device's parameter document and print it", 1, 2, runParams},
        {"errortext", "SDK_ErrorText", "CODE", "print the meaning of a return code", 1, 1,
         runErrorText},
        {"lanes", "SDK_QueryLanes", "",
         "list the registered devices with their link and traffic counts", 0, 0,
         [](Console& c, const Args& a) {
             runQuery(c, a, "SDK_QueryLanes", "lanes", SDK_QueryLanes);
         }},
        {"state", "SDK_QueryState", "",
         "show the inbound queue, commands in flight and the link counters", 0, 0,
         [](Console& c, const Args& a) {
             runQuery(c, a, "SDK_QueryState", "state", SDK_QueryState);
         }},
        {"setuserdata", "SDK_SetUserData", "on|off",
         "hand the SDK the console for its callbacks (on at start; off silences them)", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             SDK_SetUserData(on ? &c : nullptr);
             c.note("result", std::string("SDK_SetUserData -> ") + (on ? "the console" : "null"));
         }},
        {"userdata", "SDK_GetUserData", "", "show what the callbacks find as user data", 0, 0,
         [](Console& c, const Args&) {
             const void* data = SDK_GetUserData();
             c.note("result", std::string("SDK_GetUserData -> ") + (data == &c ? "the console"
                                                                    : data == nullptr ? "null"
                                                                                      : "other"));
         }},
        // The console's own commands.
        {"wait", "", "KIND [device=ID] [count=N] [timeout=MS]",
         "wait until N callbacks of KIND (discovery auth status in out charge event connection "
         "found) have "
         "arrived since the start, from one device if given (default count 1, timeout 10000)",
         1, 4, runWait},
        {"sleep", "", "MS", "pause the session (MS 0 or more)", 1, 1,
         [](Console& c, const Args& a) {
             int ms = 0;
             if (!number(c, a[0], ms)) return;
             if (ms < 0) {
                 c.fail("sleep: MS must be 0 or more, got " + a[0]);
                 return;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         }},
        {"echo", "", "TEXT...", "print a line (to annotate a session)", 0, 64,
         [](Console& c, const Args& a) {
             std::string s;
             for (const auto& w : a) s += (s.empty() ? "" : " ") + w;
             c.note("echo", s);
         }},
        {"summary", "", "",
         "print devices seen, commands with their results and callbacks received", 0, 0,
         [](Console& c, const Args&) { c.summary(); }},
        {"help", "", "[COMMAND]", "list the commands, or show one", 0, 1, runHelp},
        {"quit", "", "", "end the session (also at the end of the input)", 0, 0,
         [](Console&, const Args&) {}},
    };
    return table;
}

void runHelp(Console& c, const Args& a) {
    std::string out;
    for (const auto& cmd : commandTable()) {
        if (!a.empty() && a[0] != cmd.name && a[0] != cmd.function) continue;
        std::string left = cmd.name + (cmd.usage.empty() ? "" : " " + cmd.usage);
        if (left.size() < 44) left.resize(44, ' ');
        out += "  " + left + " " + cmd.help;
        if (!cmd.function.empty()) out += " [" + cmd.function + "]";
        out += "\n";
    }
    if (out.empty()) {
        c.fail("help: " + unknownCommandText(a[0]));
        return;
    }
    if (a.empty()) {
        out =
            "Commands (one per line; the exported function's name works too; TIMEOUT in seconds,\n"
            "default --timeout; JSON may contain blanks; quote texts with ' or \"; @null passes a\n"
            "null pointer; # starts a comment):\n" +
            out + "\nResult codes:\n";
        for (const auto& [code, name] : resultTable()) {
            out += "  " + std::to_string(code) + "\t" + name + "\t" + SDK_ErrorText(code) + "\n";
        }
        out += "\n" + std::string(usageText());
    }
    std::cout << out << std::flush;
}

}  // namespace

const char kUsageText[] = R"(lanectl: the lane console. Starts nothing by itself: type `init` first.

Usage: lanectl [options] [FILE]
  FILE                read commands from FILE instead of standard input
  --json              JSON lines instead of text lines
  --timeout S         default time-out of device commands in seconds (default 5)
  --echo              print each command line before running it
  --summary           print the summary when the input ends
  --fail-on-error     exit status 1 when a command returned a code other than 0
                      (except where the line starts with '-') or a wait timed out
  --port-offset N     sets ZIRU_PORT_OFFSET for the link library (ports 8021+N ...)
  --udp-target A:P    sets ZIRU_UDP_TARGET (where the LAN search is sent)
  --bind ADDRESS      sets ZIRU_BIND_ADDRESS (local address of every endpoint)
  --help              this text; type `help` in a session for the commands

Output lines: "<time> <callback> <device id> <text>" for callbacks (discovery,
auth, status, in, out, charge, event, connection, found) and
"<time> result <function> <args> -> <code> <name>" for commands.
)";

const char* usageText() {
    return kUsageText;
}

const std::vector<Command>& commandTable() {
    static const std::vector<Command> kTable = makeTable();
    return kTable;
}

std::string unknownCommandText(const std::string& word) {
    std::vector<std::string> known;
    for (const auto& cmd : commandTable()) {
        known.push_back(cmd.name);
        if (!cmd.function.empty()) known.push_back(cmd.function);
    }
    const std::string nearest = nearestWord(word, known);
    return "unknown command '" + word + "'" +
           (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)") + "; type help";
}

}  // namespace lanectl
