/*
 * Turns server data, as JSON text or as a decoded push message, into the records that the rest of
 * the SDK works with. JSON is parsed into an owned cJSON tree, a value is looked up by key and
 * turned into text, and that text is copied into a field cut to size or read as a number. Two
 * lookups exist: the chat, presence and group code searches the whole subtree, while the meeting
 * code reads only an element's own members. Chat messages from JSON and from pushes meet in
 * FillFields, so ids and sessions follow the same rules on both paths.
 */
#include "events/json_parse.h"

#include <strings.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/base64.h"
#include "foundation/qxlog.h"
#include "schema/meeting_messages.h"
#include "schema/message_types.h"

// ---- cJSON additions ----------------------------------------------------------------------

extern "C" cJSON* cJSON_GetObjectItemDeep(const cJSON* node, const char* name) {
  // The node itself is never tested, only what lies below it, and key case is ignored. With a null
  // result for null input, a lookup can be chained onto one that found nothing.
  if (node == nullptr || name == nullptr) return nullptr;
  // The walk goes depth first, so a match nested in an earlier sibling wins over a later one at
  // the top level. In {"a":{"version":1},"version":2} a search for "version" returns the 1. Array
  // elements have no key of their own but are still searched inside.
  for (cJSON* child = node->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && strcasecmp(child->string, name) == 0) return child;
    if (child->child != nullptr) {
      if (cJSON* found = cJSON_GetObjectItemDeep(child, name)) return found;
    }
  }
  return nullptr;
}

namespace {

// A negative count has to become zero here: PrintUnescaped passes depth - 1 for an empty object,
// which is -1 at the root and would turn into a huge size.
void AppendTabs(std::string* out, int n) { out->append(n > 0 ? n : 0, '\t'); }

// Iterative over siblings, recursive over depth; the depth of a parsed tree is bounded by the
// parser's own nesting limit.
bool PrintUnescaped(const cJSON* node, int depth, std::string* out) {
  // cJSON keeps the value type in the low byte and uses higher bits as flags, for instance for
  // references, so the mask is needed before comparing.
  switch (node->type & 0xFF) {
    case cJSON_False:
      out->append("false");
      return true;
    case cJSON_True:
      out->append("true");
      return true;
    case cJSON_NULL:
      out->append("null");
      return true;
    case cJSON_Number: {
      // The number is formatted by cJSON itself, from a shallow copy cut loose from siblings and
      // key. The copy lives on the stack and owns nothing, so only the returned text is freed.
      cJSON copy = *node;
      copy.next = copy.prev = copy.child = nullptr;
      copy.string = nullptr;
      char* text = cJSON_PrintUnformatted(&copy);
      if (text == nullptr) return false;
      out->append(text);
      cJSON_free(text);
      return true;
    }
    case cJSON_Raw:
      if (node->valuestring != nullptr) out->append(node->valuestring);
      return true;
    case cJSON_String:
      if (node->valuestring == nullptr) return true;
      out->push_back('"');
      // The text goes out as it is, with no escaping of quotes, backslashes or line breaks. Output
      // that holds such characters may not parse again as JSON.
      out->append(node->valuestring);
      out->push_back('"');
      return true;
    case cJSON_Array: {
      out->push_back('[');
      for (const cJSON* c = node->child; c != nullptr; c = c->next) {
        if (!PrintUnescaped(c, depth + 1, out)) return false;
        if (c->next != nullptr) out->append(", ");
      }
      out->push_back(']');
      return true;
    }
    case cJSON_Object: {
      // Members are laid out one per line, indented one tab deeper than the braces, with a tab
      // after the colon. At depth 0, {"a":[1,2]} becomes an opening brace, a line with a tab,
      // "a":, a tab and [1, 2], and then the closing brace on its own line.
      out->append("{\n");
      if (node->child == nullptr) {
        AppendTabs(out, depth - 1);
        out->push_back('}');
        return true;
      }
      for (const cJSON* c = node->child; c != nullptr; c = c->next) {
        AppendTabs(out, depth + 1);
        out->push_back('"');
        if (c->string != nullptr) out->append(c->string);
        out->append("\":\t");
        // A failure further down ends the whole print. The text gathered so far stays in out, and
        // cJSON_PrintUnescaped drops it and returns null.
        if (!PrintUnescaped(c, depth + 1, out)) return false;
        if (c->next != nullptr) out->push_back(',');
        out->push_back('\n');
      }
      AppendTabs(out, depth);
      out->push_back('}');
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// Builds the text in a std::string first, then copies it with its terminator into memory from
// cJSON_malloc. The caller owns the result and must release it with cJSON_free, as GetNodeString
// does. Null means a null node, a failed number print or no memory.
extern "C" char* cJSON_PrintUnescaped(const cJSON* node) {
  if (node == nullptr) return nullptr;
  std::string text;
  if (!PrintUnescaped(node, 0, &text)) return nullptr;
  char* out = static_cast<char*>(cJSON_malloc(text.size() + 1));
  if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

namespace qxsdk {
namespace {

// Lets a unique_ptr free a whole parsed tree. Nodes found by the lookups are borrowed from that
// tree and must not be used once the owning JsonPtr is gone.
struct JsonDeleter {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Null text and text that does not parse both give an empty pointer, so callers need just one
// test.
JsonPtr Parse(const char* text) { return JsonPtr(text ? cJSON_Parse(text) : nullptr); }

// A missing key and an empty string look the same here: both give an empty text. Code that has to
// tell them apart must look up the node itself, as JsonToMemberCard does for "tel".
std::string Text(const cJSON* node, const char* key) {
  return CJsonParse::GetNodeString(cJSON_GetObjectItemDeep(node, key));
}

// C's atoi over the text, kept inside int32.
int32_t Int(const cJSON* node, const char* key) {
  std::string s = Text(node, key);
  errno = 0;
  // Reading stops at the first character that is not a digit, so "12abc" gives 12, and a missing
  // key gives 0. strtoll stops at the long long limits on overflow and the two checks below then
  // clamp to int32: 3000000000 becomes 2147483647.
  long long v = strtoll(s.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Unlike Int this keeps the full 64-bit range, which versions and file lengths may need. A missing
// key gives 0.
uint64_t UInt64(const cJSON* node, const char* key) {
  return strtoull(Text(node, key).c_str(), nullptr, 10);
}

template <size_t N>
void Field(char (&dst)[N], const cJSON* node, const char* key) {
  CopyCut(dst, Text(node, key));
}

// Needs a terminated text; an empty id has its NUL at index 0 and so counts as no group.
bool IsGroup(const char* id) { return id[0] == 'g' || id[0] == 'G'; }

// Copies into a field of a record that is zeroed up to its text's end: up to its size less
// one, as CopyCut does, without clearing the field a second time.
template <size_t N>
void Put(char (&dst)[N], const char* src) {
  // strnlen never looks past N - 1 bytes, so a long source is cut and there is always room for the
  // terminator. The cut counts bytes and can fall inside a multi-byte character.
  const size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  // What a host wrote past the end of a reused record's text stays; the text still ends here.
  dst[n] = '\0';
}
// `a`, `sep` and `b` as one text, cut to the field as Put cuts it.
template <size_t N>
void PutJoined(char (&dst)[N], const char* a, char sep, const char* b) {
  // With an 8-byte field, "12345", '|' and "678" give "12345|6": five bytes, the separator, then
  // the one byte that still fits before the terminator. If the first text already fills the field,
  // neither separator nor second text is written.
  size_t n = strnlen(a, N - 1);
  memcpy(dst, a, n);
  if (n < N - 1) {
    dst[n++] = sep;
    const size_t m = strnlen(b, N - 1 - n);
    memcpy(dst + n, b, m);
    n += m;
  }
  dst[n] = '\0';
}

// A received message's texts, whichever road brought them; each is read up to its first NUL,
// as the JSON road's strings end there.
struct MessageFields {
  // The pointers are borrowed, so the strings behind them must outlive the call to FillFields.
  // They default to "" and not to null because FillFields measures and dereferences them without
  // checking.
  int32_t msgType = 0;
  const char* content = "";  // base64 undone (or inflated)
  const char* domain = "";   // base64 undone but for a group notice's
  const char* sender = "";
  const char* receiver = "";
  const char* fileName = "";
  const char* fileUrl = "";
  const char* fileSize = "";
  const char* dateCreated = "";
  const char* version = "";
  const char* senderNick = "";
  const char* extOpts = "";  // base64 text
};

// The fields both message records share, by the same rules, into a zeroed record.
template <class R>
void FillFields(const MessageFields& f, const LocalUser& self, R* m) {
  // The record must come in zeroed: the server id, the user data and the option fields are written
  // only on some paths, and a reused record would otherwise keep values of the previous message.
  m->msgType = f.msgType;
  Put(m->content, f.content);
  Put(m->sender, f.sender);
  Put(m->receiver, f.receiver);

  JsonPtr domain_json;
  // Only operate notices have their domain read as JSON. For other types, and for an operate
  // notice whose domain does not parse, the domain text is kept unread in userData.
  if (qx::msgtype::IsOperateNotice(m->msgType)) domain_json = Parse(f.domain);
  if (domain_json) {
    const cJSON* d = domain_json.get();
    std::string date = Text(d, "dateCreated");
    std::string device = Text(d, "deviceno");
    std::string msg_id = Text(d, "msgId");
    std::string version = Text(d, "version");
    std::string server_id;
    // For kOperateNotice the notice's own msgId wins. Without it the id is built from date and
    // version, and only when both are there: date "100" and version "7" give "100|7". If one is
    // missing the server id stays empty.
    if (m->msgType == qx::msgtype::kOperateNotice) {
      if (!msg_id.empty()) {
        server_id = msg_id;
      } else if (!version.empty() && !date.empty()) {
        server_id = date + "|" + version;
      }
    } else if (device.empty() || device != self.deviceMac) {
      server_id = date + "|" + version;
    } else {
      server_id = msg_id;
    }
    Put(m->serverMsgId, server_id.c_str());
    std::string group = Text(d, "groupid");
    // The group replaces the receiver copied above. It has to happen before the session is worked
    // out at the end, since IsGroup looks at the receiver to decide what kind of chat this is.
    if (!group.empty()) CopyCut(m->receiver, group);
  } else {
    Put(m->userData, f.domain);
  }

  Put(m->fileName, f.fileName);
  Put(m->fileUrl, f.fileUrl);
  m->fileSize = strtoull(f.fileSize, nullptr, 10);
  Put(m->dateCreated, f.dateCreated);
  // The message id is made up locally from date and version, for example "100|7". Without a
  // version it ends in the separator, as in "100|".
  PutJoined(m->msgId, f.dateCreated, '|', f.version);
  Put(m->senderNickName, f.senderNick);

  JsonPtr opts;
  // The options are base64 over JSON. When they are missing or do not parse, the option fields
  // below keep the zeros of the fresh record.
  if (*f.extOpts != '\0') opts = Parse(Base64DecodeString(f.extOpts).c_str());
  if (opts) {
    const cJSON* o = opts.get();
    m->isAt = Int(o, "isat");
    m->isSave = Int(o, "isSave");
    m->isOfflinePush = Int(o, "isOfflinePush");
    m->isHint = Int(o, "isHint");
    m->isSyncMsg = Int(o, "isSyncMsg");
    Put(m->url, Text(o, "url").c_str());
    Put(m->title, Text(o, "title").c_str());
    Put(m->imagePath, Text(o, "imagePath").c_str());
    Put(m->desc, Text(o, "desc").c_str());
    m->originFileLen = UInt64(o, "originFileLen");
  }

  // A group chat is filed under the group's id. A one-to-one chat is filed under the other person:
  // the receiver if this user sent the message, otherwise the sender. So a message from A to B has
  // session B on A's side and session A on B's side.
  if (IsGroup(m->receiver)) {
    m->isGroup = 1;
    Put(m->sessionId, m->receiver);
  } else {
    m->isGroup = 0;
    bool own = self.userName == m->sender;
    Put(m->sessionId, own ? m->receiver : m->sender);
  }
}

// The JSON road: every key found anywhere below the node, numbers turned into their text.
template <class R>
void FillMessage(const cJSON* node, const LocalUser& self, R* m) {
  // The strings below are named locals on purpose: f holds only pointers into them, and they have
  // to live until FillFields returns. Passing the c_str() of a temporary would leave f pointing at
  // freed memory.
  MessageFields f;
  f.msgType = Int(node, "msgType");
  const std::string content = Base64DecodeString(Text(node, "msgContent"));
  // A group notice (type 9) carries its domain as plain JSON text, not base64.
  const std::string domain = f.msgType == qx::msgtype::kGroupNotice ? Text(node, "msgDomain")
                                                                    : Base64DecodeString(Text(node, "msgDomain"));
  const std::string sender = Text(node, "msgSender"), receiver = Text(node, "msgReceiver");
  const std::string file_name = Text(node, "msgFileName"), file_url = Text(node, "msgFileUrl");
  const std::string file_size = Text(node, "msgFileSize"), date = Text(node, "msgDateCreated");
  const std::string version = Text(node, "version"), nick = Text(node, "msgSenderNick");
  const std::string opts = Text(node, "extOpts");
  f.content = content.c_str();
  f.domain = domain.c_str();
  f.sender = sender.c_str();
  f.receiver = receiver.c_str();
  f.fileName = file_name.c_str();
  f.fileUrl = file_url.c_str();
  f.fileSize = file_size.c_str();
  f.dateCreated = date.c_str();
  f.version = version.c_str();
  f.senderNick = nick.c_str();
  f.extOpts = opts.c_str();
  FillFields(f, self, m);
}

// Protobuf's unsigned values can exceed int32; anything above the limit becomes INT32_MAX rather
// than turning negative.
int32_t Clamped(uint32_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Parses the text, finds the array under key anywhere in the tree and appends one converted record
// per element. Entries already in the list are kept. False means a null list or text that did not
// parse; a missing key counts as an empty list and returns true. The result of convert is ignored,
// so a record is appended for each element.
template <class R, class F>
bool ListOf(const char* text, const char* key, std::vector<R>* list, F convert) {
  if (list == nullptr) return false;
  JsonPtr root = Parse(text);
  if (!root) return false;
  const cJSON* array = cJSON_GetObjectItemDeep(root.get(), key);
  if (array == nullptr) return true;
  for (const cJSON* e = array->child; e != nullptr; e = e->next) {
    R record;
    convert(e, &record);
    list->push_back(record);
  }
  return true;
}

// Copies between the two message records, field to field of the same name.
template <class From, class To>
void CopyShared(const From& in, To* out) {
  // The sizes come from the destination, so each array in the source must be at least as long as
  // its namesake. Fields that only one record type has, such as version or msgData, are left to
  // the caller. A field added to both records has to be added here too, or it is lost in
  // conversion.
  out->msgType = in.msgType;
  memcpy(out->msgId, in.msgId, sizeof out->msgId);
  memcpy(out->dateCreated, in.dateCreated, sizeof out->dateCreated);
  memcpy(out->sender, in.sender, sizeof out->sender);
  memcpy(out->receiver, in.receiver, sizeof out->receiver);
  memcpy(out->content, in.content, sizeof out->content);
  memcpy(out->userData, in.userData, sizeof out->userData);
  memcpy(out->senderNickName, in.senderNickName, sizeof out->senderNickName);
  memcpy(out->fileName, in.fileName, sizeof out->fileName);
  memcpy(out->fileUrl, in.fileUrl, sizeof out->fileUrl);
  memcpy(out->sessionId, in.sessionId, sizeof out->sessionId);
  memcpy(out->serverMsgId, in.serverMsgId, sizeof out->serverMsgId);
  out->isGroup = in.isGroup;
  out->fileSize = in.fileSize;
  out->isAt = in.isAt;
  out->isSave = in.isSave;
  out->isOfflinePush = in.isOfflinePush;
  out->isHint = in.isHint;
  out->isSyncMsg = in.isSyncMsg;
  memcpy(out->url, in.url, sizeof out->url);
  memcpy(out->title, in.title, sizeof out->title);
  memcpy(out->imagePath, in.imagePath, sizeof out->imagePath);
  memcpy(out->desc, in.desc, sizeof out->desc);
  out->originFileLen = in.originFileLen;
}

}  // namespace

// Strings come back bare, without quotes. Other values come back as their JSON text, so 5 gives
// "5", true gives "true" and an object gives its printed form. This is what lets the readers
// accept a number whether or not the server quotes it.
std::string CJsonParse::GetNodeString(const cJSON* node) {
  if (node == nullptr) return std::string();
  if (cJSON_IsString(node)) return node->valuestring ? node->valuestring : std::string();
  char* text = cJSON_PrintUnescaped(node);
  if (text == nullptr) return std::string();
  std::string s(text);
  cJSON_free(text);
  return s;
}

// The record is reset before filling, so keys missing from the JSON leave default values instead
// of those of an earlier use.
bool CJsonParse::JsonToPersonInfo(const cJSON* node, PersonInfoRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = PersonInfoRecord();
  out->version = UInt64(node, "version");
  out->sex = Int(node, "sex");
  Field(out->nickName, node, "nickname");
  Field(out->birth, node, "birth");
  Field(out->sign, node, "sign");
  return true;
}

bool CJsonParse::JsonToUserState(const cJSON* node, UserStateRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = UserStateRecord();
  Field(out->useracc, node, "useracc");
  out->network = Int(node, "network");
  out->state = Int(node, "state");
  out->device = Int(node, "device");
  return true;
}

// Fills the same record type as JsonToUserState, with nickname, timestamp, userdata and subType
// added; those four stay at their defaults on the other path.
bool CJsonParse::JsonToFriendPresence(const cJSON* node, UserStateRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = UserStateRecord();
  Field(out->useracc, node, "useracc");
  Field(out->nickname, node, "nickname");
  Field(out->timestamp, node, "timestamp");
  Field(out->userdata, node, "userdata");
  out->network = Int(node, "network");
  out->state = Int(node, "state");
  out->subType = Int(node, "subType");
  out->device = Int(node, "device");
  return true;
}

bool CJsonParse::JsonToDeviceState(const cJSON* node, DeviceStateRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  out->state = Int(node, "state");
  out->deviceType = Int(node, "deviceType");
  return true;
}

bool CJsonParse::JsonToUserStateList(const char* text, std::vector<UserStateRecord>* list) {
  return ListOf(text, "users", list, JsonToUserState);
}

bool CJsonParse::JsonToFriendPresenceList(const char* text, std::vector<UserStateRecord>* list) {
  return ListOf(text, "friends", list, JsonToFriendPresence);
}

bool CJsonParse::JsonToDeviceStateList(const char* text, std::vector<DeviceStateRecord>* list) {
  return ListOf(text, "devices", list, JsonToDeviceState);
}

bool CJsonParse::JsonToMessage(const cJSON* node, const LocalUser& self, MessageRecord* out,
                               int32_t* dzrEvent) {
  if (node == nullptr || out == nullptr) return false;
  *out = MessageRecord();
  // The reset above must come first, because FillFields counts on a zeroed record.
  FillMessage(node, self, out);
  // The event number has no place in this record and is handed back separately. A caller that has
  // no use for it passes null.
  if (dzrEvent != nullptr) *dzrEvent = Int(node, "dzrEvent");
  return true;
}

void PushedToMessage(const qx::MessagePushOutcome& push, const LocalUser& self, MessageRecord* out,
                     int32_t* dzrEvent) {
  const PushMsgInner& p = push.message;
  MessageFields f;
  // A push without a message type counts as text, while the JSON path gives 0 for a missing type.
  f.msgType = Clamped(p.has_msgtype() ? p.msgtype() : uint32_t{qx::msgtype::kText});
  f.content = push.content.c_str();
  f.domain = p.msgdomain().c_str();
  f.sender = p.msgsender().c_str();
  f.receiver = p.msgreceiver().c_str();
  f.fileName = p.msgfilename().c_str();
  f.fileUrl = p.msgfileurl().c_str();
  f.fileSize = p.msgfilesize().c_str();
  f.dateCreated = p.msgdatecreated().c_str();
  char version[24] = "";
  // A 64-bit number takes at most 20 characters, so it fits, and the last byte of the buffer is
  // held back for the terminator that to_chars does not write. Without a version the text stays
  // empty, just as a missing key does on the JSON path.
  if (p.has_version()) *std::to_chars(version, version + sizeof version - 1, p.version()).ptr = '\0';
  f.version = version;
  f.senderNick = p.msgsendernick().c_str();
  f.extOpts = p.extopts().c_str();
  // The record is not reset here, so the caller must pass one that is new or was emptied with
  // ClearFilledMessage.
  FillFields(f, self, out);
  if (dzrEvent != nullptr) *dzrEvent = Clamped(p.dzrevent());
}

namespace {

template <size_t N>
void Scrub(char (&text)[N]) {
  // Clears only up to the first NUL, which costs little when a large field holds a short text.
  // Bytes behind it stay, which is why Put writes its own terminator. A field with no NUL is
  // cleared whole, without reading past its end.
  memset(text, 0, strnlen(text, N));
}

}  // namespace

void ClearFilledMessage(MessageRecord* m) {
  // Every field by name: a field added to the record must be added here.
  static_assert(sizeof(MessageRecord) == 22567, "ClearFilledMessage clears every field of the record");
  Scrub(m->msgId);
  Scrub(m->dateCreated);
  Scrub(m->sender);
  Scrub(m->receiver);
  Scrub(m->content);
  Scrub(m->userData);
  Scrub(m->senderNickName);
  Scrub(m->fileName);
  Scrub(m->sessionId);
  Scrub(m->fileUrl);
  Scrub(m->serverMsgId);
  Scrub(m->title);
  Scrub(m->imagePath);
  Scrub(m->desc);
  Scrub(m->url);
  // The numbers: msgType, isGroup up to title, and originFileLen to the end.
  m->msgType = 0;
  // Both ranges depend on the order of the record's members. Moving a field into or out of them
  // without changing the record's size would not trip the assertion above.
  char* const base = reinterpret_cast<char*>(m);
  memset(base + offsetof(MessageRecord, isGroup), 0, offsetof(MessageRecord, title) - offsetof(MessageRecord, isGroup));
  memset(base + offsetof(MessageRecord, originFileLen), 0, sizeof(MessageRecord) - offsetof(MessageRecord, originFileLen));
}

bool CJsonParse::JsonTextToMessage(const char* text, const LocalUser& self, MessageRecord* out,
                                   int32_t* dzrEvent) {
  // If the text does not parse, out and dzrEvent are left as they were. The tree is freed on
  // return, by which time the values have been copied.
  JsonPtr root = Parse(text);
  return root && JsonToMessage(root.get(), self, out, dzrEvent);
}

bool CJsonParse::JsonToReceivedMessage(const cJSON* node, const LocalUser& self,
                                       ReceivedMessageRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = ReceivedMessageRecord();
  FillMessage(node, self, out);
  // The version is kept as a number here, besides being part of the message id that FillFields
  // builds.
  out->version = UInt64(node, "version");
  Field(out->msgData, node, "msgData");
  out->msgCompressLen = Int(node, "msgCompressLen");
  out->dzrEvent = Int(node, "dzrEvent");
  return true;
}

bool CJsonParse::JsonToReceivedMessageList(const char* text, const LocalUser& self,
                                           std::vector<ReceivedMessageRecord>* list) {
  return ListOf(text, "messages", list, [&self](const cJSON* node, ReceivedMessageRecord* out) {
    return JsonToReceivedMessage(node, self, out);
  });
}

void CJsonParse::ReceivedToMessage(const ReceivedMessageRecord& in, MessageRecord* out) {
  *out = MessageRecord();
  // The received record's version, msgData, msgCompressLen and dzrEvent are dropped here.
  CopyShared(in, out);
}

void CJsonParse::MessageToReceived(const MessageRecord& in, uint64_t version,
                                   ReceivedMessageRecord* out) {
  *out = ReceivedMessageRecord();
  CopyShared(in, out);
  // The version is not among the shared fields, so it has to come from the caller. msgData,
  // msgCompressLen and dzrEvent keep their reset values.
  out->version = version;
}

uint64_t CJsonParse::GetOriginFileLen(const char* text) {
  JsonPtr root = Parse(text);
  // A result of 0 can mean unreadable text, a missing key or a real length of 0.
  return root ? UInt64(root.get(), "originFileLen") : 0;
}

bool CJsonParse::JsonToDzrCmdMessage(const char* text, DzrCmdRecord* out) {
  if (out == nullptr) return false;
  *out = DzrCmdRecord();
  // The record has already been reset at this point, so after a parse failure the caller finds it
  // empty and not with its old content.
  JsonPtr root = Parse(text);
  if (!root) return false;
  const cJSON* n = root.get();
  Field(out->osUnityAccount, n, "osUnityAccount");
  Field(out->userAccount, n, "userAccount");
  Field(out->nickName, n, "nickName");
  out->queueType = Int(n, "queueType");
  out->serviceUpgradeQueueType = Int(n, "serviceUpgradeQueueType");
  return true;
}

bool CJsonParse::JsonToConnectInfo(const cJSON* node, ConnectInfoRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  // These texts go into std::string members and are not cut to a size. Missing keys overwrite old
  // values with an empty text or 0.
  out->kickoffText = Text(node, "kickoffText");
  out->connectorId = Text(node, "connectorId");
  out->linkid = Text(node, "linkid");
  out->softVersion = Text(node, "softVersion");
  out->authToken = Text(node, "authToken");
  out->authState = Int(node, "authState");
  out->collect = Int(node, "collect");
  out->version = UInt64(node, "version");
  out->transferPolicy = Int(node, "transferPolicy");
  out->pversion = UInt64(node, "pversion");
  out->updateMode = Int(node, "updateMode");
  out->updatedesc = Text(node, "updatedesc");
  out->historyver = UInt64(node, "historyver");
  out->logUploadPolicy = Int(node, "logUploadPolicy");
  out->appleDeviceToken = Int(node, "appleDeviceToken");
  out->ipSpeedTestPolicy = Int(node, "ipSpeedTestPolicy");
  return true;
}

// ---- groups -------------------------------------------------------------------------------

namespace {

// Accepts the JSON value true as well as the string "true", since both give the same text.
// Anything else, including 1 and "True", counts as false.
uint8_t TrueFlag(const cJSON* node, const char* key) { return Text(node, key) == "true" ? 1 : 0; }

}  // namespace

bool CJsonParse::JsonToGroup(const cJSON* node, GroupRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = GroupRecord();
  Field(out->groupId, node, "groupId");
  Field(out->name, node, "name");
  Field(out->owner, node, "owner");
  out->scope = Int(node, "scope");
  out->permission = Int(node, "permission");
  out->numbers = Int(node, "numbers");
  out->isNotice = Int(node, "isNotice");
  out->isDiscuss = TrueFlag(node, "isDiscuss");
  return true;
}

bool CJsonParse::JsonToGroupList(const char* text, std::vector<GroupRecord>* list) {
  return ListOf(text, "groups", list, JsonToGroup);
}

bool CJsonParse::JsonToPublicGroup(const cJSON* node, PublicGroupRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = PublicGroupRecord();
  Field(out->groupId, node, "groupId");
  Field(out->name, node, "name");
  Field(out->owner, node, "owner");
  Field(out->declared, node, "declared");
  out->scope = Int(node, "scope");
  out->permission = Int(node, "permission");
  out->numbers = Int(node, "numbers");
  return true;
}

bool CJsonParse::JsonToPublicGroupList(const char* text, std::vector<PublicGroupRecord>* list) {
  // Uses the same "groups" key as JsonToGroupList; the two replies differ only in what is read
  // from each element.
  return ListOf(text, "groups", list, JsonToPublicGroup);
}

bool CJsonParse::JsonToGroupMember(const cJSON* node, GroupMemberRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = GroupMemberRecord();
  Field(out->member, node, "member");
  Field(out->nickname, node, "nickname");
  out->speakState = Int(node, "speakState");
  out->role = Int(node, "role");
  out->sex = Int(node, "sex");
  return true;
}

bool CJsonParse::JsonToGroupMemberList(const char* text, std::vector<GroupMemberRecord>* list) {
  return ListOf(text, "members", list, JsonToGroupMember);
}

bool CJsonParse::JsonToGroupDetail(const cJSON* node, GroupDetailRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = GroupDetailRecord();
  Field(out->groupId, node, "groupId");
  Field(out->name, node, "name");
  Field(out->owner, node, "owner");
  out->type = Int(node, "type");
  Field(out->province, node, "province");
  Field(out->city, node, "city");
  out->scope = Int(node, "scope");
  Field(out->declared, node, "declared");
  Field(out->createdate, node, "createdate");
  out->numbers = Int(node, "numbers");
  out->isNotice = Int(node, "isNotice");
  out->permission = Int(node, "permission");
  Field(out->groupDomain, node, "groupDomain");
  out->isDiscuss = TrueFlag(node, "isDiscuss");
  return true;
}

bool CJsonParse::JsonTextToGroupDetail(const char* text, GroupDetailRecord* out) {
  JsonPtr root = Parse(text);
  return root && JsonToGroupDetail(root.get(), out);
}

bool CJsonParse::JsonToMemberCard(const cJSON* node, MemberCardRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  *out = MemberCardRecord();
  Field(out->member, node, "member");
  Field(out->groupId, node, "groupId");
  Field(out->display, node, "display");
  // The card reply names the phone "phone"; "tel" is the record's own name for it.
  if (cJSON_GetObjectItemDeep(node, "tel") != nullptr) {
    // Presence is what counts, not content: an empty "tel" is still taken and "phone" is then not
    // looked at.
    Field(out->tel, node, "tel");
  } else {
    Field(out->tel, node, "phone");
  }
  Field(out->mail, node, "mail");
  Field(out->remark, node, "remark");
  out->speakState = Int(node, "speakState");
  out->role = Int(node, "role");
  out->sex = Int(node, "sex");
  return true;
}

bool CJsonParse::JsonTextToMemberCard(const char* text, MemberCardRecord* out) {
  JsonPtr root = Parse(text);
  return root && JsonToMemberCard(root.get(), out);
}

bool CJsonParse::JsonToGroupNotice(const cJSON* node, GroupNoticeInfo* out) {
  if (node == nullptr || out == nullptr) return false;
  out->groupId = Text(node, "groupId");
  out->member = Text(node, "member");
  out->nickname = Text(node, "nickname");
  out->groupName = Text(node, "groupName");
  out->admin = Text(node, "admin");
  out->declared = Text(node, "declared");
  out->dateCreated = Text(node, "dateCreated");
  out->ext = Text(node, "ext");
  out->confirm = Int(node, "confirm");
  out->auditType = Int(node, "auditType");
  // ext may be a string holding JSON or a nested object, as Text gives its text in both cases. The
  // role is set only if that text parses; otherwise it keeps the value it had on entry.
  JsonPtr ext = Parse(out->ext.c_str());
  if (ext) out->role = Int(ext.get(), "role");
  return true;
}

bool CJsonParse::JsonTextToGroupNotice(const char* text, GroupNoticeInfo* out) {
  JsonPtr root = Parse(text);
  return root && JsonToGroupNotice(root.get(), out);
}

}  // namespace qxsdk

// ---- meetings -----------------------------------------------------------------------------

namespace qxsdk {
namespace {

// The element's own member of that name, ASCII case ignored: a server value nested under
// "custom" or "userdata" must not stand in for a key of the element itself.
const cJSON* Own(const cJSON* node, const char* key) {
  // Accepting null lets OwnText and the list readers use the result without checks. In
  // {"a":{"version":1},"version":2} this finds the 2, where the deep search would find the 1.
  if (node == nullptr) return nullptr;
  for (const cJSON* c = node->child; c != nullptr; c = c->next) {
    if (c->string != nullptr && strcasecmp(c->string, key) == 0) return c;
  }
  return nullptr;
}

std::string OwnText(const cJSON* node, const char* key) { return CJsonParse::GetNodeString(Own(node, key)); }

// Follows the same clamping rules as Int, but on the element's own member only.
int32_t OwnInt(const cJSON* node, const char* key) {
  std::string s = OwnText(node, key);
  long long v = strtoll(s.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The limit counts bytes and defaults to all the field can hold besides its terminator. Callers
// pass a smaller one where an account must be kept to 20 bytes whatever the field's size.
template <size_t N>
void OwnField(char (&dst)[N], const cJSON* node, const char* key, size_t limit = N - 1) {
  std::string v = OwnText(node, key);
  if (v.size() > limit) v.resize(limit);
  CopyCut(dst, v);
}

// "ip:port" at its first colon; a port that is not a number in 1..65535 leaves the pair empty.
template <size_t N>
void SplitAddress(const std::string& text, char (&ip)[N], int32_t* port) {
  size_t colon = text.find(':');
  // The part before the colon must not be empty and must leave room for its terminator, hence
  // colon < N.
  if (colon == std::string::npos || colon == 0 || colon >= N) return;
  const std::string p = text.substr(colon + 1);
  char* end = nullptr;
  long v = strtol(p.c_str(), &end, 10);
  // The whole rest has to be a number, so "5000x" and 70000 are both refused. All checks come
  // before the first write, so a bad port can never leave a new ip beside an old port.
  if (p.empty() || *end != '\0' || v < 1 || v > 65535) return;
  memcpy(ip, text.data(), colon);
  ip[colon] = '\0';
  *port = static_cast<int32_t>(v);
}

std::string Cut64(std::string s) {
  if (s.size() > 64) s.resize(64);
  return s;
}

}  // namespace

bool CJsonParse::StripVoipPrefix(char* account) {
  if (account == nullptr || account[0] == '\0') return false;
  // Drops everything up to the first '$' in place, so "ab$1001" becomes "1001". The regions
  // overlap, which calls for memmove, and the extra byte moves the terminator along. "ab$" becomes
  // an empty text and still returns true.
  if (char* dollar = strchr(account, '$')) {
    memmove(account, dollar + 1, strlen(dollar + 1) + 1);
    return true;
  }
  const size_t n = strlen(account);
  // Without a '$' the account stays unchanged and its shape decides: 16 characters, or 14 starting
  // with '8', count as a VoIP account.
  return n == 16 || (n == 14 && account[0] == '8');
}

bool CJsonParse::JsonToMeeting(const cJSON* node, MeetingResultRecord* out, std::string* id) {
  if (node == nullptr || out == nullptr) return false;
  memset(out, 0, sizeof *out);
  std::string full = OwnText(node, "meetingId");
  if (full.size() > 127) full.resize(127);
  const std::string c = qx::schema::ConferenceIdOf(full);
  // The caller gets the full id, up to 127 bytes, while the record holds only what ConferenceIdOf
  // derives from it.
  if (id != nullptr) *id = full;
  CopyCut(out->meetingId, c);
  OwnField(out->meetingName, node, "name");
  OwnField(out->creator, node, "creator");
  // Runs on the field after the copy, so a prefix takes up space in the field before it is
  // removed. The return value is not needed because this record keeps no VoIP flag.
  StripVoipPrefix(out->creator);
  OwnField(out->keywords, node, "keywords");
  out->hasPassword = OwnInt(node, "validate");
  out->square = OwnInt(node, "square");
  out->joined = OwnInt(node, "joined");
  return true;
}

bool CJsonParse::JsonToMeetingList(const char* text, std::vector<MeetingResultRecord>* list, int32_t meetingType,
                                   std::vector<std::string>* ids) {
  if (list == nullptr) return false;
  JsonPtr root = Parse(text);
  if (!root) return false;
  const cJSON* array = Own(root.get(), "meetings");
  // Also covers a missing key, as cJSON_IsArray is false for null. Either way the reply counts as
  // holding no meetings, which is not an error.
  if (!cJSON_IsArray(array)) return true;
  for (const cJSON* e = array->child; e != nullptr; e = e->next) {
    MeetingResultRecord r;
    std::string id;
    JsonToMeeting(e, &r, &id);
    // The type comes from the caller and must be set after JsonToMeeting, which zeroes the record
    // first.
    r.meetingType = meetingType;
    list->push_back(r);
    // One id is added per record, so ids and list match by index as long as both had the same
    // length at the start.
    if (ids != nullptr) ids->push_back(std::move(id));
  }
  return true;
}

bool CJsonParse::JsonToMeetingMember(const cJSON* node, MeetingMemberRecord* out, MemberVideoRecord* video) {
  if (node == nullptr || out == nullptr) return false;
  memset(out, 0, sizeof *out);
  OwnField(out->member, node, "member");
  // The prefix is stripped from the stored member, and the result tells whether this was a VoIP
  // account. JsonToMeetingMemberList needs both: the flag as a filter and the bare account as map
  // key.
  out->isVoipAccount = StripVoipPrefix(out->member) ? 1 : 0;
  // The addresses do not go into the member record, so they are read only when the caller asks for
  // them.
  if (video != nullptr) {
    SplitAddress(Cut64(OwnText(node, "videoSource")), video->vIP, &video->vPort);
    SplitAddress(Cut64(OwnText(node, "dataSource")), video->dIP, &video->dPort);
  }
  out->type = OwnInt(node, "type");
  out->mic = static_cast<uint8_t>(OwnInt(node, "mic"));
  out->online = static_cast<uint8_t>(OwnInt(node, "online"));
  out->videoState = OwnInt(node, "videoState");
  out->dataState = OwnInt(node, "dataState");
  OwnField(out->state, node, "state");
  OwnField(out->userdata, node, "userdata");
  OwnField(out->forbid, node, "forbid");
  return true;
}

bool CJsonParse::JsonToMeetingMemberList(const char* text, std::vector<MeetingMemberRecord>* list,
                                         std::map<std::string, MemberVideoRecord>* sources, std::string* prefix) {
  if (list == nullptr) return false;
  JsonPtr root = Parse(text);
  if (!root) return false;
  if (prefix != nullptr) {
    // Set before the member array is looked at, so the prefix is reported even when there are no
    // members. Without the key the caller's string is left alone.
    if (const cJSON* p = Own(root.get(), "voipprefix")) *prefix = GetNodeString(p);
  }
  const cJSON* array = Own(root.get(), "members");
  if (!cJSON_IsArray(array)) return true;
  for (const cJSON* e = array->child; e != nullptr; e = e->next) {
    MeetingMemberRecord r;
    MemberVideoRecord video;
    JsonToMeetingMember(e, &r, sources ? &video : nullptr);
    // Only VoIP accounts get an entry, under the account without its prefix. The empty check
    // matters because an account ending in '$' strips to nothing and still counts as VoIP. If an
    // account appears twice, the later entry replaces the earlier one.
    if (sources && r.isVoipAccount && r.member[0] != '\0') (*sources)[r.member] = video;
    list->push_back(r);
  }
  return true;
}

bool CJsonParse::JsonToInterphoneMeetingMsg(const cJSON* node, InterphoneMeetingMsgRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  out->type = OwnInt(node, "type");
  // Key case is ignored, so "Receiver" also matches "receiver". At most 20 bytes of it are kept.
  OwnField(out->receiver, node, "Receiver", 20);
  OwnField(out->interphoneid, node, "interphoneid");
  OwnField(out->from, node, "from");
  OwnField(out->datecreated, node, "datecreated");
  OwnField(out->state, node, "state");
  OwnField(out->userdata, node, "userdata");
  OwnField(out->who, node, "who");
  return true;
}

bool CJsonParse::JsonToVoiceMeetingMsg(const cJSON* node, VoiceMeetingMsgRecord* out) {
  if (node == nullptr || out == nullptr) return false;
  out->type = OwnInt(node, "type");
  // Here the sender is the one held to 20 bytes, while the receiver may fill its field.
  OwnField(out->sender, node, "sender", 20);
  OwnField(out->receiver, node, "Receiver");
  OwnField(out->chatroomid, node, "chatroomid");
  OwnField(out->forbid, node, "forbid");
  OwnField(out->state, node, "state");
  OwnField(out->userdata, node, "userdata");
  OwnField(out->who, node, "who");
  return true;
}

bool CJsonParse::JsonToVideoMeetingMsg(int32_t type, const cJSON* node, VideoMeetingMsgRecord* out,
                                       std::string* prefix, MemberVideoRecord* sources, std::string* meetingId) {
  if (node == nullptr || out == nullptr) return false;
  out->type = OwnInt(node, "type");
  OwnField(out->roomid, node, "roomid");
  OwnField(out->sender, node, "sender", 20);
  OwnField(out->receiver, node, "Receiver");
  out->videostate = OwnInt(node, "videostate");
  out->datastate = OwnInt(node, "datastate");
  OwnField(out->state, node, "state");
  OwnField(out->userdata, node, "userdata");
  OwnField(out->who, node, "who");
  OwnField(out->forbid, node, "forbid");
  if (prefix != nullptr) *prefix = OwnText(node, "receiverprefix");
  static const char kName[] = "qxsdk::CJsonParse::JsonToVideoMeetingMsg";
  std::string vs, ds;
  // The decision rests on the type passed in, not on the one read from the JSON into out->type.
  // For other types the source texts are not read and sources is left untouched.
  if (type == 601 || type == 607) {
    vs = Cut64(OwnText(node, "videosource"));
    ds = Cut64(OwnText(node, "datasource"));
    QX_SDKLOG("      %s bufVS =%s, videoState=%d", kName, vs.c_str(), out->videostate);
    QX_SDKLOG("      %s bufDS =%s, videoState=%d", kName, ds.c_str(), out->datastate);
  }
  // Has to follow the copy of "who" above, because it strips the prefix inside that field.
  out->isVoipAccount = StripVoipPrefix(out->who) ? 1 : 0;
  // Read from "chatroomid", a different key from the "roomid" stored in the record.
  if (meetingId != nullptr) *meetingId = OwnText(node, "chatroomid");
  if ((type == 601 || type == 607) && sources != nullptr) {
    *sources = MemberVideoRecord();
    // SplitAddress writes nothing for a malformed address, so the reset above is what keeps an
    // earlier message's address from showing through.
    SplitAddress(vs, sources->vIP, &sources->vPort);
    SplitAddress(ds, sources->dIP, &sources->dPort);
    QX_SDKLOG("      %s roomid:%s, bufVS:%s, vIP:%s, vPort:%d ,dIP:%s, dPort:%d", kName, out->roomid, vs.c_str(),
              sources->vIP, sources->vPort, sources->dIP, sources->dPort);
  }
  return true;
}

}  // namespace qxsdk
