/*
 * Turns a conference video request into one bracketed line of text, sends it from a video channel,
 * and parses and matches the reply. The C entry points copy the caller's struct, build the text,
 * arm the channel's wait and then send, in that order. Arming alone is also possible, for a
 * request this code does not send. The wait record lives in the channel and is written under the
 * channel's mutex. Reading and matching touch no shared state of their own, so the caller supplies
 * the bytes, the sender and the wait.
 */
#include "engine/member_video.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/engine_trace.h"
#include "foundation/base64.h"

namespace qx::engine {

namespace {

constexpr char kTag[] = "quorvellanzq";
// sizeof counts the closing NUL, so 13 - 1 gives the 12 bytes that go on the wire.
constexpr size_t kTagLength = sizeof kTag - 1;

// A value the server could not read back as one item.
bool SafeValue(const std::string& v) {
  // Unsigned, so that bytes from 0x80 up (UTF-8 text) pass instead of comparing as negative and
  // failing the control character test.
  for (unsigned char ch : v)
    if (ch < 0x20 || ch == 0x7F || ch == ',' || ch == '[' || ch == ']') return false;
  return true;
}

// Reads "<key>:<value>" followed by `end` from `*p`; the value holds none of ",[]:".
bool ReadItem(const char** p, const char* limit, const char* key, char end, std::string* value) {
  const size_t n = strlen(key);
  // The length test comes first, so that neither memcmp nor the look at the colon reads past
  // `limit`.
  if (static_cast<size_t>(limit - *p) < n + 1 || memcmp(*p, key, n) != 0 || (*p)[n] != ':') return false;
  const char* v = *p + n + 1;
  const char* q = v;
  // `end` stops the loop before the character test sees it, so "," or "]" can be both a terminator
  // and a forbidden character. An empty value is accepted here; on failure `*p` stays where it
  // was.
  while (q < limit && *q != end) {
    unsigned char ch = static_cast<unsigned char>(*q);
    if (ch < 0x20 || ch == 0x7F || ch == ',' || ch == '[' || ch == ']' || ch == ':') return false;
    ++q;
  }
  if (q == limit) return false;
  value->assign(v, q);
  *p = q + 1;
  return true;
}

// A decimal int of at most `digits` digits, with an optional "-" when `sign`.
bool ReadNumber(const std::string& text, bool sign, size_t digits, int* out) {
  size_t i = sign && !text.empty() && text[0] == '-' ? 1 : 0;
  // Refuses an empty text and a lone "-". Callers pass at most 9 digits, so the largest value,
  // 999999999, fits an int.
  if (text.size() == i || text.size() - i > digits) return false;
  long long v = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    v = v * 10 + (text[k] - '0');
  }
  *out = static_cast<int>(i ? -v : v);
  return true;
}

}  // namespace

int BuildMemberVideoRequest(const MemberVideoRequest& r, bool for_log, std::string* text) {
  if (r.client_id.empty() || r.conference.empty() || r.member.empty()) return kEngineBadArgument;
  if (r.req_type != 0 && r.req_type != 1 && r.req_type != 3) return kEngineBadArgument;
  if (!SafeValue(r.client_id) || !SafeValue(r.conference) || !SafeValue(r.member) || !SafeValue(r.password))
    return kEngineBadArgument;
  auto id = [&](const std::string& v) { return r.encode_ids ? Base64EncodeString(v) : v; };
  std::string t = kTag;
  t += "[client_id:" + id(r.client_id) + ",conf_id:" + id(r.conference) + ",member_id:" + id(r.member);
  const size_t pass_at = t.size();
  t += ",conf_pass:" + r.password;
  const size_t pass_end = t.size();
  t += ",req_type:" + std::to_string(r.req_type) + "]";
  // Measured with the password still in, so the log form is refused for the same requests as the
  // sent form.
  if (t.size() > kMemberVideoTextMax) return kEngineRequestTooLong;
  // With password "ab" this cuts the 13 characters of ",conf_pass:ab", leaving the items on either
  // side joined properly.
  if (for_log) t.erase(pass_at, pass_end - pass_at);
  *text = std::move(t);
  return kEngineOk;
}

bool ReadMemberVideoAnswer(const uint8_t* data, size_t len, MemberVideoAnswer* out) {
  // The lower bound, 14 bytes, keeps the tag comparison and the look at the "[" after it inside
  // the data.
  if (!data || len < kTagLength + 2 || len > kMemberVideoTextMax) return false;
  const char* p = reinterpret_cast<const char*>(data);
  const char* limit = p + len;
  if (memcmp(p, kTag, kTagLength) != 0 || p[kTagLength] != '[') return false;
  p += kTagLength + 1;
  // Filled aside, so that `*out` is untouched when any item turns out bad.
  MemberVideoAnswer a;
  std::string result, payload;
  if (!ReadItem(&p, limit, "conf_id", ',', &a.conference) || !ReadItem(&p, limit, "member_id", ',', &a.member) ||
      !ReadItem(&p, limit, "result", ',', &result) || !ReadItem(&p, limit, "payload", ']', &payload) ||
      p != limit)
    return false;
  // Three digits allow up to 999, hence the separate limit of 127: "96" passes, "128" does not.
  if (a.conference.empty() || a.member.empty() || !ReadNumber(result, true, 9, &a.result) ||
      !ReadNumber(payload, false, 3, &a.payload_type) || a.payload_type > 127)
    return false;
  *out = std::move(a);
  return true;
}

bool MemberVideoWait::Matches(const Endpoint& from, const MemberVideoAnswer& a) const {
  if (!armed || !from.SameHost(server) || (from.port != server.port && from.port != server.port + 1))
    return false;
  // The wait does not record whether the ids went out encoded, so either form counts as a match.
  auto same = [](const std::string& got, const std::string& plain) {
    return got == plain || got == Base64EncodeString(plain);
  };
  return same(a.conference, conference) && same(a.member, member);
}

}  // namespace qx::engine

using namespace qx::engine;

namespace {

MemberVideoRequest FromC(const QXMemberVideoRequest& r) {
  MemberVideoRequest m;
  // A null string becomes an empty one: the builder then refuses a missing id but accepts a
  // missing password.
  m.client_id = r.clientId ? r.clientId : "";
  m.conference = r.conferenceNo ? r.conferenceNo : "";
  m.member = r.member ? r.member : "";
  m.password = r.password ? r.password : "";
  m.req_type = r.reqType;
  m.encode_ids = r.encodeIds;
  return m;
}

// Waits for the answer of the server at ip:port (its RTP port) about this conference and member.
int Arm(const std::shared_ptr<Channel>& c, const char* ip, int port, const char* conference,
        const char* member) {
  if (!c) return kEngineBadChannel;
  sockaddr_storage server;
  socklen_t len;
  // 65535 is refused because the port after it, used for RTCP, must still fit 16 bits.
  if (!conference || !*conference || !member || !*member || port <= 0 || port >= 65535 ||
      !NumericSockaddr(ip, port, &server, &len))
    return kEngineBadArgument;
  std::lock_guard<std::mutex> lock(c->mu);
  c->member_wait.armed = true;
  c->member_wait.server = Endpoint::Of(server, len);
  c->member_wait.conference = conference;
  c->member_wait.member = member;
  return kEngineOk;
}

}  // namespace

extern "C" {

int QXMedia_video_send_member_request(int channel, const QXMemberVideoRequest* request, int port,
                                      const char* ip) {
  if (!request) return kEngineBadArgument;
  const MemberVideoRequest r = FromC(*request);
  std::string text, logged;
  int rc = BuildMemberVideoRequest(r, false, &text);
  if (rc == kEngineOk) rc = BuildMemberVideoRequest(r, true, &logged);
  if (rc != kEngineOk) {
    QX_ENGINE_TRACE("member video request,channel=%d,refused,ret=%d", channel, rc);
    return rc;
  }
  auto c = VideoChannel(channel);
  // Armed before sending, since the answer could arrive before the send call returns.
  rc = Arm(c, ip, port, r.conference.c_str(), r.member.c_str());
  const bool rtcp = r.req_type == 3;
  // With port 5000, req_type 3 goes to 5001 and the others to 5000.
  const int to = rtcp ? port + 1 : port;
  if (rc == kEngineOk)
    rc = SendRawDatagram(c, text.data(), static_cast<int>(text.size()), rtcp, static_cast<uint16_t>(to), ip);
  // Nothing went out, so no answer should be waited for; `c` is null when the channel was not
  // found.
  if (rc != kEngineOk && c) {
    std::lock_guard<std::mutex> lock(c->mu);
    c->member_wait.armed = false;
  }
  QX_ENGINE_TRACE("member video request,channel=%d,ip=%s,port=%d,rtcp=%d,ret=%d,data=%s", channel,
                  ip ? ip : "", to, rtcp ? 1 : 0, rc, logged.c_str());
  return rc;
}

int QXMedia_member_request_text(const QXMemberVideoRequest* request, bool for_log, char* out,
                                int out_size) {
  if (!request || !out || out_size <= 0) return kEngineBadArgument;
  std::string text;
  int rc = BuildMemberVideoRequest(FromC(*request), for_log, &text);
  if (rc != kEngineOk) return rc;
  // Room for the NUL is required though the returned length leaves it out: a text of 100
  // characters needs an `out_size` of 101.
  if (text.size() + 1 > static_cast<size_t>(out_size)) return kEngineBadArgument;
  memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int QXMedia_setVideoConferenceFlag(int channel, const char*, const char* sip_no,
                                   const char* conference_no, const char*, int port,
                                   const char* ip) {
  // The port comes in network byte order here, unlike in the send call: on a little-endian machine
  // 5000 (0x1388) arrives as 34835 (0x8813).
  const int host_port = ntohs(static_cast<uint16_t>(port));
  int rc = Arm(VideoChannel(channel), ip, host_port, conference_no, sip_no);
  QX_ENGINE_TRACE("video conference flag,channel=%d,ip=%s,port=%d,ret=%d", channel, ip ? ip : "", host_port, rc);
  return rc;
}

}  // extern "C"
