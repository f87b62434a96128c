// Call control's names for its codes of the SDK's code table.
#pragma once

#include "foundation/error_codes.h"

namespace qx::call {

constexpr int ERR_CALL_BAD_ARGUMENT = err::kCallBadArgument;
constexpr int ERR_CALL_SIGNAL_CODING = err::kCallSignalCoding;
constexpr int ERR_CALL_SIGNAL_SDP = err::kCallSdp;
constexpr int ERR_CALL_TIMER_EXPIRED = err::kCallTimerExpired;
constexpr int ERR_CALL_INTERNAL = err::kCallInternalError;
constexpr int ERR_CALL_NOT_DELIVERED = err::kCallUndelivered;
constexpr int ERR_CALL_SWITCH_WHILE_HELD = err::kCallHeld;
constexpr int ERR_CALL_NO_MEDIA_PACKETS = err::kCallNoMedia;
constexpr int ERR_CALL_RELAY_FAILED = err::kCallRelayConnect;
constexpr int ERR_CALL_CODEC_MISSING = err::kCallNoCodec;
constexpr int ERR_CALL_MIC_NOT_ALLOWED = err::kCallNoMicrophone;
// The envelope of a call signal did not encode.
constexpr int ERR_CALL_ENVELOPE_ENCODE = err::kCodingFailed;

// A peer's release reason from 1 to 999 reaches the host as that reason plus this offset.
constexpr int kPeerReasonOffset = 175000;

// Every sending stream keeps its path alive with an empty packet after this much silence.
constexpr int kRtpKeepaliveSeconds = 10;

}  // namespace qx::call
