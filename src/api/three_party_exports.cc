// The exports of three-party conferences: a party of a running call asks the server to bring a
// third member in (the server names the call by the "servercallid=" of its answer), and asks
// the conference media server for the member's picture at the address the conference's notice
// gave.
#include <optional>
#include <string>

#include "api/export_common.h"
#include "core/voq_client_calls.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

// What both member-video exports start from: the conference of the last three-party notice
// (kept for the call's release), its member and the member's address.
struct Target {
  MeetingRecord conf;
  std::string ip = "null";
  int port = -1;
  bool found = false;
};

Target FindTarget() {
  CClientVOQ& client = CClientVOQ::GetInstance();
  Target t;
  if (std::optional<MeetingRecord> conf = client.Meetings().CurrentThreeParty()) t.conf = std::move(*conf);
  client.KeepThreeConfForRelease(t.conf.room);
  for (const auto& [account, member] : t.conf.members) {
    if (member.sources.vIP[0] == '\0') continue;
    t.ip = member.sources.vIP;
    t.port = member.sources.vPort;
    t.found = true;
  }
  return t;
}

}  // namespace

extern "C" {

QXSDK_API int InviteJoinThreePartConf(int* out, const char* callid, const char* member, const char* disName,
                                      const char* jsonString) {
  uint32_t serial = TakeSerial(out);
  QX_SDKLOG("      %s, matchKey:%d, callid:%s, member:%s, disName:%s, jsonString:%s", "InviteJoinThreePartConf",
            static_cast<int>(serial), LoggedText(callid), LoggedText(member), LoggedText(disName),
            LoggedText(jsonString));
  return CallInner(inviteJoinThreePartConf, &serial, TextOrEmpty(callid), member, TextOrEmpty(disName));
}

// window: the host's view of the member's picture.
QXSDK_API int RequestThreeConfMemberVideo(int window) {
  const Target t = FindTarget();
  int ret = kMvNoServer;
  if (t.found) {
    setVideoConferenceLocalNamePrefix((t.conf.prefix + "$").c_str());
    ret = requestConferenceMemberVideo(t.conf.mediaId.c_str(), "", t.conf.who.c_str(), static_cast<intptr_t>(window),
                                       t.ip.c_str(), t.port, t.conf.crypto.c_str(), t.conf.cryptoKey.c_str(), 0);
  }
  // The crypto key stays out of the log.
  QX_SDKLOG("      %s nRet:%d,confId:%s,member:%s,ip:%s,port:%d,crypto:%s", "RequestThreeConfMemberVideo", ret,
            t.conf.room.c_str(), t.conf.who.c_str(), t.ip.c_str(), t.port, t.conf.crypto.c_str());
  return ret;
}

QXSDK_API int CancelThreeConfMemberVideo(void) {
  const Target t = FindTarget();
  int ret = kMvNoServer;
  if (t.found) {
    ret = cancelMemberVideo(t.conf.mediaId.c_str(), "", t.conf.who.c_str(), t.ip.c_str(), t.port);
  }
  QX_SDKLOG("      %s nRet:%d,confId:%s,member:%s,ip:%s,port:%d", "CancelThreeConfMemberVideo", ret,
            t.conf.room.c_str(), t.conf.who.c_str(), t.ip.c_str(), t.port);
  return ret;
}

}  // extern "C"
