/*
 * Converts a call's SDP session to the protobuf message and back. Going out, the owner and
 * connection are filled first, then each audio or video section in list order: audio shares one
 * slot, the first usable video takes the main video slot, and later videos become extra channels.
 * Coming in, sections are rebuilt as audio, main video, then channels, whatever their order was in
 * the sender's session. Both directions write straight into the caller's object and stop at the
 * first error, so a failed result is partly filled.
 */
#include "call/sdp_protobuf.h"

#include <cstdlib>
#include <string>

#include "call/CallEventData.pb.h"
#include "call/call_codes.h"

namespace qx::call {

namespace {

void FillConnection(const SdpConnection& c, ConnInfoInner* out) {
  out->set_nettype("IN");
  // Always IP4 on the wire, whatever the session's address type.
  out->set_addrtype("IP4");
  out->set_address(c.address());
}

void FillMediaLine(const SdpMediaDescription& m, MediaDesNameAddrInner* out) {
  out->set_media(m.mediaName());
  out->set_port(std::to_string(m.port()));
  out->set_proto(std::string(SdpMediaDescription::protocolTextOf(m.protocolCode())));
  // Formats are appended, so the line passed in should be a new one.
  for (const auto& f : m.formatTexts()) out->add_formats()->set_format(f);
}

// Writes the rtpmaps first, then the name and value attributes, then the direction. An rtpmap
// entry carries its parts in separate fields and has no value, which is why ReadAttributes tests
// for that name before it looks at the value.
template <class Repeated>
void FillAttributes(const MediaAttributes& a, Repeated* out) {
  for (const auto& map : a.rtpMapList()) {
    MediaAttrInner* e = out->Add();
    e->set_name("rtpmap");
    e->set_payloadtype(map.payloadType());
    e->set_encodingname(map.encodingName());
    e->set_clockrate(static_cast<uint32_t>(map.clockRate()));
  }
  for (const auto& g : a.attributeList()) {
    MediaAttrInner* e = out->Add();
    e->set_name(g->name());
    e->set_value(g->value());
  }
  // At most one direction is sent; if several tests hold, the first in this order wins.
  const char* direction = a.isRecvOnly()   ? "recvonly"
                          : a.isSendRecv() ? "sendrecv"
                          : a.isSendOnly() ? "sendonly"
                          : a.isInactive() ? "inactive"
                                           : nullptr;
  // Sent as a bare name without a value, so ReadAttributes hands it to the attribute parser as a
  // flag.
  if (direction) out->Add()->set_name(direction);
}

// The code of a received protocol text: the five texts, "audio" and "video" as 1, else 0.
int ProtocolCode(const std::string& text) {
  if (text == "audio" || text == "video") return SdpMediaDescription::kRtpAvp;
  return SdpMediaDescription::protocolCodeOf(text);
}

template <class Repeated>
void ReadAttributes(const Repeated& attrs, MediaAttributes* out) {
  for (const MediaAttrInner& e : attrs) {
    // An entry without a name cannot be placed and is dropped without failing the section.
    if (!e.has_name()) continue;
    if (e.name() == "rtpmap") {
      SdpRtpMap map;
      // Fields that did not arrive keep the defaults of SdpRtpMap.
      if (e.has_encodingname()) map.setEncodingName(e.encodingname());
      if (e.has_payloadtype()) map.setPayloadType(e.payloadtype());
      if (e.has_clockrate()) map.setClockRate(static_cast<int>(e.clockrate()));
      out->addRtpMap(map);
    } else if (!e.has_value()) {
      out->SdpAttributes::parse(e.name());
    } else if (e.name().find(':') == std::string::npos) {
      out->addAttribute(e.name(), e.value());  // what parsing "name:value" would add
    } else {
      // A colon inside the name means the split between name and value is not the one a parser
      // would make, so the text is joined again and parsed whole: name "a:b" with value "c" is
      // parsed as "a:b:c".
      out->SdpAttributes::parse(e.name() + ":" + e.value());
    }
  }
}

// Builds one section from its message parts and appends it to the session. `conn` may be null; the
// section is then given no connection of its own.
template <class Repeated>
void BuildSection(const MediaDesNameAddrInner& line, const ConnInfoInner* conn, const Repeated& attrs,
                  SdpSession* session) {
  SdpMediaDescription m;
  if (line.has_media()) m.setMediaName(line.media());
  // A port text that does not start with a number gives 0.
  if (line.has_port()) m.setPort(std::atoi(line.port().c_str()));
  if (line.has_proto()) m.setProtocolCode(ProtocolCode(line.proto()));
  // Clears whatever a new description starts with, so that the section holds only the formats and
  // attributes received.
  m.clearFormats();
  m.mutableAttributes().clearRtpMaps();
  m.mutableAttributes().clearAttributes();
  for (const auto& f : line.formats()) m.addFormat(f.format());
  if (conn) {
    SdpConnection c;
    // The network and address types in the message are not read; both are set to 1 for every
    // connection.
    c.setNetworkType(1);
    c.setAddressType(1);
    c.setAddress(conn->has_address() ? conn->address() : std::string());
    m.setConnection(c);
  }
  ReadAttributes(attrs, &m.mutableAttributes());
  session->addMedia(std::move(m));
}

}  // namespace

int SdpToProtobuf(const SdpSession* session, SessionDesProtocolInner* target) {
  if (!session || !target) return ERR_CALL_BAD_ARGUMENT;
  OwnerCreatorInner* owner = target->mutable_ownercreator();
  owner->set_address(session->originAddress());
  owner->set_sessionversion(session->sessionVersion());
  owner->set_sessionid(session->sessionId());
  owner->set_sessionname(session->sessionName());
  // Tested after the owner is filled, so this failure leaves the owner data in `target`.
  if (!session->connection()) return ERR_CALL_BAD_ARGUMENT;
  FillConnection(*session->connection(), target->mutable_conninfo());
  // Sections named neither "audio" nor "video" are passed over without an error.
  for (const SdpMediaDescription* m : session->copyMediaList()) {
    if (!m) return ERR_CALL_BAD_ARGUMENT;
    const std::string name = m->mediaName();
    if (name == "audio") {
      // A later audio section writes over the line and adds its formats and attributes.
      MediaDesNameAddrInner* line = target->mutable_audiomedia();
      line->set_media(name);
      line->set_port(std::to_string(m->port()));
      line->set_proto(std::string(SdpMediaDescription::protocolTextOf(m->protocolCode())));
      for (const auto& f : m->formatTexts()) line->add_formats()->set_format(f);
      if (m->connection()) FillConnection(*m->connection(), target->mutable_audioconninfo());
      // Audio must have attributes, but its line and connection have been written by the time this
      // fails.
      if (!m->attributes()) return ERR_CALL_BAD_ARGUMENT;
      FillAttributes(*m->attributes(), target->mutable_audioattrs());
    } else if (name == "video" && !target->has_videomedia()) {
      // Skipping leaves the main video slot free, so the next video section can still take it.
      // Once the slot is taken, a video section without attributes fails the whole conversion
      // instead.
      if (!m->attributes()) continue;
      FillMediaLine(*m, target->mutable_videomedia());
      if (m->connection()) FillConnection(*m->connection(), target->mutable_videoconninfo());
      FillAttributes(*m->attributes(), target->mutable_videoattrs());
    } else if (name == "video") {
      if (!m->attributes()) return ERR_CALL_BAD_ARGUMENT;
      SDPVideoChanDataInner* ch = target->add_videochannels();
      FillMediaLine(*m, ch->mutable_media());
      if (m->connection()) FillConnection(*m->connection(), ch->mutable_conninfo());
      FillAttributes(*m->attributes(), ch->mutable_attrs());
    }
  }
  return 0;
}

int ProtobufToSdp(const SessionDesProtocolInner& source, SdpSession* session) {
  if (!session) return ERR_CALL_BAD_ARGUMENT;
  // The version in the message is not read; a rebuilt session starts at 0.
  session->setSessionVersion(0);
  if (source.has_ownercreator()) {
    const OwnerCreatorInner& o = source.ownercreator();
    session->setOriginAddress(o.has_address() ? o.address() : std::string());
    // These defaults stand in for single missing fields. Without any owner data, the session keeps
    // the address, id and name it already had.
    session->setSessionId(o.has_sessionid() ? o.sessionid() : 0xFFFFFFFFu);
    session->setSessionName(o.has_sessionname() ? o.sessionname() : std::string("callroutegw"));
  }
  // The message carries no times, so the session gets exactly one, "0 0", which in SDP means a
  // session without a fixed start or end.
  session->clearTimes();
  SdpTime t;
  t.setStart("0");
  t.setStop("0");
  session->addTime(t);
  if (source.has_conninfo()) {
    SdpConnection c;
    c.setNetworkType(1);
    c.setAddressType(1);
    c.setAddress(source.conninfo().has_address() ? source.conninfo().address() : std::string());
    session->setConnection(c);
  }
  if (source.has_audiomedia())
    BuildSection(source.audiomedia(), source.has_audioconninfo() ? &source.audioconninfo() : nullptr,
                 source.audioattrs(), session);
  if (source.has_videomedia()) {
    // Unlike audio, video must have attributes. An audio section added above stays in the session
    // when this fails.
    if (source.videoattrs_size() == 0) return ERR_CALL_BAD_ARGUMENT;
    BuildSection(source.videomedia(), source.has_videoconninfo() ? &source.videoconninfo() : nullptr,
                 source.videoattrs(), session);
  }
  for (const SDPVideoChanDataInner& ch : source.videochannels()) {
    // A channel without a media line is skipped before its attributes are tested, so it cannot
    // fail the conversion.
    if (!ch.has_media()) continue;
    if (ch.attrs_size() == 0) return ERR_CALL_BAD_ARGUMENT;
    BuildSection(ch.media(), ch.has_conninfo() ? &ch.conninfo() : nullptr, ch.attrs(), session);
  }
  return 0;
}

}  // namespace qx::call
