/*
 * Turns input lines into command runs and turns callbacks, results and notes into output lines,
 * counting as it goes. execute splits a line, looks up its command and runs it, or reports through
 * fail why it could not. onCallback and onResult update the counters and print under the same
 * mutex_, so a printed line and its count belong together. waitFor sleeps on changed_ until the
 * callback counters reach a target, and summary reads those counters and the result counts at the
 * end.
 */
#include "console.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "common/sdk_functions.h"
#include "common/time_of_day.h"
#include "sdk_api_export.h"
#include "words.h"

namespace lanectl {

namespace {

using tools_common::timeOfDay;

// Indent -1 keeps the value on one line. The replace handler swaps invalid UTF-8 for the
// replacement character; the default handler would throw in the middle of printing.
std::string dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The device id inside a discovery or device-found text, when it has one.
std::string deviceIdIn(const std::string& text) {
    // With exceptions off, malformed text parses to a discarded value. That is not an object, so
    // plain text ends up as an empty id.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("deviceId")) return {};
    const auto& id = j["deviceId"];
    if (id.is_string()) return id.get<std::string>();
    // An id sent as the number 12 and one sent as the string "12" both become "12", so they count
    // as one device.
    if (id.is_number()) return std::to_string(id.get<long long>());
    return {};
}

// Gives "" unless the text is JSON with a string at machineInfo.mac. The null default makes a
// missing mac fail the is_string test instead of throwing.
std::string macIn(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("machineInfo") && j["machineInfo"].is_object() &&
        j["machineInfo"].value("mac", nlohmann::json()).is_string()) {
        return j["machineInfo"]["mac"].get<std::string>();
    }
    return {};
}

}  // namespace

Console& Console::instance() {
    static Console* console = new Console();  // callbacks may still run while the process ends
    return *console;
}

void Console::configure(bool json, int default_timeout_s) {
    std::lock_guard<std::mutex> lock(mutex_);
    json_ = json;
    default_timeout_s_ = default_timeout_s;
}

void Console::print(const nlohmann::json& j, const std::string& text) {
    // Called with mutex_ held, so lines of different threads never mix.
    std::cout << (json_ ? dump(j) : text) << std::endl;
}

// Counts under (kind, id) and under kind alone, because waitFor looks in one map when a device is
// named and in the other when none is.
void Console::onCallback(const std::string& kind, const std::string& device,
                         const std::string& text) {
    std::string id = device;
    // These two kinds take the id from the JSON text and ignore the device argument, so a wait for
    // one of them must name the id found in the text.
    if (kind == "discovery" || kind == "found") id = deviceIdIn(text);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++callbacks_[{kind, id}];
        ++callbacks_by_kind_[kind];
        if (kind == "discovery" && !id.empty()) devices_seen_.insert(id);
        // A repeated find overwrites the MAC, so the summary shows the latest one, or an empty one
        // if the last text had none.
        if (kind == "found" && !id.empty()) devices_found_[id] = macIn(text);
        char head[64];
        // head is bounded at 63 characters, so a very long id is cut in the text line; the JSON
        // line carries it whole.
        std::snprintf(head, sizeof head, "%s %-10s %-10s ", timeOfDay().c_str(), kind.c_str(),
                      id.empty() ? "-" : id.c_str());
        print({{"time", timeOfDay()}, {"callback", kind}, {"device", id}, {"text", text}},
              head + text);
    }
    // Notifies after the lock is released, so a woken waiter can take mutex_ at once. The count
    // was raised under the lock, so the waiter's test sees it.
    changed_.notify_all();
}

void Console::onResult(const std::string& function, const std::vector<std::string>& args, int code,
                       const nlohmann::json& extra) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++results_[function][code];
    // Stays set until clearLastCode, so if one line produces several results, a later 0 does not
    // hide an earlier failure.
    last_code_failed_ = last_code_failed_ || code != 0;
    std::string text = timeOfDay() + " result     " + function;
    for (const auto& a : args) text += " " + a;
    text += " -> " + std::to_string(code) + " " + common::resultName(code);
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // Strings are appended bare; other values go through dump, which would put quotes around a
        // string.
        text += " " + it.key() + "=" + (it->is_string() ? it->get<std::string>() : dump(*it));
    }
    nlohmann::json j = {{"time", timeOfDay()},
                        {"command", function},
                        {"args", args},
                        {"result", code},
                        {"name", common::resultName(code)}};
    // update overwrites equal keys, so an extra entry called "result" or "args" would replace the
    // standard one in the JSON line.
    j.update(extra);
    print(j, text);
}

void Console::note(const std::string& kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    char head[64];
    std::snprintf(head, sizeof head, "%s %-10s ", timeOfDay().c_str(), kind.c_str());
    print({{"time", timeOfDay()}, {"console", kind}, {"text", text}}, head + text);
}

void Console::setSource(const std::string& file, int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = file.empty() ? std::string() : file + ":" + std::to_string(line) + ": ";
}

// failed_ is never reset, so one error marks the whole run. The inner block must end before note,
// which locks mutex_ again; std::mutex is not recursive, and holding it here would deadlock.
void Console::fail(const std::string& text) {
    std::string where;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        where = source_;
    }
    note("error", where + text);
}

bool Console::lastCodeFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_code_failed_;
}

void Console::clearLastCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_code_failed_ = false;
}

bool Console::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

bool Console::waitFor(const std::string& kind, const std::string& device, int count,
                      std::chrono::milliseconds timeout) {
    // wait_for releases mutex_ while it sleeps, which lets onCallback raise the counts. Callbacks
    // that came before the call count too, so a target already reached returns at once.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        if (device.empty()) {
            const auto it = callbacks_by_kind_.find(kind);
            return it != callbacks_by_kind_.end() && it->second >= count;
        }
        const auto it = callbacks_.find({kind, device});
        return it != callbacks_.end() && it->second >= count;
    });
}

void Console::releasePhoto() {
    // The check lets the caller release at the end without knowing whether a photo was ever taken.
    if (photo_buffer != nullptr) DataFree(&photo_buffer);
}

void Console::summary() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts as an object so that a run without commands prints {} and not null.
    nlohmann::json commands = nlohmann::json::object();
    for (const auto& [function, codes] : results_) {
        for (const auto& [code, n] : codes) commands[function][common::resultName(code)] = n;
    }
    const nlohmann::json j = {{"time", timeOfDay()},
                              {"summary",
                               {{"devicesSeen", devices_seen_},
                                {"devicesFound", devices_found_},
                                {"commands", commands},
                                {"callbacks", callbacks_by_kind_},
                                {"failed", failed_}}}};
    // Writes to std::cout directly because the text form spans several lines and is built only
    // when JSON is off. mutex_ is held throughout, so no callback line lands in between.
    if (json_) {
        std::cout << dump(j) << std::endl;
        return;
    }
    std::string text = "summary: " + std::to_string(devices_seen_.size()) + " device(s) seen:";
    for (const auto& d : devices_seen_) text += " " + d;
    text += "\n  found by the LAN search:";
    for (const auto& [id, mac] : devices_found_) text += " " + id + "(" + mac + ")";
    text += "\n  commands:";
    for (const auto& [function, codes] : results_) {
        text += "\n    " + function + ":";
        for (const auto& [code, n] : codes)
            text += " " + std::to_string(n) + "x " + common::resultName(code);
    }
    text += "\n  callbacks:";
    for (const auto& [kind, n] : callbacks_by_kind_) text += " " + kind + "=" + std::to_string(n);
    text += failed_ ? "\n  result: something failed (see the error lines)" : "\n  result: all good";
    std::cout << text << std::endl;
}

// Only quit returns false; a bad line is reported and returns true, so the input goes on. mutex_
// is not held here, since fail locks it itself.
bool Console::execute(const std::string& line) {
    std::vector<std::string> words;
    std::string error;
    if (!splitLine(line, words, error)) {
        fail(error + ": " + line);
        return true;
    }
    // Blank lines and lines with only a comment yield no words and count as success.
    if (words.empty()) return true;
    std::string name = words.front();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "quit") return false;
    const std::vector<std::string> args(words.begin() + 1, words.end());
    for (const auto& cmd : commandTable()) {
        std::string function = cmd.function;
        for (auto& c : function) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The typed word is lowered but cmd.name is compared as it stands, so names in the table
        // must be lower case. The exported function's name works as well, in any case.
        if (name != cmd.name && name != function) continue;
        // Checking the count first lets run index its first min_args arguments without a test of
        // its own.
        if (args.size() < cmd.min_args || args.size() > cmd.max_args) {
            fail("usage: " + cmd.name + " " + cmd.usage);
            return true;
        }
        cmd.run(*this, args);
        return true;
    }
    fail(unknownCommandText(words.front()));
    return true;
}

}  // namespace lanectl
