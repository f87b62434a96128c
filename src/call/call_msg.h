// The one message type of the call machine. Every event that can move a call (a signal from the
// network, a host operation, a connector result, a timer) is a CallMsg with an id of CallMsgId.
// Messages are queued by value; each copy owns its own SDP description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "call/fsm.h"
#include "media/sdp_session.h"

namespace qx::call {

enum CallMsgId : uint32_t {
  CallMsg_ProtoBuf_Invite = 0,
  CallMsg_ProtoBuf_100Try = 1,
  CallMsg_ProtoBuf_180Ring = 2,
  CallMsg_ProtoBuf_183Processing = 3,
  CallMsg_ProtoBuf_200OK = 4,
  CallMsg_ProtoBuf_202Accept = 5,
  CallMsg_ProtoBuf_ACK = 6,
  CallMsg_ProtoBuf_BYE = 7,
  CallMsg_ProtoBuf_Cancel = 8,
  CallMsg_ProtoBuf_Refer = 9,
  CallMsg_ProtoBuf_Refuse = 10,
  CallMsg_ProtoBuf_Info = 11,
  CallMsg_ProtoBuf_Message = 12,
  CallMsg_ProtoBuf_Reg = 13,
  CallMsg_ProtoBuf_Ping = 14,
  CallMsg_ProtoBuf_reconnectOK = 15,
  CallMsg_ProtoBuf_FloorRequest = 16,
  CallMsg_ProtoBuf_FloorRelease = 17,
  CallMsg_ProtoBuf_FloorStatusNotify = 18,
  CallMsg_User_Invite = 100,
  CallMsg_User_100Try = 101,
  CallMsg_User_180Ring = 102,
  CallMsg_User_183Processing = 103,
  CallMsg_User_200OK = 104,
  CallMsg_User_202Accept = 105,
  CallMsg_User_ACK = 106,
  CallMsg_User_BYE = 107,
  CallMsg_User_Cancel = 108,
  CallMsg_User_Refer = 109,
  CallMsg_User_Refuse = 110,
  CallMsg_User_Info = 111,
  CallMsg_User_Message = 112,
  CallMsg_User_Ping = 113,
  CallMsg_User_requestSwitchCallMedia = 114,
  CallMsg_User_responseSwitchCallMedia = 115,
  CallMsg_User_SipMessageCmdData = 116,
  CallMsg_User_pause = 117,
  CallMsg_User_resume = 118,
  CallMsg_User_reconnectOK = 119,
  CallMsg_User_FloorRequest = 120,
  CallMsg_User_FloorRelease = 121,
  CallMsg_Connector_Resp200 = 200,
  CallMsg_Connector_Err = 201,
  CallMsg_Connector_Expired = 202,
  CallMsg_Connector_Reject = 203,
  CallSessionEvt_InternalEvent = 300,
  CallSessionTimer_Expired = 301,
  CallSessionEvt_InterError = 302,
  CallSessionEvt_Undefine = 303,
};

// m_CallType of an incoming signal that carried no call type.
constexpr int32_t kNoCallType = 999999;

class CallMsg : public fsm::CMessage {
 public:
  explicit CallMsg(uint32_t id = CallMsg_ProtoBuf_Invite, int32_t status = 0) : fsm::CMessage(id, status) {}
  CallMsg(const CallMsg& other) : fsm::CMessage() { *this = other; }
  CallMsg& operator=(const CallMsg& other);
  // A message queued, taken from the queue or handed to the layer moves its description.
  CallMsg(CallMsg&&) noexcept = default;
  CallMsg& operator=(CallMsg&&) noexcept = default;
  ~CallMsg() override = default;

  // Gives the message its own SDP (replacing any it had); returns it.
  SdpSession* NewSdp();

  int32_t m_CallType = 0;
  std::string m_callId;
  std::string m_Caller;
  std::string m_Called;
  std::string m_disnumber;
  std::string m_UserDataForInvite;
  std::string m_Cause;
  std::string m_VoqCustomData;
  std::unique_ptr<SdpSession> m_pData;
  std::string m_protoRouter;
  int32_t m_isBfcp = 0;
  int32_t bInternalCall = 0;
};

// The names of the 46 named ids, for logs; an unnamed id prints as "Msg_Undefined id(0x..)".
std::string CallMsgName(uint32_t id);
// Whether `id` has a name of its own.
bool CallMsgHasName(uint32_t id);

}  // namespace qx::call
