// The examples of docs/gateway.md against what the gateway writes: every
// documented payload has the members of a real one, in the same order.
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include "lanesim/protocol.h"
#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::ordered_json;

/// Each example of the document: the JSON block after "<!-- example: NAME -->".
std::map<std::string, ordered_json> documentedExamples() {
    std::ifstream in(DOCS_PATH);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string doc = ss.str();
    std::map<std::string, ordered_json> out;
    const std::string marker = "<!-- example: ";
    for (auto at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + 1)) {
        const auto name_end = doc.find(" -->", at);
        const std::string name = doc.substr(at + marker.size(), name_end - at - marker.size());
        const auto open = doc.find("```json\n", name_end);
        const auto close = doc.find("```", open + 8);
        out[name] = ordered_json::parse(doc.substr(open + 8, close - open - 8), nullptr, false);
    }
    return out;
}

/// The member names in order, and those of nested objects, except in the
/// members whose content is free (the device's text, maps of counts, a result).
std::string shape(const ordered_json& j) {
    if (!j.is_object()) return j.is_null() ? "null" : "value";
    std::string out = "{";
    for (const auto& [key, value] : j.items()) {
        out += key;
        if (key != "data" && key != "dropped" && key != "commands" && key != "result" &&
            value.is_object())
            out += shape(value);
        out += ",";
    }
    return out + "}";
}

class Docs : public SiteTest {};

TEST_F(Docs, EveryDocumentedPayloadHasTheMembersOfARealOneInOrder) {
    const auto examples = documentedExamples();
    ASSERT_GE(examples.size(), 9u);
    startSite(18, 1);
    ASSERT_TRUE(lanesRegistered());
    ASSERT_LE(centre_->subscribe("centre/replies/#"), 2);
    sim_->device(0).sendRequest(lanesim::req::kInRecord, R"([{"plate":"D1"}])");
    auto command = [&](const std::string& device, const std::string& name) {
        const std::string rt = "centre/replies/" + name;
        const ordered_json payload = {{"id", "d-" + name}, {"deadline", nowMs() + 10000}};
        EXPECT_LT(centre_->publish(topic(device, "cmd/" + name), payload.dump(), rt, "x"), 0x80);
        EXPECT_TRUE(centre_->waitCount(rt, 1, 10s)) << name;
        return ordered_json::parse(centre_->messages(rt).front().payload);
    };
    const ordered_json photo = command("1001", "photo");
    const ordered_json reload = command("gw", "reload");
    ASSERT_TRUE(centre_->waitCount(topic("1001", "evt/entry"), 1, 10s));
    ASSERT_TRUE(centre_->waitCount(topic("gw", "health"), 1, 10s));
    auto last = [&](const std::string& t) {
        return ordered_json::parse(centre_->messages(t).back().payload);
    };
    // Under gw or under the lane: the SDK reports links and registrations on two threads.
    Received connection;
    for (const auto& m : centre_->messages("lanes/v1/"))
        if (m.topic.find("/evt/connection") != std::string::npos) connection = m;
    ASSERT_FALSE(connection.payload.empty());
    std::map<std::string, ordered_json> real = {
        {"event", last(topic("1001", "evt/entry"))},
        {"connection", ordered_json::parse(connection.payload)["data"]},
        {"lane-state", last(topic("1001", "state"))},
        {"gateway-state", last(topic("gw", "state"))},
        {"health", last(topic("gw", "health"))},
        {"reply", photo},
        {"photo-result", photo["result"]},
        {"reload-result", reload["result"]},
    };
    // The Will, as the broker sends it when the gateway dies.
    gateway_.signal(SIGKILL);
    ASSERT_TRUE(gateway_.wait(10s));
    ASSERT_TRUE(centre_->waitFor(
        [&](const std::vector<Received>& all) {
            return all.back().topic == topic("gw", "state") &&
                   all.back().json()["state"] == "offline";
        },
        10s));
    real["will"] = last(topic("gw", "state"));
    for (const auto& [name, j] : real) {
        ASSERT_EQ(examples.count(name), 1u) << "docs/gateway.md has no example '" << name << "'";
        EXPECT_EQ(shape(examples.at(name)), shape(j))
            << name << ": documented " << examples.at(name).dump() << "\n  written " << j.dump();
    }
}

}  // namespace
}  // namespace gwtest
