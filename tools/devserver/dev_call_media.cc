/*
 * Converts between the devserver's call messages and the plain values its media code works with.
 * Outgoing signals are encoded and wrapped in an envelope, ready to send as a frame. Session
 * descriptions are read into one chosen audio codec or video format with the peer's address, and
 * written back with a single format on a loopback port. The readers answer false when nothing
 * usable is offered, and may have filled part of their output by then.
 */
#include "devserver/dev_call_media.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include "schema/coder.h"

namespace qx::devserver {

std::string Frame(const MsgLiteInner& env) {
  TProtobufCoder coder;
  coder.EncodeMessage(env);
  return std::string(coder.Encoded());
}

// The signal is encoded twice over: first by itself, then as the data bytes of an envelope that
// Frame encodes. The route carries the call id, so call "c1" goes out as "dev:c1".
std::string Push(const CallEventDataInner& signal) {
  TProtobufCoder coder;
  coder.EncodeMessage(signal);
  MsgLiteInner push;
  push.set_type(kCallSignal);
  push.set_errorcode(200);
  push.set_data(std::string(coder.Encoded()));
  push.set_protorouter("dev:" + signal.callid());
  return Frame(push);
}

// The key is searched as plain text and brings its own separator: "port=" in
// "host=a;port=5004;x=1" gives "5004". The last value needs no ";". A missing key and an empty
// value both give the empty text.
std::string UserDataValue(const std::string& data, const std::string& key) {
  const size_t at = data.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return data.substr(from, data.find(';', from) == std::string::npos ? std::string::npos : data.find(';', from) - from);
}

bool ReadAudio(const SessionDesProtocolInner& sdp, Offer* out) {
  // "SAVP" in the protocol means SRTP, so only plain RTP is read.
  if (!sdp.has_audiomedia() || sdp.audiomedia().proto().find("SAVP") != std::string::npos) return false;
  // The audio's own connection line goes before the session's, as SDP has it. With neither, the
  // host stays empty and reading goes on.
  out->host = sdp.has_audioconninfo() ? sdp.audioconninfo().address()
              : sdp.has_conninfo()    ? sdp.conninfo().address()
                                      : std::string();
  // atoi gives 0 for a text that is no number, and port 0 is how SDP declines a medium; both are
  // refused.
  const int port = std::atoi(sdp.audiomedia().port().c_str());
  if (port <= 0 || port > 65535) return false;
  out->port = static_cast<uint16_t>(port);
  std::vector<BridgeCodec> usable;
  for (const auto& f : sdp.audiomedia().formats()) {
    const int pt = std::atoi(f.format().c_str());
    BridgeCodec c;
    c.payload_type = pt;
    bool named = false;
    for (const MediaAttrInner& a : sdp.audioattrs())
      if (a.name() == "rtpmap" && a.has_payloadtype() && a.payloadtype() == pt) {
        c.encoding = a.encodingname();
        c.clock_rate = static_cast<int>(a.clockrate());
        named = true;
        break;
      }
    if (!named && (pt == 0 || pt == 8)) {  // the static types need no rtpmap
      c.encoding = pt == 0 ? "PCMU" : "PCMA";
      c.clock_rate = 8000;
      named = true;
    }
    if (named && BridgeSupports(c.encoding, c.clock_rate)) usable.push_back(c);
  }
  if (usable.empty()) return false;
  // The first usable codec is the fallback, but the first PCMU or PCMA wins wherever it stands:
  // usable types 9, 8, 0 in that order give 8.
  out->codec = usable.front();
  for (const BridgeCodec& c : usable)
    if (strcasecmp(c.encoding.c_str(), "PCMU") == 0 || strcasecmp(c.encoding.c_str(), "PCMA") == 0) {
      out->codec = c;
      break;
    }
  return true;
}

// Formats and attributes are appended, so `sdp` should hold no audio yet. The rtpmap is written
// for static types too.
void WriteAudio(const BridgeCodec& codec, uint16_t port, SessionDesProtocolInner* sdp) {
  OwnerCreatorInner* owner = sdp->mutable_ownercreator();
  owner->set_sessionid(1);
  owner->set_sessionversion(1);
  owner->set_address("127.0.0.1");
  owner->set_sessionname("devserver");
  ConnInfoInner* conn = sdp->mutable_conninfo();
  conn->set_nettype("IN");
  conn->set_addrtype("IP4");
  conn->set_address("127.0.0.1");
  MediaDesNameAddrInner* audio = sdp->mutable_audiomedia();
  audio->set_media("audio");
  audio->set_port(std::to_string(port));
  audio->set_proto("RTP/AVP");
  audio->add_formats()->set_format(std::to_string(codec.payload_type));
  MediaAttrInner* map = sdp->add_audioattrs();
  map->set_name("rtpmap");
  map->set_payloadtype(codec.payload_type);
  map->set_encodingname(codec.encoding);
  map->set_clockrate(static_cast<uint32_t>(codec.clock_rate));
  sdp->add_audioattrs()->set_name("sendrecv");
}

bool ReadVideo(const SessionDesProtocolInner& sdp, VideoOffer* out) {
  if (!sdp.has_videomedia() || sdp.videomedia().proto().find("SAVP") != std::string::npos) return false;
  out->host = sdp.has_videoconninfo() ? sdp.videoconninfo().address()
              : sdp.has_conninfo()    ? sdp.conninfo().address()
                                      : std::string();
  const int port = std::atoi(sdp.videomedia().port().c_str());
  // Port 65535 is refused here, unlike for audio: no port follows it for RTCP.
  if (port <= 0 || port >= 65535) return false;
  out->port = static_cast<uint16_t>(port);
  bool found = false;
  for (const auto& f : sdp.videomedia().formats()) {
    const int pt = std::atoi(f.format().c_str());
    for (const MediaAttrInner& a : sdp.videoattrs())
      if (a.name() == "rtpmap" && a.has_payloadtype() && static_cast<int>(a.payloadtype()) == pt && pt >= 0 &&
          pt <= 127) {
        // The first format with an rtpmap is taken, and VP8 replaces it when found later: 97 H264
        // followed by 96 VP8 gives 96. A format without an rtpmap is passed over.
        if (!found || strcasecmp(a.encodingname().c_str(), "VP8") == 0) {
          out->payload_type = pt;
          out->encoding = a.encodingname();
          // A missing clock rate becomes 90000, the usual RTP clock for video.
          out->clock_rate = a.clockrate() ? a.clockrate() : 90000;
        }
        found = true;
      }
    // Stops at VP8, so a later format cannot take its place.
    if (found && strcasecmp(out->encoding.c_str(), "VP8") == 0) break;
  }
  return found;
}

// Writes no connection address: the session's line, such as the one WriteAudio sets, applies to
// the video too.
void WriteVideo(int payload_type, const std::string& encoding, uint32_t clock_rate, uint16_t port,
                SessionDesProtocolInner* sdp) {
  MediaDesNameAddrInner* video = sdp->mutable_videomedia();
  video->set_media("video");
  video->set_port(std::to_string(port));
  video->set_proto("RTP/AVP");
  video->add_formats()->set_format(std::to_string(payload_type));
  MediaAttrInner* map = sdp->add_videoattrs();
  map->set_name("rtpmap");
  map->set_payloadtype(static_cast<uint32_t>(payload_type));
  map->set_encodingname(encoding);
  map->set_clockrate(clock_rate);
  sdp->add_videoattrs()->set_name("sendrecv");
}

uint16_t PortOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace qx::devserver
