// Requests of the call family (call-back, three-party conference, REST command) and the
// server's command notice (push 129) turned into JSON for the host.
#pragma once

#include <cstdint>
#include <string>

#include "schema/body.h"
#include "schema/envelope_types.h"

namespace qx {

// 171130 a null or empty caller or called party, 171132 encoding failed. userdata and the
// longest call time are the host's and are not sent.
int BuildCallBack(const char* caller, const char* called, const char* callerDisplay, const char* calledDisplay,
                  OutgoingBody* out);
// 171130 a null or empty server call id or a null member; empty texts stay out of the message.
int BuildThreePartConf(const char* callSid, const char* member, const char* disName, OutgoingBody* out);
// Always sent: the command number, and its text when not empty.
int BuildRestCommand(int32_t cmdId, const char* cmdData, OutgoingBody* out);

// A command notice of the server.
struct ServerCommand {
  uint32_t var = 0;
  uint32_t call_type = 0;  // 1: a three-party conference notice
  bool has_who = false;
  std::string who;
  std::string json;      // every present field under its host key, formatted
  std::string log_json;  // the same without the "cryptokey" member
};
// 0, or 171132 when the body does not decode (its required var missing included); the
// envelope's error code when it is not 200 or carries no data.
int ReadServerCommand(const MsgLiteInner& envelope, ServerCommand* out);

}  // namespace qx
