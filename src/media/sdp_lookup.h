// Small questions the call machine's SDP decoders ask a peer's description: feedback for a
// payload type, the values of a named attribute, a direction mark. They look only at the
// sections of the given media code (1 audio, 2 video) that have attributes, compare names
// and values without regard to case and change nothing. The call machine exposes them under
// the same names.
#pragma once

#include <string>
#include <string_view>

#include "media/sdp_session.h"

namespace qx {

// True at the first "rtcp-fb" attribute of a section with a port other than 0 whose value is
// "<payloadType> nack" or "* nack". Every attribute looked at is traced at INFO.
bool GetFeedBack(const SdpSession& sdp, int payloadType, int mediaCode);
// True at the first "rtcp-fb" attribute (port other than 0) whose value is
// "<payloadType> <parameter>".
bool FindSdpFeedBack(const SdpSession& sdp, int payloadType, int mediaCode, std::string_view parameter);
// True at the first generic attribute with this name and value.
bool HasSdpAttr(const SdpSession& sdp, int mediaCode, std::string_view name, std::string_view value);
// `*values` receives the value of every attribute of that name, each followed by ";";
// true when there was at least one.
bool FindSdpAttrName(const SdpSession& sdp, int mediaCode, std::string_view name, std::string* values);
// True when a section carries the flag named by `direction` ("recvonly", "sendonly",
// "sendrecv" or "inactive"); any other text gives false.
bool FindSdpDirection(const SdpSession& sdp, int mediaCode, std::string_view direction);

// Traces the description at INFO as "<callId>sdp: <text>\r\n", with its keys left out.
// Every place that logs a description goes through here.
void LogSdpSession(const char* file, int line, const char* function, const char* callId, const SdpSession& sdp);

}  // namespace qx
