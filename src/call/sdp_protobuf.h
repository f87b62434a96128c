// The SDP description of a call in the structured form that call signals carry, and back.
#pragma once

#include "media/sdp_session.h"

class SessionDesProtocolInner;

namespace qx::call {

// 0, or 171500 for a missing argument, a session without connection, or a section that must
// have attributes and has none. `target` keeps what was filled before a failure.
int SdpToProtobuf(const SdpSession* session, SessionDesProtocolInner* target);
// 0, or 171500 for a video section without attributes; `session` keeps what was added before.
int ProtobufToSdp(const SessionDesProtocolInner& source, SdpSession* session);

}  // namespace qx::call
