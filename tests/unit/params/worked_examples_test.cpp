// The writers' rewrites of the parameter document, one row per device document:
// the exact text written back and the log lines in order.
#include <string>
#include <vector>

#include "param_support.h"
#include "scripted_device.h"

namespace paramtest {
namespace {

// Pastes the value into fixed text: entry(7) begins with "operateValue":7 and covers 00:00 to
// 23:59 on all seven days. The keys stand in sorted order, end before start, because the result is
// compared with the written body as text.
std::string entry(int value) {
    return R"({"operateValue":)" + std::to_string(value) +
           R"(,"period":{"end":"23:59","start":"00:00"},"week":{"day0":true,"day1":true,"day2":true,"day3":true,"day4":true,"day5":true,"day6":true}})";
}

// Gives a bare member without outer braces, so callers join several with commas inside an object.
// timed("volumeSet", "7", 5) yields "volumeSet" with deviceId "7" and one all-day entry of 5. The
// id is quoted text, which is how "0012" keeps its zeros. Neither name nor id is escaped here.
std::string timed(const std::string& name, const std::string& id, int value) {
    return "\"" + name + R"(":{"deviceId":")" + id + R"(","periodWorks":[)" + entry(value) + "]}";
}

// Unlike the members timed() builds, this default has the number 0 as deviceId and no periods, so
// it is the same for every device id.
const std::string kLamp = R"("brightLampBrightSet":{"deviceId":0,"periodWorks":[]})";
// The default for a missing openModelSet. An array that is already there is kept, and its elements
// only gain openBarrierMode.
const std::string kOpen = R"("openModelSet":[{"openBarrierMode":1,"sealId":54}])";
// The four lamp and brightness defaults, in key order, for device id text id.
std::string lampDefaults(const std::string& id) {
    // Usable only where no key sorts between these four. The idle display rows spell the parts out
    // instead, because emptyDisplayData falls between brightLampBrightSet and hightimeSet.
    return kLamp + "," + timed("hightimeSet", id, 0) + "," + timed("lcdBrightSet", id, 9) + "," +
           timed("ledBrightSet", id, 9);
}

// A section whose six members are all present, though empty, so no default is filled in: presence
// counts, not content. It lacks emptyDisplayData, which is why the row using it expects E10.
const std::string kPresentSingle =
    R"({"brightLampBrightSet":{},"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":[],"volumeSet":{}})";
// The four lamp members without outer braces, so that a row can choose for itself what
// openModelSet, volumeSet and the rest look like.
const std::string kLampsPresent =
    R"("brightLampBrightSet":{},"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{})";

// Rows are filled by position, so the order of the fields matters; the two with defaults come last
// and most rows leave them out.
struct Example {
    const char* name;
    WriterCall call;
    std::string data;     // the device's document, sent as {"data":...}
    int code;             // expected result
    // Compared byte for byte, so the keys must be sorted by byte value, capitals first:
    // EnableNoPlate, citycardType, enableNoPlate.
    std::string written;  // expected body of 1841; empty: nothing written
    // Short codes, in logging order, which expectedMessages turns into log lines. In these rows
    // E4, E5 and E6 go with a missing syscfgSingle, syscfgAll and syscfgBox, and E7 with a missing
    // triggerSysEventTime. E10 goes with a missing emptyDisplayData, E11 to E15 with missing lamp,
    // brightness and volume members, and E16 or E17 with openModelSet present or absent. E3 stands
    // for an answer without a document, X for a rewrite that ends with 15. The no-plate writer
    // logs only E5 and E6 of the missing-member codes.
    std::vector<std::string> events;
    std::string answer = "";  // the whole answer instead of {"data":data}
    // Goes into the default members as text. A row that sets it must also pass answer before it,
    // as the "0012" row does with an empty one.
    std::string device_id = "7";

    // The document is spliced in unquoted, so data may be any JSON value: null gives
    // {"data":null}, which still counts as a document and is written back, unlike an answer with
    // no data member at all.
    std::string answerText() const { return answer.empty() ? R"({"data":)" + data + "}" : answer; }
};

// The expected logs show the order of a rewrite: syscfgSingle first, then syscfgAll, then
// syscfgBox. A missing syscfgBox becomes 0, but a missing syscfgSingle or syscfgAll is not
// created, so the setter's own value is dropped while the call still returns 0: volume(5) on {}
// writes just {"syscfgBox":0}. A null section, by contrast, becomes an object and is filled.
// Whenever syscfgAll is written, withholdMode ends as 2 whatever it was, and triggerSysEventTime
// keeps its value or starts at 0.
std::vector<Example> examples() {
    // EnableNoPlate and enableNoPlate are two separate keys. Idle display, volume and lane type
    // set the first to 2 and leave the second alone. No-plate changes the second, and adds the
    // first only when the second is missing. Its mode 4 is written as 4 and mode 1 as 1, both with
    // the scan time; mode 3 is written as 2 and the old scan time stays. In the volume row with a
    // null section, openModelSet appears in the written text but not in the "after:" line, since
    // it is filled in after that line is logged.
    std::vector<Example> rows = {
        {"idle display worked example",
         idle(R"({"text":"Welcome"})"),
         R"({"syscfgAll":{"enableNoPlate":1,"triggerSysEventTime":3,"withholdMode":0},"syscfgBox":{},"syscfgSingle":)" +
             kPresentSingle + "}",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"enableNoPlate":1,"triggerSysEventTime":3,"withholdMode":2},"syscfgBox":{},"syscfgSingle":{"brightLampBrightSet":{},"emptyDisplayData":{"text":"Welcome"},"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":[],"volumeSet":{}}})",
         {"U1", "E10", "E16", "E9"}},
        {"idle display content compacted and sorted, old content replaced",
         idle(R"({ "b" : 1 , "a" : 2 })"),
         R"({"syscfgAll":{"enableNoPlate":1,"triggerSysEventTime":3},"syscfgBox":1,"syscfgSingle":{)" +
             kLampsPresent + R"(,"emptyDisplayData":"old","openModelSet":[],"volumeSet":{}}})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"enableNoPlate":1,"triggerSysEventTime":3,"withholdMode":2},"syscfgBox":1,"syscfgSingle":{"brightLampBrightSet":{},"emptyDisplayData":{"a":2,"b":1},"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":[],"volumeSet":{}}})",
         {"U1", "E16", "E9"}},
        {"idle display text content into an empty section gets every default",
         idle(R"("idle")"),
         R"({"syscfgSingle":{}})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + kLamp + R"(,"emptyDisplayData":"idle",)" +
             timed("hightimeSet", "7", 0) + "," + timed("lcdBrightSet", "7", 9) + "," +
             timed("ledBrightSet", "7", 9) + "," + kOpen + "," + timed("volumeSet", "7", 5) + "}}",
         {"U1", "E10", "E11", "E12", "E13", "E14", "E15", "E17", "E5", "E6"}},
        {"idle display null section becomes an object; device id text kept as written",
         idle("null"),
         R"({"syscfgSingle":null})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + kLamp + R"(,"emptyDisplayData":null,)" +
             timed("hightimeSet", "0012", 0) + "," + timed("lcdBrightSet", "0012", 9) + "," +
             timed("ledBrightSet", "0012", 9) + "," + kOpen + "," + timed("volumeSet", "0012", 5) +
             "}}",
         {"U1", "E10", "E11", "E12", "E13", "E14", "E15", "E17", "E5", "E6"},
         "",
         "0012"},
        {"idle display without syscfgSingle writes the rest without the content",
         idle(R"({"t":1})"),
         R"({"syscfgAll":{"triggerSysEventTime":1},"syscfgBox":2})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"triggerSysEventTime":1,"withholdMode":2},"syscfgBox":2})",
         {"U1", "E4", "E8"}},
        {"idle display EnableNoPlate beside enableNoPlate is forced to 2",
         idle("0"),
         R"({"syscfgAll":{"EnableNoPlate":7,"enableNoPlate":1,"triggerSysEventTime":3},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"enableNoPlate":1,"triggerSysEventTime":3,"withholdMode":2},"syscfgBox":0})",
         {"U1", "E4", "E9"}},
        {"idle display members sorted, kinds and UTF-8 kept",
         idle(R"({"z":[],"a":"x"})"),
         R"({"zeta":{"b":1.5,"a":-2},"syscfgSingle":{"volumeSet":{},"openModelSet":[],"ledBrightSet":{},"lcdBrightSet":{},"hightimeSet":{},"brightLampBrightSet":{},"中文":"车牌","big":18446744073709551615,"f":1.0},"syscfgBox":[1,2.25],"alpha":true,"syscfgAll":{"withholdMode":1.5,"triggerSysEventTime":2.0,"enableNoPlate":null}})",
         0,
         R"({"alpha":true,"syscfgAll":{"EnableNoPlate":2,"enableNoPlate":null,"triggerSysEventTime":2.0,"withholdMode":2},"syscfgBox":[1,2.25],"syscfgSingle":{"big":18446744073709551615,"brightLampBrightSet":{},"emptyDisplayData":{"a":"x","z":[]},"f":1.0,"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":[],"volumeSet":{},"中文":"车牌"},"zeta":{"a":-2,"b":1.5}})",
         {"U1", "E10", "E16", "E9"}},
        // "openModelSet" of each kind.
        {"openModelSet array with a null element; present null members count as present",
         idle("[]"),
         R"({"syscfgSingle":{"brightLampBrightSet":1,"emptyDisplayData":null,"hightimeSet":2,"lcdBrightSet":3,"ledBrightSet":4,"openModelSet":[{"sealId":3},null],"volumeSet":5},"syscfgBox":0})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{"brightLampBrightSet":1,"emptyDisplayData":[],"hightimeSet":2,"lcdBrightSet":3,"ledBrightSet":4,"openModelSet":[{"openBarrierMode":1,"sealId":3},{"openBarrierMode":1}],"volumeSet":5}})",
         {"U1", "E16", "E5"}},
        {"openModelSet null stays null",
         idle("1"),
         R"({"syscfgSingle":{)" + kLampsPresent +
             R"(,"emptyDisplayData":0,"openModelSet":null,"volumeSet":{}},"syscfgBox":0})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{"brightLampBrightSet":{},"emptyDisplayData":1,"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":null,"volumeSet":{}}})",
         {"U1", "E16", "E5"}},
        {"openModelSet empty object stays",
         idle("1"),
         R"({"syscfgSingle":{)" + kLampsPresent +
             R"(,"emptyDisplayData":0,"openModelSet":{},"volumeSet":{}},"syscfgBox":0})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{"brightLampBrightSet":{},"emptyDisplayData":1,"hightimeSet":{},"lcdBrightSet":{},"ledBrightSet":{},"openModelSet":{},"volumeSet":{}}})",
         {"U1", "E16", "E5"}},
        {"openModelSet non-empty object ends with 15",
         idle("1"),
         R"({"syscfgSingle":{)" + kLampsPresent + R"(,"openModelSet":{"a":1},"volumeSet":{}}})",
         15,
         "",
         {"U1", "E10", "X"}},
        {"openModelSet number ends with 15",
         idle("1"),
         R"({"syscfgSingle":{)" + kLampsPresent + R"(,"openModelSet":5,"volumeSet":{}}})",
         15,
         "",
         {"U1", "E10", "X"}},
        // Documents that are empty, null or not an object.
        {"empty document, idle display",
         idle("1"),
         "{}",
         0,
         R"({"syscfgBox":0})",
         {"U1", "E4", "E5", "E6"}},
        {"empty document, volume",
         volume(5),
         "{}",
         0,
         R"({"syscfgBox":0})",
         {"GD", "U1", "E4", "E5", "E6"}},
        {"empty document, lane type",
         laneType(1),
         "{}",
         0,
         R"({"syscfgBox":0})",
         {"GD", "U1", "E4", "E5", "E6"}},
        {"empty document, no-plate",
         noPlate("u"),
         "{}",
         0,
         R"({"syscfgBox":0})",
         {"GD", "U1", "E5", "E6"}},
        {"null document, idle display",
         idle("1"),
         "null",
         0,
         R"({"syscfgBox":0})",
         {"U1", "E4", "E5", "E6"}},
        {"null document, no-plate",
         noPlate("u"),
         "null",
         0,
         R"({"syscfgBox":0})",
         {"GD", "U1", "E5", "E6"}},
        {"number document, idle display", idle("1"), "5", 15, "", {"U1", "E4", "E5", "X"}},
        {"text document, no-plate", noPlate("u"), R"("x")", 15, "", {"GD", "U1", "E5", "X"}},
        {"array section ends with 15",
         volume(5),
         R"({"syscfgAll":[1]})",
         15,
         "",
         {"GD", "U1", "E4", "X"}},
        // Answers without a document: nothing is written.
        {"answer without data, idle display", idle("1"), "", 15, "", {"E3"}, R"({"x":1})"},
        {"answer that is an array, volume", volume(5), "", 15, "", {"GD", "E3"}, "[1]"},
        {"answer that is a number, lane type", laneType(1), "", 15, "", {"GD", "E3"}, "7"},
        {"answer that is null, no-plate", noPlate("u"), "", 15, "", {"GD", "E3"}, "null"},
        // Volume.
        {"volume replaces the periods and keeps the other members",
         volume(7),
         R"({"syscfgSingle":{)" + kLampsPresent +
             R"(,"openModelSet":[],"volumeSet":{"deviceId":"3","periodWorks":[{"operateValue":2},{"operateValue":4}],"x":1}},"syscfgBox":0})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + kLampsPresent +
             R"(,"openModelSet":[],"volumeSet":{"deviceId":"3","periodWorks":[)" + entry(7) +
             R"(],"x":1}}})",
         {"GD", "U1",
          "before:{" + kLampsPresent +
              R"(,"openModelSet":[],"volumeSet":{"deviceId":"3","periodWorks":[{"operateValue":2},{"operateValue":4}],"x":1}})",
          "after:{" + kLampsPresent +
              R"(,"openModelSet":[],"volumeSet":{"deviceId":"3","periodWorks":[)" + entry(7) +
              R"(],"x":1}})",
          "E5"}},
        {"volume into a null section creates volumeSet with periodWorks alone",
         volume(3),
         R"({"syscfgSingle":null})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + lampDefaults("7") + "," + kOpen +
             R"(,"volumeSet":{"periodWorks":[)" + entry(3) + "]}}}",
         {"GD", "U1", "E11", "E12", "E13", "E14", "before:{" + lampDefaults("7") + "}",
          "after:{" + lampDefaults("7") + R"(,"volumeSet":{"periodWorks":[)" + entry(3) + "]}}",
          "E5", "E6"}},
        {"volume with enableNoPlate present forces EnableNoPlate silently",
         volume(9),
         R"({"syscfgAll":{"enableNoPlate":4,"triggerSysEventTime":0,"withholdMode":1},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"enableNoPlate":4,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1", "E4"}},
        {"volume without enableNoPlate sets EnableNoPlate silently",
         volume(1),
         R"({"syscfgAll":{"EnableNoPlate":7,"triggerSysEventTime":0},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1", "E4"}},
        // Lane type.
        {"lane type worked example",
         laneType(0),
         R"({"syscfgAll":{"enableNoPlate":1,"withholdMode":0},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"citycardType":0,"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1", "E4", "E7",
          R"(before:{"EnableNoPlate":2,"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2})",
          R"(after:{"EnableNoPlate":2,"citycardType":0,"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2})"}},
        {"lane type into a null section without enableNoPlate",
         laneType(2),
         R"({"syscfgAll":null,"syscfgSingle":{)" + kLampsPresent + R"(,"openModelSet":[]}})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"citycardType":2,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0,"syscfgSingle":{)" +
             kLampsPresent + R"(,"openModelSet":[],)" + timed("volumeSet", "7", 5) + "}}",
         {"GD", "U1", "E15", "E7",
          R"(before:{"EnableNoPlate":2,"triggerSysEventTime":0,"withholdMode":2})",
          R"(after:{"EnableNoPlate":2,"citycardType":2,"triggerSysEventTime":0,"withholdMode":2})",
          "E6"}},
        // No-plate settings.
        {"no-plate mode 4 with enableNoPlate present; EnableNoPlate left alone",
         noPlate("u", 4, 30),
         R"({"syscfgAll":{"EnableNoPlate":7,"enableNoPlate":2,"noPlateScanTime":10},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":7,"enableNoPlate":4,"noPlateScanTime":30,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1"}},
        {"no-plate mode 3 writes 2 and keeps the scan time",
         noPlate("u", 3, 30),
         R"({"syscfgAll":{"EnableNoPlate":7,"enableNoPlate":2,"noPlateScanTime":10},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":7,"enableNoPlate":2,"noPlateScanTime":10,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1"}},
        {"no-plate mode 1 adds the scan time",
         noPlate("u", 1, 5),
         R"({"syscfgAll":{"enableNoPlate":0},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"enableNoPlate":1,"noPlateScanTime":5,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1"}},
        {"no-plate without enableNoPlate writes neither mode nor scan time",
         noPlate("u", 4, 30),
         R"({"syscfgAll":{"noPlateScanTime":10}})",
         0,
         R"({"syscfgAll":{"EnableNoPlate":2,"noPlateScanTime":10,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1", "E6"}},
        {"no-plate URL with a quote and a backslash is escaped",
         noPlate(R"(http://a/"q"\x)"),
         R"({"syscfgSingle":{)" + kLampsPresent +
             R"(,"openModelSet":[],"qrcode":5,"volumeSet":{}},"syscfgBox":0})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + kLampsPresent +
             R"(,"openModelSet":[],"qrcode":"http://a/\"q\"\\x","volumeSet":{}}})",
         {"GD", "U1", "E5"}},
        {"no-plate into an empty section fills the defaults without logging",
         noPlate("二维码"),
         R"({"syscfgSingle":{}})",
         0,
         R"({"syscfgBox":0,"syscfgSingle":{)" + lampDefaults("7") + "," + kOpen +
             R"(,"qrcode":"二维码",)" + timed("volumeSet", "7", 5) + "}}",
         {"GD", "U1", "E5", "E6"}},
        {"no-plate without syscfgSingle writes no qrcode",
         noPlate("u", 1, 9),
         R"({"syscfgAll":{"enableNoPlate":1},"syscfgBox":0})",
         0,
         R"({"syscfgAll":{"enableNoPlate":1,"noPlateScanTime":9,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})",
         {"GD", "U1"}},
    };
    // The value checks of the setters.
    const std::string volume_doc =
        R"({"syscfgSingle":{)" + kLampsPresent + R"(,"openModelSet":[]},"syscfgBox":0})";
    // Pairs of the value passed and the value expected in the document: 1 to 9 pass, anything else
    // becomes 5, so both edges and their outer neighbours are tried. The document has no
    // volumeSet, so the setter creates one holding periodWorks alone, without a deviceId. It also
    // lacks syscfgAll, hence the closing E5.
    for (const auto& [given, written] :
         std::vector<std::pair<int, int>>{{0, 5}, {10, 5}, {-1, 5}, {1, 1}, {9, 9}}) {
        // One text serves as both the written section and the "after:" log line, because nothing
        // in this section changes once the volume is set.
        const std::string after = "{" + kLampsPresent +
                                  R"(,"openModelSet":[],"volumeSet":{"periodWorks":[)" +
                                  entry(written) + "]}}";
        Example row{"volume value check",
                    volume(given),
                    volume_doc,
                    0,
                    R"({"syscfgBox":0,"syscfgSingle":)" + after + "}",
                    {"GD", "U1", "before:{" + kLampsPresent + R"(,"openModelSet":[]})",
                     "after:" + after, "E5"}};
        // The range message comes before even GD, so the value is checked before the other logged
        // steps: volume(0) gives range, GD, U1 and then the rest, while volume(9) starts at GD.
        if (given != written) row.events.insert(row.events.begin(), "range");
        rows.push_back(row);
    }
    const std::string lane_doc =
        R"({"syscfgAll":{"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2},"syscfgBox":0})";
    // Lane types 0 to 2 pass and anything else becomes 1: 3 and -1 are both written as 1. The
    // document has no syscfgSingle, hence E4, but it has triggerSysEventTime and syscfgBox, so E7
    // and E6 stay out.
    for (const auto& [given, written] :
         std::vector<std::pair<int, int>>{{3, 1}, {-1, 1}, {0, 0}, {1, 1}, {2, 2}}) {
        // Again both the written section and the "after:" line. EnableNoPlate is 2 in the
        // "before:" line too, although lane_doc lacks it, because that fix-up precedes the
        // logging; only citycardType differs between the two lines.
        const std::string after = R"({"EnableNoPlate":2,"citycardType":)" +
                                  std::to_string(written) +
                                  R"(,"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2})";
        Example row{
            "lane type value check",
            laneType(given),
            lane_doc,
            0,
            R"({"syscfgAll":)" + after + R"(,"syscfgBox":0})",
            {"GD", "U1", "E4",
             R"(before:{"EnableNoPlate":2,"enableNoPlate":1,"triggerSysEventTime":0,"withholdMode":2})",
             "after:" + after}};
        if (given != written) row.events.insert(row.events.begin(), "range");
        rows.push_back(row);
    }
    return rows;
}

class WorkedExamples : public ParamsTest {};

// Runs each row as one full exchange: the device answers the read with the row's document, the
// writer rewrites it, and then the result code, the written frame and the log are checked. The
// checks are EXPECTs, so a failing row does not keep later ones from running.
TEST_F(WorkedExamples, EachDocumentIsWrittenBackExactlyWithItsLogLines) {
    for (const Example& row : examples()) {
        // The value checks share one name for five rows each, so the passed value is what tells
        // them apart in a failure.
        SCOPED_TRACE(std::string(row.name) + " / " + writerName(row.call.writer) + " " +
                     std::to_string(row.call.value));
        // The log and the list of sent frames outlive a row; without clearing both, the checks
        // below would also see what earlier rows left.
        fake::FakeLog::clear();
        fake::FakeLink::instance().clearSent();
        {
            // Answering inside the send keeps the exchange on the calling thread. The block ends
            // the device's life before the checks, which also removes its hook from the link
            // before the next row installs a new one.
            ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
            device.script(kRead, {ok(row.answerText())});
            device.script(kWrite, {ok("{}")});
            EXPECT_EQ(callWriter(row.call, row.device_id.c_str()), row.code);
        }
        const auto writes = framesOf(kWrite);
        // The rows that end with 15 leave written empty and must not send a write frame at all.
        if (row.written.empty()) {
            EXPECT_TRUE(writes.empty());
        } else {
            EXPECT_EQ(writes.size(), 1u);
            // The size check above does not stop the test, so this guards writes[0] when no frame
            // was sent.
            if (!writes.empty()) {
                EXPECT_EQ(writes[0].body, row.written);
            }
        }
        // The log is compared for failing rows too: the codes before X show how far the rewrite
        // came, as with the number document, which logs E4 and E5 first.
        EXPECT_TRUE(messagesMatch(expectedMessages(row.call.writer, row.answerText(), row.events),
                                  fake::FakeLog::messages()));
    }
}

}  // namespace
}  // namespace paramtest
