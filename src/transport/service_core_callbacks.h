// The core callback table: every result and event of the signalling side leaves through one
// of these 154 slots. Each slot takes the core first; texts belong to the caller and live only
// for the call (they may be null); the int result is ignored by every caller.
#pragma once

#include <cstdint>

// The slots pass the core only as a pointer, so this declaration is enough, and code that fills
// the table does not need the class definition.
class ServiceCore;

using CoreCb = ServiceCore*;

// A slot is found by its position in memory: with 8-byte pointers slot n starts at byte 8 * n, so
// slot 71 is at 568. Code built with another order would call through the wrong pointer, so after
// a slot is moved, inserted or removed, both the side that fills the table and the side that calls
// it must be rebuilt. The members have no initialisers: a plain local table holds indeterminate
// pointers, while one made with {} holds nulls.
struct ServiceCoreCallbacks {
  // The time is unsigned milliseconds, so the longest that fits is 4294967295, a little under 50
  // days.
  int (*SetAlarm)(CoreCb, int32_t bEnable, uint32_t millisecond);                                     // 0
  // authState carries the AuthState values of schema/session.h, -1 to 5, and is to be read
  // together with reason. For 0 the reason tells how the login ended; 1 goes with 171148 and 4
  // with 171147. The values -1 and 5 mean no change of state, so a handler must not treat each
  // call as a transition.
  int (*registrationStateChanged)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, int32_t authState,
                                  const char* jsonString);                                           // 1
  int (*logout_StateCb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                                // 2
  // The one slot with no argument besides the core, so the core pointer is all a handler has to
  // tell which session is meant.
  int (*Will_Close_Tcp_Cb)(CoreCb);                                                                   // 3
  // The last argument is a 64-bit number where the next slot has a text. Keep it in a uint64_t; a
  // 32-bit variable would drop the upper half.
  int (*setPersonInfo_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, uint64_t version);      // 4
  // Id, reason and one text is a shape many slots share. They have the same C type, so a handler
  // stored in the wrong one of them still compiles, and only the member name guards against the
  // mix-up.
  int (*getPersonInfo_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);      // 5
  int (*getUserState_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);       // 6
  int (*getMultiDevice_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);     // 7
  int (*publishPresence_state_cb_QJ)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                   // 8
  int (*setTopContact_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                        // 9
  int (*getTopContact_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);      // 10
  int (*queryMsgReceipt_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);    // 11
  int (*publishPresence_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                      // 12
  // The arguments are named differently here, but the type is that of slot 12: an unsigned id,
  // then a signed result.
  int (*reportDetailInfo_state_cb)(CoreCb, uint32_t msgId, int32_t ret);                              // 13
  // The count travels beside the text as an argument of its own, so this handler cannot be shared
  // with the slots that end at the json.
  int (*sync_message_result)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json,
                             uint32_t msgCount);                                                     // 14
  // No text here, while slot 16 next to it has one. Casting one handler to fit both is undefined
  // behaviour, because a function must be called through its own type.
  int (*sendmessage_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                          // 15
  int (*sendDZRmessage_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);     // 16
  int (*getRedpacketToken_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);  // 17
  // The text is a bare group id in the place where slots 16 and 17 carry json. The types are
  // equal, so the compiler does not notice when such a text is handed to a json parser.
  int (*createGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* groupId);     // 18
  int (*dismissGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                         // 19
  int (*quitGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                            // 20
  int (*joinGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                            // 21
  int (*replyRequestJoinGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                // 22
  int (*inviteJoinGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                      // 23
  int (*replyInviteJoinGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                 // 24
  int (*queryOwnGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);      // 25
  int (*queryGroupDetail_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);   // 26
  int (*modifyGroup_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                          // 27
  int (*getPublicGroups_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);    // 28
  int (*searchPublicGroups_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json); // 29
  int (*queryGroupMember_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);   // 30
  int (*deleteGroupMember_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                    // 31
  int (*queryGroupMemberCard_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);  // 32
  int (*modifyGroupMemberCard_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                // 33
  int (*forbidMemberSpeak_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                    // 34
  int (*setGroupMessageRule_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                  // 35
  int (*setGroupMemberRole_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                   // 36
  int (*makecallback_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                         // 37
  // No reason argument: an unsigned number and the json are all that arrives, so the handlers for
  // id, reason and json do not fit.
  int (*receiveMultimediaMeeting_message_cb)(CoreCb, uint32_t var, const char* json);                 // 38
  // Ends in an id text rather than json, as slot 18 does.
  int (*createMultimediaMeeting_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason,
                                          const char* meetingid);                                    // 39
  int (*setconfmember_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                        // 40
  int (*setspeaklisten_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                       // 41
  int (*sharedata_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                            // 42
  int (*cancelsharedata_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                      // 43
  int (*queryMultiMeetingMembers_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);  // 44
  int (*queryInterphoneMembers_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);    // 45
  int (*dismissMultiMediaMeeting_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);             // 46
  int (*queryMultiMediaMeetings_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);   // 47
  int (*inviteJoinMultiMediaMeeting_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);          // 48
  int (*deleteMemberMultiMediaMeeting_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);        // 49
  int (*createInterphoneMeeting_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason,
                                          const char* interphoneid);                                 // 50
  // The type matches slot 50, but the text names a controller, not an interphone, so the two
  // handlers are not interchangeable although either would compile in both places.
  int (*controlInterphoneMic_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason,
                                       const char* controller);                                      // 51
  int (*publishvideo_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                         // 52
  int (*unpublishvideo_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                       // 53
  int (*sendcmdtorest_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                        // 54
  int (*operatemessage_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                       // 55
  int (*queryofflinecall_state_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason);                     // 56
  // Slots 57 to 59 start with a 64-bit number instead of a request id, and have no reason. The
  // number is called event in slot 58 and ver in the other two, so a shared handler must not store
  // all three as a version.
  int (*receive_push_dzrmessage)(CoreCb, uint64_t ver, const char* json);                             // 57
  int (*receive_push_dzrCMDmessage)(CoreCb, uint64_t event, const char* json);                        // 58
  int (*receive_push_message)(CoreCb, uint64_t ver, const char* json);                                // 59
  // Only the json arrives, so a handler that keeps the version from slot 59 has no number here to
  // move it on with.
  int (*receive_push_nover_message)(CoreCb, const char* json);                                        // 60
  // The reverse of slot 60: a version and no text.
  int (*receive_push_msgversion)(CoreCb, uint64_t ver);                                               // 61
  int (*receive_push_publishpresence_QJ)(CoreCb, const char* json);                                   // 62
  int (*receive_push_publishpresence)(CoreCb, const char* json);                                      // 63
  int (*receive_push_multidevicestate)(CoreCb, const char* json);                                     // 64
  // The pointer is not const: the handler answers by writing through it. As the int result is
  // ignored, this is the only way back for the value, and a handler that returns without writing
  // leaves in place whatever the caller had put there.
  int (*get_msg_version)(CoreCb, uint64_t* version);                                                  // 65
  // The offset is 64 bits wide and so can pass 4 GiB. The job pointer is const and untyped: the
  // compiler cannot check what the handler casts it to, so both sides must agree on the type.
  int (*upload_file)(CoreCb, uint32_t fileIdOut, int32_t reason, uint64_t offset, const void* job,
                     const char* fileUrl);                                                           // 66
  int (*upload_logfile)(CoreCb, uint32_t fileIdOut, int32_t reason);                                  // 67
  // Unlike the job of slot 66, pInfo is not const. It is untyped as well, so a wrong cast in the
  // handler goes unnoticed by the compiler.
  int (*download_file)(CoreCb, uint32_t fileIdOut, int32_t reason, uint64_t offset, void* pInfo);     // 68
  int (*download_config_file)(CoreCb, uint32_t fileIdOut, int32_t reason, uint64_t offset,
                              void* pInfo);                                                          // 69
  // There is no reason argument. Both sizes are 64-bit, and nothing in the type rules out a
  // fileSize of 0, so a handler that works out a percentage has to test for it before dividing.
  int (*rate_progress_attachfile)(CoreCb, uint32_t fileIdOut, uint64_t rateSize, uint64_t fileSize);  // 70
  // The arguments stand in the order of the TraceOrder fields in schema/session.h: on, level,
  // upload_policy, deadline. There -1 marks a level or policy that is not set and a missing
  // deadline, and the deadline counts seconds since 1970, so the sign and the full 64 bits must be
  // kept.
  int (*receive_server_enable_trace)(CoreCb, uint8_t enable, int32_t level, int32_t policy,
                                     int64_t timeOutStamp);                                          // 71
  // Neither this slot nor the next has a request id or a reason; host and port come as separate
  // arguments, with the port as a signed int.
  int (*set_lvsserver_address)(CoreCb, const char* host, int32_t port);                               // 72
  int (*set_fileserver_address)(CoreCb, const char* host, int32_t port);                              // 73
  // The loss is a float between integers, so a handler declared with an int or a double there has
  // another type and cannot be called through this slot. The average delay comes before the
  // minimum and the maximum.
  int (*check_network_stat)(CoreCb, uint32_t fileIdOut, int32_t reason, float lost, int32_t averageDelay,
                            int32_t minDelay, int32_t maxDelay, void* pInfo);                        // 74
  // reason and errCode are neighbours of the same type, so swapping them compiles without a
  // warning.
  int (*get_error_describe)(CoreCb, uint32_t fileIdOut, int32_t reason, int32_t errCode,
                            const char* errCodeDescribe);                                            // 75
  int (*upload_VTM_FileOrBuf)(CoreCb, uint32_t fileIdOut, int32_t reason, void* pInfo,
                              const char* downurl);                                                  // 76
  // The two type numbers come before the call id here, whereas slots 78 to 90 start with the call
  // id.
  int (*incoming_call)(CoreCb, int32_t callType, int32_t confType, const char* callid,
                       const char* caller);                                                          // 77
  int (*call_proceeding)(CoreCb, const char* callid);                                                 // 78
  int (*call_alering)(CoreCb, const char* callid);                                                    // 79
  int (*call_answered)(CoreCb, const char* callid, int32_t bInternalCall);                            // 80
  // Four int32_t arguments follow the call id, and the compiler cannot tell them apart. Their
  // order is reason, state, callEvent, bInternalCall; slot 80 has only the last of them.
  int (*call_released)(CoreCb, const char* callid, int32_t reason, int32_t state, int32_t callEvent,
                       int32_t bInternalCall);                                                       // 81
  // An int8_t prints as a character through a C++ stream; convert it to int to log its number.
  int (*call_dtmfReceived)(CoreCb, const char* callid, int8_t dtmf);                                  // 82
  // Request and response share one type, with video before reason. Stored the wrong way round, the
  // two handlers would still compile.
  int (*call_switchMediaTypeRequest)(CoreCb, const char* callid, int32_t video, int32_t reason);      // 83
  int (*call_switchMediaTypeResponse)(CoreCb, const char* callid, int32_t video, int32_t reason);     // 84
  // The int after the call id is a type here and a reason in slot 95, so the position alone does
  // not tell what it means.
  int (*call_Paused)(CoreCb, const char* callid, int32_t type, int32_t reason);                       // 85
  int (*call_Resumed)(CoreCb, const char* callid, int32_t type, int32_t reason);                      // 86
  // Media reports pass through unchanged; their meaning belongs to the media path.
  int (*call_audioData)(CoreCb, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                        uint8_t e);                                                                  // 87
  // Same type as slot 87: four pointer-sized values and a byte. intptr_t is 4 bytes wide on a
  // 32-bit target and 8 on a 64-bit one, so handlers must not narrow the values to int.
  int (*call_videoData)(CoreCb, const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                        uint8_t e);                                                                  // 88
  // The fifth value is pointer-sized here, not the byte of slot 87, so a handler for audio data
  // does not fit this slot.
  int (*call_audioCaptureData)(CoreCb, const char* callid, intptr_t a, intptr_t b, intptr_t c,
                               intptr_t d, intptr_t e);                                              // 89
  // One value more than slot 89, six in all after the call id.
  int (*call_videoCaptureData)(CoreCb, const char* callid, intptr_t a, intptr_t b, intptr_t c,
                               intptr_t d, intptr_t e, intptr_t f);                                  // 90
  // Has no call id argument, unlike the slots around it; the json is all the handler gets besides
  // the core.
  int (*call_PushRemoteCandidate)(CoreCb, const char* pJson);                                         // 91
  // mediaType and type are separate numbers, with the address between them: mediaType, ip, port,
  // type.
  int (*call_MediaDestinationChanged)(CoreCb, const char* callid, int32_t mediaType, const char* ip,
                                      int32_t port, int32_t type);                                   // 92
  int (*call_FloorStatusNotify)(CoreCb, const char* callid, int32_t reason);                          // 93
  int (*call_NoCamera)(CoreCb, const char* callid);                                                   // 94
  int (*call_NoMicRecording)(CoreCb, const char* callid, int32_t reason);                             // 95
  // This slot and the next identify their source by an integer handle, not by a text id.
  int (*LiveStream_NetworkStatus)(CoreCb, int32_t handle, int32_t status);                            // 96
  int (*LiveStream_VideoResolution)(CoreCb, int32_t handle, int32_t width, int32_t height);           // 97
  // Carries two pairs of conference and member texts, one at the front and one at the end. All
  // four are const char*, so a mix-up of the pairs is not caught by the compiler.
  int (*conference_RequestConferenceMemberVideo)(CoreCb, const char* conferenceId, const char* member,
                                                 int32_t reason, const char* ip, int32_t port,
                                                 int32_t internalUsed, int32_t mediaSourceType,
                                                 const char* originalConferenceId,
                                                 const char* originalMember);                        // 98
  // Has one argument more than slot 98: window sits between reason and ip. A handler copied from
  // slot 98 needs it added in that place, or everything from ip on would be shifted.
  int (*conference_CancelConferenceMemberVideo)(CoreCb, const char* conferenceId, const char* member,
                                                int32_t reason, int32_t window, const char* ip,
                                                int32_t port, int32_t internalUsed,
                                                int32_t mediaSourceType, const char* originalConferenceId,
                                                const char* originalMember);                         // 99
  // The first text is either a call id or a conference id, and isVideoConference comes only after
  // the two sizes, so a handler has to read that far before it looks the id up.
  int (*call_conference_RemoteVideoRatio)(CoreCb, const char* callidOrConferenceId, int32_t width,
                                          int32_t height, int32_t isVideoConference, const char* member,
                                          const char* ip, int32_t port);                             // 100
  // sendCodecScale points to a float that is not const, so the handler can write a value back
  // through it, as with the version of slot 65. Call id and conference id are separate texts here,
  // unlike in slot 100.
  int (*call_conference_ShareWindowSizeChange)(CoreCb, const char* callid, const char* conferenceId,
                                               int32_t width, int32_t height, float* sendCodecScale); // 101
  // The id is called clientNo here instead of tcpMsgIdOut; the type is the same as in slot 2.
  int (*inviteJoin_ThreePartConf_cb)(CoreCb, uint32_t clientNo, int32_t reason);                      // 102
  int (*received_ThreePartConf_message_cb)(CoreCb, uint32_t var, const char* json);                   // 103
  int (*Conference_ReceivedNotification_cb)(CoreCb, uint32_t var, const char* json);                  // 104
  // No conference id argument: the reason follows the request id directly, which sets this slot
  // apart from slot 106.
  int (*Conference_Create_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);        // 105
  // The conference id stands between the request id and the reason. Slots 107, 108, 111 to 134 and
  // 137 to 141 have the same type but leave their parameters unnamed, so this line is the one to
  // read for such an order.
  int (*Conference_Delete_cb)(CoreCb, uint32_t tcpMsgIdOut, const char* confId, int32_t reason,
                              const char* json);                                                     // 106
  int (*Conference_Update_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                   // 107
  int (*Conference_GetInfo_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                  // 108
  // This slot and the next return to the order of slot 105: request id, reason, json, with no
  // conference id in between.
  int (*Conference_GetInfoList_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, const char* json);   // 109
  int (*Conference_GetHistoryInfoList_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason,
                                          const char* json);                                         // 110
  // From here to slot 134 the type does not change, so a table filled by position can slip by one
  // without a compile error. Assign these slots by member name.
  int (*Conference_Lock_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                     // 111
  int (*Conference_MemberJoin_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);               // 112
  int (*Conference_MemberQuit_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);               // 113
  int (*Conference_UpdateMember_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);             // 114
  int (*Conference_GetMemberInfo_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);            // 115
  int (*Conference_GetMemberInfoList_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);        // 116
  int (*Conference_InviteMember_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);             // 117
  int (*Conference_MemberRejectInvitation_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);   // 118
  int (*Conference_KickoutMember_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);            // 119
  int (*Conference_SetMemberRole_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);            // 120
  int (*Conference_GetHistoryMemberInfoList_cb)(CoreCb, uint32_t, const char*, int32_t, const char*); // 121
  int (*Conference_SendCmd_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                  // 122
  int (*Conference_GetAppSetting_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);            // 123
  int (*Conference_MediaControl_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);             // 124
  int (*Conference_Record_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                   // 125
  int (*Conference_AudioPlay_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);                // 126
  int (*Conference_StartPublishVideo_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);        // 127
  int (*Conference_StopPublishVideo_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);         // 128
  int (*Conference_StartScreenSharing_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);       // 129
  int (*Conference_StopScreenSharing_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);        // 130
  int (*Conference_StartPublishVoice_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);        // 131
  int (*Conference_StopPublishVoice_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);         // 132
  int (*Conference_OpenWhiteboard_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);           // 133
  int (*Conference_CloseWhiteboard_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);          // 134
  // Breaks the run of equal types: four integers follow the reason and there is no text. A handler
  // of slot 134 does not fit here.
  int (*Conference_AutoShareDoc_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, int32_t state,
                                    int32_t docId, int32_t currentPageIndex, int32_t pageNum);       // 135
  // Same type as slot 135. The two integers after the reason have no name here, so do not take
  // them for the state and docId of the slot before.
  int (*Conference_SwitchWhiteboardOrDoc_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t reason, int32_t,
                                             int32_t, int32_t currentPageIndex, int32_t pageNum);    // 136
  // Back to the type of slot 106, up to and including slot 141.
  int (*Conference_ClearWhiteboardCurrentPage_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);  // 137
  int (*Conference_GotoWhiteboardPage_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);       // 138
  int (*Conference_DrawUndoWhiteboard_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);       // 139
  int (*Conference_DrawRedoWhiteboard_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);       // 140
  int (*Conference_kolmRePaint_cb)(CoreCb, uint32_t, const char*, int32_t, const char*);              // 141
  // There is no reason argument: the int after the request id is the room id, so a handler that
  // tests it as a result code would misread it.
  int (*Conference_CallLkolmLoadPngImage_cb)(CoreCb, uint32_t tcpMsgIdOut, int32_t roomId, int32_t,
                                             int32_t docId, int32_t pageIndex);                      // 142
  // The json alone, in the shape of slot 60, with no id to match it to a request.
  int (*receive_chatroom_push_nover_message)(CoreCb, const char* json);                               // 143
  int (*chatroom_sendMessage_cb)(CoreCb, uint32_t clientNo, int32_t reason);                          // 144
  // Of slots 144 to 153, this one and slots 147 and 148 add a json text to the id and reason; the
  // others end at the reason.
  int (*chatroom_enter_cb)(CoreCb, uint32_t clientNo, int32_t reason, const char* json);              // 145
  int (*chatroom_exit_cb)(CoreCb, uint32_t clientNo, int32_t reason);                                 // 146
  int (*chatroom_fetchChatroomInfo_cb)(CoreCb, uint32_t clientNo, int32_t reason, const char* json);  // 147
  int (*chatroom_fetchChatroomMembers_cb)(CoreCb, uint32_t clientNo, int32_t reason, const char* json);  // 148
  int (*chatroom_kickMember_cb)(CoreCb, uint32_t clientNo, int32_t reason);                           // 149
  int (*chatroom_updateChatroomInfo_cb)(CoreCb, uint32_t clientNo, int32_t reason);                   // 150
  int (*chatroom_updateMemberOption_cb)(CoreCb, uint32_t clientNo, int32_t reason);                   // 151
  int (*chatroom_updateChatRoomMemberRole_cb)(CoreCb, uint32_t clientNo, int32_t reason);             // 152
  // The last slot, at byte 1224 with 8-byte pointers. A new slot added after it leaves the offsets
  // of the others unchanged, but the table grows and the count in the assertion below must grow
  // with it.
  int (*chatroom_updateMyChatroomMemberInfo_cb)(CoreCb, uint32_t clientNo, int32_t reason);           // 153
};

// Stops the build when a slot is added or dropped without changing the count: 1232 bytes with
// 8-byte pointers, 616 with 4-byte ones. It checks the size alone, so two slots that have traded
// places, or a wrong number in a trailing comment, still pass.
static_assert(sizeof(ServiceCoreCallbacks) == 154 * sizeof(void*), "154 slots, one pointer each");
