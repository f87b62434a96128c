// Readers of the server's orders to this client (a connector to move to, a new server-address
// file, a speed test, a trace switch) and the builder of the speed-test result. Plain
// functions over decoded envelopes, so the request manager calls them and tests drive them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schema/body.h"
#include "schema/session.h"

namespace qx {

// Push 3: use this address. `policy` 2 and `kind` 1 when absent.
struct TransferOrder {
  std::string ip;
  uint32_t port = 0;
  int policy = 2;
  int kind = 1;
};

// Push 8: a new server-address file. `policy` 1 when absent.
struct ServerFileOrder {
  uint32_t version = 0;
  bool has_url = false;
  std::string url;
  int policy = 1;
};

// Each reader: 0 with the order filled, the envelope's error code when it is not 200 or the
// body is empty, 171132 when the body does not decode. Nothing is filled unless 0.
int ReadTransferPush(const MsgLiteInner& envelope, TransferOrder* order);
int ReadServerFilePush(const MsgLiteInner& envelope, ServerFileOrder* order);
// Push 5: one probe order per listed server with an address (policy 2), or one order for the
// known connectors (any other policy). An empty list under policy 2 orders nothing.
int ReadSpeedTestPush(const MsgLiteInner& envelope, std::vector<ProbeOrder>* orders);
// Push 7: `has_order` is set when the order is to be handed on: enable above 0 and the
// server-managed trace switch on. The deadline is `now_seconds` + timeout minutes.
struct TraceSwitchPush {
  int enable = -1;
  bool has_order = false;
  TraceOrder order;
};
int ReadLogUploadPush(const MsgLiteInner& envelope, bool server_trace_on, int64_t now_seconds,
                      TraceSwitchPush* out);

// Request 5: one probe result. The delays are sent only when measured (0 or more).
int BuildSpeedResult(uint32_t network_type, const std::string& host, uint32_t port, uint32_t lost,
                     int average_delay, int min_delay, int max_delay, OutgoingBody* out);

}  // namespace qx
