// Any text as the peer's description: read as a first offer or answer and as a re-offer or
// answer of a talk, by either end; the session keeps values in range and the answers built
// from what was read travel and never show a key in the log form.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "call/CallEventData.pb.h"
#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "call/sdp_protobuf.h"
#include "media/sdp_session.h"

namespace {

qx::call::QXCallStateMachine& Machine() {
  static qx::call::QXCallStateMachine* machine = [] {
    auto* m = new qx::call::QXCallStateMachine(nullptr);
    m->InitManual();
    m->settings().setSRTP(1, 1);
    return m;
  }();
  return *machine;
}

void Check(const qx::call::QXcallsession& s) {
  if (s.AudioInactive < -1 || s.AudioInactive > 3) std::abort();
  if (s.m_P2PReinvite < -1 || s.m_P2PReinvite > 3) std::abort();
  if (s.m_RequestMediaType != s.m_ResponseMediaType || s.m_RequestMediaType < -1 || s.m_RequestMediaType > 1)
    std::abort();
  for (const auto& c : s.m_RemoteCodeclist)
    if (c.payloadType < 0 || c.payloadType > 127) std::abort();
  for (int f : s.m_VideoFormatlist)
    if (f < 0 || f > 127) std::abort();
}

// What we build travels (the call-event form takes it) and its log form shows no key.
void Sendable(qx::SdpSession& sdp, const qx::call::QXcallsession& s) {
  SessionDesProtocolInner wire;
  if (qx::call::SdpToProtobuf(&sdp, &wire) != 0) std::abort();
  const std::string logged = sdp.toRedactedString();
  for (const std::string* key : {&s.m_audio.localKey, &s.m_video.localKey})
    if (key->size() >= 16 && logged.find(*key) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  qx::SdpSession peer;
  if (!peer.parse(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  qx::call::QXCallStateMachine& m = Machine();
  qx::call::QXCallSdp builder;
  for (int offerer = 0; offerer < 2; ++offerer) {
    qx::call::QXcallsession s(&m, 1, m.commonTable(), "fuzz-call");
    s.m_bCaller = offerer == 1;
    s.m_bRed = s.m_bAudioNack = s.m_bVideoNack = true;
    s.m_audio.localPort = 9080;
    s.m_video.localPort = 9082;
    s.m_share.localPort = 9084;
    s.m_CallType = 7;
    builder.DecodeSdpToSession(&peer, &s);
    Check(s);
    if (!s.m_bCaller) {
      qx::SdpSession answer;
      if (builder.BuilderSdpResponse(&answer, qx::call::kSdpFlagAudio | qx::call::kSdpFlagVideo, &s))
        Sendable(answer, s);
    }
    builder.DecodeTalkingSdpToSession(&peer, &s);
    Check(s);
    qx::SdpSession hold, p2p, dual, sw;
    builder.BuilderTalkingHoldSdpResponse(&hold, &s);
    builder.BuilderTalkingP2PSdpResponse(&p2p, &s);
    builder.BuilderTalkingDoubleCurrenSdpResponse(&dual, &s);
    builder.BuilderTalkingSwitchCallMediaSdpResponse(&sw, s.m_RequestMediaType, &s);
    for (qx::SdpSession* out : {&hold, &p2p, &dual, &sw}) Sendable(*out, s);
  }
  return 0;
}
