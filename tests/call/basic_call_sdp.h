// A plain audio/video negotiation tests attach with SetSdpBuilder in place of QXCallSdp.
#pragma once

#include "call/call_sdp_hooks.h"

namespace qx::call {

// Plain negotiation: audio (and video with kSdpFlagVideo) offered from the machine's codec
// list to the local address and ports; the peer's address, ports, payload types and SRTP
// parameters read back into the session. No peer-to-peer, dual stream or conference details.
class BasicCallSdp : public CallSdpBuilder {
 public:
  int BuilderSdpRequest(SdpSession* sdp, int mediaFlags, QXcallsession* session) override;
  bool BuilderSdpResponse(SdpSession* sdp, int mediaFlags, QXcallsession* session) override;
  int DecodeSdpToSession(const SdpSession* sdp, QXcallsession* session) override;
  int DecodeTalkingSdpToSession(const SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingHoldSdpRequest(SdpSession* sdp, int holdFlag, QXcallsession* session) override;
  int BuilderTalkingHoldSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingSwitchCallMediaSdpRequest(SdpSession* sdp, int mediaType, QXcallsession* session) override;
  int BuilderTalkingSwitchCallMediaSdpResponse(SdpSession* sdp, int mediaType, QXcallsession* session) override;
  int BuilderTalkingP2PSdpRequest(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingP2PSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingDoubleCurrenSdpRequest(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingDoubleCurrenSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int ProcessInfoToSession(const CallMsg& msg, QXcallsession* session) override;
};

}  // namespace qx::call
