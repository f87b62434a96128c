// The delivery step of CClientVOQ: one queued event to the host's table, on a dispatcher thread.
#include "events/client_voq.h"

#include "foundation/qxlog.h"
#include "foundation/redact.h"

namespace qxsdk {

// Turns the item's code into one host call, taking the arguments from the item's own serial,
// reason, payload, records and extras. Both tables are looked up once at the start, and either
// pointer may be null, so a case tests the table and then the function before calling. A missing
// function is no error: the item is simply finished. Calls are made directly from here, so the
// pointers the host receives lead into the item and hold only as long as it does.
void CClientVOQ::Dispatch(CallBackQueueItem& item) {
  const unsigned int serial = static_cast<unsigned int>(item.serial);
  const int reason = item.reason;
  const GeneralCallBackInterface* g = General();
  const MessageCallBackInterface* m = Message();
  // Shared trace line for the cases. It prints the serial in its signed form, as stored in the
  // item, while the host functions receive the unsigned one.
  auto log = [&](const char* step) {
    QX_SDKLOG("      %s  clientNo:%d, reason:%d", step, item.serial, reason);
  };
  switch (item.code) {
    // One login event can make two host calls: first the connect state, then the software version,
    // the latter only when the extras' confirm is 1. With confirm 0 the host hears of the state
    // alone.
    case kEvLogin: {
      log("qxsdk::CClientVOQ::onLoginProc");
      const CallBackQueueExtras& x = item.Extra();
      if (g && g->pfonConnectState) g->pfonConnectState(x.type, reason);
      if (x.confirm == 1 && g && g->pfonSoftVersion)
        g->pfonSoftVersion(x.operation.c_str(), x.requestControl, x.controller.c_str());
      break;
    }
    // The payload is read here as text, not as a record. It passes through RedactSecrets first, so
    // the host's log function never receives the raw text.
    case kEvKickOffText:
      if (g && g->pfonLogInfo) g->pfonLogInfo(qx::RedactSecrets(item.payload.data()).c_str());
      break;
    case kEvLogout:
      log("qxsdk::CClientVOQ::onLogoutProc");
      if (g && g->pfonLogOut) g->pfonLogOut(reason);
      break;
    case kEvGetPersonInfo:
      log("qxsdk::CClientVOQ::onGetPersonInfoProc");
      if (g && g->pfonGetPersonInfo) g->pfonGetPersonInfo(serial, reason, item.Payload<PersonInfoRecord>());
      break;
    case kEvSetPersonInfo:
      log("qxsdk::CClientVOQ::onSetPersonInfoProc");
      if (g && g->pfonSetPersonInfo) g->pfonSetPersonInfo(serial, reason, static_cast<uint64_t>(item.version));
      break;
    // Count and record pointer travel as a pair, here and in the other list cases: the host can
    // tell the length of the list only from item.count.
    case kEvGetUserState:
      log("qxsdk::CClientVOQ::onGetUserStateProc");
      if (g && g->pfonGetUserState) g->pfonGetUserState(serial, reason, item.count, item.Records<UserStateRecord>());
      break;
    case kEvPublishPresence:
      log("qxsdk::CClientVOQ::onPublishPresenceProc");
      if (g && g->pfonPublishPresence) g->pfonPublishPresence(serial, reason);
      break;
    case kEvSendCmdToRest:
      log("qxsdk::CClientVOQ::onSendCmdToRestProc");
      if (g && g->pfonSendCmdToRest) g->pfonSendCmdToRest(serial, reason);
      break;
    case kEvPublishPresenceQJ:
      log("qxsdk::CClientVOQ::onPublishPresence_QJProc");
      if (g && g->pfonPublishPresence_QJ) g->pfonPublishPresence_QJ(serial, reason);
      break;
    case kEvSendTextMessage:
      log("qxsdk::CClientVOQ::onSendTextMessageProc");
      if (m && m->pfonSendTextMessage) m->pfonSendTextMessage(serial, reason, item.Payload<MessageRecord>());
      break;
    case kEvReceiveMessage:
      log("qxsdk::CClientVOQ::onReceiveMessageProc");
      if (m && m->pfonReceiveMessage) m->pfonReceiveMessage(item.Record<MessageRecord>());
      break;
    case kEvReceiveFile:
      if (m && m->pfonReceiveFile) m->pfonReceiveFile(item.Payload<MessageRecord>());
      break;
    case kEvOperateNotice:
      if (m && m->pfonOnReceiveOperateNoticeMessage) m->pfonOnReceiveOperateNoticeMessage(item.Payload<MessageRecord>());
      break;
    case kEvServerUndefineMessage:
      if (m && m->pfonReceiveServerUndefineMessage) m->pfonReceiveServerUndefineMessage(item.Payload<MessageRecord>());
      break;
    case kEvOfflineMessageCount:
      log("qxsdk::CClientVOQ::onOfflineMessageCountProc");
      if (m && m->pfonOfflineMessageCount) m->pfonOfflineMessageCount(item.count);
      break;
    case kEvGetOfflineMessage:
      log("qxsdk::CClientVOQ::onGetOfflineMessageProc");
      if (m && m->pfonGetOfflineMessage) m->pfonGetOfflineMessage();
      break;
    case kEvReceiveOfflineMessage:
      log("qxsdk::CClientVOQ::onReceiveOfflineMessageProc");
      if (m && m->pfonReceiveOfflineMessage) m->pfonReceiveOfflineMessage(item.Record<MessageRecord>());
      break;
    // The host gets two fields of the record rather than the record itself, so a payload must be
    // there to read from. Without one the event ends after the trace line.
    case kEvDeleteMessage: {
      log("qxsdk::CClientVOQ::onDeleteMessageProc");
      MessageRecord* r = item.Payload<MessageRecord>();
      if (m && m->pfonDeleteMessage && r) m->pfonDeleteMessage(serial, reason, r->operateType, r->msgId);
      break;
    }
    case kEvReceiveNoVersionMessage:
      log("qxsdk::CClientVOQ::onReceiveNoVersionMessageProc");
      if (m && m->pfononReceiveNoVersionMessage) m->pfononReceiveNoVersionMessage(item.Payload<MessageRecord>());
      break;
    // Writes the trace line and calls nothing. The results of delete and withdraw operations
    // arrive under their own codes, kEvDeleteMessage and kEvWithDrawMessage.
    case kEvOperateMessage:
      log("qxsdk::CClientVOQ::onOperateMessageProc");
      break;
    case kEvFriendsPresence:
      if (g && g->pfonReceiveFriendsPublishPresence) {
        g->pfonReceiveFriendsPublishPresence(item.count, item.Records<UserStateRecord>());
      }
      break;
    case kEvGetOnlineMultiDevice:
      log("qxsdk::CClientVOQ::onGetOnlineMultiDeviceProc");
      if (g && g->pfonGetOnlineMultiDevice) {
        g->pfonGetOnlineMultiDevice(serial, reason, item.count, item.Records<DeviceStateRecord>());
      }
      break;
    case kEvMultiDeviceState:
      log("qxsdk::CClientVOQ::onReceiveMultiDeviceStateProc");
      if (g && g->pfonReceiveMultiDeviceState) {
        g->pfonReceiveMultiDeviceState(item.count, item.Records<DeviceStateRecord>());
      }
      break;
    case kEvFriendsPresenceQJ:
      log("qxsdk::CClientVOQ::onReceiveFriendsPublishPresence_QJProc");
      if (g && g->pfonReceiveFriendsPublishPresence_QJ) {
        g->pfonReceiveFriendsPublishPresence_QJ(item.count, item.Records<UserStateRecord>());
      }
      break;
    case kEvSetTopContact:
      log("qxsdk::CClientVOQ::onSetTopContactProc");
      if (m && m->pfonSetTopContact) m->pfonSetTopContact(serial, reason);
      break;
    case kEvGetTopContact: {
      log("qxsdk::CClientVOQ::onGetTopContactProc");
      // The host function wants an array of char pointers, so one is built over the strings in the
      // extras. Two contacts give two pointers into those strings, with no text copied. The array
      // is local and ends with this case, so the host may use it only during the call.
      std::vector<char*> texts;
      if (item.extras) {
        for (auto& c : item.extras->contacts) texts.push_back(&c[0]);
      }
      if (m && m->pfonGetTopContact) {
        // An empty vector's data() need not be null, so the case of no contacts is turned into a
        // plain null pointer.
        m->pfonGetTopContact(serial, reason, item.count, texts.empty() ? nullptr : texts.data());
      }
      break;
    }
    case kEvWithDrawMessage:
      log("qxsdk::CClientVOQ::onWithDrawMessageProc");
      if (m && m->pfonWithDrawMessage) m->pfonWithDrawMessage(serial, reason);
      break;
    case kEvReadMessage:
      log("qxsdk::CClientVOQ::onReadMessageProc");
      break;
    // Work for the SDK itself, not a host call: the item only moves FetchMessage onto this thread.
    // The newest version comes from the extras, or is 0 without them, and item.version holds the
    // history version.
    case kEvFetchMessage: {
      const uint64_t newest = item.extras ? item.extras->newestVersion : 0;
      QX_SDKLOG("      %s, version:%lld, historyVersion:%lld", "qxsdk::CClientVOQ::FetchMessageProc",
                static_cast<long long>(newest), static_cast<long long>(item.version));
      FetchMessage(newest, static_cast<uint64_t>(item.version));
      break;
    }
    case kEvSendDzrMessage:
      log("qxsdk::CClientVOQ::onSendDzrMessageProc");
      if (m && m->pfonSendDzrMessage) {
        // An empty payload becomes an empty string, so the host function is always given readable
        // text.
        m->pfonSendDzrMessage(serial, reason, item.payload.empty() ? "" : item.payload.data());
      }
      break;
    case kEvReceiveDzrMessage:
      if (m && m->pfonReceiveDzrMessage) m->pfonReceiveDzrMessage(item.Payload<MessageRecord>());
      break;
    case kEvReceiveDzrCmdMessage:
      if (m && m->pfonReceiveDzrCmdMessage) m->pfonReceiveDzrCmdMessage(item.Payload<DzrCmdRecord>());
      break;
    case kEvOfflineMessageComplete:
      log("qxsdk::CClientVOQ::onOfflineMessageCompleteProc");
      if (m && m->pfonOfflineMessageComplete) m->pfonOfflineMessageComplete();
      break;
    case kEvCommitVersions:
      // Cleared before the commit, not after it. A true stored by another thread while
      // CommitVersions runs then survives; clearing afterwards would wipe it out.
      commit_queued_.store(false);
      CommitVersions(false);
      break;
    // The three helpers are tried in order, and the short circuit stops at the first that returns
    // true. DispatchGroup returns true for a code it knows even if the host has no function for
    // it, but false for every code when there is no message table, and then DispatchMeeting is
    // asked as well.
    default:
      // Codes without a delivery step are taken from the queue and dropped.
      DispatchCall(item) || DispatchGroup(item) || DispatchMeeting(item);
      break;
  }
}

}  // namespace qxsdk
