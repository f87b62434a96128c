// Service-core operations of the meeting family: each hands its arguments to the request
// manager unchanged, but for the member query of an interphone (meeting type 3).
#include "core/service_core.h"

namespace {

// Passes meeting operations to m_pServiceManage, which must be set beforehand, and returns the
// result of that call directly. Nothing is stored or checked on the way. Flags that arrive as
// uint8_t are turned into bool with != 0, so 1 and 2 mean the same to the manager, while int modes
// and types keep their exact value. The constant below decides the single branch, in
// tolvane_queryMeetingMembers.
constexpr int kInterphoneMeeting = 3;

}  // namespace

// autoClose and autoDelete are neighbours of the same type, as are several of the text arguments,
// so a change of order in either signature would go unnoticed by the compiler.
int ServiceCore::tolvane_createMultimediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingName,
                                                 const char* password, const char* keywords, int voiceMode,
                                                 int square, uint8_t autoClose, uint8_t autoDelete,
                                                 const char* domain, int callbackMode, const char* asUserdata) {
  return m_pServiceManage->AsynCreateMultimediaMeeting(serial, voiceOrVideo, meetingName, password, keywords,
                                                       voiceMode, square, autoClose != 0, autoDelete != 0, domain,
                                                       callbackMode, asUserdata);
}

// Ends in the manager's AsynSetConfUserState, whose name differs from this one; useful to know
// when following a call through the layers.
int ServiceCore::tolvane_setMeetingMemberState(uint32_t* serial, int meetingType, const char* meetingId,
                                               int authority, const char* useracc, uint8_t isVoIP, const char* state,
                                               const char* asUserdata) {
  return m_pServiceManage->AsynSetConfUserState(serial, meetingType, meetingId, authority, useracc, isVoIP != 0, state,
                                                asUserdata);
}

int ServiceCore::tolvane_setMeetingSpeakListen(uint32_t* serial, int meetingType, const char* meetingId,
                                               const char* useracc, uint8_t isVoIP, int option) {
  return m_pServiceManage->AsynSetSpeakListen(serial, meetingType, meetingId, useracc, isVoIP != 0, option);
}

int ServiceCore::tolvane_shareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc,
                                   int type) {
  return m_pServiceManage->AsynShareData(serial, meetingType, meetingId, useracc, type);
}

// Type 3 goes to a separate request that takes no meeting type, because the choice of method
// already says it. Any other value, for example 2, goes to the general query together with the
// type; unknown types are not rejected here.
int ServiceCore::tolvane_queryMeetingMembers(uint32_t* serial, int meetingType, const char* meetingId) {
  if (meetingType == kInterphoneMeeting) return m_pServiceManage->AsynQueryInterphoneMembers(serial, meetingId);
  return m_pServiceManage->AsynQueryMultiMeetingMembers(serial, meetingType, meetingId);
}

int ServiceCore::tolvane_dismissMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId) {
  return m_pServiceManage->AsynDismissMultiMediaMeeting(serial, voiceOrVideo, meetingId);
}

int ServiceCore::tolvane_queryMultiMediaMeetings(uint32_t* serial, int voiceOrVideo, const char* keywords) {
  return m_pServiceManage->AsynQueryMultiMediaMeetings(serial, voiceOrVideo, keywords);
}

// members is a single text here, whereas tolvane_createInterphoneMeeting takes an array of texts
// with a count. isSpeak and isListen are converted separately, so each combination of the two can
// be passed.
int ServiceCore::tolvane_inviteJoinMultiMediaMeeting(uint32_t* serial, const char* meetingId, const char* members,
                                                     uint8_t isSpeak, uint8_t isListen, const char* disNumber,
                                                     const char* sdkUserData, const char* serverUserData,
                                                     const char* serverJsonData) {
  return m_pServiceManage->AsynInviteJoinMultiMediaMeeting(serial, meetingId, members, isSpeak != 0, isListen != 0,
                                                           disNumber, sdkUserData, serverUserData, serverJsonData);
}

// Addresses the meeting by voiceOrVideo, as the dismiss and list calls do, not by the meetingType
// that the member state and speak/listen calls take.
int ServiceCore::tolvane_deleteMemberMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId,
                                                       const char* member, uint8_t isVoIP) {
  return m_pServiceManage->AsynDeleteMemberMultiMediaMeeting(serial, voiceOrVideo, meetingId, member, isVoIP != 0);
}

// memberCount has to equal the number of entries in members; the pair is passed on without a
// check.
int ServiceCore::tolvane_createInterphoneMeeting(uint32_t* serial, const char* const* members, int memberCount,
                                                 int createMode) {
  return m_pServiceManage->AsynCreateInterphoneMeeting(serial, members, memberCount, createMode);
}

// One method serves both directions: a nonzero isControl is passed as true and zero as false.
int ServiceCore::tolvane_controlInterphoneMic(uint32_t* serial, uint8_t isControl, const char* meetingId) {
  return m_pServiceManage->AsynControlInterphoneMic(serial, isControl != 0, meetingId);
}

int ServiceCore::tolvane_publishVideo(uint32_t* serial, const char* meetingId, int type) {
  return m_pServiceManage->AsynPublishVideo(serial, meetingId, type);
}
