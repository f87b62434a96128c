// The voice-message recorder's news for the host's message table. Called straight on the
// recorder's watcher threads (they are not queued); each reaches the host only when its field
// is set.
#pragma once

namespace qxsdk {

void DeliverRecordingTimeOut(int durationMs, const char* userData);
void DeliverFinishedPlaying(const char* userData, int reason);
void DeliverRecordingAmplitude(double level, const char* userData);

}  // namespace qxsdk
