// Server JSON of any shape through the meeting converters and the notice handler: every text
// field stays terminated, member maps only hold what a record can name, and a member's stored
// video and data sources are whole addresses or nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "events/client_voq.h"
#include "events/json_parse.h"
#include "events/register/sn_mgr.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) __builtin_trap();
}

void OnNotice(InterphoneMeetingMsgRecord* r) { CheckText(r->who); }
void OnVoice(VoiceMeetingMsgRecord* r) { CheckText(r->who); }
void OnVideo(VideoMeetingMsgRecord* r) { CheckText(r->who); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qxsdk::CJsonParse;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<MeetingResultRecord> meetings;
  CJsonParse::JsonToMeetingList(text.c_str(), &meetings, 1);
  for (const auto& m : meetings) {
    CheckText(m.meetingId);
    CheckText(m.meetingName);
    CheckText(m.creator);
    CheckText(m.keywords);
  }
  std::vector<MeetingMemberRecord> members;
  std::string prefix;
  std::map<std::string, qxsdk::MemberVideoRecord> listed;
  CJsonParse::JsonToMeetingMemberList(text.c_str(), &members, &listed, &prefix);
  for (const auto& m : members) {
    CheckText(m.member);
    CheckText(m.state);
    CheckText(m.userdata);
    CheckText(m.forbid);
  }
  cJSON* root = cJSON_Parse(text.c_str());
  if (root != nullptr) {
    InterphoneMeetingMsgRecord i{};
    CJsonParse::JsonToInterphoneMeetingMsg(root, &i);
    CheckText(i.receiver);
    CheckText(i.userdata);
    VoiceMeetingMsgRecord v{};
    CJsonParse::JsonToVoiceMeetingMsg(root, &v);
    CheckText(v.sender);
    VideoMeetingMsgRecord w{};
    // The member's video and data sources as read: an address and a port both, or neither.
    qxsdk::MemberVideoRecord read;
    CJsonParse::JsonToVideoMeetingMsg(601, root, &w, &prefix, &read);
    CheckText(w.roomid);
    CheckText(w.who);
    listed.emplace(w.who, read);
    for (const auto& [account, sources] : listed) {
      CheckText(sources.vIP);
      CheckText(sources.dIP);
      for (auto [ip, port] : {std::pair<const char*, int32_t>{sources.vIP, sources.vPort}, {sources.dIP, sources.dPort}})
        if ((ip[0] == '\0') != (port == 0) || port < 0 || port > 65535 || strchr(ip, ':')) __builtin_trap();
    }
    cJSON_Delete(root);
  }
  static bool installed = false;
  if (!installed) {
    MeetingCallBackInterface t{};
    t.pfonReceiveInterphoneMeetingMessage = OnNotice;
    t.pfonReceiveVoiceMeetingMessage = OnVoice;
    t.pfonReceiveVideoMeetingMessage = OnVideo;
    qxsdk::CClientVOQ::GetInstance().SetMeetingTable(t);
    installed = true;
  }
  qxsdk::CClientVOQ& c = qxsdk::CClientVOQ::GetInstance();
  for (unsigned var : {205u, 301u, 601u, 607u}) c.onReceiveMultimediaMeetingMessage(var, text.c_str());
  c.Dispatcher().Drain();
  qxsdk::CSnMgr::GetInstance().ClearForTest();
  c.Meetings().Clear();
  return 0;
}
