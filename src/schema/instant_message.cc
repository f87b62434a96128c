/*
 * Builds the bodies for sending, operating on, syncing and confirming messages, and turns sync
 * replies and message pushes into JSON for the host. Outgoing text may be compressed, and a
 * non-zero uncompressed length marks it so; the readers use that same field to decide whether to
 * inflate. A sync reply is printed in one go, while a push is read into an outcome the caller can
 * reuse, with its JSON printed at once or later by PushJson. Text that fails to inflate does not
 * stop delivery: the message goes up with empty content and an error result.
 */
#include "schema/instant_message.h"

#include <strings.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/base64.h"
#include "login/ConfirmMsg.pb.h"
#include "login/MsgOperation.pb.h"
#include "login/PushMsg.pb.h"
#include "login/PushMsgNotify.pb.h"
#include "login/SendMsg.pb.h"
#include "login/SyncMsg.pb.h"
#include "login/SyncMsgResp.pb.h"
#include "schema/coder.h"
#include "schema/json_out.h"
#include "schema/message_types.h"

namespace qx {

namespace {

// zlib's compress2 into a buffer of compressBound + 1; false when zlib reports an error.
bool Compress(const char* text, size_t n, int level, std::string* out) {
  // `size` goes in as the room in the buffer and comes back from compress2 as the number of bytes
  // written.
  uLongf size = compressBound(static_cast<uLong>(n)) + 1;
  // A failed allocation gives false instead of an exception, and BuildSendMessage then sends the
  // text uncompressed.
  std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[size]);
  if (!buffer) return false;
  if (compress2(buffer.get(), &size, reinterpret_cast<const Bytef*>(text), static_cast<uLong>(n),
                level) != Z_OK) {
    return false;
  }
  out->assign(reinterpret_cast<const char*>(buffer.get()), size);
  return true;
}

}  // namespace

int BuildSendMessage(const SendMessageArgs& args, int compression_level, bool scramble,
                     OutgoingBody* out) {
  if (args.receiver.empty()) return err::kMissingArgument;
  SendMsgInner m;
  // Plain text goes out without a type; the readers below likewise take an absent type as text.
  if (args.msg_type != msgtype::kText) m.set_msgtype(args.msg_type);
  m.set_msgreceiver(args.receiver);
  if (!args.domain.empty()) m.set_msgdomain(args.domain);
  if (args.anonymous) m.set_isanonymity(1);
  if (!args.options.empty()) {
    m.set_extopts(Base64EncodeString(args.options));
  } else if (args.msg_type == msgtype::kTextWithOptions) {
    // Without options there is nothing to set this type apart, so the message goes out as plain
    // text.
    m.clear_msgtype();
  }
  if (args.has_text) {
    // The text ends at its first NUL: "ab\0cd" with size 5 is sent as the 2 bytes "ab".
    const size_t n = strnlen(args.text.data(), args.text.size());
    std::string packed;
    // A text of exactly kLongestPlainText stays plain. The upper bound is there because the length
    // travels in 32 bits. When compression fails, the else branch sends the same text plain.
    if (n > kLongestPlainText && n <= UINT32_MAX &&
        Compress(args.text.data(), n, compression_level, &packed)) {
      // The length before compression, not that of `packed`; the receiver needs it to inflate.
      m.set_uncompresslen(static_cast<uint32_t>(n));
      m.set_msgcontent(packed);
    } else {
      m.set_msgcontent(args.text.data(), n);
    }
  }
  return MakeBody(29, m, scramble, out);
}

int BuildMessageOperation(const std::string& version, const std::string& msg_id,
                          int32_t operation, OutgoingBody* out) {
  // Either of the two is enough to name the message; only when both are empty is the call refused.
  if (version.empty() && msg_id.empty()) return err::kMissingArgument;
  MsgOperationInner m;
  if (!version.empty()) m.set_version(version);
  if (!msg_id.empty()) m.set_msgid(msg_id);
  if (operation > 0) m.set_type(static_cast<uint32_t>(operation));
  return MakeBody(72, m, false, out);
}

// Gives what follows the first bar: "abc|123" gives "123" and "a|b|c" gives "b|c". An id without a
// bar comes back whole, and one ending in its only bar gives an empty string, which
// BuildSyncRequest would refuse.
std::string VersionOfMessageId(const std::string& msg_id) {
  const size_t bar = msg_id.find('|');
  return bar == std::string::npos ? msg_id : msg_id.substr(bar + 1);
}

int BuildSyncRequest(const std::string& versions, OutgoingBody* out) {
  if (versions.empty()) return err::kMissingArgument;
  SyncMsgInner m;
  m.set_version(versions);
  return MakeBody(27, m, false, out);
}

// Writes the versions from first to last, separated by commas: 5 and 7 give "5,6,7". At most ten
// are listed, so 1 to 100 gives 1 to 10 and the caller has to ask again for the rest.
bool SyncVersionList(uint64_t first, uint64_t last, std::string* versions) {
  versions->clear();
  // A last of 0 means a single version. This must precede the order check, which would otherwise
  // refuse it.
  if (last == 0) last = first;
  if (last < first) return false;
  int entries = 0;
  for (uint64_t v = first; entries < 10; ++v) {
    if (!versions->empty()) *versions += ',';
    *versions += std::to_string(v);
    ++entries;
    // Leaving here, before ++v, ends the loop correctly even when last is the largest 64-bit
    // value, where v would wrap to 0.
    if (v == last) break;
  }
  return true;
}

int BuildConfirmVersion(uint64_t version, OutgoingBody* out) {
  ConfirmMsgInner m;
  m.set_version(version);
  return MakeBody(15, m, false, out);
}

namespace {

// Both received forms have the same fields; the two differ in key order and in whether an
// absent event is written.
template <typename Message>
struct MessageJson {
  // Only a reference is held, so the message must outlive this helper.
  const Message& m;
  bool inflate_failed = false;

  // Used for synced messages only; a push has its text inflated beforehand. The key is written in
  // each case, with an empty string when there is no usable text.
  void Content(JsonObject* json) {
    if (!m.has_msgcontent()) {
      json->AddString("msgContent", "");
      return;
    }
    if (m.has_uncompresslen() && m.uncompresslen() != 0) {
      std::string text;
      if (InflateText(m.msgcontent(), m.uncompresslen(), &text)) {
        json->AddBase64("msgContent", text);
        return;
      }
      // Compressed bytes are no text: the message is delivered empty, its version still counts.
      inflate_failed = true;
      json->AddString("msgContent", "");
      return;
    }
    json->AddBase64("msgContent", m.msgcontent());
  }

  void Texts(JsonObject* json) {
    if (m.has_msgdatecreated()) json->AddString("msgDateCreated", m.msgdatecreated());
    if (m.has_msgdomain()) {
      // Type 9 has its domain written as it is, other types as Base64. An absent type counts as 1
      // and so gets Base64.
      if (MsgType() == 9) {
        json->AddString("msgDomain", m.msgdomain());
      } else {
        json->AddBase64("msgDomain", m.msgdomain());
      }
    }
    if (m.has_msgfilename()) json->AddString("msgFileName", m.msgfilename());
    if (m.has_msgfileurl()) json->AddString("msgFileUrl", m.msgfileurl());
    if (m.has_msgfilesize()) json->AddString("msgFileSize", m.msgfilesize());
    if (m.has_msgid()) json->AddString("msgId", m.msgid());
    if (m.has_msgreceiver()) json->AddString("msgReceiver", m.msgreceiver());
    if (m.has_msgsender()) json->AddString("msgSender", m.msgsender());
    if (m.has_msgsendernick()) json->AddString("msgSenderNick", m.msgsendernick());
  }

  uint32_t MsgType() const { return m.has_msgtype() ? m.msgtype() : 1; }
};

JsonObject SyncedJson(const InstantMessage& m, bool* inflate_failed) {
  MessageJson<InstantMessage> b{m};
  JsonObject json;
  b.Content(&json);
  b.Texts(&json);
  if (m.has_extopts()) json.AddString("extOpts", m.extopts());
  json.AddUnsigned("msgType", b.MsgType());
  // Written even when absent, with the field's default value, whereas PushedJson leaves the key
  // out.
  json.AddUnsigned("dzrEvent", m.dzrevent());
  if (m.has_version()) json.AddUnsigned("version", m.version());
  *inflate_failed |= b.inflate_failed;
  return json;
}

// `content`: the push's text as read (inflated; empty when absent or when it failed to).
JsonObject PushedJson(const PushMsgInner& m, const std::string& content) {
  MessageJson<PushMsgInner> b{m};
  JsonObject json;
  if (m.has_version()) json.AddUnsigned("version", m.version());
  // An absent text and one that failed to inflate look the same here; the failure shows only in
  // the outcome's result.
  json.AddBase64("msgContent", content);
  b.Texts(&json);
  json.AddUnsigned("msgType", b.MsgType());
  if (m.has_dzrevent()) json.AddUnsigned("dzrEvent", m.dzrevent());
  if (m.has_extopts()) json.AddString("extOpts", m.extopts());
  return json;
}

}  // namespace

SyncOutcome ReadSyncReply(const MsgLiteInner& envelope) {
  SyncOutcome o;
  o.client_no = envelope.clientno();
  o.result = static_cast<int>(envelope.errorcode());
  // An error reply or one without a readable body returns with the server's code, a count of 0 and
  // no JSON.
  if (!HasReadableBody(envelope)) return o;
  SyncMsgRespInner reply;
  if (DecodeBody(envelope, true, &reply) != kOk) {
    o.result = err::kCodingFailed;
    return o;
  }
  o.count = reply.messages_size();
  if (o.count == 0) return o;
  bool inflate_failed = false;
  JsonArray messages;
  for (const InstantMessage& m : reply.messages()) messages.Append(SyncedJson(m, &inflate_failed));
  JsonObject json;
  messages.MoveInto(&json, "messages");
  o.has_json = true;
  o.json = json.Print();
  // One failed text marks the whole reply, but the JSON and the count still cover all its
  // messages. The caller must not discard them because of this result.
  if (inflate_failed) o.result = err::kInflateFailed;
  return o;
}

bool ReadVersionPush(const MsgLiteInner& envelope, uint64_t* version) {
  if (!HasReadableBody(envelope)) return false;
  PushMsgNotifyInner push;
  if (DecodeBody(envelope, true, &push) != kOk) return false;
  *version = push.version();
  return true;
}

MessagePushOutcome ReadMessagePush(const MsgLiteInner& envelope, bool json) {
  MessagePushOutcome o;
  // The overload may leave plain_body pointing into the envelope's data, so the bytes are copied
  // into kept_body before the outcome is returned.
  ReadMessagePush(envelope, json, &o);
  // The envelope may not outlive the outcome.
  if (!o.plain_body.empty()) o.kept_body.assign(o.plain_body);
  o.plain_body = std::string_view();
  return o;
}

void ReadMessagePush(const MsgLiteInner& envelope, bool json, MessagePushOutcome* out) {
  // The outcome may hold an earlier push, so both body forms are emptied before one of them is
  // filled.
  out->plain_body = std::string_view();
  out->kept_body.clear();
  if (HasReadableBody(envelope)) {
    if (!envelope.has_plainlen() || envelope.plainlen() == 0) {
      // A plain body is decoded where it lies.
      out->plain_body = envelope.data();
    } else if (ReceivedBody(envelope, &out->kept_body) != kOk) {
      // Whatever a failed read left behind is removed, so that it is not parsed as a message.
      out->kept_body.clear();
    }
  }
  ReadMessagePushBody(out->body(), json, out);
}

void ReadMessagePushBody(std::string_view body, bool json, MessagePushOutcome* out) {
  // The two body fields are not reset with the rest, because `body` may point into them.
  MessagePushOutcome& o = *out;
  // Cleared, not made anew: protobuf's Clear and std::string's clear keep the storage.
  o.delivery = MessagePushOutcome::kDropped;
  o.result = 0;
  o.version = 0;
  o.json.clear();
  o.message.Clear();
  o.content.clear();
  o.has_candidate = false;
  o.candidate.clear();
  o.candidate_sender.clear();
  if (body.empty()) return;
  PushMsgInner& m = o.message;
  // An undecodable push stays kDropped with result 0, just like an empty one.
  if (TProtobufCoder::DecodeMessage(&m, body) != kOk) return;

  if (m.has_msgcontent()) {
    if (!m.has_uncompresslen() || m.uncompresslen() == 0) {
      // Swapped out and the rest cleared, so that both strings keep their storage.
      o.content.swap(*m.mutable_msgcontent());
      // From here on the text is in o.content only. Code that needs it must read it there, as the
      // message's own field is now empty.
      m.mutable_msgcontent()->clear();
    } else if (!InflateText(m.msgcontent(), m.uncompresslen(), &o.content)) {
      // Compressed bytes are no text: the message is delivered empty, its version still counts.
      o.content.clear();
      // The push is not dropped: delivery and version are still set below.
      o.result = err::kInflateFailed;
    }
  }
  // Has to come after the content is settled, since the printed text is built from it.
  if (json) PushJson(&o);
  const uint32_t msg_type = m.has_msgtype() ? m.msgtype() : uint32_t{msgtype::kText};
  bool candidate = false;
  if (m.has_extopts() && msg_type == msgtype::kCandidate) {
    // The decoded options must be exactly this word, in upper or lower case; "p2p" matches and
    // "P2P," does not.
    candidate = strcasecmp(Base64DecodeString(m.extopts()).c_str(), "P2P") == 0;
  }
  // Without a domain there is no candidate to hand over, yet `candidate` stays true and still
  // decides the delivery below.
  if (candidate && m.has_msgdomain()) {
    o.has_candidate = true;
    o.candidate = m.msgdomain();
    o.candidate_sender = m.msgsender();
  }
  // A version takes precedence: a candidate that has one is delivered as kWithVersion, with
  // has_candidate set as well.
  if (m.has_version()) {
    o.delivery = MessagePushOutcome::kWithVersion;
    o.version = m.version();
  } else {
    o.delivery = candidate ? MessagePushOutcome::kCandidateOnly : MessagePushOutcome::kWithoutVersion;
  }
}

// Prints on first use and keeps the text; the printed object is never empty, so an empty string
// means not yet built. The reference points into the outcome and must not be used after the next
// read into it.
const std::string& PushJson(MessagePushOutcome* push) {
  if (push->json.empty()) push->json = PushedJson(push->message, push->content).Print();
  return push->json;
}

}  // namespace qx
