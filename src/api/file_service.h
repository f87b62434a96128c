// The core's file client, made after the core and gone before it.
#pragma once

namespace qxsdk {

void StartFileService();
// Joins every file job; safe without a start.
void StopFileService();

}  // namespace qxsdk
