// The device's parameter document as the writers rewrite it: defaults for
// missing members, forced values, and the writers' steps in between.
//
// Member access follows the JSON library: a member counts as present when its
// holder is an object with that name (null included); writing into null makes
// it an object; writing into any other kind throws, which ends the writer with
// its exception code.
#ifndef VIVAVEVADAZID_PARAMS_PARAM_DOCUMENT_H
#define VIVAVEVADAZID_PARAMS_PARAM_DOCUMENT_H

#include <string>

#include "params/writer_profile.h"

namespace params {

/// {"operateValue":value,"period":{"end":"23:59","start":"00:00"},
///  "week":{"day0":true,...,"day6":true}}
json defaultPeriodEntry(int operate_value);

/// Rewrites "syscfgSingle": the writer's first step, the lamp and brightness
/// defaults, the volume step, "openModelSet", the writer's last step.
void rewriteSingle(json& single, StepContext& ctx);

/// Rewrites "syscfgAll": "withholdMode" 2, "triggerSysEventTime" default, the
/// no-plate flag and the writer's last step.
void rewriteAll(json& all, StepContext& ctx);

/// Default volume step: a missing "volumeSet" gets the default entry with
/// "operateValue" 5 (logged when the writer logs that event).
void defaultVolumeSet(json& single, StepContext& ctx);

/// Default step for a present "enableNoPlate": "EnableNoPlate" becomes 2
/// (logged when the writer logs that event); "enableNoPlate" keeps its value.
void forceEnableNoPlateFlag(json& all, StepContext& ctx);

/// Compact text of a section for a log line; never throws on bad UTF-8 (the
/// write itself reports that).
std::string sectionText(const json& section);

}  // namespace params

#endif  // VIVAVEVADAZID_PARAMS_PARAM_DOCUMENT_H
