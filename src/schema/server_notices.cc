/*
 * Turns server pushes into plain order structs and builds the body that reports a speed test. Each
 * reader passes its envelope through Decode and stops on a non-zero code, so its output is written
 * only after the body has decoded. No state is kept between calls: the current time and the trace
 * switch come in as parameters.
 */
#include "schema/server_notices.h"

#include "foundation/trace.h"
#include "login/IpSpeedResult.pb.h"
#include "login/IpSpeedTest.pb.h"
#include "login/IpTransfer.pb.h"
#include "login/IpUpdate.pb.h"
#include "login/LogUpload.pb.h"

namespace qx {
namespace {

constexpr uint32_t kSpeedResultType = 5;

// Large wire values turn negative: 4294967295 becomes -1, which the trace fields below also use
// for "not given".
int Signed(uint32_t v) { return static_cast<int>(v); }

// The gate every order shares: 200 with a body, then a decodable message.
int Decode(const MsgLiteInner& env, google::protobuf::MessageLite* message) {
  // With code 200 and an empty body this returns 200, which is non-zero and so still stops the
  // reader.
  if (!HasReadableBody(env)) return static_cast<int>(env.errorcode());
  return DecodeBody(env, false, message);
}

}  // namespace

int ReadTransferPush(const MsgLiteInner& env, TransferOrder* order) {
  IpTransferInner m;
  if (int rc = Decode(env, &m)) return rc;
  order->ip = m.ip();
  order->port = m.port();
  // Absence selects the default, not zero: a policy sent as 0 stays 0.
  order->policy = m.has_policy() ? Signed(m.policy()) : 2;
  order->kind = m.has_type() ? Signed(m.type()) : 1;
  return 0;
}

int ReadServerFilePush(const MsgLiteInner& env, ServerFileOrder* order) {
  IpUpdateInner m;
  if (int rc = Decode(env, &m)) return rc;
  order->version = m.version();
  order->has_url = m.has_url();
  order->url = m.url();
  order->policy = m.has_policy() ? Signed(m.policy()) : 1;
  return 0;
}

int ReadSpeedTestPush(const MsgLiteInner& env, std::vector<ProbeOrder>* orders) {
  IpSpeedTestInner m;
  if (int rc = Decode(env, &m)) return rc;
  // Holds the settings common to all probes; a field the server left out keeps the default of
  // ProbeOrder.
  ProbeOrder base;
  if (m.has_count()) base.count = Signed(m.count());
  if (m.has_sendintervals()) base.send_intervals = Signed(m.sendintervals());
  if (m.has_timeout()) base.time_out = Signed(m.timeout());
  if (m.has_uploadpolicy()) base.upload_policy = Signed(m.uploadpolicy());
  if (m.has_clientip()) base.client_ip = m.clientip();
  if (m.policy() != 2) {
    orders->push_back(base);
    return 0;
  }
  for (int i = 0; i < m.servers_size(); ++i) {
    const IpSpeedTestInner_ServerAddr s = m.servers(i);
    if (!s.has_ip()) continue;
    ProbeOrder probe = base;
    probe.kind = 2;
    probe.host = s.ip();
    probe.port = s.port();
    orders->push_back(probe);
  }
  return 0;
}

int ReadLogUploadPush(const MsgLiteInner& env, bool server_trace_on, int64_t now_seconds,
                      TraceSwitchPush* out) {
  LogUploadInner m;
  if (int rc = Decode(env, &m)) return rc;
  out->enable = m.has_enablelog() ? Signed(m.enablelog()) : -1;
  TraceOrder& o = out->order;
  o.on = out->enable == 1;
  // Here a sent 0 counts as absent and becomes -1, as for the upload policy and the timeout.
  o.level = m.has_level() && m.level() != 0 ? Signed(m.level()) : -1;
  o.upload_policy = m.has_uploadpolicy() && m.uploadpolicy() != 0 ? Signed(m.uploadpolicy()) : -1;
  const int timeout = m.has_timeout() && m.timeout() != 0 ? Signed(m.timeout()) : -1;
  // Widened before multiplying, so a large timeout cannot overflow. With now_seconds 1000 and a
  // timeout of 10 the deadline is 1600.
  o.deadline = timeout == -1 ? -1 : now_seconds + int64_t{m.timeout()} * 60;
  log_message(__FILE__, __LINE__, "QXserviceManage::onPushLogUpload", TRACE_INFO,
              "nEnablelog=%d,logUploadPolicy=%d,level=%d,timeout=%d", out->enable, o.upload_policy,
              o.level, timeout);
  // An enable of 2 is handed on with `on` false, while 0 is not handed on at all.
  out->has_order = out->enable > 0 && server_trace_on;
  return 0;
}

int BuildSpeedResult(uint32_t network_type, const std::string& host, uint32_t port, uint32_t lost,
                     int average_delay, int min_delay, int max_delay, OutgoingBody* out) {
  IpSpeedResultInner m;
  m.set_host(host);
  m.set_port(port);
  m.set_lost(lost);
  if (average_delay >= 0) m.set_averagedelay(static_cast<uint32_t>(average_delay));
  if (min_delay >= 0) m.set_mindelay(static_cast<uint32_t>(min_delay));
  if (max_delay >= 0) m.set_maxdelay(static_cast<uint32_t>(max_delay));
  m.set_networktype(network_type);
  return MakeBody(kSpeedResultType, m, false, out);
}

}  // namespace qx
