// The JSON of an event on its topic.
#ifndef LANEGW_EVENT_FORMAT_H
#define LANEGW_EVENT_FORMAT_H

#include <cstdint>
#include <string>

namespace lanegw {

/// Event kinds (the last topic level) with their drop class.
struct EventKind {
    const char* name;
    int cls;
};

/// {"site","device","kind","ts","seq","id","data"}: data is the device's text
/// itself when it is JSON, else the text as a JSON string (and "raw":true).
std::string eventPayload(const std::string& site, const std::string& device, const char* kind,
                         std::int64_t ts, std::int64_t seq, const std::string& id,
                         const std::string& data);
std::string eventTopic(const std::string& site, const std::string& device, const char* kind);
/// A device id fit for a topic level: the id itself, or "_" for every
/// character that MQTT does not allow in one.
std::string topicLevel(const std::string& device);

}  // namespace lanegw

#endif  // LANEGW_EVENT_FORMAT_H
