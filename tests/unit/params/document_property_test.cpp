// Generated device documents through every writer: each call either ends with
// 15 exactly when some section cannot be written into, or writes a document
// that keeps what the writer leaves alone and holds the forced and default
// values.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "param_support.h"
#include "scripted_device.h"

namespace paramtest {
namespace {

using json = nlohmann::json;

// A fixed seed repeats the same run on one toolchain. Another standard library may map the
// engine's numbers differently, so a failing document is best taken from the trace, not from its
// index.
constexpr unsigned kSeed = 20261222;
// Each document goes through four writers, which makes 10000 calls.
constexpr int kDocuments = 2500;
// At this depth value() returns only scalars, which ends the recursion: starting from depth 0, at
// most three containers are nested.
constexpr int kMaxDepth = 3;

// ---- generation ----

class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Both ends are included, and low must not be greater than high.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    // With rolls from 1 to 100, chance(0) is never true and chance(100) always is.
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty, or the range would be 0 to -1. The result refers into the
        // list, so for a list written in the call it has to be used or copied within the same
        // expression.
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

    // The scalars are chosen to expose a rewrite that alters values it should only copy.
    json scalar() {
        switch (between(0, 7)) {
            case 0:
                return nullptr;
            case 1:
                return chance(50);
            case 2:
                return between(-100000, 100000);
            case 3:
                // The largest unsigned 64-bit number: it does not fit a signed integer, and a
                // double would round it.
                return 18446744073709551615ull;
            case 4:
                // Eighths are exact in binary, so the number survives printing and parsing. For
                // example, -1000 gives -124.5.
                return between(-1000, 1000) / 8.0 + 0.5;
            case 5:
                // Printed as 3.0, so turning it into the integer 3 would show in the text.
                return 3.0;
            case 6:
                // Quotes, a backslash, a line break, multi-byte text and a control character test
                // the escaping in both directions.
                return pick<std::string>({"", "a\"b\\c", "车牌", "line\nbreak", "\x7f"});
            default:
                return std::string(static_cast<std::size_t>(between(0, 5)), 'x');
        }
    }

    json value(int depth) {
        if (depth >= kMaxDepth || chance(55)) return scalar();
        if (chance(50)) {
            json array = json::array();
            for (int i = between(0, 3); i > 0; --i) array.push_back(value(depth + 1));
            return array;
        }
        json object = json::object();
        // A name drawn twice overwrites its first value, so the object may end up with fewer
        // members than the loop has passes. Names such as deviceId also occur here, at places
        // where the writers must not touch them.
        for (int i = between(0, 3); i > 0; --i) {
            object[pick<std::string>({"a", "b", "deviceId", "periodWorks", "中文", "z"})] =
                value(depth + 1);
        }
        return object;
    }

    // Mostly objects, sometimes null or another kind.
    json container(int object_percent, int null_percent) {
        // One roll decides between the kinds. With 85 and 8, rolls 1 to 85 give an object, 86 to
        // 93 null, and 94 to 100 an array or a scalar, which may itself be null.
        const int roll = between(1, 100);
        if (roll <= object_percent) return json::object();
        if (roll <= object_percent + null_percent) return nullptr;
        return chance(50) ? json(json::array({1})) : scalar();
    }

    json openModel() {
        // Null, an empty object and an array can be written into; a filled object and a number
        // cannot. Two of the six rolls lead to arrays, where the elements decide.
        switch (between(0, 5)) {
            case 0:
                return nullptr;
            case 1:
                return json::object();
            case 2:
                return json{{"a", 1}};
            case 3:
                return between(0, 9);
            default: {
                json array = json::array();
                for (int i = between(0, 3); i > 0; --i) {
                    // Of ten rolls, one gives the number 7, which spoils the whole array, three
                    // give null and six an object.
                    const int kind = between(0, 9);
                    if (kind == 0) {
                        array.push_back(7);
                    } else if (kind <= 3) {
                        array.push_back(nullptr);
                    } else {
                        json element = json::object();
                        if (chance(50)) element["sealId"] = between(0, 99);
                        if (chance(30)) element["openBarrierMode"] = scalar();
                        array.push_back(element);
                    }
                }
                return array;
            }
        }
    }

    json single() {
        json section = container(85, 8);
        // A section that is null or of another kind is returned as it is, because members cannot
        // be added to it without changing what it is meant to test.
        if (!section.is_object()) return section;
        for (const char* name : {"emptyDisplayData", "brightLampBrightSet", "hightimeSet",
                                 "ledBrightSet", "lcdBrightSet", "qrcode", "other"}) {
            // The member "other" is unknown to the writers and has to survive; the remaining names
            // are ones they fill in or leave alone.
            if (chance(50)) section[name] = value(1);
        }
        if (chance(50)) {
            // volumeSet is generated apart from the rest because the volume writer writes inside
            // it, so its own kind matters.
            json volume_set = container(80, 10);
            if (volume_set.is_object()) {
                if (chance(60)) volume_set["periodWorks"] = value(2);
                if (chance(60)) volume_set["deviceId"] = value(2);
                if (chance(30)) volume_set["x"] = value(2);
            }
            section["volumeSet"] = volume_set;
        }
        if (chance(60)) section["openModelSet"] = openModel();
        return section;
    }

    json all() {
        json section = container(85, 8);
        if (!section.is_object()) return section;
        // enableNoPlate and EnableNoPlate differ only in the first letter but are separate
        // members, and the writers treat them differently.
        for (const char* name : {"withholdMode", "triggerSysEventTime", "enableNoPlate",
                                 "EnableNoPlate", "noPlateScanTime", "citycardType", "other"}) {
            if (chance(45)) section[name] = value(2);
        }
        return section;
    }

    json document() {
        json doc = container(92, 4);
        if (!doc.is_object()) return doc;
        // One document in five lacks the section, which tests that the writers do not create it.
        if (chance(80)) doc["syscfgSingle"] = single();
        if (chance(80)) doc["syscfgAll"] = all();
        if (chance(50)) doc["syscfgBox"] = value(1);
        if (chance(30)) doc["extra"] = value(1);
        return doc;
    }

    WriterCall call(Writer writer) {
        // The arguments reach past the accepted ranges on purpose: volumes from -2 to 11 where 1
        // to 9 count, lane types from -2 to 4 where 0 to 2 count, and modes from 0 to 5 where only
        // 1 and 4 are written as given.
        switch (writer) {
            case Writer::kIdleDisplay:
                return idle(value(0).dump());
            case Writer::kVolume:
                return volume(between(-2, 11));
            case Writer::kLaneType:
                return laneType(between(-2, 4));
            case Writer::kNoPlate:
                return noPlate(pick<std::string>({"http://x/q?a=1", "a\"b\\c", "扫码"}),
                               between(0, 5), between(-5, 300));
        }
        return {};
    }

  private:
    // One engine feeds each draw, so adding or removing a single draw changes the documents after
    // it.
    std::mt19937 rng_;
};

// ---- the properties ----

bool same(const json& a, const json& b) {
    // Comparing the text is stricter than comparing json values, for which 3 and 3.0 are equal.
    // The order of members does not matter, since this json type keeps them sorted by name.
    return a.dump() == b.dump();
}

json entry(int value) {
    // One entry that covers the whole day on each day of the week; only operateValue varies.
    json e = json::parse(
        R"({"period":{"end":"23:59","start":"00:00"},"week":{"day0":true,"day1":true,"day2":true,"day3":true,"day4":true,"day5":true,"day6":true}})");
    e["operateValue"] = value;
    return e;
}

bool writableHolder(const json& value) {
    // Null counts as writable because a json null becomes an object when a member is first
    // assigned.
    return value.is_object() || value.is_null();
}

bool writableOpenModel(const json& value) {
    if (value.is_null()) return true;
    // An empty object has nothing to force and is accepted; a filled one is not.
    if (value.is_object()) return value.empty();
    if (!value.is_array()) return false;
    // One bad element is enough: [null, 7] cannot be written, while [null, {}] and an empty array
    // can.
    for (const json& element : value) {
        if (!writableHolder(element)) return false;
    }
    return true;
}

// Whether the writer can write into every place it must write into.
bool writable(const json& doc, Writer writer) {
    if (!writableHolder(doc)) return false;
    // Past the check above, a document that is no object is null. It has no sections that could
    // stand in the way.
    if (!doc.is_object()) return true;
    if (doc.contains("syscfgAll") && !writableHolder(doc["syscfgAll"])) return false;
    if (!doc.contains("syscfgSingle")) return true;
    const json& single = doc["syscfgSingle"];
    if (!writableHolder(single)) return false;
    if (!single.is_object()) return true;
    // Only the volume writer looks inside volumeSet. With "volumeSet": 7 it has to fail, while the
    // other three keep the 7 and succeed.
    if (writer == Writer::kVolume && single.contains("volumeSet") &&
        !writableHolder(single["volumeSet"])) {
        return false;
    }
    return !single.contains("openModelSet") || writableOpenModel(single["openModelSet"]);
}

int effectiveValue(const WriterCall& call) {
    // A value out of range is replaced, not clamped: volume 0 or 11 becomes 5, not 1 or 9.
    if (call.writer == Writer::kVolume) return call.value >= 1 && call.value <= 9 ? call.value : 5;
    // Lane types follow the same rule with 1 as the replacement, so both -2 and 4 become 1.
    return call.value >= 0 && call.value <= 2 ? call.value : 1;
}

// Every member of before that is not in touched is unchanged in after, and
// after has no member that before lacks beyond those in touched.
void expectOthersKept(const json& before, const json& after, const std::set<std::string>& touched,
                      const char* where) {
    for (auto it = before.begin(); it != before.end(); ++it) {
        // Touched names are skipped here and in the second loop, so the caller has to check each
        // of them itself.
        if (touched.count(it.key()) != 0) continue;
        ASSERT_TRUE(after.contains(it.key())) << where << "." << it.key();
        EXPECT_TRUE(same(after[it.key()], it.value())) << where << "." << it.key();
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        EXPECT_TRUE(before.contains(it.key()) || touched.count(it.key()) != 0)
            << where << " gained " << it.key();
    }
}

void checkSingle(const json& before_in, const json& after, const WriterCall& call) {
    // A null section is expected to be written as if it had been an empty object.
    const json before = before_in.is_null() ? json::object() : before_in;
    ASSERT_TRUE(after.is_object());
    // The list also holds members that are normally kept, because a missing one may be added with
    // its default. The checks below decide which of the two applies.
    const std::set<std::string> touched = {
        "emptyDisplayData", "brightLampBrightSet", "hightimeSet",  "ledBrightSet",
        "lcdBrightSet",     "volumeSet",           "openModelSet", "qrcode"};
    expectOthersKept(before, after, touched, "syscfgSingle");
    // False when the member was missing before, so it can be combined with a check for the
    // default.
    auto kept = [&](const char* name) {
        return before.contains(name) && same(after[name], before[name]);
    };
    // Lamp and brightness: unchanged when present, defaults when missing.
    EXPECT_TRUE(
        kept("brightLampBrightSet") ||
        same(after["brightLampBrightSet"], json{{"deviceId", 0}, {"periodWorks", json::array()}}));
    const std::pair<const char*, int> timed[] = {
        {"hightimeSet", 0}, {"ledBrightSet", 9}, {"lcdBrightSet", 9}};
    for (const auto& [name, value] : timed) {
        // Here deviceId is the text "7", the id given to callWriter, whereas the lamp's default
        // above has the number 0.
        const json fallback = {{"deviceId", "7"}, {"periodWorks", json::array({entry(value)})}};
        EXPECT_TRUE(before.contains(name) ? kept(name) : same(after[name], fallback)) << name;
    }
    // Volume.
    if (call.writer == Writer::kVolume) {
        // Only periodWorks is replaced; the deviceId and x of an existing volumeSet stay. A null
        // or missing volumeSet starts empty, so it gets no deviceId.
        json expected = before.contains("volumeSet") && before["volumeSet"].is_object()
                            ? before["volumeSet"]
                            : json::object();
        expected["periodWorks"] = json::array({entry(effectiveValue(call))});
        EXPECT_TRUE(same(after["volumeSet"], expected)) << after["volumeSet"];
    } else {
        const json fallback = {{"deviceId", "7"}, {"periodWorks", json::array({entry(5)})}};
        EXPECT_TRUE(before.contains("volumeSet") ? kept("volumeSet")
                                                 : same(after["volumeSet"], fallback));
    }
    // Open model: every element forced, other members kept.
    if (!before.contains("openModelSet")) {
        EXPECT_TRUE(
            same(after["openModelSet"], json::array({{{"openBarrierMode", 1}, {"sealId", 54}}})));
    } else if (!before["openModelSet"].is_array()) {
        // Only null and an empty object get here, since writable() has turned away the other
        // kinds. Both stay as they were and do not receive the default element.
        EXPECT_TRUE(kept("openModelSet"));
    } else {
        const json& elements = before["openModelSet"];
        ASSERT_EQ(after["openModelSet"].size(), elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            // A null element becomes an object that holds just openBarrierMode. The sealId 54
            // belongs to the default for a missing list and is not added to existing elements.
            json expected = elements[i].is_null() ? json::object() : elements[i];
            expected["openBarrierMode"] = 1;
            EXPECT_TRUE(same(after["openModelSet"][i], expected));
        }
    }
    // The writers' own values.
    if (call.writer == Writer::kIdleDisplay) {
        EXPECT_TRUE(same(after["emptyDisplayData"], json::parse(call.content)));
    } else {
        // The other writers must neither add the display data nor drop it, so its presence is
        // compared before its value.
        EXPECT_EQ(after.contains("emptyDisplayData"), before.contains("emptyDisplayData"));
        if (before.contains("emptyDisplayData")) {
            EXPECT_TRUE(kept("emptyDisplayData"));
        }
    }
    if (call.writer == Writer::kNoPlate) {
        EXPECT_TRUE(same(after["qrcode"], json(call.url)));
    } else {
        EXPECT_EQ(after.contains("qrcode"), before.contains("qrcode"));
        if (before.contains("qrcode")) {
            EXPECT_TRUE(kept("qrcode"));
        }
    }
}

void checkAll(const json& before_in, const json& after, const WriterCall& call) {
    const json before = before_in.is_null() ? json::object() : before_in;
    ASSERT_TRUE(after.is_object());
    // Whether enableNoPlate exists decides how the no-plate writer acts: when present it is set,
    // and when missing the writer falls back to the capitalised member.
    const bool no_plate_present = before.contains("enableNoPlate");
    const bool url = call.writer == Writer::kNoPlate;
    std::set<std::string> touched = {"withholdMode", "triggerSysEventTime", "EnableNoPlate"};
    if (url) touched.insert({"enableNoPlate", "noPlateScanTime"});
    if (call.writer == Writer::kLaneType) touched.insert("citycardType");
    // In this case the writer leaves EnableNoPlate alone. Taking the name out of the set makes the
    // general check below demand that it is unchanged, or still absent.
    if (url && no_plate_present) touched.erase("EnableNoPlate");
    expectOthersKept(before, after, touched, "syscfgAll");

    // Forced by each writer, whatever the document held, unlike triggerSysEventTime, which gets
    // its 0 only when missing.
    EXPECT_TRUE(same(after["withholdMode"], json(2)));
    EXPECT_TRUE(before.contains("triggerSysEventTime")
                    ? same(after["triggerSysEventTime"], before["triggerSysEventTime"])
                    : same(after["triggerSysEventTime"], json(0)));
    if (!(url && no_plate_present)) {
        EXPECT_TRUE(same(after["EnableNoPlate"], json(2)));
    }
    if (call.writer == Writer::kLaneType) {
        EXPECT_TRUE(same(after["citycardType"], json(effectiveValue(call))));
    }
    if (url) {
        if (!no_plate_present) {
            // Without enableNoPlate the call still succeeds, but neither its mode nor its scan
            // time reaches the document.
            EXPECT_FALSE(after.contains("enableNoPlate"));
            EXPECT_EQ(after.contains("noPlateScanTime"), before.contains("noPlateScanTime"));
            if (before.contains("noPlateScanTime")) {
                EXPECT_TRUE(same(after["noPlateScanTime"], before["noPlateScanTime"]));
            }
        } else if (call.mode == 1 || call.mode == 4) {
            // Modes 1 and 4 are written as given, together with the scan time, which is added if
            // it was missing.
            EXPECT_TRUE(same(after["enableNoPlate"], json(call.mode)));
            EXPECT_TRUE(same(after["noPlateScanTime"], json(call.scan_time)));
        } else {
            // Any other mode, such as 0 or 5, is written as 2, and no scan time is added for it.
            EXPECT_TRUE(same(after["enableNoPlate"], json(2)));
            EXPECT_EQ(after.contains("noPlateScanTime"), before.contains("noPlateScanTime"));
        }
    }
}

void checkWritten(const json& doc, const json& written, const WriterCall& call) {
    ASSERT_TRUE(written.is_object());
    // From a null document the writers produce an object whose only member is the default
    // syscfgBox of 0.
    const json before = doc.is_null() ? json::object() : doc;
    expectOthersKept(before, written, {"syscfgSingle", "syscfgAll", "syscfgBox"}, "document");
    EXPECT_TRUE(before.contains("syscfgBox") ? same(written["syscfgBox"], before["syscfgBox"])
                                             : same(written["syscfgBox"], json(0)));
    // A missing section stays missing: defaults go only into sections that the document already
    // has.
    EXPECT_EQ(written.contains("syscfgSingle"), before.contains("syscfgSingle"));
    EXPECT_EQ(written.contains("syscfgAll"), before.contains("syscfgAll"));
    if (before.contains("syscfgSingle")) {
        checkSingle(before["syscfgSingle"], written["syscfgSingle"], call);
    }
    if (before.contains("syscfgAll")) checkAll(before["syscfgAll"], written["syscfgAll"], call);
}

class GeneratedDocuments : public ParamsTest {};

TEST_F(GeneratedDocuments, EveryWriterFailsCleanlyOrKeepsTheDocumentSound) {
    Generator gen(kSeed);
    ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
    // The answer to writes is scripted once for the whole run; the answer to reads is scripted
    // anew for each document.
    device.script(kWrite, {ok("")});
    int written_count = 0;
    int failed_count = 0;
    // An ASSERT in a helper leaves only that helper, so the loop asks for fatal failures itself.
    // Otherwise one broken document could be followed by thousands of further reports.
    for (int n = 0; n < kDocuments && !HasFatalFailure(); ++n) {
        const json doc = gen.document();
        const std::string answer = R"({"data":)" + doc.dump() + "}";
        device.script(kRead, {ok(answer)});
        for (Writer writer :
             {Writer::kIdleDisplay, Writer::kVolume, Writer::kLaneType, Writer::kNoPlate}) {
            const WriterCall call = gen.call(writer);
            SCOPED_TRACE(std::string(writerName(writer)) + " on " + answer);
            // Clearing the frames makes the count of writes below belong to this call alone.
            fake::FakeLink::instance().clearSent();
            fake::FakeLog::clear();
            const int code = callWriter(call, "7", 0);
            const auto writes = framesOf(kWrite);
            // writable() predicts the outcome from the document, independently of the code under
            // test, so a wrong success fails just as a wrong error does.
            if (!writable(doc, writer)) {
                EXPECT_EQ(code, SDK_ERR_EXCEPTION);
                // A failing writer must not have sent a half-changed document to the device.
                EXPECT_TRUE(writes.empty());
                ++failed_count;
                continue;
            }
            EXPECT_EQ(code, SDK_OK);
            ASSERT_EQ(writes.size(), 1u);
            json written;
            ASSERT_NO_THROW(written = json::parse(writes[0].body));
            EXPECT_EQ(written.dump(), writes[0].body);  // compact and sorted
            checkWritten(doc, written, call);
            ++written_count;
        }
    }
    // The generator reaches both outcomes often.
    EXPECT_GT(written_count, kDocuments);
    // More than 250 of the 10000 calls have to fail, and more than 2500 to write. A change to the
    // generator that starves one branch is noticed here instead of passing unseen.
    EXPECT_GT(failed_count, kDocuments / 10);
}

}  // namespace
}  // namespace paramtest
