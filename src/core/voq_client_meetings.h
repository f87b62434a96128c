// The inner client interface of the meeting family. Each function returns 171003 without a
// core and otherwise the result of the service-core operation it forwards to; the serial
// out-parameter is filled by the request.
#pragma once

#include <cstdint>

extern "C" {

int createMultimediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingName, const char* password,
                            const char* keywords, int voiceMode, int square, bool autoClose, bool autoDelete,
                            const char* domain, int callbackMode, const char* asUserdata);
int setMeetingMemberState(uint32_t* serial, int meetingType, const char* meetingId, int authority,
                          const char* useracc, bool isVoIP, const char* state, const char* asUserdata);
int setMeetingSpeakListen(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc, bool isVoIP,
                          int option);
int publishShareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc);
int unpublishShareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc);
// Meeting type 3 lists an interphone's members.
int queryMeetingMembers(uint32_t* serial, int meetingType, const char* meetingId);
int dismissMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId);
int queryMultiMediaMeetings(uint32_t* serial, int voiceOrVideo, const char* keywords);
int inviteJoinMultiMediaMeeting(uint32_t* serial, const char* meetingId, const char* members, bool isSpeak,
                                bool isListen, const char* disNumber, const char* sdkUserData,
                                const char* serverUserData, const char* serverJsonData);
int deleteMemberMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId, const char* member,
                                  bool isVoIP);
int createInterphoneMeeting(uint32_t* serial, const char* const* members, int memberCount, int createMode);
int controlInterphoneMic(uint32_t* serial, bool isControl, const char* meetingId);
int publishVideo(uint32_t* serial, const char* meetingId);
int unpublishVideo(uint32_t* serial, const char* meetingId);

// A conference service this system does not provide: 171003 without a core, else 171005 after
// an error line with the arguments. The serial is left unwritten.
int lockConference(uint32_t* serial, const char* confId, int bLock);
int setConferenceMemberRole(uint32_t* serial, const char* confId, const char* memberId, int memberIdType,
                            int roleId);
int getHistoryConferenceMemberInfoList(uint32_t* serial, const char* confId, const char* memberId,
                                       int memberIdType, int pageNo, int pageSize);
int conferenceSendCmd(uint32_t* serial, const char* confId, int bAllMember, const char* members,
                      const char* appData);
int conferenceGetAppSetting(uint32_t* serial);

}  // extern "C"
