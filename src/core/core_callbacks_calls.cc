// Trampolines of the call slots of the core callback table: call events of the call machine
// and the replies of the call-family requests.
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// Both 0 and 200 count as success: they log at SM_INFO, while a reason such as 404 logs at SM_ERR.
int Level(int reason) { return reason != 0 && reason != 200 ? SM_ERR : SM_INFO; }
// Passing null to a %s format is undefined, so trace lines print an empty string instead.
const char* Text(const char* s) { return s ? s : ""; }
// Folds the two success values into one: 0 becomes 200, and 200 or an error code passes unchanged.
int Ok(int reason) { return reason == 0 ? 200 : reason; }

}  // namespace

namespace VoqClientXUW {

// The pattern of the slots here: write the trace, then call the client member if it is set and
// return its result, or 0 if it is not. The ServiceCore parameter stays unnamed throughout, so
// these slots neither read nor change core state.
int makecallback_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", tcpMsgIdOut, reason);
  const auto& client = ClientCallbacks();
  return client.onMakeCallBack ? client.onMakeCallBack(tcpMsgIdOut, reason) : 0;
}

// The serial and the reason go on unchanged; a reason of 0 is not turned into 200 here.
int sendcmdtorest_state_cb(ServiceCore*, uint32_t tcpMsgIdOut, int32_t reason) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", tcpMsgIdOut, reason);
  const auto& client = ClientCallbacks();
  return client.onSendCmdToRest ? client.onSendCmdToRest(tcpMsgIdOut, reason) : 0;
}

// The trace prints clientNo under the label tcpMsgIdOut, so searches of the log by that label find
// this slot too.
int inviteJoin_ThreePartConf_cb(ServiceCore*, uint32_t clientNo, int32_t reason) {
  SM_LOG(Level(reason), "tcpMsgIdOut=%u,reason=%d\n", clientNo, reason);
  const auto& client = ClientCallbacks();
  return client.onInviteJoinThreePartConf ? client.onInviteJoinThreePartConf(clientNo, reason) : 0;
}

// Only the trace gets the redacted text, with null shown as empty. The client member receives the
// original pointer, so it sees the full JSON and must cope with null if the caller passes it.
int received_ThreePartConf_message_cb(ServiceCore*, uint32_t var, const char* json) {
  SM_LOG(SM_INFO, "var=%u,jsonString=%s\n", var, RedactedJson(json).c_str());
  const auto& client = ClientCallbacks();
  return client.onReceiveThreePartConfNotification ? client.onReceiveThreePartConfNotification(var, json) : 0;
}

// The client record is fetched before the trace because the line prints the member's address; a
// null address there shows that the event had no receiver. Text() guards the trace only: callid
// and caller reach the member as they came, null included.
int incoming_call(ServiceCore*, int32_t callType, int32_t confType, const char* callid, const char* caller) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onIncomingCallReceived=0x%p callType=%d,confType=%d,callid=%s,caller=%s \n",
         reinterpret_cast<void*>(client.onIncomingCallReceived), callType, confType, Text(callid), Text(caller));
  return client.onIncomingCallReceived ? client.onIncomingCallReceived(callType, confType, callid, caller) : 0;
}

// Carries no reason, so the trace level is fixed at SM_INFO.
int call_proceeding(ServiceCore*, const char* callid) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onCallProceeding=0x%p,callid=%s\n", reinterpret_cast<void*>(client.onCallProceeding),
         Text(callid));
  return client.onCallProceeding ? client.onCallProceeding(callid) : 0;
}

// The spelling call_alering is shared with the table member that FillCallCoreCallbacks sets, so
// the function and the slot have to be renamed together.
int call_alering(ServiceCore*, const char* callid) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onCallAlerting=0x%p,callid=%s\n", reinterpret_cast<void*>(client.onCallAlerting), Text(callid));
  return client.onCallAlerting ? client.onCallAlerting(callid) : 0;
}

// A nonzero bInternalCall keeps the event from the client layer: the trace line is still written,
// but the member is not called and the slot returns 0.
int call_answered(ServiceCore*, const char* callid, int32_t bInternalCall) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onCallAnswered=0x%p,callid=%s,bInternalCall=%d\n", reinterpret_cast<void*>(client.onCallAnswered),
         Text(callid), bInternalCall);
  return client.onCallAnswered && bInternalCall == 0 ? client.onCallAnswered(callid) : 0;
}

// Applies the same bInternalCall filter as call_answered, so for a call flagged in both events the
// client layer hears neither the answer nor the release. The two tests need to stay in step, or a
// client would get one without the other. The reason is passed on raw, so a 0 stays 0.
int call_released(ServiceCore*, const char* callid, int32_t reason, int32_t state, int32_t callEvent,
                  int32_t bInternalCall) {
  const auto& client = ClientCallbacks();
  SM_LOG(Level(reason), "onCallReleased=0x%p,callid=%s,reason=%d,state=%d,CallEvent=%d,bInternalCall=%d\n",
         reinterpret_cast<void*>(client.onCallReleased), Text(callid), reason, state, callEvent, bInternalCall);
  return client.onCallReleased && bInternalCall == 0 ? client.onCallReleased(callid, reason, state, callEvent) : 0;
}

// dtmf is widened to int and printed as a number: the character '5' appears in the trace as 53.
// The member gets the int8_t itself.
int call_dtmfReceived(ServiceCore*, const char* callid, int8_t dtmf) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onDtmfReceived=0x%p,callid=%s,dtmf=%d\n", reinterpret_cast<void*>(client.onDtmfReceived),
         Text(callid), dtmf);
  return client.onDtmfReceived ? client.onDtmfReceived(callid, dtmf) : 0;
}

// Here the success value is normalised for both the trace and the client: a reason of 0 arrives as
// 200, while 404 stays 404. Client code that tests for 200 depends on this.
int call_switchMediaTypeRequest(ServiceCore*, const char* callid, int32_t video, int32_t reason) {
  const auto& client = ClientCallbacks();
  SM_LOG(Level(Ok(reason)), "onSwitchCallMediaTypeRequest=0x%p, callid=%s,video=%d,reason=%d\n",
         reinterpret_cast<void*>(client.onSwitchCallMediaTypeRequest), Text(callid), video, Ok(reason));
  return client.onSwitchCallMediaTypeRequest ? client.onSwitchCallMediaTypeRequest(callid, video, Ok(reason)) : 0;
}

// Treats the reason just as the request slot does, so a client can judge both events by the same
// value.
int call_switchMediaTypeResponse(ServiceCore*, const char* callid, int32_t video, int32_t reason) {
  const auto& client = ClientCallbacks();
  SM_LOG(Level(Ok(reason)), "onSwitchCallMediaTypeResponse=0x%p, callid=%s,video=%d,reason=%d\n",
         reinterpret_cast<void*>(client.onSwitchCallMediaTypeResponse), Text(callid), video, Ok(reason));
  return client.onSwitchCallMediaTypeResponse ? client.onSwitchCallMediaTypeResponse(callid, video, Ok(reason)) : 0;
}

// Hold and resume pass their reason on as call control gives it (0 for a plain hold), the value
// hosts compare with.
int call_Paused(ServiceCore*, const char* callid, int32_t type, int32_t reason) {
  const auto& client = ClientCallbacks();
  // Ok() serves only to choose the trace level; the printed and the forwarded reason are both the
  // raw one, unlike in the media switch slots.
  SM_LOG(Level(Ok(reason)), "onCallPaused=0x%p,callid=%s,type=%d,reason=%d\n",
         reinterpret_cast<void*>(client.onCallPaused), Text(callid), type, reason);
  return client.onCallPaused ? client.onCallPaused(callid, type, reason) : 0;
}

// Mirrors call_Paused, raw reason included. Normalising it in one of the two alone would give
// clients different success values for hold and resume.
int call_Resumed(ServiceCore*, const char* callid, int32_t type, int32_t reason) {
  const auto& client = ClientCallbacks();
  SM_LOG(Level(Ok(reason)), "onCallResumed=0x%p,callid=%s,type=%d,reason=%d\n",
         reinterpret_cast<void*>(client.onCallResumed), Text(callid), type, reason);
  return client.onCallResumed ? client.onCallResumed(callid, type, reason) : 0;
}

// Both strings may be null in the trace, where they print as empty; the member receives the
// original callid and ip pointers.
int call_MediaDestinationChanged(ServiceCore*, const char* callid, int32_t mediaType, const char* ip, int32_t port,
                                 int32_t type) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onMediaDestinationChanged=%p callid=%s,mediaType=%d,ip=%s,port=%d,type=%d",
         reinterpret_cast<void*>(client.onMediaDestinationChanged), Text(callid), mediaType, Text(ip), port, type);
  return client.onMediaDestinationChanged ? client.onMediaDestinationChanged(callid, mediaType, ip, port, type) : 0;
}

// The reason decides the trace level, 0 and 200 both being SM_INFO, and is forwarded unchanged.
int call_FloorStatusNotify(ServiceCore*, const char* callid, int32_t reason) {
  const auto& client = ClientCallbacks();
  SM_LOG(Level(reason), "onFloorStatusNotify=%p callid=%s,reason=%d",
         reinterpret_cast<void*>(client.onFloorStatusNotify), Text(callid), reason);
  return client.onFloorStatusNotify ? client.onFloorStatusNotify(callid, reason) : 0;
}

int call_NoCamera(ServiceCore*, const char* callid) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onNoCamera=%p callid=%s", reinterpret_cast<void*>(client.onNoCamera), Text(callid));
  return client.onNoCamera ? client.onNoCamera(callid) : 0;
}

// Unlike in the floor slot, the reason does not affect the trace level: a nonzero one is still
// logged at SM_INFO.
int call_NoMicRecording(ServiceCore*, const char* callid, int32_t reason) {
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "NoMicRecording=%p callid=%s reason=%d", reinterpret_cast<void*>(client.onNoMicRecording),
         Text(callid), reason);
  return client.onNoMicRecording ? client.onNoMicRecording(callid, reason) : 0;
}

// Media data runs for every frame: no trace line.
int call_audioData(ServiceCore*, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d, uint8_t e) {
  // The media slots pass Text(callid) to the member itself, so a null callid arrives as an empty
  // string rather than as null. The other values are handed through uninterpreted.
  const auto& client = ClientCallbacks();
  return client.onAudioData ? client.onAudioData(Text(callid), a, b, c, d, e) : 0;
}

int call_videoData(ServiceCore*, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d, uint8_t e) {
  const auto& client = ClientCallbacks();
  return client.onVideoData ? client.onVideoData(Text(callid), a, b, c, d, e) : 0;
}

// The last value is an intptr_t here but a uint8_t in call_audioData, so the two functions cannot
// stand in for each other in the table.
int call_audioCaptureData(ServiceCore*, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                          intptr_t e) {
  const auto& client = ClientCallbacks();
  return client.onAudioCaptureData ? client.onAudioCaptureData(Text(callid), a, b, c, d, e) : 0;
}

// Takes one intptr_t more than the audio capture slot; all six are forwarded in the order
// received.
int call_videoCaptureData(ServiceCore*, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                          intptr_t e, intptr_t f) {
  const auto& client = ClientCallbacks();
  return client.onVideoCaptureData ? client.onVideoCaptureData(Text(callid), a, b, c, d, e, f) : 0;
}

// The size of a call's remote video (or a conference member's).
int call_conference_RemoteVideoRatio(ServiceCore*, const char* id, int32_t width, int32_t height,
                                     int32_t isVideoConference, const char* member, const char* ip, int32_t port) {
  // ip and port go to the client member but are left out of the trace. A null member name prints
  // as empty yet is forwarded as null.
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onRemoteVideoRatio=%p id=%s,width=%d,height=%d,isVideoConference=%d,member=%s",
         reinterpret_cast<void*>(client.onRemoteVideoRatio), Text(id), width, height, isVideoConference, Text(member));
  return client.onRemoteVideoRatio ? client.onRemoteVideoRatio(id, width, height, isVideoConference, member, ip, port)
                                   : 0;
}

// Sharing: the shared area changed size; the client layer may change the send scale.
int call_conference_ShareWindowSizeChange(ServiceCore*, const char* callid, const char* conferenceId, int32_t width,
                                          int32_t height, float* sendCodecScale) {
  // sendCodecScale is an in/out pointer owned by the caller. It is neither read nor checked here,
  // and with no member set the caller's value stays as it was.
  const auto& client = ClientCallbacks();
  SM_LOG(SM_INFO, "onShareWindowSizeChange=%p,callid=%s,conferenceId=%s,width=%d,height=%d",
         reinterpret_cast<void*>(client.onShareWindowSizeChange), Text(callid), Text(conferenceId), width, height);
  return client.onShareWindowSizeChange
             ? client.onShareWindowSizeChange(callid, conferenceId, width, height, sendCodecScale)
             : 0;
}

}  // namespace VoqClientXUW

// Called by FillCoreCallbacks on the table that the other Fill functions also write to. It sets
// only the call slots and leaves the rest alone, so a new trampoline has no effect until it gets a
// line here. The table pointer is not checked and must not be null. Each assignment also makes the
// compiler check the trampoline's signature against the slot's type.
void FillCallCoreCallbacks(ServiceCoreCallbacks* table) {
  using namespace VoqClientXUW;
  table->makecallback_state_cb = &makecallback_state_cb;
  table->sendcmdtorest_state_cb = &sendcmdtorest_state_cb;
  table->inviteJoin_ThreePartConf_cb = &inviteJoin_ThreePartConf_cb;
  table->received_ThreePartConf_message_cb = &received_ThreePartConf_message_cb;
  table->incoming_call = &incoming_call;
  table->call_proceeding = &call_proceeding;
  table->call_alering = &call_alering;
  table->call_answered = &call_answered;
  table->call_released = &call_released;
  table->call_dtmfReceived = &call_dtmfReceived;
  table->call_switchMediaTypeRequest = &call_switchMediaTypeRequest;
  table->call_switchMediaTypeResponse = &call_switchMediaTypeResponse;
  table->call_Paused = &call_Paused;
  table->call_Resumed = &call_Resumed;
  table->call_MediaDestinationChanged = &call_MediaDestinationChanged;
  table->call_FloorStatusNotify = &call_FloorStatusNotify;
  table->call_NoCamera = &call_NoCamera;
  table->call_NoMicRecording = &call_NoMicRecording;
  // The four media slots are set whether or not the client has a member for them; that test is
  // made on each call.
  table->call_audioData = &call_audioData;
  table->call_videoData = &call_videoData;
  table->call_audioCaptureData = &call_audioCaptureData;
  table->call_videoCaptureData = &call_videoCaptureData;
  table->call_conference_RemoteVideoRatio = &call_conference_RemoteVideoRatio;
  table->call_conference_ShareWindowSizeChange = &call_conference_ShareWindowSizeChange;
}
