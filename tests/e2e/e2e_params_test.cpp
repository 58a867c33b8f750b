// Parameter setters over real sockets: the device's document after each
// read-modify-write holds the new value and nothing else changed.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/device_state.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using nlohmann::json;

class Params : public LaneTest {
  protected:
    // Returns a copy, so a document taken before a setter runs is not altered by the write that
    // follows.
    json document() { return snap(0).state.document; }
    // Runs a setter and returns every path of the document it changed.
    std::vector<std::string> changedBy(const std::function<int()>& setter, int expected = SDK_OK) {
        // Taken before the setter runs, as the difference is computed against it. A path is listed
        // only if its value really changed, so a test must set something other than what the
        // device already holds.
        const json before = document();
        EXPECT_EQ(setter(), expected);
        std::vector<std::string> paths;
        for (const auto& c : lanesim::diffDocuments(before, document())) paths.push_back(c.path);
        return paths;
    }
};

TEST_F(Params, VolumeChangesOnlyTheVolumeEntry) {
    start(kSlotVolume, 1);
    // An exact list: a write that disturbed another member would add a path and fail.
    EXPECT_EQ(changedBy([&] { return SetDeviceVolume(id(0).c_str(), 7, 5); }),
              std::vector<std::string>{"syscfgSingle.volumeSet.periodWorks[0].operateValue"});
    EXPECT_EQ(document()["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"], 7);
    // Out of range: the default 5 is written.
    changedBy([&] { return SetDeviceVolume(id(0).c_str(), 10, 5); });
    // The value was 7 before this call, so reading 5 shows that the out-of-range 10 led to a write
    // and was not just ignored.
    EXPECT_EQ(document()["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"], 5);
    // First read, frame read and write for each call.
    EXPECT_EQ(snap(0).state.commands.at(lanesim::cmd::kReadParams), 4);
    // Two calls with two reads and one write each give 4 and 2; the call with the out-of-range
    // volume costs the same as the valid one.
    EXPECT_EQ(snap(0).state.commands.at(lanesim::cmd::kWriteParams), 2);
}

TEST_F(Params, LaneTypeChangesOnlyCitycardType) {
    start(kSlotIoType, 1);
    EXPECT_EQ(changedBy([&] { return SetIOType(id(0).c_str(), 2, 5); }),
              std::vector<std::string>{"syscfgAll.citycardType"});
    EXPECT_EQ(document()["syscfgAll"]["citycardType"], 2);
}

TEST_F(Params, NoPlateSettingsReachTheirMembers) {
    start(kSlotNoPlate, 1);
    // The quotes in the address test the escaping: they must come back unchanged once the device
    // has parsed the document.
    const auto changed = changedBy(
        [&] { return SetNoPlateUrl(id(0).c_str(), "http://pay.example/q?a=\"1\"", 4, 45, 5); });
    // The comparison depends on order, and the paths under syscfgAll come before the one under
    // syscfgSingle.
    EXPECT_EQ(changed,
              (std::vector<std::string>{"syscfgAll.enableNoPlate", "syscfgAll.noPlateScanTime",
                                        "syscfgSingle.qrcode"}));
    const json d = document();
    EXPECT_EQ(d["syscfgSingle"]["qrcode"], "http://pay.example/q?a=\"1\"");
    EXPECT_EQ(d["syscfgAll"]["enableNoPlate"], 4);
    EXPECT_EQ(d["syscfgAll"]["noPlateScanTime"], 45);
}

TEST_F(Params, IdleDisplayContentIsStoredAsJson) {
    start(kSlotIdleDisplay, 1);
    ASSERT_EQ(ControllEmptyDisplayData(id(0).c_str(), R"({ "b" : 1 , "a" : "余位 88" })", 5),
              SDK_OK);
    // The content is held as a JSON value and not as the text passed in, so spacing and key order
    // do not matter.
    EXPECT_EQ(document()["syscfgSingle"]["emptyDisplayData"],
              json::parse(R"({"a":"余位 88","b":1})"));
    // Remembered before the faulty call: "{" is not complete JSON and must be refused before a
    // write command reaches the device.
    const int writes = snap(0).state.commands.at(lanesim::cmd::kWriteParams);
    EXPECT_EQ(ControllEmptyDisplayData(id(0).c_str(), "{", 5), SDK_ERR_DISPLAY_JSON);
    EXPECT_EQ(snap(0).state.commands.at(lanesim::cmd::kWriteParams), writes);  // nothing written
}

}  // namespace
}  // namespace e2e
