/*
 * Prepares the sections syscfgSingle and syscfgAll of a device's parameter document for writing
 * back, changing them in place. rewriteSingle and rewriteAll fill in absent members, force certain
 * values and call the writer's own steps from ctx.profile at fixed points; the profile also
 * decides which defaults are logged. The steps share ctx.entry, a period entry whose operateValue
 * each user sets before copying it, so a step must not rely on the value left by an earlier one.
 */
#include "params/param_document.h"

#include "params/param_log.h"

namespace params {
namespace {

// push_back is sure to wrap the element, whereas a braced list with a single JSON value can be
// taken as a plain copy by some compilers.
json arrayOf(const json& element) {
    json array = json::array();
    array.push_back(element);
    return array;
}

// A missing brightness or timing member: the device id text and one copy of
// the entry with the given value. The entry keeps that value for the next
// default, which sets its own before copying.
void putTimedDefault(json& single, const char* name, int value, StepContext& ctx) {
    ctx.entry["operateValue"] = value;
    json& member = single[name];
    // The id is stored as text here, while the brightLampBrightSet default holds the number 0.
    member["deviceId"] = std::string(ctx.device_id);
    member["periodWorks"] = arrayOf(ctx.entry);
}

// Element count as the JSON library gives it: 0 for null, the elements of an
// array, the members of an object, 1 for anything else. Indexing anything but
// an array (or null) throws, so only arrays, null and {} get through.
void forceOpenBarrierMode(json& open_model) {
    // Other members of an element stay: [{"openBarrierMode":3,"sealId":7},{}] becomes
    // [{"openBarrierMode":1,"sealId":7},{"openBarrierMode":1}].
    for (std::size_t i = 0; i < open_model.size(); ++i) open_model[i]["openBarrierMode"] = 1;
}

// Each member is tested on its own, and one that is present is kept whatever it holds. If
// hightimeSet and ledBrightSet are both missing, the entry is copied with 0 for the first and then
// with 9 for the second; the first copy keeps its 0.
void putLampDefaults(json& single, StepContext& ctx) {
    if (!single.contains("brightLampBrightSet")) {
        json& lamp = single["brightLampBrightSet"];
        lamp["deviceId"] = 0;
        lamp["periodWorks"] = json::array();
        if (ctx.profile.logs(Event::kNoBrightLamp)) {
            PARAM_LOG_INFO(ctx.log,
                           "[%s:%d:%s]%s->读取设备参数返回值没有brightLampBrightSet字段,置默认值",
                           ctx.profile.label);
        }
    }
    if (!single.contains("hightimeSet")) {
        putTimedDefault(single, "hightimeSet", 0, ctx);
        if (ctx.profile.logs(Event::kNoHightime)) {
            PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值没有hightimeSet字段,置默认值",
                           ctx.profile.label);
        }
    }
    if (!single.contains("ledBrightSet")) {
        putTimedDefault(single, "ledBrightSet", 9, ctx);
        if (ctx.profile.logs(Event::kNoLedBright)) {
            PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值没有ledBrightSet字段,置默认值",
                           ctx.profile.label);
        }
    }
    if (!single.contains("lcdBrightSet")) {
        putTimedDefault(single, "lcdBrightSet", 9, ctx);
        if (ctx.profile.logs(Event::kNoLcdBright)) {
            PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值没有lcdBrightSet字段,置默认值",
                           ctx.profile.label);
        }
    }
}

// A set sent by the device keeps its entries and only has the barrier mode forced; sealId 54 is
// written just when the whole set is missing.
void putOpenModel(json& single, StepContext& ctx) {
    if (single.contains("openModelSet")) {
        forceOpenBarrierMode(single["openModelSet"]);
        if (ctx.profile.logs(Event::kHasOpenModel)) {
            PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值有openModelSet字段,置默认值",
                           ctx.profile.label);
        }
        return;
    }
    json open_model = json::array();
    // Indexing one past the end of a JSON array appends a null, which the member write turns into
    // an object. The next line then finds that same element.
    open_model[0]["openBarrierMode"] = 1;
    open_model[0]["sealId"] = 54;
    single["openModelSet"] = std::move(open_model);
    if (ctx.profile.logs(Event::kNoOpenModel)) {
        PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值，没有openModelSet字段,置默认值",
                       ctx.profile.label);
    }
}

}  // namespace

json defaultPeriodEntry(int operate_value) {
    json week = json::object();
    for (const char* day : {"day0", "day1", "day2", "day3", "day4", "day5", "day6"}) {
        week[day] = true;
    }
    json entry = json::object();
    entry["operateValue"] = operate_value;
    // The library reads a list of pairs that each start with a string as an object, so this gives
    // two members and not an array of arrays.
    entry["period"] = {{"end", "23:59"}, {"start", "00:00"}};
    entry["week"] = std::move(week);
    return entry;
}

void defaultVolumeSet(json& single, StepContext& ctx) {
    // A volume already in the document is left alone, so writing another setting does not reset
    // it.
    if (single.contains("volumeSet")) return;
    putTimedDefault(single, "volumeSet", 5, ctx);
    if (ctx.profile.logs(Event::kNoVolume)) {
        PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值没有volumeSet字段,置默认值",
                       ctx.profile.label);
    }
}

void forceEnableNoPlateFlag(json& all, StepContext& ctx) {
    all["EnableNoPlate"] = 2;
    if (ctx.profile.logs(Event::kHasEnableNoPlate)) {
        PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->读取设备参数返回值有enableNoPlate字段,置默认值",
                       ctx.profile.label);
    }
}

// The order counts: the last step sees all defaults in place and can override them, while the
// first step can supply a member before the defaults look for it. An exception in one step leaves
// the earlier changes in the section.
void rewriteSingle(json& single, StepContext& ctx) {
    if (ctx.profile.single_first != nullptr) ctx.profile.single_first(single, ctx);
    putLampDefaults(single, ctx);
    ctx.profile.volume_set(single, ctx);
    putOpenModel(single, ctx);
    if (ctx.profile.single_last != nullptr) ctx.profile.single_last(single, ctx);
}

void rewriteAll(json& all, StepContext& ctx) {
    // Being the first write, this turns a null section into an object, and the tests below then
    // find the members missing.
    all["withholdMode"] = 2;
    if (!all.contains("triggerSysEventTime")) {
        all["triggerSysEventTime"] = 0;
        if (ctx.profile.logs(Event::kNoTriggerTime)) {
            PARAM_LOG_INFO(ctx.log,
                           "[%s:%d:%s]%s->读取设备参数返回值没有triggerSysEventTime字段,置默认值",
                           ctx.profile.label);
        }
    }
    // The writer's enable_no_plate step runs only for a device that already has this member, so a
    // mode set through that step is not written for other devices.
    if (!all.contains("enableNoPlate")) {
        all["EnableNoPlate"] = 2;
        if (ctx.profile.logs(Event::kNoEnableNoPlate)) {
            PARAM_LOG_INFO(ctx.log,
                           "[%s:%d:%s]%s->读取设备参数返回值没有enableNoPlate字段,置默认值",
                           ctx.profile.label);
        }
    } else {
        ctx.profile.enable_no_plate(all, ctx);
    }
    if (ctx.profile.all_last != nullptr) ctx.profile.all_last(all, ctx);
}

std::string sectionText(const json& section) {
    // -1 puts the text on one line. Bytes that are not valid UTF-8 come out as the replacement
    // character, where the default handler would throw.
    return section.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace params
