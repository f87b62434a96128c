/*
 * Passes recorder events to the host through the callback table held by CClientVOQ. Each call
 * fetches the table again and tests it before reading its field; with either one null the event is
 * dropped. userData is handed on as the same pointer, uncopied.
 */
#include "events/client_voq_voice.h"

#include "events/client_voq.h"

namespace qxsdk {

void DeliverRecordingTimeOut(int durationMs, const char* userData) {
  const MessageCallBackInterface* t = CClientVOQ::GetInstance().Message();
  if (t != nullptr && t->pfonRecordingTimeOut != nullptr) t->pfonRecordingTimeOut(durationMs, userData);
}

void DeliverFinishedPlaying(const char* userData, int reason) {
  const MessageCallBackInterface* t = CClientVOQ::GetInstance().Message();
  if (t != nullptr && t->pfonFinishedPlaying != nullptr) t->pfonFinishedPlaying(userData, reason);
}

void DeliverRecordingAmplitude(double level, const char* userData) {
  const MessageCallBackInterface* t = CClientVOQ::GetInstance().Message();
  if (t != nullptr && t->pfonRecordingAmplitude != nullptr) t->pfonRecordingAmplitude(level, userData);
}

}  // namespace qxsdk
