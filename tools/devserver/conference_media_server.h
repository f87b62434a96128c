// The devserver's conference media server: every published member's video (and a member's
// shared screen) is a source on two adjacent UDP ports of 127.0.0.1, named to the members as
// "videosource" (or "datasource") "127.0.0.1:<rtp port>". The member's own stream comes into
// its source; another member's channel asks the source for it with a request text inside its
// RTP and RTCP flows, is answered, and gets the stream forwarded as it came (no decoding) until
// it cancels or the source closes. A member's own call may ask for another's stream by its SSRC
// instead (a picture loss indication naming it): the stream is then forwarded on that call.
// meeting_service.md documents the request and the answer beside the notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qx::devserver {

// "quorvellanzq[client_id:..,conf_id:..,member_id:..,conf_pass:..,req_type:N]": N 1 asks on the
// RTP flow, 3 on the RTCP flow, 0 cancels. conf_pass may be empty; the other values may not, and
// no value holds a control character, "," "[" or "]", nor an id ":". At most 511 bytes, nothing
// after the "]".
struct MediaRequest {
  std::string client_id, conference, member, password;
  int req_type = 1;
};
bool ReadMediaRequest(const uint8_t* data, size_t len, MediaRequest* out);
// "quorvellanzq[conf_id:<id>,member_id:<id>,result:<int>,payload:<0..127>]" with the ids as the
// request wrote them.
std::string MediaAnswer(const std::string& conference, const std::string& member, int result, int payload_type);

// Answer results besides 0: the conference or member is not this source's, the requester may
// not see it (a wrong password), a fault script's refusal.
constexpr int kMediaNotFound = 404;
constexpr int kMediaForbidden = 403;
constexpr int kMediaRefused = 486;

enum class SourceKind { kVideo, kData };

// The account a request's member (or client id) names: what follows its last "$", if any.
std::string MediaMemberAccount(const std::string& member);

// Fault scripts, set for a member's sources before they open: a source that reads requests and
// never answers, one that refuses every request, one named with an address no client may use.
enum class SourceFault { kNone, kSilent, kRefuse, kBadAddress };

class ConferenceMediaServer {
 public:
  // Whether a request's requester may see a source of `meeting`: 0, or the answer's refusal.
  using AdmitFn = std::function<int(const std::string& meeting, SourceKind kind, const MediaRequest& request)>;

  ConferenceMediaServer();
  ~ConferenceMediaServer();
  ConferenceMediaServer(const ConferenceMediaServer&) = delete;
  ConferenceMediaServer& operator=(const ConferenceMediaServer&) = delete;

  // The forwarding thread; Stop closes every source.
  bool Start();
  void Stop();
  // Called on the forwarding thread for every request that names a source's conference and
  // member, unless the source was opened with an admission of its own; none admits everyone.
  void OnAdmit(AdmitFn fn);

  // Opens the member's source and answers its address ("127.0.0.1:<port>"); a source already
  // open keeps its ports and its admission. Requests may name the conference by `meeting` (or
  // its first 30 characters) or by `room`. `payload_type` is what answers name until the stream
  // shows its own. `admit`, when given, decides alone who may see this source (whoever opens it
  // knows who may: a three-party room is no meeting of the meeting service). Empty when no ports
  // are free.
  std::string Open(const std::string& meeting, const std::string& room, const std::string& member, SourceKind kind,
                   int payload_type, AdmitFn admit = nullptr);
  // The source's requesters get nothing more; its ports close.
  void Close(const std::string& meeting, const std::string& member, SourceKind kind);
  // The source's requesters (by address and by SSRC) get nothing more; its ports stay open for
  // the member's stream (its call goes on).
  void EndRequests(const std::string& meeting, const std::string& member, SourceKind kind);
  void CloseMember(const std::string& meeting, const std::string& member);
  void CloseMeeting(const std::string& meeting);
  // Where the member's own stream comes from. Without it, the member's own request on the
  // source (its client id naming the member, a sharer's registration) names the address.
  void SetPublisher(const std::string& meeting, const std::string& member, SourceKind kind, const std::string& host,
                    uint16_t rtp_port, uint16_t rtcp_port);
  void SetFault(const std::string& member, SourceKind kind, SourceFault fault);
  // Members are accounts; a request's "$account" and "<conference>$account" name the same.

  // For tests: requesters of a source (by address and by SSRC), RTP packets forwarded from it,
  // request texts read on every source, open sources.
  size_t Requesters(const std::string& meeting, const std::string& member, SourceKind kind) const;
  uint64_t Forwarded(const std::string& meeting, const std::string& member, SourceKind kind) const;
  uint64_t requests() const;
  size_t sources() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
