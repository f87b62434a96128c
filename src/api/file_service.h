// The core's file client, made with the core and kept by it: the core's stop closes it (every
// job joined, new ones refused) and the last holder of the core frees it.
#pragma once

namespace qxsdk {

void StartFileService();

}  // namespace qxsdk
