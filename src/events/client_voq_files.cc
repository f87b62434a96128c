// CClientVOQ's file and operation messages: received files and notices, delete and withdraw
// results, and the progress and results of uploads and downloads.
#include "events/client_voq.h"

#include <cinttypes>
#include <cstring>

#include "events/client_voq_internal.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"

namespace qxsdk {

// Every message delivered in version order takes the queue the texts take, so that none
// overtakes an earlier one (a withdraw notice never reaches the host before its message).
void CClientVOQ::QueueInOrder(int code, const MessageRecord& msg) {
  // Only the code and the record are set. The three codes queued through here reach host functions
  // that take just a message, so Dispatch needs no serial or reason for them.
  CallBackQueueItem item;
  item.code = code;
  item.SetRecord(msg);
  InsertCallBackQueue(std::move(item));
}

// Prepares a received file message in place and queues it. Without a host function it returns
// before the register is touched, so the message is neither recorded nor changed.
void CClientVOQ::HandleFileMessage(MessageRecord* msg) {
  QX_SDKLOG("      %s  ", "qxsdk::CClientVOQ::HandleFileMessage");
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  auto fn = Message()->pfonReceiveFile;
  if (fn == nullptr) return;
  // Comes before the edits below, so the register is handed the record with the URL and size it
  // arrived with.
  CSnMgr::GetInstance().AddFileMessage(*msg);
  // A thumbnail URL is the file's URL with "_thum" appended; "_thum" elsewhere is the file's own.
  constexpr char kThumbSuffix[] = "_thum";
  // sizeof counts the closing zero byte, hence the minus one: 6 - 1 = 5 characters to compare.
  constexpr size_t kThumbLen = sizeof kThumbSuffix - 1;
  // Bounded by the array, since a URL that fills it may have no closing zero. The length test in
  // the next condition keeps the subtraction from going below zero for short URLs.
  size_t len = strnlen(msg->fileUrl, sizeof msg->fileUrl);
  // Worked example: "a/b.jpg_thum" has 12 characters, the last 5 match, and the zero written at
  // index 7 leaves "a/b.jpg". "a_thum.png" ends differently and stays whole.
  if (len >= kThumbLen && memcmp(msg->fileUrl + len - kThumbLen, kThumbSuffix, kThumbLen) == 0)
    msg->fileUrl[len - kThumbLen] = '\0';
  // A size of zero counts as not given, and the number is then read from the text in userData. A
  // size that is already set is kept.
  if (msg->fileSize == 0) msg->fileSize = StringToUInt64(msg->userData);
  QueueInOrder(kEvReceiveFile, *msg);
}

// The notice is logged whether or not the host has a function for it; only the queueing depends on
// that.
void CClientVOQ::HandleOperateMsg(MessageRecord* msg) {
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  QX_SDKLOG("      %s msgType:%d, sessionType:%d, msgContent:%s, userData:%s, fileName:%s, "
            "fileUrl:%s, userDataMsgId:%s, sender:%s, sessionId:%s, reciver:%s",
            "qxsdk::CClientVOQ::HandleOperateMsg", msg->msgType, msg->isGroup, msg->content,
            msg->userData, msg->fileName, msg->fileUrl, msg->serverMsgId, msg->sender,
            msg->sessionId, msg->receiver);
  if (Message()->pfonOnReceiveOperateNoticeMessage) QueueInOrder(kEvOperateNotice, *msg);
}

// Works like HandleOperateMsg, with its own event code and host function, and takes the same
// ordered path through QueueInOrder.
void CClientVOQ::HandleServerUndefineNsg(MessageRecord* msg) {
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  QX_SDKLOG("      %s msgType:%d, sessionType:%d, msgContent:%s, userData:%s, fileName:%s, "
            "fileUrl:%s",
            "qxsdk::CClientVOQ::HandleServerUndefineNsg", msg->msgType, msg->isGroup,
            msg->content, msg->userData, msg->fileName, msg->fileUrl);
  if (Message()->pfonReceiveServerUndefineMessage) QueueInOrder(kEvServerUndefineMessage, *msg);
}

int CClientVOQ::onOperateMessage(unsigned int serial, int reason) {
  if (!Announce(HostTable::kMessage, "qxsdk::CClientVOQ::onOperateMessage", serial, reason)) {
    return 0;
  }
  CSnMgr& mgr = CSnMgr::GetInstance();
  // Looked up with false, so the request stays in the register while its operateType decides what
  // to do. The branches below remove it themselves once their item is queued.
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), false);
  if (!request || !request->message) return 0;
  const MessageCallBackInterface* m = Message();
  int op = request->message->operateType;
  // Type 0 is a delete. Its record goes along in the item because Dispatch reads operateType and
  // msgId from it, by which time the request is out of the register.
  if (op == 0 && m->pfonDeleteMessage) {
    CallBackQueueItem item = ResultItem(kEvDeleteMessage, serial, reason);
    item.SetRecord(*request->message);
    InsertCallBackQueue(std::move(item));
    mgr.RemoveRequest(static_cast<int>(serial));
  } else if (op == 1 && m->pfonWithDrawMessage) {
    QueueEvent(kEvWithDrawMessage, serial, reason);
    mgr.RemoveRequest(static_cast<int>(serial));
  }
  return 0;
}

int CClientVOQ::onUploadFile(unsigned int serial, int reason, uint64_t offset, const char* url,
                             const char* extOpts) {
  // The upload result is not queued: the host function runs here, on the caller's thread, before
  // this method returns. The request is taken out of the register, so a serial gets one such call.
  static const char kName[] = "qxsdk::CClientVOQ::onUploadFile";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  CSnMgr& mgr = CSnMgr::GetInstance();
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), true);
  if (request && request->message) {
    // A copy, so the offset, URL and extData set for the host leave the request's record alone.
    MessageRecord msg = *request->message;
    msg.offset = offset;
    // Only a URL of 1 to 512 characters replaces the one from the request; with a null, empty or
    // longer one the host sees the request's own.
    if (url != nullptr && url[0] != '\0' && strlen(url) <= 512) CopyCut(msg.fileUrl, url);
    if (auto fn = Message()->pfonSendMediaFile) {
      std::string ext;
      if (extOpts != nullptr && extOpts[0] != '\0') {
        ext = extOpts;
      } else {
        // Without options from the caller the host gets the offset as a bare name and value,
        // without braces: an offset of 1024 gives "offset":"1024", quotes included.
        ext = "\"offset\":\"" + UInt64ToString(offset) + "\"";
      }
      msg.extData = &ext[0];
      // Success is reported to the host as 200 here, so a reason of 0 becomes 200 while any other
      // value passes unchanged. onDownloadFile makes no such change.
      fn(serial, reason == 0 ? 200 : reason, &msg);
      // extData pointed into the local string ext, which ends with this block, so the pointer is
      // cleared before that.
      msg.extData = nullptr;
    }
  }
  QX_SDKLOG("      %s clientno:%d reason:%d,offset:%" PRIu64 " , fileUrl:%s", kName,
            static_cast<int>(serial), reason, offset, OrNull(url));
  return 0;
}

int CClientVOQ::onDownloadFile(unsigned int serial, int reason, uint64_t offset) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  // Takes the request, so it is gone from the register even if the host has no function for the
  // result. Like uploads, the result goes to the host directly, not through the queue.
  SnRequestPtr request = CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true);
  if (!request || !request->message) return 0;
  MessageRecord msg = *request->message;
  msg.offset = offset;
  if (auto fn = Message()->pfonDownloadFileComplete) {
    fn(serial, reason, &msg);
    QX_SDKLOG("      %s clientno:%d,reason:%d,offset:%" PRIu64, "qxsdk::CClientVOQ::onDownloadFile",
              static_cast<int>(serial), reason, offset);
  }
  return 0;
}

int CClientVOQ::onRateOfProgressAttach(unsigned int serial, uint64_t transferred, uint64_t size) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  // Looked up without being taken, since progress can be reported many times for one serial and
  // the final result still needs the request.
  SnRequestPtr request = CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), false);
  if (request && request->message) {
    MessageRecord msg = *request->message;
    msg.fileSize = size;
    // The size is stored in the pending request as well as in the copy, so the record that
    // onUploadFile or onDownloadFile later copies can carry it.
    request->message->fileSize = size;
    if (auto fn = Message()->pfonRateOfProgressAttach) fn(serial, transferred, size, &msg);
  }
  QX_SDKLOG("      %s clientno:%d,rateSize:%" PRIu64 ",fileSize:%" PRIu64 " ",
            "qxsdk::CClientVOQ::onRateOfProgressAttach", static_cast<int>(serial), transferred,
            size);
  return 0;
}

// Uses no pending request: the file id, reason and URL go straight to the host. A null url is
// passed on as null; OrNull serves only the log line.
int CClientVOQ::onUploadVTMFileOrBuf(unsigned int fileId, int reason, const char* url) {
  static const char kName[] = "qxsdk::CClientVOQ::onUploadVTMFileOrBuf";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s  fileIdOut:%d, reason:%d, fileUrl:%s", kName, static_cast<int>(fileId),
            reason, OrNull(url));
  if (auto fn = Message()->pfonUploadVTMFileOrBuf) {
    fn(fileId, reason, url);
  } else {
    QX_SDKLOG("      %s fileIdOut:%d,pfonUploadVTMFileOrBuf=null", kName, static_cast<int>(fileId));
  }
  return 0;
}

}  // namespace qxsdk
