// Server JSON of any shape into every fixed record: fields stay terminated and in bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "events/json_parse.h"

namespace {

// Binding the array by reference deduces N from the record's own field, so the search stops at
// that field's end and a missing terminator traps.
template <size_t N>
void CheckText(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input carries no terminator, so this copy supplies one; a zero byte inside it ends the
  // text early for every reader below.
  std::string text(reinterpret_cast<const char*>(data), size);
  using qxsdk::CJsonParse;
  MessageRecord m;
  if (CJsonParse::JsonTextToMessage(text.c_str(), qxsdk::LocalUser{"alice", "AA:BB"}, &m)) {
    CheckText(m.content);
    CheckText(m.userData);
    CheckText(m.msgId);
    CheckText(m.sessionId);
    CheckText(m.serverMsgId);
    CheckText(m.desc);
  }
  std::vector<qxsdk::ReceivedMessageRecord> received;
  CJsonParse::JsonToReceivedMessageList(text.c_str(), qxsdk::LocalUser{"alice", "AA:BB"}, &received);
  for (const auto& r : received) {
    CheckText(r.msgData);
    CheckText(r.content);
  }
  std::vector<UserStateRecord> users;
  CJsonParse::JsonToUserStateList(text.c_str(), &users);
  // Both list readers share one vector, so the loop below checks whatever it holds after the
  // second call.
  CJsonParse::JsonToFriendPresenceList(text.c_str(), &users);
  for (const auto& u : users) CheckText(u.userdata);
  std::vector<DeviceStateRecord> devices;
  CJsonParse::JsonToDeviceStateList(text.c_str(), &devices);
  DzrCmdRecord cmd;
  if (CJsonParse::JsonToDzrCmdMessage(text.c_str(), &cmd)) CheckText(cmd.nickName);
  CJsonParse::GetOriginFileLen(text.c_str());
  // Text that does not parse gives null and skips this block; otherwise the tree is owned here and
  // must outlive both converters.
  if (cJSON* root = cJSON_Parse(text.c_str())) {
    PersonInfoRecord p;
    CJsonParse::JsonToPersonInfo(root, &p);
    CheckText(p.sign);
    qxsdk::ConnectInfoRecord info;
    CJsonParse::JsonToConnectInfo(root, &info);
    // The printed text is a separate allocation, released apart from the tree.
    char* printed = cJSON_PrintUnescaped(root);
    cJSON_free(printed);
    cJSON_Delete(root);
  }
  return 0;
}
