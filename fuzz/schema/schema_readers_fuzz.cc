// Every reader of a reply or push, and the customer-service builder with its parameter JSON.
// The first byte picks the reader; the rest is the envelope frame (or the JSON text).
#include <cstdint>
#include <string>

#include "schema/coder.h"
#include "schema/customer_service.h"
#include "schema/instant_message.h"
#include "schema/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t pick = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (pick >= 0xF0) {
    qx::SessionKeep keep;
    qx::CustomerServiceArgs args;
    args.event = static_cast<int32_t>(pick & 0x0F) * 9 + 1;
    args.account = "a";
    args.msg_content = "c";
    args.parameter_json = rest;
    qx::OutgoingBody body;
    qx::BuildCustomerServiceRequest(keep, args, (pick & 1) != 0, &body);
    return 0;
  }
  MsgLiteInner env;
  if (TProtobufCoder::DecodeMessage(&env, rest) != qx::kOk) return 0;
  qx::SessionKeep keep;
  qx::LoginOutcome login;
  uint64_t version = 0;
  switch (pick % 7) {
    case 0:
      qx::ReadLoginReply(keep, env, true, 1000);
      break;
    case 1:
      qx::ReadAuthStatePush(env, &login);
      break;
    case 2:
      qx::ReadCustomerServiceReply(env);
      break;
    case 3:
      qx::ReadCustomerServicePush(env);
      break;
    case 4:
      qx::ReadSyncReply(env);
      break;
    case 5:
      qx::ReadVersionPush(env, &version);
      break;
    default:
      qx::ReadMessagePush(env);
      break;
  }
  return 0;
}
