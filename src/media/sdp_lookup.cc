/*
 * Answers questions about a peer's parsed SDP by walking its media sections. The attribute lookups
 * share one template, which picks the sections and hands their attributes to a predicate until one
 * accepts; the predicate decides what a match is. The direction lookup walks the sections itself,
 * since it asks for flags instead of attribute text. No lookup keeps state between calls, and
 * traced attribute values are redacted first.
 */
#include "media/sdp_lookup.h"

#include <string>

#include "foundation/trace.h"
#include "media/sdp_text.h"

namespace qx {

namespace {

// The lookups belong to the call machine; their trace lines carry its source name.
constexpr const char* kSource = "source/call/QXCallStateMachine";

// Calls `visit` for each generic attribute of the sections of `mediaCode` (with a non-zero
// port when `livePortsOnly`), in order, until it returns true.
template <typename Visit>
bool anyAttribute(const SdpSession& sdp, int mediaCode, bool livePortsOnly, Visit visit) {
  for (const auto& media : sdp.mediaList()) {
    if (media->mediaCode() != mediaCode || media->attributes() == nullptr) continue;
    // Port 0 marks a refused or disabled section in SDP, so its feedback lines must not count.
    if (livePortsOnly && media->port() == 0) continue;
    for (const auto& attribute : media->attributes()->attributeList()) {
      if (visit(*attribute)) return true;
    }
  }
  return false;
}

bool isFeedback(const SdpAttribute& a) { return equalsNoCase(a.name(), "rtcp-fb"); }

}  // namespace

bool GetFeedBack(const SdpSession& sdp, int payloadType, int mediaCode) {
  // For payload type 96 this is "96 nack". The whole value is compared, so "96 nack pli" does not
  // match.
  const std::string nack = std::to_string(payloadType) + " nack";
  return anyAttribute(sdp, mediaCode, true, [&](const SdpAttribute& a) {
    log_message(kSource, __LINE__, "QXCallStateMachine::GetFeedBack", TRACE_INFO, "attr=%s,attrValue=%s",
                a.name().c_str(), redactedAttributeValue(a).c_str());
    return isFeedback(a) && (equalsNoCase(a.value(), nack) || equalsNoCase(a.value(), "* nack"));
  });
}

bool FindSdpFeedBack(const SdpSession& sdp, int payloadType, int mediaCode, std::string_view parameter) {
  // Payload type 96 and parameter "nack pli" give "96 nack pli"; a peer's "* nack pli" is not
  // matched here.
  std::string wanted = std::to_string(payloadType);
  wanted += ' ';
  wanted += parameter;
  return anyAttribute(sdp, mediaCode, true,
                      [&](const SdpAttribute& a) { return isFeedback(a) && equalsNoCase(a.value(), wanted); });
}

bool HasSdpAttr(const SdpSession& sdp, int mediaCode, std::string_view name, std::string_view value) {
  return anyAttribute(sdp, mediaCode, false, [&](const SdpAttribute& a) {
    return equalsNoCase(a.name(), name) && equalsNoCase(a.value(), value);
  });
}

bool FindSdpAttrName(const SdpSession& sdp, int mediaCode, std::string_view name, std::string* values) {
  std::string found;
  std::string logged;  // the same values, keys left out
  anyAttribute(sdp, mediaCode, false, [&](const SdpAttribute& a) {
    if (equalsNoCase(a.name(), name)) {
      found += a.value();
      found += ';';
      logged += redactedAttributeValue(a);
      logged += ';';
    }
    // Refusing each attribute keeps the walk going to the end, so the values of all matching
    // attributes are gathered.
    return false;
  });
  // The ";" is added even after an empty value, so one match is enough to make this text
  // non-empty.
  bool matched = !found.empty();
  std::string nameText(name);
  log_message(kSource, __LINE__, "QXCallStateMachine::FindSdpAttrName", TRACE_INFO,
              "ret=%d,mediaType=%d,attrName=%s,attrValues=%s", matched ? 1 : 0, mediaCode, nameText.c_str(),
              logged.c_str());
  // Without a match this empties the caller's text; a null pointer asks for the answer alone.
  if (values) *values = std::move(found);
  return matched;
}

bool FindSdpDirection(const SdpSession& sdp, int mediaCode, std::string_view direction) {
  // The direction is compared once, up front; an unknown word returns before any section is looked
  // at.
  bool (SdpAttributes::*flag)() const = nullptr;
  if (equalsNoCase(direction, "recvonly")) {
    flag = &SdpAttributes::isRecvOnly;
  } else if (equalsNoCase(direction, "sendonly")) {
    flag = &SdpAttributes::isSendOnly;
  } else if (equalsNoCase(direction, "sendrecv")) {
    flag = &SdpAttributes::isSendRecv;
  } else if (equalsNoCase(direction, "inactive")) {
    flag = &SdpAttributes::isInactive;
  } else {
    return false;
  }
  for (const auto& media : sdp.mediaList()) {
    if (media->mediaCode() == mediaCode && media->attributes() && (media->attributes()->*flag)()) return true;
  }
  return false;
}

void LogSdpSession(const char* file, int line, const char* function, const char* callId, const SdpSession& sdp) {
  std::string text = sdp.toRedactedString();
  log_message(file, line, function, TRACE_INFO, "<%s>sdp: %s\r\n", callId ? callId : "", text.c_str());
}

}  // namespace qx
