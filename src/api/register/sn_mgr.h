// The pending-request register: what the client layer has asked for, kept under the request
// serial until its result arrives, plus the received messages that wait for in-order
// delivery. Finds hand out shared ownership, so an expiry on another thread never frees a
// record a caller still reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "events/records.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

struct SnRequest {
  std::string tag;                         // "Request_Message", "Request_Char", ...
  std::unique_ptr<MessageRecord> message;  // "Request_Message"
  std::string text;                        // "Request_Char"
  uint64_t stamp = 0;                      // monotonic ms of completion; 0 while pending
  uint64_t created = 0;                    // monotonic ms of registration
};
using SnRequestPtr = std::shared_ptr<SnRequest>;

class CSnMgr {
 public:
  static constexpr uint64_t kStampedLifetimeMs = 10000;
  // Twice the request time-out: a request no reply will ever answer is freed after this.
  static constexpr uint64_t kMaxAgeMs = 120000;

  static CSnMgr& GetInstance();

  static SnRequestPtr NewRequest(const std::string& tag);
  // Keeps an existing entry under the same serial (the new request is released then);
  // returns whether the request was stored.
  bool InsertRequest(int serial, SnRequestPtr request);
  SnRequestPtr FindRequest(int serial, bool remove);
  void RemoveRequest(int serial);
  // Marks a request done; it stays findable for kStampedLifetimeMs.
  bool StampRequest(int serial);
  void ExpireRequests(uint64_t limit_ms = kStampedLifetimeMs);
  size_t RequestCount();

  // Builders: take a serial, store a zero-filled record under it, return the serial.
  int AddTextMessage(const char* receiver, const char* text, int msgType, const char* userData,
                     char* outMsgId);
  int AddOperateMessage(int operateType, const char* msgId);
  int AddFileMessage(const MessageRecord& message);
  int AddCharRequest(const char* text);

  // Waiting messages, lowest version first.
  int InsertMessageVersion(uint64_t version, const ReceivedMessageRecord& message);
  int GetFirstMessageVersion(uint64_t* version, ReceivedMessageRecord* message);
  void EraseMessageVersion(uint64_t version);
  size_t GetMessageVersionCount();
  void ClearMessageVersionMap();

  // The serial counter the builders draw from; start-up points it at the core's counter.
  void SetSerialSource(std::function<int()> source);
  // Empties the register (tests).
  void ClearForTest();

 private:
  CSnMgr() = default;
  int NextSerial();
  void ExpireLocked(uint64_t limit_ms);
  std::unique_ptr<MessageRecord> BuildMessageRecord(const char* receiver, const char* text,
                                                    int msgType, const char* userData,
                                                    char* outMsgId, int serial);
  int Register(SnRequestPtr request);

  std::mutex mu_;
  std::map<int, SnRequestPtr> requests_;
  std::map<uint64_t, std::unique_ptr<ReceivedMessageRecord>> waiting_;
  std::function<int()> serial_source_;
};

}  // namespace qxsdk
