// Call event records to the core callback slots.
#include "call/call_events.h"
#include "call/call_host.h"
#include "transport/service_core_callbacks.h"

namespace qx::call {

// Turns one call event record into at most one callback. The record's code picks the slot and also
// decides what the generic number and text fields stand for, so each case lays them out in that
// slot's own argument order. Nothing is queued: the callback runs inside this call, on the
// caller's thread. An empty slot drops the event silently.
void DeliverToCore(const ServiceCoreCallbacks& cb, ServiceCore* c, const CallEventRecord& r) {
  switch (r.code) {
    case kEvtIncomingCall:
      if (cb.incoming_call) cb.incoming_call(c, r.param1, r.param2, r.callId, r.text1);
      break;
    case kEvtProceeding:
      if (cb.call_proceeding) cb.call_proceeding(c, r.callId);
      break;
    case kEvtAlerting:
      if (cb.call_alering) cb.call_alering(c, r.callId);
      break;
    case kEvtAnswered:
      if (cb.call_answered) cb.call_answered(c, r.callId, r.param1);
      break;
    case kEvtHangup:
      if (cb.call_released) cb.call_released(c, r.callId, r.param1, r.param2, r.param3, r.param4);
      break;
    // This event and the next three pass param2 ahead of param1: a record with param1 = 1 and
    // param2 = 2 reaches the slot as 2, 1.
    case kEvtSwitchMediaRequest:
      if (cb.call_switchMediaTypeRequest) cb.call_switchMediaTypeRequest(c, r.callId, r.param2, r.param1);
      break;
    case kEvtSwitchMediaResponse:
      if (cb.call_switchMediaTypeResponse) cb.call_switchMediaTypeResponse(c, r.callId, r.param2, r.param1);
      break;
    case kEvtPaused:
      if (cb.call_Paused) cb.call_Paused(c, r.callId, r.param2, r.param1);
      break;
    case kEvtResumed:
      if (cb.call_Resumed) cb.call_Resumed(c, r.callId, r.param2, r.param1);
      break;
    case kEvtMediaDestinationChanged:
      if (cb.call_MediaDestinationChanged)
        cb.call_MediaDestinationChanged(c, r.callId, r.param1, r.text1, r.param2, r.param3);
      break;
    case kEvtFloorStatus:
      if (cb.call_FloorStatusNotify) cb.call_FloorStatusNotify(c, r.callId, r.param1);
      break;
    case kEvtNoCamera:
      if (cb.call_NoCamera) cb.call_NoCamera(c, r.callId);
      break;
    case kEvtNoMicRecording:
      if (cb.call_NoMicRecording) cb.call_NoMicRecording(c, r.callId, r.param1);
      break;
    // text2 goes first after the call id. The cancelled event below has the same layout, with
    // param5 added between param1 and text1.
    case kEvtMemberVideoResult:
      if (cb.conference_RequestConferenceMemberVideo)
        cb.conference_RequestConferenceMemberVideo(c, r.callId, r.text2, r.param1, r.text1, r.param2, r.param3,
                                                   r.param4, r.text3, r.text4);
      break;
    case kEvtMemberVideoCancelled:
      if (cb.conference_CancelConferenceMemberVideo)
        cb.conference_CancelConferenceMemberVideo(c, r.callId, r.text2, r.param1, r.param5, r.text1, r.param2,
                                                  r.param3, r.param4, r.text3, r.text4);
      break;
    // param4 comes last here, behind both texts.
    case kEvtRemoteVideoRatio:
      if (cb.call_conference_RemoteVideoRatio)
        cb.call_conference_RemoteVideoRatio(c, r.callId, r.param1, r.param2, r.param3, r.text1, r.text2, r.param4);
      break;
    // A new event code needs its own case above, or it ends here unheard.
    default:
      break;
  }
}

}  // namespace qx::call
