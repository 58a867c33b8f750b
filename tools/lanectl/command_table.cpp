// The console's commands: one per exported SDK function, plus a few of the
// console's own for scripted sessions.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "common/sdk_callbacks.h"
#include "common/sdk_functions.h"
#include "console.h"
#include "nearest_word.h"
#include "sdk_api_export.h"

namespace lanectl {

namespace {

using Args = std::vector<std::string>;

// The kinds that wait accepts. The first seven must equal what callbackKind() returns; the last
// two are the words Listener passes for connections and found devices. Log lines arrive as "log",
// which is not in the list, so they can't be waited for. The usage text and the help of wait
// repeat these words.
const char* const kCallbackKinds[] = {"discovery", "auth",  "status",     "in",   "out",
                                      "charge",    "event", "connection", "found"};

// Takes the length from the SDK instead of looking for a terminating zero. A null pointer gives an
// empty string whatever the length says.
std::string safeText(const char* text, unsigned int length) {
    return text == nullptr ? std::string() : std::string(text, length);
}

// The SDK's callbacks reach the console through the shared trampolines and,
// as an application would, find it through the SDK's user data: nothing is
// printed while it is unset (setuserdata off).
Console* target() {
    // The cast is valid only because setuserdata stores a Console pointer or null. Whatever else
    // is stored as user data must be a Console as well while callbacks can arrive.
    return static_cast<Console*>(SDK_GetUserData());
}

// Without a default label the compiler can warn when SdkEvent gains a value that has no word here.
// The "?" covers a number outside the enumeration.
const char* callbackKind(common::SdkEvent e) {
    switch (e) {
        case common::SdkEvent::discovery:
            return "discovery";
        case common::SdkEvent::auth:
            return "auth";
        case common::SdkEvent::status:
            return "status";
        case common::SdkEvent::in_record:
            return "in";
        case common::SdkEvent::out_record:
            return "out";
        case common::SdkEvent::charge:
            return "charge";
        case common::SdkEvent::bus_event:
            return "event";
    }
    return "?";
}

// Receives the SDK's events and hands them to the console as kind, device and text. It holds no
// state of its own: the console is fetched anew for each event, so setuserdata takes effect from
// the next one.
class Listener : public common::SdkListener {
  public:
    void onSdkText(common::SdkEvent e, const char* device, const char* text,
                   unsigned int length) override {
        if (Console* c = target())
            c->onCallback(callbackKind(e), device == nullptr ? "" : device, safeText(text, length));
    }
    void onSdkConnection(int type, int status, unsigned short socket_id, const char* ip,
                         int port) override {
        Console* c = target();
        if (c == nullptr) return;
        // The peer's address goes where other events put the device id. Only status 1 reads as
        // opened, and the raw number is printed beside it.
        c->onCallback("connection", ip == nullptr ? "" : ip,
                      std::string(status == 1 ? "opened" : "closed") +
                          " type=" + std::to_string(type) + " status=" + std::to_string(status) +
                          " socket=" + std::to_string(socket_id) + " port=" + std::to_string(port));
    }
    void onSdkFound(const char* text) override {
        if (Console* c = target()) c->onCallback("found", "", text == nullptr ? "" : text);
    }
};

// Creates the one Listener on the first call and registers it on every call, which hands over the
// same pointer again.
Listener& listener() {
    static Listener* l = new Listener();  // callbacks may still run while the process ends
    common::setSdkListener(l);
    return *l;
}

// "@null" passes a null pointer, to try how the SDK treats one.
const char* text(const std::string& s) {
    // The pointer leads into s itself, so s must outlive its use. In callTable() the words belong
    // to the caller and last through the SDK call.
    return s == "@null" ? nullptr : s.c_str();
}

// Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16. Trailing
// characters, as in "12x", an empty word or a value outside the 32-bit int range are reported and
// return false, with out left as it was.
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
    // A missing word is not an error. The index is that of the first word the other parameters
    // left over.
    if (a.size() <= index) {
        out = c.defaultTimeout();
        return true;
    }
    return number(c, a[index], out);
}

// Sets on only when the word is recognised. On false the message has already been given, so
// callers just return.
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

// Turns the words of a command into the function's values, one word per text
// or number parameter in the header's order, then the optional time-out, and
// calls it. False when a word is not what its parameter needs.
bool callTable(Console& c, const common::SdkFunction& f, const Args& a, common::SdkResult& out) {
    // One value for each parameter, not for each word, because the table's lambdas index by
    // parameter. Slots for buffer and length keep null and 0.
    std::vector<common::SdkValue> v(f.params.size());
    // next counts words while i counts parameters, and the two part at the outputs. For "photo
    // 1001 3" the device takes word 0, buffer and length take none, and the time-out, parameter 3,
    // reads word 1.
    std::size_t next = 0;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        int n = 0;
        switch (f.params[i].kind) {
            case common::ParamKind::integer:
                if (!number(c, a[next++], n)) return false;
                v[i].integer = n;
                break;
            case common::ParamKind::timeout:
                // next isn't advanced, which is right only while the time-out is the last
                // parameter of a function.
                if (!timeoutAt(c, a, next, n)) return false;
                v[i].integer = n;
                break;
            case common::ParamKind::buffer:
            case common::ParamKind::length:
                break;
            default:
                // Device ids, MAC addresses, plain texts and JSON all pass as they are typed.
                // Functions with callbacks or pointers must not get here, since their entries have
                // no call.
                v[i].text = text(a[next++]);
        }
    }
    // Reached only when all the words were converted, so a bad word never leads to a call with
    // half-filled values.
    out = f.call(v.data());
    return true;
}

using Printer = void (*)(Console&, const char* function, const Args&, const common::SdkResult&);

// Declared early because it is the default argument of sdk() just below.
void printCode(Console& c, const char* function, const Args& a, const common::SdkResult& r);

// A console command for an SDK function of the shared table; its word count
// follows from the function's parameters.
Command sdk(const char* name, const char* function, const char* usage, const char* help,
            Printer print = printCode) {
    // The name must be one from the shared table and its entry must have a call: the result is
    // used at once, here and later when the command runs.
    const common::SdkFunction* f = common::findSdkFunction(function);
    std::size_t words = 0;
    bool timeout = false;
    for (const auto& p : f->params) {
        timeout = timeout || p.kind == common::ParamKind::timeout;
        // Adds 1 for each parameter that needs a word. SetNoPlateUrl has a device, a URL, a mode
        // and a scan time, so 4 words are the minimum and, with its time-out, 5 the maximum;
        // SDK_QueryLanes needs 0.
        words += p.kind != common::ParamKind::timeout && p.kind != common::ParamKind::buffer &&
                 p.kind != common::ParamKind::length;
    }
    return {name,
            function,
            usage,
            help,
            words,
            words + (timeout ? 1 : 0),
            [f, print](Console& c, const Args& a) {
                common::SdkResult r;
                // On false the reason has already been reported, so nothing is printed as a
                // result.
                if (callTable(c, *f, a, r)) print(c, f->name, a, r);
            }};
}

void runInit(Console& c, const Args& a) {
    bool udp = true;
    if (!a.empty()) {
        const std::string& s = a[0];
        // "udp=off" leaves "off" for onOff(), which gives its own message for a bad word. The
        // usage line is therefore only for a word without the "udp=" prefix, so that one mistake
        // yields one message.
        if (s.rfind("udp=", 0) != 0 || !onOff(c, s.substr(4), udp)) {
            if (s.rfind("udp=", 0) != 0) c.fail("usage: init [udp=on|off]");
            return;
        }
    }
    c.onResult("SDK_Init", a, common::startSdk(udp));
}

// Copies the bytes by length, so the text remains usable after the SDK's buffer is released. No
// buffer gives an empty string.
std::string bufferText(const common::SdkResult& r) {
    return r.buffer != nullptr ? std::string(r.buffer, static_cast<std::size_t>(r.length)) : "";
}

void printCode(Console& c, const char* function, const Args& a, const common::SdkResult& r) {
    c.onResult(function, a, r.code);
}

// The photo's buffer is kept until datafree, to show who owns it.
void printPhoto(Console& c, const char*, const Args& a, const common::SdkResult& r) {
    // The earlier photo must go before the pointer is overwritten, as photo_buffer is the only
    // place that holds it.
    c.releasePhoto();
    c.photo_buffer = r.buffer;
    c.photo_length = r.length;
    // Printed even when the call failed: the code then comes with whatever length and text the
    // result holds.
    c.onResult("CapturePhoto", a, r.code, {{"length", r.length}, {"picture", bufferText(r)}});
}

void printParams(Console& c, const char*, const Args& a, const common::SdkResult& r) {
    // The text is copied into the JSON value first, because the buffer is released before the
    // result is printed.
    nlohmann::json extra = {{"length", r.length}, {"document", bufferText(r)}};
    // DataFree takes the address of a pointer and r is const, so a local copy is handed over.
    // r.buffer must not be read afterwards.
    char* buffer = r.buffer;
    DataFree(&buffer);
    c.onResult("GetDeviceParam", a, r.code, extra);
}

// The queries hand over a JSON text: printed as JSON, not as a quoted string.
template <const char* Member>
void printQuery(Console& c, const char* function, const Args& a, const common::SdkResult& r) {
    // Starts as an empty object, so a query without a buffer prints its code and no additional
    // member.
    nlohmann::json extra = nlohmann::json::object();
    // The last argument turns exceptions off: a text that isn't valid JSON gives a discarded value
    // instead of throwing out of the command.
    if (r.buffer != nullptr)
        extra[Member] = nlohmann::json::parse(r.buffer, r.buffer + r.length, nullptr, false);
    char* buffer = r.buffer;
    DataFree(&buffer);
    c.onResult(function, a, r.code, extra);
}

// Used as template arguments, for which a string literal is not allowed; a named array with static
// storage is. The text becomes the member's name in the printed JSON.
constexpr char kLanes[] = "lanes";
constexpr char kState[] = "state";

void runErrorText(Console& c, const Args& a) {
    int code = 0;
    // a[0] may be read without a check because the command is registered with a minimum of one
    // word.
    if (!number(c, a[0], code)) return;
    c.note("result", "SDK_ErrorText " + a[0] + " -> " + SDK_ErrorText(code));
}

void runDataFree(Console& c, const Args&) {
    // Read before the release, since DataFree gets the address of photo_buffer and may change it.
    const bool held = c.photo_buffer != nullptr;
    DataFree(&c.photo_buffer);
    c.photo_length = 0;
    c.note("result", std::string("DataFree -> ") + (held ? "released the photo buffer"
                                                         : "no buffer held, nothing to release"));
}

void runWait(Console& c, const Args& a) {
    const std::string& kind = a[0];
    bool known = false;
    // Checked up front so that a misspelt kind fails at once instead of waiting out the whole
    // time-out.
    for (const char* k : kCallbackKinds) known = known || kind == k;
    if (!known) {
        c.fail("wait: unknown callback kind '" + kind + "'");
        return;
    }
    // An empty device means that callbacks from any device count.
    std::string device;
    int count = 1;
    // In milliseconds, unlike the time-outs of the device commands, which are in seconds.
    int timeout_ms = 10000;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Splits at the first '=', so a value may contain further ones. A word without '=' is all
        // key, with an empty value.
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
    // For "wait auth device=1001 count=2" this reads "auth from 1001 x2" and serves both outcomes
    // below.
    const std::string what =
        kind + (device.empty() ? "" : " from " + device) + " x" + std::to_string(count);
    if (c.waitFor(kind, device, count, std::chrono::milliseconds(timeout_ms))) {
        c.note("wait", "saw " + what);
    } else {
        c.fail("wait: no " + what + " within " + std::to_string(timeout_ms) + " ms");
    }
}

// Declared ahead because makeTable() stores it, while its body reads the finished table.
void runHelp(Console& c, const Args& a);

// off, error, info or debug as an SDK_LOG_* level.
bool logLevel(Console& c, const std::string& s, int& level) {
    static const char* const kNames[] = {"off", "error", "info", "debug"};
    for (int i = 0; i < 4; ++i) {
        if (s == kNames[i]) {
            // Relies on the SDK_LOG_* levels being consecutive in the order of kNames: "info" is
            // entry 2 and gives SDK_LOG_OFF + 2.
            level = SDK_LOG_OFF + i;
            return true;
        }
    }
    c.fail("expected off, error, info or debug, got '" + s + "'");
    return false;
}

// Goes to the console's single instance and not through the user data, so "setuserdata off"
// doesn't silence log lines; "logecho off" does. The level's name is passed where other callbacks
// give a device id.
void onLogLine(int level, const char* line, void*) {
    static const char* const kNames[] = {"off", "error", "info", "debug"};
    Console::instance().onCallback("log", level >= 0 && level < 4 ? kNames[level] : "?",
                                   line == nullptr ? "" : line);
}

std::vector<Command> makeTable() {
    // Registers the listener while the table is being built. A command is taken from the finished
    // table, so the listener is in place before init or any other command runs.
    listener();
    std::vector<Command> table = {
        {"init", "SDK_Init", "[udp=on|off]",
         "start the SDK with callbacks that print each event (LAN search endpoints unless udp=off)",
         0, 1, runInit},
        sdk("exit", "SDK_Exit", "", "shut the SDK's links down (devices stay registered)"),
        {"version", "SDK_GetVersion", "", "print the library's version", 0, 0,
         [](Console& c, const Args&) {
             // Written by hand because it sets the library's version beside the one in the header
             // this tool was built with, which shows a mismatch at a glance.
             const char* v = SDK_GetVersion();
             c.note("result", std::string("SDK_GetVersion -> ") + (v != nullptr ? v : "(null)") +
                                  " (header " SDK_VERSION_TEXT ")");
         }},
        {"versionnumber", "SDK_GetVersionNumber", "", "print the library's version as a number", 0,
         0,
         [](Console& c, const Args&) {
             // Printed as a plain number through note(): it is no result code, and onResult() is
             // the way for codes.
             c.note("result", "SDK_GetVersionNumber -> " + std::to_string(SDK_GetVersionNumber()) +
                                  " (header " + std::to_string(SDK_VERSION_NUMBER) + ")");
         }},
        {"notify", "SetConnectionNotifyCallback", "on|off",
         "print (or stop) link open and close notifications", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             common::notifyConnections(on);
             c.note("result", std::string("SetConnectionNotifyCallback -> ") + (on ? "on" : "off"));
         }},
        {"found", "SetDevFoundCallback", "on|off",
         "print (or stop) devices found by the LAN search", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             common::notifyFound(on);
             c.note("result", std::string("SetDevFoundCallback -> ") + (on ? "on" : "off"));
         }},
        sdk("toolpeers", "SetToolAllowedPeers", "LIST",
            "peers allowed on the tool port, e.g. 127.0.0.1,10.1.0.0/16 or *"),
        sdk("inboundlimits", "SDK_SetInboundLimits", "LINK_MESSAGES LINK_BYTES TOTAL_BYTES",
            "bounds of the inbound queue (0 keeps a value)"),
        {"loglevel", "SDK_SetLogLevel", "off|error|info|debug",
         "set the level of the SDK's log file", 1, 1,
         [](Console& c, const Args& a) {
             int level = 0;
             // Given as a word and converted here; an entry made with sdk() would expect the bare
             // number.
             if (logLevel(c, a[0], level)) c.onResult("SDK_SetLogLevel", a, SDK_SetLogLevel(level));
         }},
        sdk("logdir", "SDK_SetLogDirectory", "DIR", "move the SDK's log file into DIR"),
        {"logecho", "SDK_SetLogCallback", "on|off", "print (or stop) the SDK's log lines", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             // Off passes a null callback. The user data is null in both cases, since onLogLine()
             // doesn't use it.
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
        sdk("carport", "setRemainCarportInfo", "ID COUNT [TIMEOUT]",
            "tell the device the number of free spaces"),
        sdk("authresult", "SendAuthResult", "ID JSON [TIMEOUT]",
            "answer the device's pass-authorisation request"),
        sdk("photo", "CapturePhoto", "ID [TIMEOUT]",
            "capture a photo and print its picture name (kept until datafree)", printPhoto),
        {"datafree", "DataFree", "", "release the buffer of the last photo", 0, 0, runDataFree},
        sdk("open", "RemoteOperateGateOpen", "ID [TIMEOUT]", "open the barrier"),
        sdk("close", "RemoteOperateGateClose", "ID [TIMEOUT]", "close the barrier"),
        sdk("display", "DisplayAndSoundControl", "ID JSON [TIMEOUT]",
            "drive display and voice output"),
        sdk("restart", "DeviceRestart", "ID [TIMEOUT]", "restart the device"),
        sdk("idle", "ControllEmptyDisplayData", "ID JSON [TIMEOUT]",
            "set the idle display content (a JSON value)"),
        sdk("http", "SetHttpParam", "ID URL [TIMEOUT]", "set the picture upload server"),
        sdk("volume", "SetDeviceVolume", "ID N [TIMEOUT]", "set the volume 1 to 9"),
        sdk("iotype", "SetIOType", "ID N [TIMEOUT]", "set the lane type 0 to 2"),
        sdk("noplate", "SetNoPlateUrl", "ID URL MODE SCANTIME [TIMEOUT]",
            "set the no-plate QR-code URL, mode and scan time"),
        sdk("synctime", "SynchronizeTime", "ID [TIMEOUT]",
            "set the device's clock to this host's time"),
        sdk("search", "SearchAllDevice", "", "send a LAN search; replies arrive as 'found' lines"),
        sdk("masterip", "ChangeMasterIp", "MAC IP [TIMEOUT]",
            "tell the device with this MAC its master station's IP"),
        sdk("deviceip", "ChangeDeviceIp", "MAC NETMASK GATEWAY IP [TIMEOUT]",
            "give the device with this MAC its addresses"),
        sdk("subpool", "SetSubDevIpPool", "ID NETADDRESS NETMASKCODE LIST [TIMEOUT]",
            "give the device the address pool of its sub-devices (LIST is JSON)"),
        sdk("payinfo", "RequestPayInfo", "ID JSON [TIMEOUT]", "pass a payment information request"),
        sdk("ticket", "RequestTicketInfo", "ID JSON [TIMEOUT]",
            "pass a ticket information request"),
        sdk("cancel", "CancelBusEvent", "ID JSON [TIMEOUT]", "cancel a business event"),
        sdk("params", "GetDeviceParam", "ID [TIMEOUT]",
            "read the device's parameter document and print it", printParams),
        {"errortext", "SDK_ErrorText", "CODE", "print the meaning of a return code", 1, 1,
         runErrorText},
        sdk("lanes", "SDK_QueryLanes", "",
            "list the registered devices with their link and traffic counts", printQuery<kLanes>),
        sdk("state", "SDK_QueryState", "",
            "show the inbound queue, commands in flight and the link counters", printQuery<kState>),
        {"setuserdata", "SDK_SetUserData", "on|off",
         "hand the SDK the console for its callbacks (on at start; off silences them)", 1, 1,
         [](Console& c, const Args& a) {
             bool on = false;
             if (!onOff(c, a[0], on)) return;
             // Stores the very pointer that target() casts back. With null, target() finds no
             // console and the listener drops its events, though the SDK still delivers them.
             SDK_SetUserData(on ? &c : nullptr);
             c.note("result", std::string("SDK_SetUserData -> ") + (on ? "the console" : "null"));
         }},
        {"userdata", "SDK_GetUserData", "", "show what the callbacks find as user data", 0, 0,
         [](Console& c, const Args&) {
             const void* data = SDK_GetUserData();
             // Compares addresses only and never follows the pointer, so any value can be shown.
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
             // number() lets negative values through, so the lower bound has to be checked here.
             if (ms < 0) {
                 c.fail("sleep: MS must be 0 or more, got " + a[0]);
                 return;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         }},
        {"echo", "", "TEXT...", "print a line (to annotate a session)", 0, 64,
         [](Console& c, const Args& a) {
             std::string s;
             // Joins the words with single blanks; with no words at all the line is empty.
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
    // Runs only once a command is executed, when the table is complete.
    for (const auto& cmd : commandTable()) {
        // Both names select a command: "help open" and "help RemoteOperateGateOpen" print the same
        // line. Without a word every command is listed.
        if (!a.empty() && a[0] != cmd.name && a[0] != cmd.function) continue;
        std::string left = cmd.name + (cmd.usage.empty() ? "" : " " + cmd.usage);
        // Pads short entries to a common column. The test is needed because resize() would also
        // cut: the entry for subpool has 48 characters and must stay whole.
        if (left.size() < 44) left.resize(44, ' ');
        out += "  " + left + " " + cmd.help;
        if (!cmd.function.empty()) out += " [" + cmd.function + "]";
        out += "\n";
    }
    // Only a word that matched nothing leads here, as the table itself isn't empty; a[0] therefore
    // exists.
    if (out.empty()) {
        c.fail("help: " + unknownCommandText(a[0]));
        return;
    }
    // The introduction goes in front of the lines already gathered, then the codes and the usage
    // text follow. Help for a single command skips all this.
    if (a.empty()) {
        out =
            "Commands (one per line; the exported function's name works too; TIMEOUT in seconds,\n"
            "default --timeout; JSON may contain blanks; quote texts with ' or \"; @null passes a\n"
            "null pointer; # starts a comment):\n" +
            out + "\nResult codes:\n";
        // Names come from the shared table and meanings from the library, so the list needs no
        // edit here when a code is added there.
        for (const auto& [code, name] : common::resultCodes()) {
            out += "  " + std::to_string(code) + "\t" + name + "\t" + SDK_ErrorText(code) + "\n";
        }
        out += "\n" + std::string(usageText());
    }
    std::cout << out << std::flush;
}

}  // namespace

// A raw string, printed with its line breaks and blanks as they stand. The default time-out and
// the callback kinds are written out by hand, so a change to either must be repeated here.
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

// Points to a static array: the caller needs no copy and releases nothing.
const char* usageText() {
    return kUsageText;
}

const std::vector<Command>& commandTable() {
    // Built on the first call. Code run by makeTable() must not call this function, directly or
    // through unknownCommandText(), because it would enter the initialisation of kTable a second
    // time.
    static const std::vector<Command> kTable = makeTable();
    return kTable;
}

// Builds the message and leaves the reporting to the caller. Both the short commands and the
// exported names are candidates, so a mistyped function name gets a suggestion as well.
std::string unknownCommandText(const std::string& word) {
    std::vector<std::string> known;
    for (const auto& cmd : commandTable()) {
        known.push_back(cmd.name);
        if (!cmd.function.empty()) known.push_back(cmd.function);
    }
    // An empty answer means that no word was close enough, and the message then leaves out the
    // suggestion.
    const std::string nearest = nearestWord(word, known);
    return "unknown command '" + word + "'" +
           (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)") + "; type help";
}

}  // namespace lanectl
