// The server's orders to this client: move to another server (push 3), fetch a new
// server-address file (push 8), run a speed test (push 5) and switch the trace (push 7); and
// the speed-test result that goes back (request 5).
#include <ctime>
#include <vector>

#include "login/MsgLite.pb.h"
#include "schema/server_notices.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

// Carries out orders pushed by the server and queues the speed-test result that goes back. The
// dispatcher picks a handler by push number and returns true for a number it knows, even if the
// handler then fails. Each handler has a schema reader decode the push, returns the reader's
// nonzero code before the owner is touched, and otherwise passes the order to the owner or its
// trace slot. In the other direction, AsynIpSpeedResult builds a body and sends it through
// QueueBody.
bool QXserviceManage::DispatchNoticePush(const MsgLiteInner& env) {
  switch (EnvelopeType(env)) {
    case 3: onPushIpTransfer(env); return true;
    case 5: onPushIpSpeedTest(env); return true;
    case 7: onPushLogUpload(env); return true;
    case 8: onPushIpUpdate(env); return true;
    default: return false;
  }
}

int QXserviceManage::onPushIpTransfer(const MsgLiteInner& env) {
  qx::TransferOrder o;
  if (int rc = qx::ReadTransferPush(env, &o)) return rc;
  SM_LOG(SM_INFO, "onPushIpTransfer,ip=%s,port=%u,policy=%d,type=%d", o.ip.c_str(), o.port, o.policy, o.kind);
  // The owner's base version of this call does nothing, so the order takes effect only in an owner
  // that overrides it.
  owner_->transferServer(o.ip.c_str(), static_cast<int>(o.port), o.policy, o.kind);
  return 0;
}

int QXserviceManage::onPushIpUpdate(const MsgLiteInner& env) {
  qx::ServerFileOrder o;
  if (int rc = qx::ReadServerFilePush(env, &o)) return rc;
  SM_LOG(SM_INFO, "onPushIpUpdate,version=%u,url=%s,policy=%d", o.version, o.has_url ? o.url.c_str() : "NULL",
         o.policy);
  // A missing address is passed as null; the word "NULL" above is for the trace line only.
  owner_->downloadServerFile(o.version, o.has_url ? o.url.c_str() : nullptr, o.policy);
  return 0;
}

int QXserviceManage::onPushIpSpeedTest(const MsgLiteInner& env) {
  std::vector<qx::ProbeOrder> orders;
  if (int rc = qx::ReadSpeedTestPush(env, &orders)) return rc;
  // One push may order several probes, started in the order received; an empty list starts none
  // and still returns 0.
  for (const auto& p : orders)
    owner_->pingServer(p.kind, p.upload_policy, p.client_ip.c_str(), p.host.c_str(), static_cast<int>(p.port),
                       p.address_kind, p.count, p.time_out, p.send_intervals);
  return 0;
}

int QXserviceManage::onPushLogUpload(const MsgLiteInner& env) {
  qx::TraceSwitchPush push;
  if (int rc = qx::ReadLogUploadPush(env, owner_->serverManageTrace(), static_cast<int64_t>(std::time(nullptr)),
                                     &push))
    return rc;
  const auto& cb = owner_->callbacks();
  // A push can be read without error and still hold no order; the slot is then left alone and the
  // result is 0.
  if (push.has_order && cb.receive_server_enable_trace)
    cb.receive_server_enable_trace(owner_->callbackCore(), push.order.on, push.order.level, push.order.upload_policy,
                                   push.order.deadline);
  return 0;
}

int QXserviceManage::AsynIpSpeedResult(uint32_t* clientNo, int networkType, int subnet, const char* host, int port,
                                       int lost, int averageDelay, int minDelay, int maxDelay) {
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%u,networkType=%d,subnet=%d,host=%s,port=%d,lost=%d,averageDelay=%d,minDelay=%d,maxDelay=%d",
         clientNo ? *clientNo : 0u, networkType, subnet, SmText(host), port, lost, averageDelay, minDelay, maxDelay);
  qx::OutgoingBody body;
  // Whatever code the builder fails with, the caller sees kCodingFailed, and no serial has been
  // drawn.
  if (qx::BuildSpeedResult(static_cast<uint32_t>(networkType), host ? host : "", static_cast<uint32_t>(port),
                           static_cast<uint32_t>(lost), averageDelay, minDelay, maxDelay, &body) != 0)
    return qx::err::kCodingFailed;
  uint32_t serial = 0;
  int rc = QueueBody(clientNo, body, true, &serial);
  SM_LOG(SM_INFO, "protoclientno=%u \n", serial);
  return rc;
}

// Copies both names under one lock, so they belong to the same login even if another thread is
// changing them; either pointer may be null. The mutex is not recursive, so a caller must not
// already hold loginLock_.
void QXserviceManage::savedAccount(std::string* appId, std::string* userName) const {
  std::lock_guard<std::mutex> g(loginLock_);
  if (appId) *appId = m_appId;
  if (userName) *userName = m_userName;
}
