// The state table "Common". Every transition fires for any status and carries no action: the
// sessions' enter and exit handlers do the work.
#include "call/call_session.h"
#include "call/call_state_machine.h"

namespace qx::call {

namespace {

using State = fsm::CFsmStateT<QXcallsession, CallMsg>;
using Transition = fsm::CFsmTransitionT<QXcallsession, CallMsg>;

// Returns a newly allocated state on each call and keeps no pointer to it; the result goes
// straight into the table being streamed below.
State* S(int32_t id, const char* name) { return new State(id, name, 0, 0); }
// The -1 in the status position is what lets a transition fire for any status. T(CallMsg_User_BYE,
// stEnd), for instance, is taken whether the message carries 0 or an error code; the status
// matters later, when an exit handler reports the release.
Transition* T(uint32_t msg, int32_t next) { return new Transition(msg, -1, next); }

}  // namespace

// Builds the table as one stream in which position carries meaning. A transition names its message
// and its next state but not the state it leaves, so it belongs to the state streamed last before
// it. Moving a T line past an S line therefore changes the call flow without any compile error.
void QXCallStateMachine::InitStateTables() {
  // A repeated call finds the table by name and returns, so the states are not built twice and
  // common_ stays as the first call set it.
  if (FindStateTable("Common")) return;
  // An incoming call goes from stIdle through stSend100TryWaitUserAlerting,
  // stSend180WaitUserAnswer and stSend200WaitACK to stVoipTalking; an outgoing one may skip
  // stOutRecv180WaitCTAnswer when the 200 OK comes without a ring. The user's BYE leads to
  // stSendCancelWait200 before the peer answers and to stContinueWaitBye200 after it. The
  // transitions from stVoipTalking to itself are not idle: they run the exit and enter handlers,
  // where SelfTransition() selects the renegotiation, so without its line here a message would not
  // reach its branch in HandleReEnterVoipTalking.
  tables << new Table("Common", stIdle, 15, 1024)
         << S(stIdle, "stIdle")
           << T(CallMsg_User_Invite, stOutSendInviteWaitCTAlerting)
           << T(CallMsg_ProtoBuf_Invite, stSend100TryWaitUserAlerting)
         << S(stSend100TryWaitUserAlerting, "stSend100TryWaitUserAlerting")
           << T(CallMsg_User_180Ring, stSend180WaitUserAnswer)
           << T(CallMsg_User_Refuse, stSendRefuseWaitACK)
           << T(CallMsg_User_BYE, stSendRefuseWaitACK)
           << T(CallMsg_ProtoBuf_Cancel, stSendRefuseWaitACK)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
           << T(CallSessionEvt_InterError, stEnd)
         << S(stSend180WaitUserAnswer, "stSend180WaitUserAnswer")
           << T(CallMsg_User_200OK, stSend200WaitACK)
           << T(CallMsg_User_Refuse, stSendRefuseWaitACK)
           << T(CallMsg_User_BYE, stSendRefuseWaitACK)
           << T(CallMsg_ProtoBuf_Cancel, stSendRefuseWaitACK)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
         << S(stSend200WaitACK, "stSend200WaitACK")
           << T(CallMsg_ProtoBuf_ACK, stVoipTalking)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_Connector_Err, stEnd)
           << T(CallSessionEvt_InterError, stEnd)
           << T(CallMsg_User_BYE, stEnd)
           << T(CallMsg_ProtoBuf_Cancel, stSendRefuseWaitACK)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
         << S(stSendRefuseWaitACK, "stSendRefuseWaitACK")
           << T(CallMsg_ProtoBuf_ACK, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_Connector_Err, stEnd)
         << S(stOutSendInviteWaitCTAlerting, "stOutSendInviteWaitCTAlerting")
           << T(CallMsg_ProtoBuf_180Ring, stOutRecv180WaitCTAnswer)
           << T(CallMsg_ProtoBuf_183Processing, stOutRecv180WaitCTAnswer)
           << T(CallMsg_User_Cancel, stSendCancelWait200)
           << T(CallMsg_ProtoBuf_Refuse, stEnd)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_User_BYE, stSendCancelWait200)
           << T(CallMsg_Connector_Err, stEnd)
           << T(CallSessionEvt_InterError, stEnd)
           << T(CallMsg_ProtoBuf_200OK, stVoipTalking)
         << S(stOutRecv180WaitCTAnswer, "stOutRecv180WaitCTAnswer")
           << T(CallMsg_ProtoBuf_200OK, stVoipTalking)
           << T(CallMsg_User_Cancel, stSendCancelWait200)
           << T(CallMsg_ProtoBuf_Refuse, stEnd)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_User_BYE, stSendCancelWait200)
         << S(stVoipTalking, "stVoipTalking")
           << T(CallMsg_ProtoBuf_BYE, stEnd)
           << T(CallMsg_User_BYE, stContinueWaitBye200)
           << T(CallSessionEvt_InterError, stEnd)
           << T(CallMsg_User_requestSwitchCallMedia, stVoipTalking)
           << T(CallMsg_ProtoBuf_Invite, stVoipTalking)
           << T(CallMsg_User_responseSwitchCallMedia, stVoipTalking)
           << T(CallMsg_ProtoBuf_200OK, stVoipTalking)
           << T(CallMsg_User_pause, stVoipTalking)
           << T(CallMsg_User_resume, stVoipTalking)
           << T(CallMsg_User_reconnectOK, stVoipTalking)
           << T(CallMsg_ProtoBuf_reconnectOK, stVoipTalking)
           << T(CallMsg_User_FloorRequest, stVoipTalking)
           << T(CallMsg_User_FloorRelease, stVoipTalking)
           << T(CallMsg_ProtoBuf_FloorStatusNotify, stVoipTalking)
         << S(stContinueWaitBye200, "stContinueWaitBye200")
           << T(CallMsg_ProtoBuf_200OK, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_Connector_Err, stEnd)
           << T(CallMsg_ProtoBuf_BYE, stEnd)
         << S(stSendCancelWait200, "stSendCancelWait200")
           << T(CallMsg_ProtoBuf_200OK, stEnd)
           << T(CallSessionTimer_Expired, stEnd)
           << T(CallMsg_Connector_Err, stEnd)
         << S(stUndefine, "stUndefine")
           << T(CallSessionTimer_Expired, stEnd)
         << S(stEnd, "stEnd")
           << T(CallSessionEvt_InterError, stEnd);
  // Looked up only after the stream has ended, under the same name as the guard at the top; the
  // two names must stay equal.
  common_ = FindStateTable("Common");
}

}  // namespace qx::call
