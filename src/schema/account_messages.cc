/*
 * Turns account requests into protobuf bodies, and server replies and pushes into results that
 * mostly carry JSON text. The Build functions fill a message from their arguments and return what
 * FrameMessage says, or kMissingArgument before that when a needed argument is absent. The Read
 * functions share one path: an error code or an empty body yields just the code, a body that
 * cannot be parsed yields kCodingFailed, and a parsed one is usually copied into a cJSON tree that
 * SetJson prints into the reply. An optional field that is absent gets no JSON key. No state is
 * kept between calls.
 */
#include "schema/account_messages.h"

#include <cjson/cJSON.h>

#include <memory>

#include "login/GetRedpacketTokenResp.pb.h"
#include "login/GetTopContactResp.pb.h"
#include "login/GetUserState.pb.h"
#include "login/GetUserStateResp.pb.h"
#include "login/MultiDeviceNotify.pb.h"
#include "login/PersonInfo.pb.h"
#include "login/PersonInfoResp.pb.h"
#include "login/PublishPresence.pb.h"
#include "login/PublishPresenceResp.pb.h"
#include "login/QueryMsgReceipt.pb.h"
#include "login/QueryMsgReceiptResp.pb.h"
#include "login/QueryPersonInfo.pb.h"
#include "login/SetTopContact.pb.h"
#include "schema/body.h"
#include "schema/coder.h"

namespace qx {
namespace schema {

namespace {

// Null and the empty string both count as "not given".
bool Given(const char* s) { return s != nullptr && *s != '\0'; }

bool Decode(const std::string& body, google::protobuf::MessageLite* msg) {
  return TProtobufCoder::DecodeMessage(msg, body) == 0;
}

// True when the reply carries a body worth reading.
bool Readable(uint32_t errorCode, const std::string& body) { return errorCode == kServerOk && !body.empty(); }

// Deleting the root frees the whole tree, so only roots are held in a Json; child nodes stay raw
// pointers and belong to the tree once attached.
struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON copies the text, so the value may go away after the call.
void AddText(cJSON* obj, const char* key, const std::string& value) {
  cJSON_AddStringToObject(obj, key, value.c_str());
}
// A double holds each uint32_t exactly, so nothing is lost here; wider values go through
// AddNumber64.
void AddNumber(cJSON* obj, const char* key, uint32_t value) {
  cJSON_AddNumberToObject(obj, key, static_cast<double>(value));
}
// Exact decimal text: a double would round versions and time stamps above 2^53.
void AddNumber64(cJSON* obj, const char* key, uint64_t value) {
  // As a double, 9007199254740993 (2^53 + 1) would come out as 9007199254740992; raw text is
  // printed as it stands.
  cJSON_AddRawToObject(obj, key, std::to_string(value).c_str());
}

void SetJson(UpwardReply* reply, const Json& root) {
  // The text is cJSON's own allocation, copied into the reply and then released with cJSON_free.
  // If printing fails, the reply is left untouched and keeps its result code.
  char* text = cJSON_Print(root.get());
  if (text == nullptr) return;
  reply->json = text;
  reply->has_json = true;
  cJSON_free(text);
}

// Serves good replies too: past the Readable test errorCode is kServerOk, so this gives a success
// result to which the reader adds its data.
UpwardReply NotReadable(uint32_t errorCode) {
  UpwardReply r;
  r.result = static_cast<int>(errorCode);
  return r;
}

// Replaces the server's code, which was a success if parsing was tried at all, with a local error.
UpwardReply DecodeFailed() {
  UpwardReply r;
  r.result = err::kCodingFailed;
  return r;
}

// The returned object has no owner until the caller adds it to the users array, which then frees
// it with the tree.
cJSON* UserStateObject(const GetUserStateRespInner& u) {
  cJSON* o = cJSON_CreateObject();
  if (u.has_useracc()) AddText(o, "useracc", u.useracc());
  if (u.has_network()) AddNumber(o, "network", u.network());
  if (u.has_state()) AddNumber(o, "state", u.state());
  if (u.has_device()) AddNumber(o, "device", u.device());
  return o;
}

}  // namespace

int BuildSetPersonInfo(const char* nickName, int sex, const char* birth, const char* sign, std::string* body) {
  // Null, or a negative sex, means "not given", and at least one value must be given. An empty
  // string is not null, so it is sent as an empty field, and sex 0 is sent as well.
  if (!nickName && sex < 0 && !birth && !sign) return err::kMissingArgument;
  PersonInfoInner msg;
  if (nickName) msg.set_nickname(nickName);
  if (sex >= 0) msg.set_sex(static_cast<uint32_t>(sex));
  if (birth) msg.set_birth(birth);
  if (sign) msg.set_sign(sign);
  return FrameMessage(msg, body);
}

int BuildGetPersonInfo(const char* userName, std::string* body) {
  if (!Given(userName)) return err::kMissingArgument;
  QueryPersonInfoInner msg;
  msg.set_username(userName);
  return FrameMessage(msg, body);
}

int BuildGetUserState(const char* const* members, int memberCount, std::string* body) {
  if (members == nullptr || memberCount < 1) return err::kMissingArgument;
  GetUserStateInner msg;
  for (int i = 0; i < memberCount; ++i) {
    // One null entry rejects the whole request, before anything is framed; an empty string is
    // accepted as a member.
    if (members[i] == nullptr) return err::kMissingArgument;
    msg.add_members(members[i]);
  }
  return FrameMessage(msg, body);
}

// Nothing is required here: the three numbers are always set, even when 0, and userdata is left
// out when null or empty.
int BuildPublishPresence(uint32_t type, uint32_t subtype, uint32_t network, const char* userdata,
                         std::string* body) {
  PublishPresenceInner msg;
  msg.set_type(type);
  msg.set_subtype(subtype);
  msg.set_network(network);
  if (Given(userdata)) msg.set_userdata(userdata);
  return FrameMessage(msg, body);
}

int BuildSetTopContact(const char* contact, bool isTop, std::string* body) {
  if (!Given(contact)) return err::kMissingArgument;
  SetTopContactInner msg;
  msg.set_contact(contact);
  // "Not top" is sent as 2 and not as 0, so the flag cannot be passed on as a plain bool.
  msg.set_istop(isTop ? 1 : 2);
  return FrameMessage(msg, body);
}

// One key is sent, not both: messageId wins when both are given, and version is used only when
// messageId is null or empty.
int BuildQueryMsgReceipt(const char* messageId, const char* version, std::string* body) {
  if (!Given(messageId) && !Given(version)) return err::kMissingArgument;
  QueryMsgReceiptInner msg;
  if (Given(messageId)) {
    msg.set_messageid(messageId);
  } else {
    msg.set_version(version);
  }
  return FrameMessage(msg, body);
}

// Hands back the version in the reply's own field and makes no JSON. If the server left the
// version out, the field's protobuf default is returned.
UpwardReply ReadSetPersonInfoReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  PersonInfoRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  r.version = msg.version();
  return r;
}

UpwardReply ReadGetPersonInfoReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  PersonInfoRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  // There is no test for an empty message here, so a reply without any known field still gives
  // JSON, namely an empty object.
  Json root(cJSON_CreateObject());
  if (msg.has_nickname()) AddText(root.get(), "nickname", msg.nickname());
  if (msg.has_birth()) AddText(root.get(), "birth", msg.birth());
  if (msg.has_sign()) AddText(root.get(), "sign", msg.sign());
  if (msg.has_sex()) AddNumber(root.get(), "sex", msg.sex());
  if (msg.has_version()) AddNumber64(root.get(), "version", msg.version());
  UpwardReply r = NotReadable(errorCode);
  SetJson(&r, root);
  return r;
}

UpwardReply ReadGetUserStateReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  Json root(cJSON_CreateObject());
  cJSON* users = cJSON_AddArrayToObject(root.get(), "users");
  UpwardReply r = NotReadable(errorCode);
  GetMultiUserStateRespInner list;
  // The body may hold a list or a single user with no marker checked beforehand, so the list is
  // tried first and the single form only when that parse fails. Both end up in the "users" array,
  // which gives callers one shape to read. A list without users gives an empty array.
  if (Decode(body, &list)) {
    for (const auto& u : list.users()) cJSON_AddItemToArray(users, UserStateObject(u));
  } else {
    GetUserStateRespInner one;
    // On this return `root` frees the tree built so far.
    if (!Decode(body, &one)) return DecodeFailed();
    cJSON_AddItemToArray(users, UserStateObject(one));
    r.result = static_cast<int>(kServerOk);
  }
  SetJson(&r, root);
  return r;
}

UpwardReply ReadMultiDeviceNotify(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  MultiDeviceNotifyInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  // No devices means a success result without JSON, not an empty array; the presence and
  // top-contact readers do the same.
  if (msg.devices_size() == 0) return r;
  Json root(cJSON_CreateObject());
  cJSON* devices = cJSON_AddArrayToObject(root.get(), "devices");
  for (const auto& d : msg.devices()) {
    // A device with neither field still adds an empty object, so the array is as long as the
    // server's list.
    cJSON* o = cJSON_CreateObject();
    if (d.has_devicetype()) AddNumber(o, "deviceType", d.devicetype());
    if (d.has_state()) AddText(o, "state", d.state());
    cJSON_AddItemToArray(devices, o);
  }
  SetJson(&r, root);
  return r;
}

UpwardReply ReadPresencePush(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  PublishPresenceRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  if (msg.friends_size() == 0) return r;
  Json root(cJSON_CreateObject());
  cJSON* friends = cJSON_AddArrayToObject(root.get(), "friends");
  for (const auto& f : msg.friends()) {
    cJSON* o = cJSON_CreateObject();
    if (f.has_useracc()) AddText(o, "useracc", f.useracc());
    // Key spelling is part of the output and differs between readers: "nickName" here, "nickname"
    // in ReadGetPersonInfoReply.
    if (f.has_nickname()) AddText(o, "nickName", f.nickname());
    if (f.has_type()) AddNumber(o, "type", f.type());
    if (f.has_subtype()) AddNumber(o, "subType", f.subtype());
    if (f.has_network()) AddNumber(o, "network", f.network());
    // Written as a string here, while ReadRedpacketTokenReply writes its timestamp as a number.
    if (f.has_timestamp()) AddText(o, "timestamp", f.timestamp());
    if (f.has_userdata()) AddText(o, "userdata", f.userdata());
    cJSON_AddItemToArray(friends, o);
  }
  SetJson(&r, root);
  return r;
}

UpwardReply ReadGetTopContactReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  GetTopContactRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  if (msg.contacts_size() == 0) return r;
  Json root(cJSON_CreateObject());
  cJSON* contacts = cJSON_AddArrayToObject(root.get(), "contacts");
  // Contacts are plain strings in the array, not objects as in the other lists.
  for (const auto& c : msg.contacts()) cJSON_AddItemToArray(contacts, cJSON_CreateString(c.c_str()));
  SetJson(&r, root);
  return r;
}

UpwardReply ReadRedpacketTokenReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  GetRedpacketRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  // Without a token there is no JSON at all, even if a timestamp came along.
  if (!msg.has_redpackettoken()) return r;
  Json root(cJSON_CreateObject());
  AddText(root.get(), "redPacketToken", msg.redpackettoken());
  if (msg.has_timestamp()) AddNumber64(root.get(), "timestamp", msg.timestamp());
  SetJson(&r, root);
  return r;
}

UpwardReply ReadMsgReceiptReply(uint32_t errorCode, const std::string& body) {
  if (!Readable(errorCode, body)) return NotReadable(errorCode);
  QueryMsgReceiptRespInner msg;
  if (!Decode(body, &msg)) return DecodeFailed();
  UpwardReply r = NotReadable(errorCode);
  if (msg.unread_size() == 0 && msg.haveread_size() == 0) return r;
  Json root(cJSON_CreateObject());
  auto add_list = [&](const char* key, const google::protobuf::RepeatedPtrField<UserReceiptInfoInner>& list) {
    // An empty side gets no key: with two unread entries and none read, the JSON holds "unread"
    // alone.
    if (list.empty()) return;
    cJSON* arr = cJSON_AddArrayToObject(root.get(), key);
    for (const auto& e : list) {
      cJSON* o = cJSON_CreateObject();
      // A time is written only next to its useracc. An entry without useracc becomes an empty
      // object, which keeps the array as long as the list.
      if (e.has_useracc()) {
        AddText(o, "useracc", e.useracc());
        if (e.has_time()) AddText(o, "time", e.time());
      }
      cJSON_AddItemToArray(arr, o);
    }
  };
  add_list("unread", msg.unread());
  add_list("haveread", msg.haveread());
  SetJson(&r, root);
  return r;
}

}  // namespace schema
}  // namespace qx
