// Results of the voice-message recorder and player (0 is success).
#pragma once

namespace qxsdk {

constexpr int kRecordOpenInputFailed = 170200;   // no microphone could be opened
constexpr int kRecordStartInputFailed = 170201;  // the microphone opened but would not start
constexpr int kRecordPositionFailed = 170202;    // the recorded length could not be read at stop
constexpr int kRecordPositionUnit = 170203;      // the length came in a unit other than bytes
constexpr int kRecordCreateFileFailed = 170204;  // the AMR file could not be created or written
constexpr int kRecordResetInputFailed = 170205;  // the microphone could not be stopped
constexpr int kPlayOpenFileFailed = 170209;      // the file to play or measure cannot be opened
constexpr int kPlayNotAmrFile = 170210;          // it does not begin with "#!AMR\n"
constexpr int kPlayOpenOutputFailed = 170211;    // no speaker could be opened
constexpr int kPlayPrepareOutputFailed = 170212; // the speaker refused the decoded samples
constexpr int kRecordBusy = 170214;              // a recording is under way or still being written
constexpr int kPlayBusy = 170215;                // a playback is under way
constexpr int kRecordPlayNullName = 170216;      // null or empty file name (or result pointer)

}  // namespace qxsdk
