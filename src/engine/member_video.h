// Conference member video on the wire: the text a member channel sends the conference media
// server inside its RTP and RTCP flows to ask for (or cancel) a member's picture, the answer
// that server sends back, and which requested SSRC a received stream is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/party_filter.h"

namespace qx::engine {

// Longest request text: the server reads it into 512 bytes with its NUL.
constexpr size_t kMemberVideoTextMax = 511;

struct MemberVideoRequest {
  std::string client_id;  // the name prefix and the local user id, joined
  std::string conference;
  std::string member;
  std::string password;   // empty: none; never encoded
  int req_type = 1;       // 1 request on the RTP flow, 3 the same on the RTCP flow, 0 cancel
  bool encode_ids = false;  // the channel uses SRTP: the three ids go out in base64
};

// "quorvellanzq[client_id:..,conf_id:..,member_id:..,conf_pass:..,req_type:N]". With
// `for_log` the conf_pass item is left out, so a log line never carries the password.
// kEngineBadArgument for a missing id, a req_type other than 0, 1 or 3, or a value with a
// character that would change the text's items (",", "[", "]" or a control character);
// kEngineRequestTooLong when the text would exceed kMemberVideoTextMax.
int BuildMemberVideoRequest(const MemberVideoRequest& request, bool for_log, std::string* text);

// The media server's answer to a request (req_type 1 or 3) or a cancel:
// "quorvellanzq[conf_id:<id>,member_id:<id>,result:<int>,payload:<0..127>]", the ids as the
// request carried them (plain, or base64 when encoded), result 0 for success, the payload type
// of the video the server sends. Nothing may follow the "]".
struct MemberVideoAnswer {
  std::string conference, member;
  int result = 0;
  int payload_type = 0;
};
bool ReadMemberVideoAnswer(const uint8_t* data, size_t len, MemberVideoAnswer* out);

// What a member channel waits for after sending a request (under the channel's mu).
struct MemberVideoWait {
  bool armed = false;
  Endpoint server;  // the media server's RTP address; it may answer from the RTCP port too
  std::string conference, member;  // plain
  // Whether `answer` from `from` is the one waited for.
  bool Matches(const Endpoint& from, const MemberVideoAnswer& answer) const;
};

// The low four bits of a requested SSRC name the picture size the requester wants (the media
// server picks the layer it sends); the rest names the stream.
constexpr uint32_t kSsrcSizeBits = 0xF;
inline bool SameStream(uint32_t requested, uint32_t received) {
  return ((requested ^ received) & ~kSsrcSizeBits) == 0;
}

}  // namespace qx::engine
