// The offer and answer of a call: the initial offer and the answer to an incoming offer, the
// reading of the peer's description into the session, the re-offers and answers of a talk
// (media switch, hold, peer-to-peer path, dual stream) with their reading, and the INFO bodies.
// The builder keeps no state of its own: everything it decides lands in the call's session,
// and it runs on the call-event thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "call/call_sdp_hooks.h"

namespace qx::call {

// A media flow's address for the peer-to-peer re-offer and answer.
struct SdpP2PAddress {
  std::string ip;
  int port = 0;
};

// What the peer-to-peer agent of a call knows: flows in the order audio RTP, audio RTCP, video
// RTP, video RTCP.
struct SdpP2PPaths {
  std::string hostIp;  // the local address as given, the host candidates' address
  int localAudioPort = 0;
  int localVideoPort = 0;
  SdpP2PAddress reflexive[4];  // found through STUN
  SdpP2PAddress peer[4];       // chosen by the connectivity checks
};

// What the reading of a description asks of its first audio and its video sections.
struct SdpAudioInfo {
  int port = 0;
  std::vector<int> formats;  // payload types 0..127 only
  bool held = false;         // the section is sendonly or inactive
  std::string protocol;
};

struct SdpVideoInfo {
  int port = 0;       // of the first video section with attributes
  int sharePort = 0;  // of the last later one
  std::vector<int> formats;
  std::string address = "0.0.0.0";  // of the last one with its own connection
  std::string protocol;
};

class QXCallSdp : public CallSdpBuilder {
 public:
  // Where the peer-to-peer re-offer and answer find the call's agent; without one (or when it
  // answers false) they carry no candidate lines.
  using P2PSource = std::function<bool(const QXcallsession& session, SdpP2PPaths* paths)>;
  void SetP2PSource(P2PSource source) { p2p_ = std::move(source); }

  int BuilderSdpRequest(SdpSession* sdp, int mediaFlags, QXcallsession* session) override;
  bool BuilderSdpResponse(SdpSession* sdp, int mediaFlags, QXcallsession* session) override;
  int DecodeSdpToSession(const SdpSession* sdp, QXcallsession* session) override;
  int DecodeTalkingSdpToSession(const SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingHoldSdpRequest(SdpSession* sdp, int holdKind, QXcallsession* session) override;
  int BuilderTalkingHoldSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingSwitchCallMediaSdpRequest(SdpSession* sdp, int toVideo, QXcallsession* session) override;
  int BuilderTalkingSwitchCallMediaSdpResponse(SdpSession* sdp, int toVideo, QXcallsession* session) override;
  int BuilderTalkingP2PSdpRequest(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingP2PSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingDoubleCurrenSdpRequest(SdpSession* sdp, QXcallsession* session) override;
  int BuilderTalkingDoubleCurrenSdpResponse(SdpSession* sdp, QXcallsession* session) override;
  int ProcessInfoToSession(const CallMsg& msg, QXcallsession* session) override;

  // ---- lookups over a description (media code 1 audio, 2 video; names without regard to case) ----
  // The session connection's address, else that of the first audio section that has one.
  static bool GetSdpAudioAddress(const SdpSession& sdp, std::string* address);
  // The first audio section with attributes.
  static bool GetSdpAudioInfo(const SdpSession& sdp, SdpAudioInfo* info);
  // The payload type of the first rtpmap of that name (and clock rate) in an audio or video
  // section with a port and attributes; -1 when none.
  static int FindSdpPayloadByName(const SdpSession& sdp, std::string_view name);
  static int FindSdpPayloadByNameRate(const SdpSession& sdp, std::string_view name, int clockRate);
  // The same within the index-th section of that media code among those with a port and attributes.
  static int FindSdpPayloadInSection(const SdpSession& sdp, std::string_view name, int mediaCode, int index);
  static bool HasSdpFormat(const std::vector<int>& formats, int payloadType);
  static bool GetSdpVideoInfo(const SdpSession& sdp, SdpVideoInfo* info);

 private:
  // Which re-offer or answer a talking builder writes.
  enum class Talk { kSwitch, kHold, kP2P, kDual };
  void BuildTalking(SdpSession* sdp, QXcallsession* s, Talk kind, bool answer, int arg);

  P2PSource p2p_;
};

}  // namespace qx::call
