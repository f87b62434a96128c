/* The public header is plain C: a C host compiles it, and the records keep their packed sizes
 * (pointers are 8 bytes on this target). */
#include <qxsdk/qxsdk.h>

_Static_assert(sizeof(LoginInfo) == 52, "LoginInfo");
_Static_assert(sizeof(PersonInfoRecord) == 1187, "PersonInfoRecord");
_Static_assert(sizeof(UserStateRecord) == 4392, "UserStateRecord");
_Static_assert(sizeof(DeviceStateRecord) == 8, "DeviceStateRecord");
_Static_assert(sizeof(MessageRecord) == 22567, "MessageRecord");
_Static_assert(sizeof(DzrCmdRecord) == 271, "DzrCmdRecord");
_Static_assert(sizeof(CallBackRecord) == 172, "CallBackRecord");
_Static_assert(sizeof(GeneralCallBackInterface) == 14 * 8, "general table");
_Static_assert(sizeof(MessageCallBackInterface) == 44 * 8, "message table");
_Static_assert(sizeof(VoIPCallBackInterface) == 22 * 8, "VoIP table");
_Static_assert(sizeof(MeetingCallBackInterface) == 23 * 8, "meeting table");

int qxsdk_header_check(void) { return QXSDK_MSGID_SIZE; }
