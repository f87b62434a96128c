/*
 * Forwards meeting, interphone and video publishing requests to the current service core, and
 * refuses a group of conference requests that have no core operation behind them. The forwarding
 * functions run one core call inside WithCore and return its int, turning bool arguments into 1 or
 * 0 on the way. Some opposite pairs share a single core operation and differ only in a constant
 * from meeting_type. The refused requests all go through UnsupportedConference, which writes the
 * trace line and supplies the result. No state is kept between calls.
 */
#include "core/voq_client_meetings.h"

#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "schema/meeting_messages.h"
#include "transport/service_manage_trace.h"

namespace mt = qx::schema::meeting_type;

namespace {

// The conference stubs: the error line is written only when there is a core to refuse with.
template <typename Log>
int UnsupportedConference(Log log) {
  // The core parameter has no name because only its existence matters: WithCore skips this lambda
  // when there is none, and then the result is 171003 with no trace line.
  return WithCore([&](ServiceCore&) {
    // The caller's lambda receives the same code that is returned next, so the ret= value in the
    // trace matches what the application sees. Each caller brings its own lambda because the
    // argument lists differ.
    log(qx::err::kNotSupported);
    return qx::err::kNotSupported;
  });
}

}  // namespace

extern "C" {

// Only autoClose and autoDelete are converted. With autoClose true and autoDelete false the core
// receives 1 and 0 in that order, between square and domain. The neighbouring parameters are ints
// as well, so a shifted argument would still compile.
int createMultimediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingName, const char* password,
                            const char* keywords, int voiceMode, int square, bool autoClose, bool autoDelete,
                            const char* domain, int callbackMode, const char* asUserdata) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_createMultimediaMeeting(serial, voiceOrVideo, meetingName, password, keywords, voiceMode, square,
                                             autoClose ? 1 : 0, autoDelete ? 1 : 0, domain, callbackMode,
                                             asUserdata);
  });
}

// isVoIP goes along with useracc as 1 or 0 to qualify the account. setMeetingSpeakListen and
// deleteMemberMultiMediaMeeting convert it the same way, so the three should stay in step.
int setMeetingMemberState(uint32_t* serial, int meetingType, const char* meetingId, int authority,
                          const char* useracc, bool isVoIP, const char* state, const char* asUserdata) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_setMeetingMemberState(serial, meetingType, meetingId, authority, useracc, isVoIP ? 1 : 0, state,
                                           asUserdata);
  });
}

int setMeetingSpeakListen(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc, bool isVoIP,
                          int option) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_setMeetingSpeakListen(serial, meetingType, meetingId, useracc, isVoIP ? 1 : 0, option);
  });
}

// Shares tolvane_shareData with unpublishShareData. The last argument alone tells the core whether
// sharing begins or ends, so a change to that operation affects both functions.
int publishShareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc) {
  return WithCore(
      [&](ServiceCore& c) { return c.tolvane_shareData(serial, meetingType, meetingId, useracc, mt::kShareData); });
}

// Must name the same meeting type, meeting and account as the publish call it is meant to undo,
// since nothing here remembers what was published.
int unpublishShareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_shareData(serial, meetingType, meetingId, useracc, mt::kCancelShareData);
  });
}

int queryMeetingMembers(uint32_t* serial, int meetingType, const char* meetingId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryMeetingMembers(serial, meetingType, meetingId); });
}

int dismissMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_dismissMultiMediaMeeting(serial, voiceOrVideo, meetingId); });
}

int queryMultiMediaMeetings(uint32_t* serial, int voiceOrVideo, const char* keywords) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryMultiMediaMeetings(serial, voiceOrVideo, keywords); });
}

// members is one text here, unlike createInterphoneMeeting, which takes an array of pointers with
// a count. The three user data texts are adjacent and of the same type, so their order has to be
// kept exactly: sdkUserData, serverUserData, serverJsonData.
int inviteJoinMultiMediaMeeting(uint32_t* serial, const char* meetingId, const char* members, bool isSpeak,
                                bool isListen, const char* disNumber, const char* sdkUserData,
                                const char* serverUserData, const char* serverJsonData) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_inviteJoinMultiMediaMeeting(serial, meetingId, members, isSpeak ? 1 : 0, isListen ? 1 : 0,
                                                 disNumber, sdkUserData, serverUserData, serverJsonData);
  });
}

int deleteMemberMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId, const char* member,
                                  bool isVoIP) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_deleteMemberMultiMediaMeeting(serial, voiceOrVideo, meetingId, member, isVoIP ? 1 : 0);
  });
}

// memberCount is the only bound on the array and is forwarded unchecked, so it has to match the
// entries the caller supplied.
int createInterphoneMeeting(uint32_t* serial, const char* const* members, int memberCount, int createMode) {
  return WithCore(
      [&](ServiceCore& c) { return c.tolvane_createInterphoneMeeting(serial, members, memberCount, createMode); });
}

// One function serves both directions: isControl true sends 1 and false sends 0 for the given
// meeting.
int controlInterphoneMic(uint32_t* serial, bool isControl, const char* meetingId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_controlInterphoneMic(serial, isControl ? 1 : 0, meetingId); });
}

// Works as a pair with unpublishVideo over tolvane_publishVideo, with the direction chosen by the
// final constant.
int publishVideo(uint32_t* serial, const char* meetingId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_publishVideo(serial, meetingId, mt::kPublishVideo); });
}

int unpublishVideo(uint32_t* serial, const char* meetingId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_publishVideo(serial, meetingId, mt::kUnpublishVideo); });
}

// With a core and bLock 1, the trace line carries ret=171005 and bLock=1, and the function then
// returns 171005. The text and serial pointers go through SmText and SmSerial to match %s and %u,
// while plain ints are printed directly.
int lockConference(uint32_t* serial, const char* confId, int bLock) {
  return UnsupportedConference([&](int ret) {
    SM_LOG(SM_ERR, "ret=%d,tcpMsgIdOut=%u,confId=%s,bLock=%d\n", ret, SmSerial(serial), SmText(confId), bLock);
  });
}

// The format and its arguments must be kept in the same order and number, as printf-style
// formatting pairs them by position.
int setConferenceMemberRole(uint32_t* serial, const char* confId, const char* memberId, int memberIdType,
                            int roleId) {
  return UnsupportedConference([&](int ret) {
    SM_LOG(SM_ERR, "ret=%d,tcpMsgIdOut=%u,confId=%s,memberId=%s,memberIdType=%d,roleId=%d\n", ret, SmSerial(serial),
           SmText(confId), SmText(memberId), memberIdType, roleId);
  });
}

int getHistoryConferenceMemberInfoList(uint32_t* serial, const char* confId, const char* memberId,
                                       int memberIdType, int pageNo, int pageSize) {
  return UnsupportedConference([&](int ret) {
    SM_LOG(SM_ERR, "ret=%d,tcpMsgIdOut=%u,confId=%s,memberId=%s,memberIdType=%d,pageNo=%d,pageSize=%d\n", ret,
           SmSerial(serial), SmText(confId), SmText(memberId), memberIdType, pageNo, pageSize);
  });
}

int conferenceSendCmd(uint32_t* serial, const char* confId, int bAllMember, const char* members,
                      const char* appData) {
  return UnsupportedConference([&](int ret) {
    SM_LOG(SM_ERR, "ret=%d,tcpMsgIdOut=%u,confId=%s,bAllMember=%d,members=%s,appData=%s\n", ret, SmSerial(serial),
           SmText(confId), bAllMember, SmText(members), SmText(appData));
  });
}

// Has no arguments besides the serial, so the trace line shows just the result and the serial.
int conferenceGetAppSetting(uint32_t* serial) {
  return UnsupportedConference(
      [&](int ret) { SM_LOG(SM_ERR, "ret=%d,tcpMsgIdOut=%u\n", ret, SmSerial(serial)); });
}

}  // extern "C"
