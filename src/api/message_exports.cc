// Text, customer-service, delete and withdraw exports, and the decoding tools. Whatever an
// export records in the register is removed again when the request does not go out.
#include <cstring>
#include <string>

#include "api/export_common.h"
#include "api/inner.h"
#include "api/lifecycle.h"
#include "core/cipher_utils.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/scrambler.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"
#include "schema/message_types.h"

using namespace qxsdk;

namespace {

// Sends for both text exports. A text is either recorded, with a serial from the register and
// Settle at the end, or unrecorded, with a bare serial from the core. `ex` marks the export that
// can carry options.
int SendText(const char* name, int* out, const char* receiver, const char* message, int msgType,
             const char* userData, char* msgId, const char* extOpts, bool ex) {
  // Counts bytes, not characters: a text of exactly QXSDK_MAX_TEXT bytes passes. A null message is
  // allowed and goes out as empty text.
  if (message != nullptr && strlen(message) > QXSDK_MAX_TEXT) return qx::err::kTooLong;
  if (receiver == nullptr) return qx::err::kNullArgument;
  CSnMgr& mgr = CSnMgr::GetInstance();
  int sendType = qx::msgtype::kText;
  const char* sendOpts = nullptr;
  uint32_t serial;
  // Only the plain export can send unrecorded. With kUnrecordedText, SendTextMessage skips the
  // register, while SendTextMessageEX records the message and sends it as kText.
  bool recorded = ex || msgType != qx::msgtype::kUnrecordedText;
  if (!recorded) {
    sendType = qx::msgtype::kUnrecordedText;
    serial = getSerialNumber();
  } else {
    serial = static_cast<uint32_t>(mgr.AddTextMessage(receiver, message, msgType, userData, msgId));
    // The options go out only with these two types. With another type the extended export sends
    // kText and drops extOpts, though the record keeps the type the host gave.
    if (ex && (msgType == qx::msgtype::kTextWithOptions || msgType == qx::msgtype::kOptionsNoVersion)) {
      sendType = msgType;
      sendOpts = extOpts;
    }
  }
  // Written before the core is called, so the host knows the serial before any result for it can
  // arrive.
  if (out != nullptr) *out = static_cast<int>(serial);
  int ret = CallInner(sendTextMessage, &serial, sendType, receiver, TextOrEmpty(message), TextOrEmpty(userData),
                      false, sendOpts);
  QX_SDKLOG("      %s: clientno:%d,msgtype:%d, receiver:%s,message:%s,userdata:%s", name,
            static_cast<int>(serial), msgType, receiver, TextOrEmpty(message), TextOrEmpty(userData));
  // An unrecorded text has nothing in the register to take back, so the core's code is returned as
  // it is.
  return recorded ? Settle(static_cast<int>(serial), ret) : ret;
}

}  // namespace

extern "C" {

// Carries no options: a message given as kTextWithOptions is recorded under that type but sent as
// kText.
QXSDK_API int SendTextMessage(int* out, const char* receiver, const char* message, int msgType,
                              const char* userData, char* msgId) {
  return SendText("SendTextMessage", out, receiver, message, msgType, userData, msgId, nullptr,
                  false);
}

QXSDK_API int SendTextMessageEX(int* out, const char* receiver, const char* message, int msgType,
                                const char* userData, char* msgId, const char* extOpts) {
  return SendText("SendTextMessageEX", out, receiver, message, msgType, userData, msgId, extOpts,
                  true);
}

// Takes a serial without making a register record, which is why the code is returned without
// Settle.
QXSDK_API int SendDZRMessage(int* out, int event, const char* osUnityAccount,
                             const char* msgContent, const char* msgUserdata,
                             const char* msgJsonData, const char* parameterJsonData,
                             const char* voqCustomData) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(sendDZRMessage, &serial, event, TextOrEmpty(osUnityAccount), TextOrEmpty(msgContent),
                      TextOrEmpty(msgUserdata), TextOrEmpty(msgJsonData), TextOrEmpty(parameterJsonData),
                      TextOrEmpty(voqCustomData));
  QX_SDKLOG("      %s  clientNo:%d ", "SendDZRMessage", static_cast<int>(serial));
  return ret;
}

// Only type 0 is served. Another type is refused after the record is made, so the host still gets
// a serial and Settle ends the request with kUnsupportedType.
QXSDK_API int DeleteMessage(int* out, int type, const char* msgId) {
  if (msgId == nullptr) return qx::err::kNullArgument;
  CSnMgr& mgr = CSnMgr::GetInstance();
  int serial = mgr.AddOperateMessage(type, msgId);
  if (out != nullptr) *out = serial;
  if (type != 0) return Settle(serial, qx::err::kUnsupportedType);
  uint32_t s = static_cast<uint32_t>(serial);
  std::string target = StringAfterBar(msgId);
  // Deleting and withdrawing share one core call: a deletion puts its target in the first text
  // with a 0 at the end, a withdrawal puts the message id in the second with a 1.
  int ret = CallInner(operateMessage, &s, target.c_str(), "", 0);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,type:%d,msgId:%s", "DeleteMessage", ret, serial, type,
            msgId);
  return Settle(serial, ret);
}

// The counterpart of DeleteMessage for type 1. The id is passed on whole, not cut by
// StringAfterBar.
QXSDK_API int WithDrawMessage(int* out, const char* msgId, int type) {
  if (msgId == nullptr) return qx::err::kNullArgument;
  CSnMgr& mgr = CSnMgr::GetInstance();
  int serial = mgr.AddOperateMessage(type, msgId);
  if (out != nullptr) *out = serial;
  if (type != 1) return Settle(serial, qx::err::kUnsupportedType);
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(operateMessage, &s, "", msgId, 1);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,type:%d,msgId:%s", "WithDrawMessage", ret, serial, type,
            msgId);
  return Settle(serial, ret);
}

QXSDK_API int DecryptTool(char* out, int outSize, const char* in, int inSize) {
  // The input must come in whole blocks of 8 bytes and be shorter than the output, which leaves at
  // least one byte spare. 16 bytes need an outSize of 17 or more; 12 bytes are refused whatever
  // the output size.
  if (out == nullptr || in == nullptr || inSize < 0 || inSize % 8 != 0 || inSize >= outSize) {
    return qx::err::kBadArgument;
  }
  // Tested after the arguments, so a bad argument gives kBadArgument whether or not the core runs.
  if (!CoreRunning()) return qx::err::kNoCore;
  return qx::CipherDecrypt(out, outSize, in, inSize, qx::MessageScramblerKey().c_str());
}

// Takes no input size, so `in` must be a terminated string.
QXSDK_API int DecryptBase64Tool(char* out, int outSize, const char* in) {
  if (out == nullptr || in == nullptr || outSize <= 0) return qx::err::kBadArgument;
  if (!CoreRunning()) return qx::err::kNoCore;
  return qx::CipherDecryptBase64(out, outSize, in, qx::MessageScramblerKey().c_str());
}

// Unlike the two tools above it uses no key, yet it too answers kNoCore while the core is not
// running.
QXSDK_API int UncompressBase64Tool(char* out, int outSize, const char* in) {
  if (out == nullptr || in == nullptr || outSize <= 0) return qx::err::kBadArgument;
  if (!CoreRunning()) return qx::err::kNoCore;
  return qx::UncompressBase64(out, outSize, in);
}

QXSDK_API int SetScramblerSetting(const char* name, const char* value) {
  static const char kName[] = "SetScramblerSetting";
  if (name == nullptr || value == nullptr) return qx::err::kNullArgument;
  // Turned into kOk or kBadSetting below; null arguments have already returned, so the log line
  // can print the name.
  const bool ok = qx::SetScramblerSetting(name, value);
  // The value is a secret shared with the server: only the name is logged.
  QX_SDKLOG("      %s name:%s, %s", kName, name, ok ? "set" : "refused");
  return ok ? qx::kOk : qx::err::kBadSetting;
}

}  // extern "C"
