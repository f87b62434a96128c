// A host message table for the group tests: every group callback becomes one line that shows
// the records it was handed, field by field, so a test compares what the host saw as text.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qxsdk/qxsdk.h"

namespace grouptest {

MessageCallBackInterface Table();
// A notice as the host reads it: "notice(kind,...)" with the members of its record.
std::string NoticeLine(const GroupNoticeMessage* n);
void ClearLines();
std::vector<std::string> Lines();
// Waits until pred holds over the lines so far.
bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeout_ms);

}  // namespace grouptest
