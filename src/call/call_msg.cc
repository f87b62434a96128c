/*
 * Carries the copying, SDP ownership and log naming of the call machine's messages. The copy
 * constructor goes through the copy assignment here, so both give the copy an SDP description of
 * its own, while moves hand the description over. For logs an id is looked up in one switch, which
 * answers both whether the id has a name and what text to print.
 */
#include "call/call_msg.h"

#include <cstdio>

namespace qx::call {

// Copies field by field because the unique_ptr member rules out a defaulted copy. The copy
// constructor relies on this too, so a field added to CallMsg but not here would keep its old or
// default value in every copy.
CallMsg& CallMsg::operator=(const CallMsg& other) {
  if (this == &other) return *this;
  id = other.id;
  status = other.status;
  m_Caller = other.m_Caller;
  m_Called = other.m_Called;
  m_callId = other.m_callId;
  m_disnumber = other.m_disnumber;
  // A null source clears the target's description, so none from an earlier message stays behind.
  m_pData = other.m_pData ? std::make_unique<SdpSession>(*other.m_pData) : nullptr;
  m_CallType = other.m_CallType;
  m_UserDataForInvite = other.m_UserDataForInvite;
  m_Cause = other.m_Cause;
  m_VoqCustomData = other.m_VoqCustomData;
  m_protoRouter = other.m_protoRouter;
  m_isBfcp = other.m_isBfcp;
  bInternalCall = other.bInternalCall;
  return *this;
}

// The message keeps ownership. The pointer ends with the next NewSdp or with the message, unless a
// move has handed the description on.
SdpSession* CallMsg::NewSdp() {
  m_pData = std::make_unique<SdpSession>();
  return m_pData.get();
}

namespace {

const char* NameOf(uint32_t id) {
  switch (id) {
// The # operator turns the enumerator into its own text, so the logged name follows a rename, and
// an id listed twice does not compile.
#define QX_CALL_MSG_NAME(n) \
  case n:                   \
    return #n;
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Invite)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_100Try)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_180Ring)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_183Processing)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_200OK)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_202Accept)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_ACK)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_BYE)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Cancel)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Refer)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Refuse)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Info)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Message)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_Reg)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_reconnectOK)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_FloorRequest)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_FloorRelease)
    QX_CALL_MSG_NAME(CallMsg_ProtoBuf_FloorStatusNotify)
    QX_CALL_MSG_NAME(CallMsg_User_Invite)
    QX_CALL_MSG_NAME(CallMsg_User_100Try)
    QX_CALL_MSG_NAME(CallMsg_User_180Ring)
    QX_CALL_MSG_NAME(CallMsg_User_183Processing)
    QX_CALL_MSG_NAME(CallMsg_User_200OK)
    QX_CALL_MSG_NAME(CallMsg_User_202Accept)
    QX_CALL_MSG_NAME(CallMsg_User_ACK)
    QX_CALL_MSG_NAME(CallMsg_User_BYE)
    QX_CALL_MSG_NAME(CallMsg_User_Cancel)
    QX_CALL_MSG_NAME(CallMsg_User_Refer)
    QX_CALL_MSG_NAME(CallMsg_User_Refuse)
    QX_CALL_MSG_NAME(CallMsg_User_Info)
    QX_CALL_MSG_NAME(CallMsg_User_Message)
    QX_CALL_MSG_NAME(CallMsg_User_Ping)
    QX_CALL_MSG_NAME(CallMsg_User_requestSwitchCallMedia)
    QX_CALL_MSG_NAME(CallMsg_User_responseSwitchCallMedia)
    QX_CALL_MSG_NAME(CallMsg_User_pause)
    QX_CALL_MSG_NAME(CallMsg_User_resume)
    QX_CALL_MSG_NAME(CallMsg_User_reconnectOK)
    QX_CALL_MSG_NAME(CallMsg_User_FloorRequest)
    QX_CALL_MSG_NAME(CallMsg_User_FloorRelease)
    QX_CALL_MSG_NAME(CallMsg_Connector_Resp200)
    QX_CALL_MSG_NAME(CallMsg_Connector_Err)
    QX_CALL_MSG_NAME(CallMsg_Connector_Expired)
    QX_CALL_MSG_NAME(CallSessionEvt_InternalEvent)
    QX_CALL_MSG_NAME(CallSessionTimer_Expired)
    QX_CALL_MSG_NAME(CallSessionEvt_InterError)
    QX_CALL_MSG_NAME(CallSessionEvt_Undefine)
#undef QX_CALL_MSG_NAME
    default:
      // Null marks an id without a case, which CallMsgHasName reports as false and CallMsgName
      // prints in hex.
      return nullptr;
  }
}

}  // namespace

bool CallMsgHasName(uint32_t id) { return NameOf(id) != nullptr; }

std::string CallMsgName(uint32_t id) {
  if (const char* n = NameOf(id)) return n;
  char buf[128];
  // CallMsg_ProtoBuf_Ping (14) has no case and prints as "Msg_Undefined id(0xe)".
  std::snprintf(buf, sizeof buf, "Msg_Undefined id(0x%x)", id);
  return buf;
}

}  // namespace qx::call
