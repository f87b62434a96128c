// Instant messages: the send and operation requests, the sync request and confirmation, and
// the readers of the sync reply and of the version and message pushes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "login/PushMsg.pb.h"
#include "schema/body.h"

namespace qx {

struct SendMessageArgs {
  bool has_text = false;  // a null text sends no content; an empty one an empty content
  std::string text;       // read up to its first NUL
  std::string receiver;
  uint32_t msg_type = 1;
  std::string domain;   // the host's user data, or a candidate text (type 13)
  std::string options;  // sent base64-encoded
  bool anonymous = false;
};

// Texts longer than this are sent compressed.
constexpr size_t kLongestPlainText = 200;

// The send request (type 29): 171130 without receiver, 171132 when it does not encode.
// `compression_level` is zlib's, 1 to 9.
int BuildSendMessage(const SendMessageArgs& args, int compression_level, bool scramble,
                     OutgoingBody* out);
// Delete (operation 0) or withdraw (operation 1) a message (type 72): 171130 when both the
// version and the message id are empty.
int BuildMessageOperation(const std::string& version, const std::string& msg_id,
                          int32_t operation, OutgoingBody* out);
// The version part of a host message id "created|version" (the whole id without a bar).
std::string VersionOfMessageId(const std::string& msg_id);

// The sync request (type 27) for a comma-separated version list: 171130 when it is empty.
int BuildSyncRequest(const std::string& versions, OutgoingBody* out);
// The versions a sync asks for: from `first` one by one up to `last` (0: `first` alone), at
// most 10. False when `last` lies below `first`.
bool SyncVersionList(uint64_t first, uint64_t last, std::string* versions);
// The confirmation of the version fetched so far (type 15).
int BuildConfirmVersion(uint64_t version, OutgoingBody* out);

struct SyncOutcome {
  uint32_t client_no = 0;
  // The error code: 171132 undecodable, 171142 a message failed to inflate (it is listed with
  // an empty text, the others as they are).
  int result = 0;
  bool has_json = false;
  std::string json;
  int count = 0;
};
SyncOutcome ReadSyncReply(const MsgLiteInner& envelope);

// Push 18: false when the push is dropped.
bool ReadVersionPush(const MsgLiteInner& envelope, uint64_t* version);

struct MessagePushOutcome {
  enum Delivery { kDropped, kWithVersion, kWithoutVersion, kCandidateOnly };
  Delivery delivery = kDropped;
  int result = 0;  // 171142 when the content failed to inflate (the JSON then has an empty text)
  uint64_t version = 0;
  // The JSON text of the push; empty until asked for (ReadMessagePush's `json`, PushJson).
  std::string json;
  // The push's bytes as the coder framed them (unscrambled), for a receiver that decodes
  // them again on its own thread (ReadMessagePushBody): read into an outcome, a plain body is
  // where it lies in the envelope (valid as long as that is) and a scrambled one is
  // unscrambled into `kept_body`; returned by value, the outcome keeps its body.
  std::string_view body() const { return kept_body.empty() ? plain_body : std::string_view(kept_body); }
  std::string_view plain_body;
  std::string kept_body;
  // The push as decoded (its content moved out), and its text as the receiver takes it:
  // inflated, empty when absent or when it failed to inflate.
  PushMsgInner message;
  std::string content;
  // A peer-to-peer candidate for the call layer, with its sender, so that the call layer can
  // accept it only from the current call's peer.
  bool has_candidate = false;
  std::string candidate;
  std::string candidate_sender;
};
// Push 19. `json`: whether the JSON text is made at once (a receiver that takes the decoded
// message needs it only for its trace lines).
MessagePushOutcome ReadMessagePush(const MsgLiteInner& envelope, bool json = true);
// The same into `out`, whose strings keep their storage: a receiver that decodes every push
// into one outcome allocates nothing per message once the strings have grown.
void ReadMessagePush(const MsgLiteInner& envelope, bool json, MessagePushOutcome* out);
// Decodes `body` (an outcome's `body`) into *out, by the rules of ReadMessagePush; out->body is
// left as it is.
void ReadMessagePushBody(std::string_view body, bool json, MessagePushOutcome* out);
// The push's JSON text, made on first use.
const std::string& PushJson(MessagePushOutcome* push);

}  // namespace qx
