// Dispatch of queued device requests and tool messages. (Placeholder.)
#include "core/VIVavevadaZID.h"

void SDKManager::ToolProtocolIssue(MsgContent* /*msg*/) {}
