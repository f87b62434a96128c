// The pending-request register: what the client layer has asked for, kept under the request
// serial until its result arrives, plus the received messages that wait for in-order
// delivery. Finds hand out shared ownership, so an expiry on another thread never frees a
// record a caller still reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/records.h"
#include "events/register/request_records.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

struct SnRequest {
  std::string tag;                         // "Request_Message", "Request_Char", ...
  std::unique_ptr<MessageRecord> message;  // "Request_Message"
  std::string text;                        // "Request_Char"
  std::unique_ptr<GroupRequestRecord> group;         // group requests
  std::unique_ptr<GroupDetailRecord> groupDetail;    // "Request_GroupDetailInfo" (creation)
  std::unique_ptr<MemberCardRecord> card;            // "Request_GroupMemberCard"
  std::unique_ptr<ModifyGroupInfo> modify;           // "Request_ModifyGroupInfo"
  std::unique_ptr<CallBackRecord> callBack;          // "Request_CallBackInfo"
  std::unique_ptr<CallInfoRecord> call;              // "Request_VoIPCallMsg"
  std::unique_ptr<MeetingRequestRecord> meeting;     // "Request_opMeeting_Param"
  uint64_t stamp = 0;                      // monotonic ms of completion; 0 while pending
  uint64_t created = 0;                    // monotonic ms of registration
  // A file job (upload, download, received file): its result comes when the transfer ends,
  // however long that takes, so it is never freed unanswered.
  bool fileJob = false;
};
using SnRequestPtr = std::shared_ptr<SnRequest>;

class CSnMgr {
 public:
  static constexpr uint64_t kStampedLifetimeMs = 10000;
  // Twice the request time-out: a signalling request no reply will ever answer is freed after
  // this. File jobs are not.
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
  int AddMediaMessage(const char* receiver, const char* fileUrl, const char* fileName, int msgType,
                      const char* userData, uint32_t offset, char* outMsgId, const char* extOpts);
  int AddDownloadMessage(const char* sender, const char* receiver, const char* url,
                         const char* fileName, const char* msgId, uint32_t offset, int msgType);
  int AddCreateGroupRequest(const char* name, int type, const char* province, const char* city,
                            int scope, const char* declared, int permission, int isDismiss,
                            const char* groupDomain, int isDiscuss);
  int AddReplyJoinGroupRequest(const char* groupId, const char* member, int confirm);
  int AddInviteJoinGroupRequest(const char* groupId, const char* const* members, int count,
                                int confirm);
  int AddReplyInviteRequest(const char* groupId, const char* invitor, int confirm);
  int AddSearchGroupRequest(int searchType, const char* keyword, int pageNo, int pageSize,
                            int paging);
  int AddGroupMemberRequest(const char* groupId, const char* member);
  int AddMemberCardRequest(const MemberCardRecord& card);
  int AddModifyGroupRequest(const ModifyGroupInfo& info);
  int AddForbidSpeakRequest(const char* groupId, const char* member, int isBan);
  int AddMessageRuleRequest(const char* groupId, uint8_t notice);
  int AddCallBackRequest(const char* caller, const char* called, const char* callerDisplay,
                         const char* calledDisplay);
  int AddMeetingRequest(const char* creator, int meetingType, const char* meetingName,
                        const char* keywords, int square, int hasPassword, uint8_t autoJoin,
                        uint8_t autoClose, const char* password, const char* meetingId);
  int AddQueryMeetingsRequest(int meetingType, const char* keywords);
  int AddInviteMeetingRequest(const char* meetingId, const char* const* members, int count,
                              uint8_t isSpeak, uint8_t isListen);
  int AddDeleteMeetingMemberRequest(int meetingType, const char* meetingId, const char* member,
                                    uint8_t isVoIP);
  int AddMeetingMemberStateRequest(int meetingType, const char* meetingId, int authority,
                                   const char* member, uint8_t isVoIP, const char* state);
  int AddSpeakListenRequest(int meetingType, const char* meetingId, const char* member,
                            uint8_t isVoIP, int option);
  int AddQueryMeetingMembersRequest(int meetingType, const char* meetingId);
  int AddInterphoneMicRequest(const char* meetingId, int isControl);
  // The first meeting request, in serial order, whose meeting id is exactly conferenceId.
  SnRequestPtr FindMeetingRequest(const char* conferenceId, bool remove);

  // Call infos, one per call id (its own lock).
  void SetMediaCallInfo(const char* callId, int callType, const char* called, const char* caller);
  SnRequestPtr FindMediaCallInfo(const char* callId, bool remove);

  // Waiting messages, lowest version first.
  int InsertMessageVersion(uint64_t version, const ReceivedMessageRecord& message);
  int GetFirstMessageVersion(uint64_t* version, ReceivedMessageRecord* message);
  void EraseMessageVersion(uint64_t version);
  // Up to `most` versions in [from, to] that are not waiting, lowest first.
  std::vector<uint64_t> MissingMessageVersions(uint64_t from, uint64_t to, size_t most);
  // Read without the register's lock: a received message asks it, and finds it empty, at
  // every version.
  size_t GetMessageVersionCount() { return waiting_count_.load(std::memory_order_acquire); }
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
  int RegisterGroup(const char* tag, std::unique_ptr<GroupRequestRecord> record);
  int RegisterMeeting(std::unique_ptr<MeetingRequestRecord> record);

  std::mutex mu_;
  std::map<int, SnRequestPtr> requests_;
  std::mutex call_mu_;
  std::map<std::string, SnRequestPtr> call_infos_;
  std::map<uint64_t, std::unique_ptr<ReceivedMessageRecord>> waiting_;
  std::atomic<size_t> waiting_count_{0};  // waiting_.size(), written under mu_
  std::function<int()> serial_source_;
};

}  // namespace qxsdk
