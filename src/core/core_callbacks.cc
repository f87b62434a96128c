// The trampolines of the core callback table: each writes its trace line, does the slot's own
// work in the core, and calls the client layer's member.
#include <memory>
#include <mutex>

#include "core/voq_client.h"
#include "foundation/redact.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"
#include "transport/transport_hvk.h"

namespace {

int Level(int reason) { return qx::Succeeded(reason) ? SM_INFO : SM_ERR; }
const char* Text(const char* s) { return s ? s : ""; }

}  // namespace

std::string RedactedJson(const char* json) { return json ? qx::RedactSecrets(json) : std::string(); }

int SlotResult(int (*member)(uint32_t, int32_t), uint32_t serial, int32_t reason) {
  SM_LOG(reason != 0 && reason != 200 ? SM_ERR : SM_INFO, "tcpMsgIdOut=%u,reason=%d\n", serial, reason);
  return member ? member(serial, reason) : 0;
}

int SlotJsonResult(int (*member)(uint32_t, int32_t, const char*), uint32_t serial, int32_t reason, const char* json) {
  SM_LOG(reason != 0 && reason != 200 ? SM_ERR : SM_INFO, "tcpMsgIdOut=%u,reason=%d,jsonString=%s\n", serial, reason,
         Text(json));
  return member ? member(serial, reason, Text(json)) : 0;
}

namespace VoqClientXUW {

int SetAlarm(ServiceCore*, int32_t bEnable, uint32_t millisecond) {
  SM_LOG(SM_INFO, "bEnable=%d,millisecond=%u\n", bEnable, millisecond);
  return 0;
}

int registrationStateChanged(ServiceCore* core, uint32_t tcpMsgIdOut, int32_t reason, int32_t authState,
                             const char* jsonString) {
  const std::string logged = RedactedJson(jsonString);
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d,authState=%d,jsonString=%s\n", tcpMsgIdOut, reason, authState,
         logged.c_str());
  int autoReconnect = -1;
  // One connection report at a time, so that the host's last one is the true one.
  std::unique_lock<std::recursive_mutex> order;
  if (core) order = std::unique_lock<std::recursive_mutex>(core->connectReportLock());
  if (core && !core->tolvane_core_process_auth_state(tcpMsgIdOut, reason, authState, jsonString, &autoReconnect))
    return 0;
  if (core && reason == qx::kServerOk && !transport_hvk_connected()) {
    // The server closed the connection right behind its login reply (the loss may even have
    // been reported first): the host hears of the loss, and the relogin starts from it.
    SM_LOG(SM_WARNING, "login answered on a connection already closed, tcpMsgIdOut=%u\n", tcpMsgIdOut);
    ServiceCore::on_server_core_ConnectErr(qx::err::kPeerClosed, "", 0, 0);
    return 0;
  }
  const auto& client = ClientCallbacks();
  if (!client.onConnect) return 0;
  if (!g_wantConnected) {
    if (core) core->tolvane_core_pause_network();
    reason = qx::err::kNetworkNone;
    autoReconnect = 0;
  }
  // Each change once: a relogin's 100 after the 100 of the one it replaced, or the loss of a
  // connection reported both by the transport and by the login it cut off, is no news.
  if (core && !core->NewHostReport(reason)) {
    SM_LOG(SM_INFO, "onConnect,tcpMsgIdOut=%u,reason=%d repeats the last report\n", tcpMsgIdOut, reason);
    return 0;
  }
  SM_LOG(SM_INFO, "onConnect,tcpMsgIdOut=%u,reason=%d,autoReconnect=%d,jsonString=%s\n", tcpMsgIdOut, reason,
         autoReconnect, logged.c_str());
  return client.onConnect(tcpMsgIdOut, reason, Text(jsonString), autoReconnect);
}

int logout_StateCb(ServiceCore* core, uint32_t tcpMsgIdOut, int32_t reason) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", tcpMsgIdOut, reason);
  // A login asked for after the logout (a host logging out and in again) ended it: the
  // connection is the new login's now, and stays.
  if (core && !g_wantConnected) {
    core->tolvane_core_setAuthState(0);
    core->tolvane_core_pause_network();
    core->LogoutSettled();
  }
  const auto& client = ClientCallbacks();
  return client.onLogOut ? client.onLogOut(tcpMsgIdOut, reason) : 0;
}

int Will_Close_Tcp_Cb(ServiceCore*) {
  SM_LOG(SM_INFO, "\n");
  const auto& client = ClientCallbacks();
  return client.onWillCloseTcp ? client.onWillCloseTcp() : 0;
}

int receive_server_enable_trace(ServiceCore*, uint8_t enable, int32_t level, int32_t policy, int64_t timeOutStamp) {
  SM_LOG(SM_INFO, "enable=%d,level=%d,policy=%d,timeOutStamp=%lld", enable, level, policy,
         static_cast<long long>(timeOutStamp));
  const auto& client = ClientCallbacks();
  return client.onReceiveServerEnableTrace ? client.onReceiveServerEnableTrace(enable, level, policy, timeOutStamp)
                                           : 0;
}

}  // namespace VoqClientXUW

void FillCoreCallbacks(ServiceCoreCallbacks* table) {
  FillMessageCoreCallbacks(table);
  FillCallCoreCallbacks(table);
  FillPeripheryCoreCallbacks(table);
  FillGroupCoreCallbacks(table);
  FillConferenceCoreCallbacks(table);
  table->SetAlarm = &VoqClientXUW::SetAlarm;
  table->registrationStateChanged = &VoqClientXUW::registrationStateChanged;
  table->logout_StateCb = &VoqClientXUW::logout_StateCb;
  table->Will_Close_Tcp_Cb = &VoqClientXUW::Will_Close_Tcp_Cb;
  table->receive_server_enable_trace = &VoqClientXUW::receive_server_enable_trace;
}
