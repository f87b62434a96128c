// Result and release codes of call control. A peer's release reason from 1 to 999 reaches the
// host as that reason plus kPeerReasonOffset.
#pragma once

namespace qx::call {

constexpr int ERR_CALL_BAD_ARGUMENT = 171500;   // bad argument, unknown call, SDP conversion failed
constexpr int ERR_CALL_SIGNAL_CODING = 171501;  // a call signal did not encode or decode
constexpr int ERR_CALL_SIGNAL_SDP = 171502;     // the SDP of a call signal did not convert
constexpr int ERR_CALL_USER_DATA_KIND = 171503;
constexpr int ERR_CALL_TIMER_EXPIRED = 171504;
constexpr int ERR_CALL_INTERNAL = 171505;
constexpr int ERR_CALL_NOT_DELIVERED = 171506;
constexpr int ERR_CALL_SWITCH_WHILE_HELD = 171508;
constexpr int ERR_CALL_NO_MEDIA_PACKETS = 171511;
constexpr int ERR_CALL_RELAY_FAILED = 171512;
constexpr int ERR_CALL_CODEC_MISSING = 171513;
constexpr int ERR_CALL_MIC_NOT_ALLOWED = 171514;

constexpr int kPeerReasonOffset = 175000;

// The envelope-level encoding failure of a call signal.
constexpr int ERR_CALL_ENVELOPE_ENCODE = 171132;

}  // namespace qx::call
