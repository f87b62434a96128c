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
    case QX_MSG_TYPE_LOGIN:
      if (item.type == QX_MSG_TYPE_SPEED_RESULT) {
        // The server-list fetch before this login failed.
        const auto& cb = owner_->callbacks();
        if (cb.registrationStateChanged)
          cb.registrationStateChanged(owner_->callbackCore(), serial, static_cast<int>(EnvelopeErrorCode(env)), 5, "");
      } else {
        onAsynlogin(env);
      }
      return;
    case QX_MSG_TYPE_LOGOUT:
      // Nothing will be answered after the logout; answer whatever is left first, so that what
      // the host queues once it hears of the logout is not caught up in it.
      FailQueuedRequests(ERR_QX_SERVICE_MANAGE_LOGGED_OUT, true);
      onAsynlogout(env);
      return;
    case QX_MSG_TYPE_SPEED_RESULT:
    case 73:
    case 140:
    case QX_MSG_TYPE_CALL_142:
      return;
    default: {
      const uint32_t type = EnvelopeType(env);
      if (type >= 160 && type <= 169) return;
      if (DispatchMessageReply(env)) return;
      OnUnhandled(env);
    }
  }
}

void QXserviceManage::DispatchPush(const MsgLiteInner& env, const ProtoMessageItem&) {
  switch (EnvelopeType(env)) {
    case QX_MSG_TYPE_KICKED_OFF: {
      FailQueuedRequests(ERR_QX_SERVICE_MANAGE_KICKED_OFF, true);
      const auto& cb = owner_->callbacks();
      if (cb.registrationStateChanged)
        cb.registrationStateChanged(owner_->callbackCore(), 0, ERR_QX_SERVICE_MANAGE_KICKED_OFF, 4, "");
      return;
    }
    case QX_MSG_TYPE_AUTH_PUSH:
      FailQueuedRequests(ERR_QX_SERVICE_MANAGE_KICKED_OFF, true);
      onPushKickedOff(env);
      return;
    case 141:
    case 143:
      return;
    default:
      if (DispatchMessagePush(env) || DispatchNoticePush(env)) return;
      OnUnhandled(env);
  }
}
