// Trampolines of the message, profile, presence and contact slots of the core callback table.
// Each writes its trace line, does the slot's own work in the core (counting received messages
// for the confirmation, letting the call machine claim its send results) and calls the client
// layer's member, with a null JSON text handed on as the empty text.
#include <atomic>

#include "core/voq_client.h"
#include "foundation/qxlog.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// Success is decided by qx::Succeeded here and affects only the trace level, not the reason handed
// on.
int Level(int reason) { return qx::Succeeded(reason) ? SM_INFO : SM_ERR; }
// Keeps null away from the client members and from the %s formats that use it.
const char* Text(const char* s) { return s ? s : ""; }
// The type behind uint64_t differs between platforms, while %llu needs exactly unsigned long long,
// so 64-bit values are converted before they are traced.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

const ClientCallBackInterface& Client() { return ClientCallbacks(); }

// Shared shapes: (serial, reason) and (serial, reason, JSON).
int CodeResult(int (*member)(uint32_t, int32_t), uint32_t tcpMsgIdOut, int32_t reason) {
  // Traced before the member is tested, so a result leaves a line even if no one listens.
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", tcpMsgIdOut, reason);
  return member ? member(tcpMsgIdOut, reason) : 0;
}

// The trace gets the text that RedactedJson returns, while the member gets the original text.
int JsonResult(int (*member)(uint32_t, int32_t, const char*), uint32_t tcpMsgIdOut, int32_t reason,
               const char* json) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d,jsonString=%s\n", tcpMsgIdOut, reason, RedactedJson(json).c_str());
  return member ? member(tcpMsgIdOut, reason, Text(json)) : 0;
}

// Shape for pushes that consist of a JSON text alone. They carry no reason, so the level is fixed.
int JsonPush(int (*member)(const char*), const char* json) {
  SM_LOG(SM_INFO, "jsonString=%s\n", RedactedJson(json).c_str());
  return member ? member(Text(json)) : 0;
}

// Reports received messages to the core for the confirmation. The callers do this after the
// client's member or the taker has returned. A null core is skipped, so the trampolines also work
// without one.
void CountReceived(ServiceCore* core, uint32_t count) {
  if (core) core->tolvane_core_confirmPushVersion(count);
}

}  // namespace

namespace VoqClientXUW {

// Does not fit the shared shapes because its third value is a 64-bit version.
int setPersonInfo_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, uint64_t version) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d,version=%llu\n", tcpMsgIdOut, reason, U64(version));
  return Client().onSetPersonInfo ? Client().onSetPersonInfo(tcpMsgIdOut, reason, version) : 0;
}

int getPersonInfo_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onGetPersonInfo, tcpMsgIdOut, reason, json);
}

int getUserState_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onGetUserState, tcpMsgIdOut, reason, json);
}

int getMultiDevice_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onGetOnlineMultiDevice, tcpMsgIdOut, reason, json);
}

int publishPresence_state_cb_QJ(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  return CodeResult(Client().onPublishPresence_QJ, tcpMsgIdOut, reason);
}

int setTopContact_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  return CodeResult(Client().onSetTopContact, tcpMsgIdOut, reason);
}

int getTopContact_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onGetTopContact, tcpMsgIdOut, reason, json);
}

int queryMsgReceipt_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onQueryMsgReceipt, tcpMsgIdOut, reason, json);
}

int publishPresence_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  return CodeResult(Client().onPublishPresence, tcpMsgIdOut, reason);
}

int sync_message_result(ServiceCore* core, uint32_t tcpMsgIdOut, int32_t reason, const char* json,
                        uint32_t msgCount) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d,jsonString=%s,msgCount=%u\n", tcpMsgIdOut, reason,
         RedactedJson(json).c_str(), msgCount);
  int rc = Client().onSyncMessage ? Client().onSyncMessage(tcpMsgIdOut, reason, Text(json)) : 0;
  // Counts msgCount only for a successful sync that brought messages, and otherwise 1. A kServerOk
  // result with 5 messages counts 5; the same result with 0 messages, or a failed one that says 5,
  // counts 1.
  CountReceived(core, reason == qx::kServerOk && msgCount > 0 ? msgCount : 1);
  return rc;
}

int sendmessage_state_cb(ServiceCore* core, uint32_t tcpMsgIdOut, int32_t reason) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", tcpMsgIdOut, reason);
  // The call machine sees send results first. A nonzero answer means that the result belonged to
  // one of its own messages, so the client is not told and the core gets 0. The trace line above
  // is still written for it.
  if (core && core->tolvane_filterCallMessageResult(tcpMsgIdOut, reason) != 0) return 0;
  return Client().onSendMessage ? Client().onSendMessage(tcpMsgIdOut, reason) : 0;
}

int sendDZRmessage_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onSendDzrMessage, tcpMsgIdOut, reason, json);
}

int getRedpacketToken_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason, const char* json) {
  return JsonResult(Client().onGetRedpacketToken, tcpMsgIdOut, reason, json);
}

int operatemessage_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  return CodeResult(Client().onOperateMessage, tcpMsgIdOut, reason);
}

int receive_push_dzrmessage(ServiceCore* core, uint64_t ver, const char* json) {
  SM_LOG(SM_INFO, "ver=%llu,jsonString=%s\n", U64(ver), RedactedJson(json).c_str());
  int rc = Client().onReceiveDzrMessage ? Client().onReceiveDzrMessage(ver, Text(json)) : 0;
  // One push counts as one message. The count follows the member call, whose return value is kept
  // in rc so that it can still be returned.
  CountReceived(core, 1);
  return rc;
}

// Unlike the message push above, this one is not counted, so the core pointer stays unused.
int receive_push_dzrCMDmessage(ServiceCore*, uint64_t event, const char* json) {
  SM_LOG(SM_INFO, "event=%llu,jsonString=%s\n", U64(event), RedactedJson(json).c_str());
  return Client().onReceiveDzrCmdMessage ? Client().onReceiveDzrCmdMessage(event, Text(json)) : 0;
}

// The path for a push that arrives as JSON text. The overload below does the same steps for a push
// that is already decoded.
int receive_push_message(ServiceCore* core, uint64_t ver, const char* json) {
  SM_LOG(SM_INFO, "ver=%llu,jsonString=%s\n", U64(ver), RedactedJson(json).c_str());
  int rc = Client().onReceiveMessage ? Client().onReceiveMessage(ver, Text(json)) : 0;
  CountReceived(core, 1);
  return rc;
}

// The same slot for a push decoded once: the same trace line (its JSON made only for it).
bool receive_push_message(ServiceCore* core, qx::MessagePushOutcome* push, PushedMessageTaker take) {
  // Building the JSON is extra work that only the trace needs, so it is skipped when neither log
  // wants it. The taker is given the push itself and should not count on its json field being
  // filled.
  if (TraceWanted(SM_INFO) || IsQXLogEnabled()) qx::PushJson(push);
  SM_LOG(SM_INFO, "ver=%llu,jsonString=%s\n", U64(push->version), RedactedJson(push->json.c_str()).c_str());
  // Stands in for the onReceiveMessage call of the other overload and, like it, comes before the
  // count.
  take(push);
  CountReceived(core, 1);
  return true;
}

// Pushes without a version are not counted for the confirmation.
int receive_push_nover_message(ServiceCore*, const char* json) {
  return JsonPush(Client().onReceiveNoVersionMessage, json);
}

// Only a version arrives here, with no message text, yet it counts as one received item.
int receive_push_msgversion(ServiceCore* core, uint64_t ver) {
  SM_LOG(SM_INFO, "ver=%llu\n", U64(ver));
  int rc = Client().onReceiveMsgVersion ? Client().onReceiveMsgVersion(ver) : 0;
  CountReceived(core, 1);
  return rc;
}

int receive_push_publishpresence_QJ(ServiceCore*, const char* json) {
  return JsonPush(Client().onReceiveFriendsPublishPresence_QJ, json);
}

int receive_push_publishpresence(ServiceCore*, const char* json) {
  return JsonPush(Client().onReceiveFriendsPublishPresence, json);
}

int receive_push_multidevicestate(ServiceCore*, const char* json) {
  return JsonPush(Client().onReceiveMultiDeviceState, json);
}

int get_msg_version(ServiceCore*, uint64_t* version) {
  // A null pointer is traced as the largest 64-bit value, 18446744073709551615, so that it is not
  // mistaken for version 0. The line is written before the member runs and so does not show a
  // value that the member stores.
  SM_LOG(SM_INFO, "version=%llu\n", U64(version ? *version : ~uint64_t{0}));
  return Client().onGetMsgVersion ? Client().onGetMsgVersion(version) : 0;
}

int call_PushRemoteCandidate(ServiceCore* core, const char* pJson) {
  SM_LOG(SM_INFO, "pJson=%s", Text(pJson));
  // Goes to the core's call machine and not to the client. Without a core or a call machine the
  // result is 0. The text is passed on as it came, so a null is not turned into an empty string
  // here.
  return core && core->callMachine() ? core->callMachine()->PushRemoteCandidate(pJson) : 0;
}

}  // namespace VoqClientXUW

namespace {
// The client member that the taker replaces. TakePushedMessage compares it with the member now in
// use.
std::atomic<int (*)(uint64_t, const char*)> g_takerMember{nullptr};
// Null until a taker is registered, which keeps TakePushedMessage returning false.
std::atomic<PushedMessageTaker> g_taker{nullptr};
}  // namespace

// Registers a taker together with the onReceiveMessage member it stands for. The two stores are
// separate. During a first registration, a reader that runs between them sees the new taker with a
// null member, finds no match and returns false.
void SetPushedMessageTaker(int (*onReceiveMessage)(uint64_t, const char*), PushedMessageTaker take) {
  g_taker.store(take);
  g_takerMember.store(onReceiveMessage);
}

// Hands over a decoded push without going through JSON. It returns true once the push has been
// taken, and false when nothing was done: no trace, no count, and the push left as it was.
bool TakePushedMessage(ServiceCore* core, qx::MessagePushOutcome* push) {
  const PushedMessageTaker take = g_taker.load();
  // The short cut is used only while the client's onReceiveMessage is the very function the taker
  // was registered with. If the client has installed another one, the push must not bypass it.
  if (take == nullptr || Client().onReceiveMessage == nullptr || Client().onReceiveMessage != g_takerMember.load())
    return false;
  return VoqClientXUW::receive_push_message(core, push, take);
}

// Lets the core offer a push without knowing the trampolines or the registered taker.
bool ServiceCore::takePushedMessage(qx::MessagePushOutcome* push) { return TakePushedMessage(this, push); }

// Installs the message, profile, presence and contact trampolines. The table must not be null, and
// its other fields are not touched.
void FillMessageCoreCallbacks(ServiceCoreCallbacks* table) {
  using namespace VoqClientXUW;
  table->setPersonInfo_state_cb = &setPersonInfo_state_cb;
  table->getPersonInfo_state_cb = &getPersonInfo_state_cb;
  table->getUserState_state_cb = &getUserState_state_cb;
  table->getMultiDevice_state_cb = &getMultiDevice_state_cb;
  table->publishPresence_state_cb_QJ = &publishPresence_state_cb_QJ;
  table->setTopContact_state_cb = &setTopContact_state_cb;
  table->getTopContact_state_cb = &getTopContact_state_cb;
  table->queryMsgReceipt_state_cb = &queryMsgReceipt_state_cb;
  table->publishPresence_state_cb = &publishPresence_state_cb;
  table->sync_message_result = &sync_message_result;
  table->sendmessage_state_cb = &sendmessage_state_cb;
  table->sendDZRmessage_state_cb = &sendDZRmessage_state_cb;
  table->getRedpacketToken_state_cb = &getRedpacketToken_state_cb;
  table->operatemessage_state_cb = &operatemessage_state_cb;
  table->receive_push_dzrmessage = &receive_push_dzrmessage;
  table->receive_push_dzrCMDmessage = &receive_push_dzrCMDmessage;
  // The name has two overloads, and the field's type selects the one with a version and a JSON
  // text. The overload for decoded pushes is not in the table; it is reached through
  // TakePushedMessage.
  table->receive_push_message = &receive_push_message;
  table->receive_push_nover_message = &receive_push_nover_message;
  table->receive_push_msgversion = &receive_push_msgversion;
  table->receive_push_publishpresence_QJ = &receive_push_publishpresence_QJ;
  table->receive_push_publishpresence = &receive_push_publishpresence;
  table->receive_push_multidevicestate = &receive_push_multidevicestate;
  table->get_msg_version = &get_msg_version;
  table->call_PushRemoteCandidate = &call_PushRemoteCandidate;
}
