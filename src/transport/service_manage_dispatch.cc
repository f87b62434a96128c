// Routing of decoded envelopes: replies (with a serial) by their type to the request's reply
// handler, pushes (without one) to their push handler. Each request family adds its types here.
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

void QXserviceManage::DispatchReply(const MsgLiteInner& env, const ProtoMessageItem& item) {
  const uint32_t serial = EnvelopeClientNo(env);
  if (auto observe = replyObserver_.load())
    observe(replyObserverContext_, static_cast<int>(EnvelopeType(env)), serial, static_cast<int>(EnvelopeErrorCode(env)));
  switch (EnvelopeType(env)) {
    case qx::envelope::kLogin:
      if (item.type == qx::envelope::kSpeedTest) {
        // The server-list fetch before this login failed.
        const auto& cb = owner_->callbacks();
        if (cb.registrationStateChanged)
          cb.registrationStateChanged(owner_->callbackCore(), serial, static_cast<int>(EnvelopeErrorCode(env)),
                                      qx::kAuthFetchFailed, "");
      } else {
        onAsynlogin(env);
      }
      return;
    case qx::envelope::kLogout:
      // Nothing will be answered after the logout; answer whatever is left first, so that what
      // the host queues once it hears of the logout is not caught up in it. A login asked for
      // after the logout (a host logging out and in again) is the new session's: it stays,
      // and a logout that such a login ended (its local 171141) leaves everything alone.
      if (!(item.local && EnvelopeErrorCode(env) == static_cast<uint32_t>(qx::err::kNewLogin)))
        FailQueuedRequests(qx::err::kNewLogin, true, EnvelopeClientNo(env));
      onAsynlogout(env);
      return;
    case qx::envelope::kSpeedTest:
    case qx::envelope::kIgnored73:
    case qx::envelope::kDropped140:
    case qx::envelope::kCall142:
      return;
    default: {
      const uint32_t type = EnvelopeType(env);
      if (type >= qx::envelope::kDroppedFirst && type <= qx::envelope::kDroppedLast) return;
      if (DispatchMessageReply(env)) return;
      if (DispatchCallReply(env, item)) return;
      if (DispatchGroupReply(env)) return;
      if (DispatchMeetingReply(env)) return;
      OnUnhandled(env);
    }
  }
}

void QXserviceManage::DispatchPush(const MsgLiteInner& env, const ProtoMessageItem&) {
  switch (EnvelopeType(env)) {
    case qx::envelope::kKickedOff: {
      FailQueuedRequests(qx::err::kKickedOff, true);
      const auto& cb = owner_->callbacks();
      if (cb.registrationStateChanged)
        cb.registrationStateChanged(owner_->callbackCore(), 0, qx::err::kKickedOff, qx::kAuthKickedOff, "");
      return;
    }
    case qx::envelope::kAuthPush:
      FailQueuedRequests(qx::err::kKickedOff, true);
      onPushKickedOff(env);
      return;
    case qx::envelope::kDroppedPush141:
    case qx::envelope::kDroppedPush143:
      return;
    default:
      if (DispatchMessagePush(env) || DispatchNoticePush(env) || DispatchCallPush(env)) return;
      OnUnhandled(env);
  }
}
