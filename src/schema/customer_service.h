// Customer-service events (envelope type 126): the request with its per-event rules, the reply
// and the push, turned into upward JSON.
#pragma once

#include <cstdint>
#include <string>

#include "schema/body.h"
#include "schema/session.h"

namespace qx {

// The host's request. A null text counts as empty; `parameter_json` is a JSON object text
// with further parameters (keys matched without regard to case), or empty for none.
struct CustomerServiceArgs {
  int32_t event = 0;
  std::string account;
  std::string msg_content;
  std::string msg_userdata;
  std::string msg_json_data;
  std::string parameter_json;
  std::string voq_custom_data;
};

// Builds the request. The session's remembered agent id is read and may be replaced.
// 171130 a value the event requires is missing, 171149 not a customer-service event,
// 171132 encoding failed.
int BuildCustomerServiceRequest(SessionKeep& keep, const CustomerServiceArgs& args, bool scramble,
                                OutgoingBody* out);

struct CustomerServiceReply {
  uint32_t client_no = 0;
  int result = 0;
  bool has_json = false;  // only the reply to event 98 carries the counts
  std::string json;
};
CustomerServiceReply ReadCustomerServiceReply(const MsgLiteInner& envelope);

struct CustomerServicePush {
  enum Kind { kNothing, kMessage, kCommand };
  Kind kind = kNothing;
  uint64_t version = 0;  // message pushes
  uint64_t event = 0;    // command pushes
  std::string json;
};
CustomerServicePush ReadCustomerServicePush(const MsgLiteInner& envelope);

}  // namespace qx
