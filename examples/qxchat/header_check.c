/* The public header is plain C: a C host compiles it, and the records keep their packed sizes
 * (pointers are 8 bytes on this target). */
#include <stddef.h>

#include <qxsdk/qxsdk.h>

/* Fixes the binary layout of the public records at compile time, so a field that is added, resized
   or padded stops the build with the record's name. Packing matters here: LoginInfo is a 4-byte
   int and six pointers, 4 + 6 * 8 = 52, where natural alignment would give 56. Offsets are checked
   beside sizes because fields can trade places without changing the total. */
_Static_assert(sizeof(LoginInfo) == 52, "LoginInfo");
_Static_assert(sizeof(PersonInfoRecord) == 1187, "PersonInfoRecord");
_Static_assert(sizeof(UserStateRecord) == 4392, "UserStateRecord");
_Static_assert(sizeof(DeviceStateRecord) == 8, "DeviceStateRecord");
_Static_assert(sizeof(MessageRecord) == 22567, "MessageRecord");
_Static_assert(sizeof(DzrCmdRecord) == 271, "DzrCmdRecord");
_Static_assert(sizeof(CallBackRecord) == 172, "CallBackRecord");
_Static_assert(sizeof(VoIPCallEventRecord) == 203, "VoIPCallEventRecord");
_Static_assert(offsetof(VoIPCallEventRecord, callId) == 8, "VoIPCallEventRecord.callId");
_Static_assert(offsetof(VoIPCallEventRecord, caller) == 73, "VoIPCallEventRecord.caller");
/* The ids lie 65 bytes apart (8, 73, 138), and the last ends the record: 138 + 65 = 203. */
_Static_assert(offsetof(VoIPCallEventRecord, called) == 138, "VoIPCallEventRecord.called");
_Static_assert(sizeof(IncomingCallRecord) == 284, "IncomingCallRecord");
_Static_assert(offsetof(IncomingCallRecord, caller) == 69, "IncomingCallRecord.caller");
_Static_assert(offsetof(IncomingCallRecord, nickname) == 134, "IncomingCallRecord.nickname");
/* The steps are 65 bytes for caller, 129 for nickname and 21 for tel, which ends at 284. */
_Static_assert(offsetof(IncomingCallRecord, tel) == 263, "IncomingCallRecord.tel");
_Static_assert(sizeof(MeetingIncomingRecord) == 4510, "MeetingIncomingRecord");
_Static_assert(offsetof(MeetingIncomingRecord, callId) == 133, "MeetingIncomingRecord.callId");
_Static_assert(offsetof(MeetingIncomingRecord, tel) == 392, "MeetingIncomingRecord.tel");
_Static_assert(offsetof(MeetingIncomingRecord, userData) == 413, "MeetingIncomingRecord.userData");
_Static_assert(sizeof(ThreePartConfNoticeRecord) == 261, "ThreePartConfNoticeRecord");
_Static_assert(offsetof(ThreePartConfNoticeRecord, member) == 4, "ThreePartConfNoticeRecord.member");
/* One pointer per callback, so a new entry in a table changes its count here. */
_Static_assert(sizeof(GeneralCallBackInterface) == 14 * 8, "general table");
_Static_assert(sizeof(MessageCallBackInterface) == 44 * 8, "message table");
_Static_assert(sizeof(VoIPCallBackInterface) == 22 * 8, "VoIP table");
_Static_assert(sizeof(MeetingCallBackInterface) == 23 * 8, "meeting table");

int qxsdk_header_check(void) { return QXSDK_MSGID_SIZE; }
