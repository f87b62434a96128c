// The exports of three-party conferences: a party of a running call asks the server to bring a
// third member in; the server names the call by the "servercallid=" of its answer.
#include "api/export_common.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

extern "C" {

QXSDK_API int InviteJoinThreePartConf(int* out, const char* callid, const char* member, const char* disName,
                                      const char* jsonString) {
  uint32_t serial = TakeSerial(out);
  QX_SDKLOG("      %s, matchKey:%d, callid:%s, member:%s, disName:%s, jsonString:%s", "InviteJoinThreePartConf",
            static_cast<int>(serial), LoggedText(callid), LoggedText(member), LoggedText(disName),
            LoggedText(jsonString));
  return CallInner(inviteJoinThreePartConf, &serial, TextOrEmpty(callid), member, TextOrEmpty(disName));
}

}  // extern "C"
