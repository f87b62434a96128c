// The SDP steps of a call: building the offer and the answer, reading the peer's description
// into the session, the in-call re-offers and answers and the INFO bodies. The call machine
// calls them through this interface; its own builder is QXCallSdp (call_sdp.h), and
// BasicCallSdp is a plain audio/video negotiation that tests may attach with SetSdpBuilder.
#pragma once

#include "media/sdp_session.h"

namespace qx::call {

class CallMsg;
class QXcallsession;

// Media flags of the builders.
constexpr int kSdpFlagAudio = 1;
constexpr int kSdpFlagVideo = 16;

class CallSdpBuilder {
 public:
  virtual ~CallSdpBuilder() = default;

  virtual int BuilderSdpRequest(SdpSession* sdp, int mediaFlags, QXcallsession* session) = 0;
  virtual bool BuilderSdpResponse(SdpSession* sdp, int mediaFlags, QXcallsession* session) = 0;
  // Reads the peer's offer or answer; 0 on success.
  virtual int DecodeSdpToSession(const SdpSession* sdp, QXcallsession* session) = 0;
  // Reads a re-offer or answer during a talk (sets the renegotiation kind and directions).
  virtual int DecodeTalkingSdpToSession(const SdpSession* sdp, QXcallsession* session) = 0;
  virtual int BuilderTalkingHoldSdpRequest(SdpSession* sdp, int holdFlag, QXcallsession* session) = 0;
  virtual int BuilderTalkingHoldSdpResponse(SdpSession* sdp, QXcallsession* session) = 0;
  virtual int BuilderTalkingSwitchCallMediaSdpRequest(SdpSession* sdp, int mediaType, QXcallsession* session) = 0;
  virtual int BuilderTalkingSwitchCallMediaSdpResponse(SdpSession* sdp, int mediaType, QXcallsession* session) = 0;
  virtual int BuilderTalkingP2PSdpRequest(SdpSession* sdp, QXcallsession* session) = 0;
  virtual int BuilderTalkingP2PSdpResponse(SdpSession* sdp, QXcallsession* session) = 0;
  virtual int BuilderTalkingDoubleCurrenSdpRequest(SdpSession* sdp, QXcallsession* session) = 0;
  virtual int BuilderTalkingDoubleCurrenSdpResponse(SdpSession* sdp, QXcallsession* session) = 0;
  // An INFO body: 1 picture fast update, 2 the peer holds, 3 the peer resumes, else 0 or
  // negative (-3 bad XML).
  virtual int ProcessInfoToSession(const CallMsg& msg, QXcallsession* session) = 0;
  // Whether the microphone may record; negative when the question could not be asked.
  virtual int checkRecordPermission(bool* enabled) {
    *enabled = true;
    return 0;
  }
};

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
