// A call session on a machine whose engine lists every codec the offer and answer know, with
// the builder under test, and the small helpers the SDP tables use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "call_fixture.h"
#include "media/sdp_session.h"

namespace sdptest {

using namespace qx::call;
using qx::SdpSession;

// The engine's codec list after media initialisation holds every expected entry; the engine's
// own payload types for opus 8/16 kHz, red, telephone-event, VP8 and H.264 differ on purpose.
class FullCodecMedia : public calltest::RecordingMedia {
 public:
  std::vector<AudioCodec> AudioCodecs() override {
    return {{0, "PCMU", 8000, 160, 1, 64000},    {18, "G729", 8000, 160, 1, 8000},
            {101, "opus", 8000, 160, 1, 16000},  {102, "opus", 16000, 320, 1, 24000},
            {124, "opus", 48000, 960, 1, 32000}, {113, "SILK", 16000, 320, 1, 0},
            {111, "SILK", 8000, 160, 1, 0},      {97, "iLBC", 8000, 240, 1, 13300},
            {8, "PCMA", 8000, 160, 1, 64000},    {105, "AMR", 8000, 160, 1, 12200},
            {100, "red", 8000, 0, 1, 0},         {107, "telephone-event", 8000, 160, 1, 0}};
  }
  std::vector<VideoCodec> VideoCodecs() override {
    VideoCodec vp8, h264;
    vp8.name = "VP8";
    vp8.plType = 99;
    h264.name = "H264";
    h264.plType = 98;
    return {vp8, h264};
  }
};

struct SdpCall {
  SdpCall() : machine(nullptr, std::make_unique<FullCodecMedia>()) {
    machine.InitManual();
    machine.setLocalUserId("alice");
    machine.SetLocalIP("10.0.0.1");
    machine.settings().setCodecEnabledPolicy(1);
    s = std::make_unique<QXcallsession>(&machine, 1, machine.commonTable(), "call-1");
    s->m_Caller = "alice";
    s->m_Called = "bob";
    s->m_audio.localPort = 9080;
    s->m_video.localPort = 9082;
    s->m_share.localPort = 9084;
    s->m_bRed = true;
    s->m_bAudioNack = true;
    s->m_bVideoNack = true;
  }
  // The peer's description; "\n" line ends become CRLF.
  static std::unique_ptr<SdpSession> Peer(const std::string& body) {
    std::string text = "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n";
    for (char c : body) {
      if (c == '\n') text += "\r\n";
      else text += c;
    }
    auto sdp = std::make_unique<SdpSession>();
    EXPECT_TRUE(sdp->parse(text)) << text;
    return sdp;
  }
  // Reads `body` as the peer's offer (`offer`) or its answer to this end's offer, which is built
  // first when the test has not built one.
  void Read(const std::string& body, bool offer) {
    s->m_bCaller = !offer;
    if (!offer && s->m_audioWritten.empty()) {
      SdpSession ours;
      builder.BuilderSdpRequest(&ours, kSdpFlagAudio, s.get());
    }
    builder.DecodeSdpToSession(Peer(body).get(), s.get());
  }

  QXCallStateMachine machine;
  QXCallSdp builder;
  std::unique_ptr<QXcallsession> s;
};

inline std::vector<std::string> Lines(SdpSession& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp.toString());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The lines of the n-th m= section (0-based), its m= line first.
inline std::vector<std::string> Section(SdpSession& sdp, size_t n) {
  std::vector<std::string> out;
  size_t seen = 0;
  bool in = false;
  for (const std::string& l : Lines(sdp)) {
    if (l.rfind("m=", 0) == 0) in = seen++ == n;
    if (in) out.push_back(l);
  }
  return out;
}

// The m= line of the n-th section.
inline std::string MLine(SdpSession& sdp, size_t n) {
  const std::vector<std::string> s = Section(sdp, n);
  return s.empty() ? "(no section)" : s[0];
}

inline size_t SectionCount(SdpSession& sdp) { return sdp.mediaList().size(); }

// The value of the first a=<name>: line of a section, or "(none)".
inline std::string Attr(const std::vector<std::string>& section, const std::string& name) {
  const std::string head = "a=" + name + ":";
  for (const std::string& l : section)
    if (l.rfind(head, 0) == 0) return l.substr(head.size());
  return "(none)";
}

inline int CountAttr(const std::vector<std::string>& section, const std::string& name) {
  int n = 0;
  const std::string head = "a=" + name + ":";
  for (const std::string& l : section) n += l.rfind(head, 0) == 0;
  return n;
}

inline bool Has(const std::vector<std::string>& section, const std::string& line) {
  for (const std::string& l : section)
    if (l == line) return true;
  return false;
}

}  // namespace sdptest
