// The SDP steps of a call: building the offer and the answer, reading the peer's description
// into the session, the in-call re-offers and answers and the INFO bodies. The call machine
// calls them through this interface; its own builder is QXCallSdp (call_sdp.h), and tests may
// attach another with SetSdpBuilder.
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

}  // namespace qx::call
