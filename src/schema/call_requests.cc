/*
 * Turns call-related arguments into envelope bodies and the server's command notice into JSON. The
 * builders copy non-empty texts into an inner message and hand it to MakeBody unscrambled.
 * ReadServerCommand goes the other way: it decodes the body, builds one cJSON tree under the
 * host's keys and prints it twice, with and without cryptokey. No state is kept between calls.
 */
#include "schema/call_requests.h"

#include <cJSON.h>

#include "call/CallBackAction.pb.h"
#include "call/RestCMD.pb.h"
#include "call/ThreePartConf.pb.h"
#include "meeting/SipMessageCmdData.pb.h"

namespace qx {

namespace {

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

std::string Print(cJSON* root) {
  // cJSON_Print gives null when it fails, which becomes an empty text here; the buffer comes from
  // cJSON's allocator and must go back through cJSON_free.
  char* text = cJSON_Print(root);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

int BuildCallBack(const char* caller, const char* called, const char* callerDisplay, const char* calledDisplay,
                  OutgoingBody* out) {
  if (Empty(caller) || Empty(called)) return err::kMissingArgument;
  CallBackActionInner m;
  m.set_called(called);
  m.set_caller(caller);
  if (!Empty(callerDisplay)) m.set_callerdisplay(callerDisplay);
  if (!Empty(calledDisplay)) m.set_calleddisplay(calledDisplay);
  return MakeBody(envelope::kCallBack, m, false, out);
}

int BuildThreePartConf(const char* callSid, const char* member, const char* disName, OutgoingBody* out) {
  if (Empty(callSid) || member == nullptr) return err::kMissingArgument;
  ThreePartConfInner m;
  if (!Empty(disName)) m.set_disname(disName);
  m.set_callsid(callSid);
  if (!Empty(member)) m.set_member(member);
  return MakeBody(envelope::kThreePartConf, m, false, out);
}

int BuildRestCommand(int32_t cmdId, const char* cmdData, OutgoingBody* out) {
  RestCDMDataInner m;
  // The number travels unsigned, so -1 is sent as 4294967295.
  m.set_cmdid(static_cast<uint32_t>(cmdId));
  if (!Empty(cmdData)) m.set_cmddata(cmdData);
  return MakeBody(envelope::kRestCommand, m, false, out);
}

int ReadServerCommand(const MsgLiteInner& envelope, ServerCommand* out) {
  // A 200 envelope without data returns 200 here, not kOk, and *out stays untouched, so its fields
  // may be read only after a result of 0.
  if (!HasReadableBody(envelope)) return static_cast<int>(envelope.errorcode());
  SipMessageCmdDataInner m;
  if (DecodeBody(envelope, false, &m) != 0) return err::kCodingFailed;
  cJSON* root = cJSON_CreateObject();
  auto text = [&](bool has, const char* key, const std::string& value) {
    if (has) cJSON_AddStringToObject(root, key, value.c_str());
  };
  auto number = [&](bool has, const char* key, double value) {
    if (has) cJSON_AddNumberToObject(root, key, value);
  };
  number(true, "var", m.var());
  text(m.has_sender(), "sender", m.sender());
  text(m.has_receiver(), "receiver", m.receiver());
  text(m.has_interphoneid(), "interphoneid", m.interphoneid());
  text(m.has_datecreated(), "datecreated", m.datecreated());
  text(m.has_from(), "from", m.from());
  text(m.has_who(), "who", m.who());
  text(m.has_chatroomid(), "chatroomid", m.chatroomid());
  number(m.has_forbid(), "forbid", m.forbid());
  text(m.has_roomid(), "roomid", m.roomid());
  // Shifted up by one for the host, so 0 is written as 1; datastate below is treated alike. The
  // cast comes first, so the sum is formed in double and cannot wrap.
  number(m.has_videostate(), "videostate", static_cast<double>(m.videostate()) + 1);
  text(m.has_videosource(), "videosource", m.videosource());
  text(m.has_userdata(), "userdata", m.userdata());
  text(m.has_callid(), "callid", m.callid());
  text(m.has_agentid(), "agentid", m.agentid());
  number(m.has_type(), "type", m.type());
  number(m.has_datastate(), "datastate", static_cast<double>(m.datastate()) + 1);
  text(m.has_datasource(), "datasource", m.datasource());
  text(m.has_state(), "state", m.state());
  number(m.has_memtype(), "mem_type", m.memtype());
  if (m.has_custom()) {
    // Text that parses is nested as JSON, so {"a":1} becomes an object, while text such as abc is
    // kept as a string. The tree owns the parsed item, which is freed with root.
    cJSON* parsed = cJSON_Parse(m.custom().c_str());
    if (parsed)
      cJSON_AddItemToObject(root, "custom", parsed);
    else
      cJSON_AddStringToObject(root, "custom", m.custom().c_str());
  }
  text(m.has_crypto(), "crypto", m.crypto());
  text(m.has_cryptokey(), "cryptokey", m.cryptokey());
  number(m.has_calltype(), "calltype", m.calltype());
  text(m.has_receiverprefix(), "receiverprefix", m.receiverprefix());
  out->json = Print(root);
  // The full text must be printed before this, because the member is removed from the same tree;
  // an absent member changes nothing.
  cJSON_DeleteItemFromObject(root, "cryptokey");
  out->log_json = Print(root);
  cJSON_Delete(root);
  out->var = m.var();
  out->call_type = m.has_calltype() ? m.calltype() : 0;
  out->has_who = m.has_who();
  out->who = m.who();
  return kOk;
}

}  // namespace qx
