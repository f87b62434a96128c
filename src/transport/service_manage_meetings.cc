// Meeting and interphone requests: creation, member state, speak/listen rights, data sharing,
// member and meeting lists, invitations, removal, dismissal, the interphone and its
// microphone, video publishing; and their replies.
#include "foundation/error_codes.h"
#include "login/MsgLite.pb.h"
#include "schema/meeting_messages.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

namespace mt = qx::schema::meeting_type;

namespace {

// The invitation's second trace line shows an absent text as empty.
const char* Plain(const char* s) { return s ? s : ""; }

}  // namespace

// Follows the same path as the group requests: trace, build, SendBody with the builder's code. No
// account is passed to the builder, so the kept login name plays no part. The reply comes back
// under kCreate and ends in onAsynCreateMultimediaMeeting.
int QXserviceManage::AsynCreateMultimediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingName,
                                                 const char* password, const char* keywords, int voiceMode,
                                                 int square, bool autoClose, bool autoDelete, const char* domain,
                                                 int callbackMode, const char* asUserdata) {
  // The password never reaches the trace.
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%u,voiceOrVideo=%d,meetingName=%s,keywords=%s,voiceMode=%d,square=%d,autoClose=%d,"
         "autoDelete=%d,domain=%s,callbackmode=%d,asUserdata=%s",
         SmSerial(clientNo), voiceOrVideo, SmText(meetingName), SmText(keywords), voiceMode, square,
         autoClose ? 1 : 0, autoDelete ? 1 : 0, SmText(domain), callbackMode, SmText(asUserdata));
  // Collects the settings by name, as several neighbouring parameters share a type. The password
  // is copied here although the trace above leaves it out, so a trace of this struct would have to
  // leave it out too.
  qx::schema::CreateMeetingArgs a;
  a.voiceOrVideo = voiceOrVideo;
  a.meetingName = meetingName;
  a.password = password;
  a.keywords = keywords;
  a.voiceMode = voiceMode;
  a.square = square;
  a.autoClose = autoClose;
  a.autoDelete = autoDelete;
  a.domain = domain;
  a.callbackMode = callbackMode;
  a.asUserdata = asUserdata;
  std::string body;
  const int rc = qx::schema::BuildCreateMeeting(a, &body);
  // A builder error is not returned at once but goes with the body to SendBody, as in the requests
  // below.
  return SendBody(clientNo, mt::kCreate, rc, body);
}

// Addresses one member of one meeting: useracc names the member, and isVoIP goes along to say how
// that name is to be taken. state is text here, not a number, and is passed on unread.
int QXserviceManage::AsynSetConfUserState(uint32_t* clientNo, int meetingType, const char* meetingId, int authority,
                                          const char* useracc, bool isVoIP, const char* state,
                                          const char* asUserdata) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingType=%d,meetingId=%s,authority=%d,useracc=%s,isVoIP=%d,state=%s,asUserdata=%s",
         SmSerial(clientNo), meetingType, SmText(meetingId), authority, SmText(useracc), isVoIP ? 1 : 0,
         SmText(state), SmText(asUserdata));
  qx::schema::MemberStateArgs a;
  a.meetingType = meetingType;
  a.meetingId = meetingId;
  a.authority = authority;
  a.userAcc = useracc;
  a.isVoip = isVoIP;
  a.state = state;
  a.asUserdata = asUserdata;
  std::string body;
  const int rc = qx::schema::BuildSetMemberState(a, &body);
  return SendBody(clientNo, mt::kMemberState, rc, body);
}

// One request covers all the speak and listen changes; option picks which, and it is not checked
// against a range here.
int QXserviceManage::AsynSetSpeakListen(uint32_t* clientNo, int meetingType, const char* meetingId,
                                        const char* useracc, bool isVoIP, int option) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingType=%d,meetingId=%s,useracc=%s,isVoIP=%d,option=%d", SmSerial(clientNo),
         meetingType, SmText(meetingId), SmText(useracc), isVoIP ? 1 : 0, option);
  std::string body;
  const int rc = qx::schema::BuildSetSpeakListen(meetingType, meetingId, useracc, isVoIP, option, &body);
  return SendBody(clientNo, mt::kSpeakListen, rc, body);
}

// The caller supplies the message type in prototype, so one method can both start and cancel
// sharing: the body is built the same way for each. DispatchMeetingReply knows kShareData and
// kCancelShareData, and a value outside the dispatched types would be sent but find no handler
// there.
int QXserviceManage::AsynShareData(uint32_t* clientNo, int meetingType, const char* meetingId, const char* useracc,
                                   int prototype) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingType=%d,meetingId=%s,useracc=%s,prototype=%d", SmSerial(clientNo),
         meetingType, SmText(meetingId), SmText(useracc), prototype);
  std::string body;
  // The builder is not told the type, so nothing in the body shows whether sharing starts or ends;
  // that rests on the envelope's type alone.
  const int rc = qx::schema::BuildShareData(meetingType, meetingId, useracc, &body);
  return SendBody(clientNo, prototype, rc, body);
}

// Needs the meeting's type as well as its id. The answer holds the members' video keys, which is
// why its handler traces less than the other lists do.
int QXserviceManage::AsynQueryMultiMeetingMembers(uint32_t* clientNo, int meetingType, const char* meetingId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingType=%d,meetingId=%s", SmSerial(clientNo), meetingType, SmText(meetingId));
  std::string body;
  const int rc = qx::schema::BuildQueryMeetingMembers(meetingType, meetingId, &body);
  return SendBody(clientNo, mt::kMembers, rc, body);
}

// An interphone is found by its id alone, so there is no type parameter, and the request has a
// message type of its own.
int QXserviceManage::AsynQueryInterphoneMembers(uint32_t* clientNo, const char* meetingId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingId=%s", SmSerial(clientNo), SmText(meetingId));
  std::string body;
  const int rc = qx::schema::BuildQueryInterphoneMembers(meetingId, &body);
  return SendBody(clientNo, mt::kInterphoneMembers, rc, body);
}

// Ends the whole meeting; taking out a single member is AsynDeleteMemberMultiMediaMeeting.
int QXserviceManage::AsynDismissMultiMediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,voiceOrVideo=%d,meetingId=%s", SmSerial(clientNo), voiceOrVideo, SmText(meetingId));
  std::string body;
  const int rc = qx::schema::BuildDismissMeeting(voiceOrVideo, meetingId, &body);
  return SendBody(clientNo, mt::kDismiss, rc, body);
}

// Has no paging values, unlike the group lists: the kind of meeting and the keywords are all that
// narrow the result.
int QXserviceManage::AsynQueryMultiMediaMeetings(uint32_t* clientNo, int voiceOrVideo, const char* keywords) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,voiceOrVideo=%d,keywords=%s", SmSerial(clientNo), voiceOrVideo, SmText(keywords));
  std::string body;
  const int rc = qx::schema::BuildQueryMeetings(voiceOrVideo, keywords, &body);
  return SendBody(clientNo, mt::kList, rc, body);
}

// members is one JSON text and not an array with a count, as AsynCreateInterphoneMeeting has. This
// method does not parse it, so the number of people invited is unknown here.
int QXserviceManage::AsynInviteJoinMultiMediaMeeting(uint32_t* clientNo, const char* meetingId, const char* members,
                                                     bool isSpeak, bool isListen, const char* disNumber,
                                                     const char* sdkUserData, const char* serverUserData,
                                                     const char* serverJsonData) {
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%u,meetingId=%s,members=%s,isSpeak=%d,isListen=%d,disNumber=%s,sdkuserdata=%s,"
         "serveruserdata=%s,serverjsondata=%s",
         SmSerial(clientNo), SmText(meetingId), SmText(members), isSpeak ? 1 : 0, isListen ? 1 : 0,
         SmText(disNumber), SmText(sdkUserData), SmText(serverUserData), SmText(serverJsonData));
  qx::schema::InviteArgs a;
  a.meetingId = meetingId;
  a.membersJson = members;
  a.isSpeak = isSpeak;
  a.isListen = isListen;
  a.disNumber = disNumber;
  a.sdkUserData = sdkUserData;
  a.serverUserData = serverUserData;
  a.serverJsonData = serverJsonData;
  std::string body;
  const int rc = qx::schema::BuildInviteJoinMeeting(a, &body);
  // A second trace line appears only when the body could be built, so its absence after the first
  // one points to a refused argument. It omits serverJsonData.
  if (rc == 0) {
    SM_LOG(SM_INFO,
           "tcpMsgIdOut=%u,meetingId=%s,members=%s,isSpeak=%d,isListen=%d,disNumber=%s,sdkuserdata=%s,"
           "serveruserdata=%s \n",
           SmSerial(clientNo), Plain(meetingId), Plain(members), isSpeak ? 1 : 0, isListen ? 1 : 0, Plain(disNumber),
           Plain(sdkUserData), Plain(serverUserData));
  }
  return SendBody(clientNo, mt::kInvite, rc, body);
}

// As with the member state, isVoIP goes with the member's name and must fit it. The first number
// is the meeting's kind, which has to be given besides the id.
int QXserviceManage::AsynDeleteMemberMultiMediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingId,
                                                       const char* member, bool isVoIP) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,voiceOrVideo=%d,meetingId=%s,member=%s,isVoIP=%d", SmSerial(clientNo), voiceOrVideo,
         SmText(meetingId), SmText(member), isVoIP ? 1 : 0);
  std::string body;
  const int rc = qx::schema::BuildDeleteMeetingMember(voiceOrVideo, meetingId, member, isVoIP, &body);
  return SendBody(clientNo, mt::kDeleteMember, rc, body);
}

// Takes the members as an array of memberCount texts, which must really have that many entries.
// The first trace line gives only their number, since the array has not been examined yet.
int QXserviceManage::AsynCreateInterphoneMeeting(uint32_t* clientNo, const char* const* members, int memberCount,
                                                 int createMode) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,membercount=%d", SmSerial(clientNo), memberCount);
  std::string body;
  const int rc = qx::schema::BuildCreateInterphone(members, memberCount, createMode, &body);
  // The names are traced only after the builder has accepted them, so a refused array is not
  // walked here. With two members the lines read member[0] and member[1]; a count of 0 or less
  // would trace none.
  if (rc == 0) {
    for (int i = 0; i < memberCount; ++i) SM_LOG(SM_INFO, "member[%d]=%s", i, members[i]);
  }
  return SendBody(clientNo, mt::kCreateInterphone, rc, body);
}

// Taking and giving back the microphone are one request type, told apart by isControl in the body.
// This differs from sharing and publishing, where the message type makes the difference.
int QXserviceManage::AsynControlInterphoneMic(uint32_t* clientNo, bool isControl, const char* meetingId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,isControl=%d,meetingId=%s", SmSerial(clientNo), isControl ? 1 : 0,
         SmText(meetingId));
  std::string body;
  const int rc = qx::schema::BuildControlInterphoneMic(isControl, meetingId, &body);
  return SendBody(clientNo, mt::kControlMic, rc, body);
}

// Works like AsynShareData: the caller's protoType decides between publishing and unpublishing,
// while the body holds just the meeting. The type is traced because nothing else in the line tells
// the two apart.
int QXserviceManage::AsynPublishVideo(uint32_t* clientNo, const char* meetingId, int protoType) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,meetingId=%s,protoType=%d", SmSerial(clientNo), SmText(meetingId), protoType);
  std::string body;
  const int rc = qx::schema::BuildPublishVideo(meetingId, &body);
  return SendBody(clientNo, protoType, rc, body);
}

// These three overloads exist for different parameter lists and answer alike: kNotSupported at
// once, with no trace, no request and no serial written. A caller must not wait for a callback
// after it.
int QXserviceManage::AsynUnsupportedMeetingRequest(uint32_t*, const char*, int) { return qx::err::kNotSupported; }
int QXserviceManage::AsynUnsupportedMeetingRequest(uint32_t*, const char*, const char*, int) {
  return qx::err::kNotSupported;
}
int QXserviceManage::AsynUnsupportedMeetingRequest(uint32_t*, int, const char*) { return qx::err::kNotSupported; }

// ---- replies ----

int QXserviceManage::ReportMeetingText(const MsgLiteInner& env, const qx::schema::UpwardReply& r, const char* name,
                                       int (*slot)(ServiceCore*, uint32_t, int32_t, const char*)) {
  // name labels the traced text: "meetingid" with a reply text of m1 gives meetingid=m1. A null
  // name turns the trace off, which handlers use when the text must not be written out or has
  // nothing to show.
  if (name) SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "%s=%s", name, r.has_json ? r.json.c_str() : "");
  // Needs both a core and a slot; if either is missing, the result is still returned but nobody is
  // told. The text belongs to the handler's reply object, so a listener should copy what it keeps.
  if (owner_->callbackCore() && slot) slot(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.JsonOrNull());
  return r.result;
}

int QXserviceManage::ReportMeetingList(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                                       int (*slot)(ServiceCore*, uint32_t, int32_t, const char*)) {
  // Adds a line with serial and result when there is a list, after which ReportMeetingText traces
  // the text a second time under its label. The full list is thus written out, which makes this
  // unsuitable for replies that carry keys.
  if (r.has_json)
    SM_LOG(SM_INFO, "tcpMsgIdOut=%u,reason=%d,jsonstr=%s \n", EnvelopeClientNo(env), r.result, r.json.c_str());
  return ReportMeetingText(env, r, "jsonString", slot);
}

// The id of the new meeting is the reply's text. The reader combines the envelope's error code
// with the body into r.result, so this handler does not look at either itself.
int QXserviceManage::onAsynCreateMultimediaMeeting(const MsgLiteInner& env) {
  return ReportMeetingText(env, qx::schema::ReadCreateMeetingReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                           "meetingid", owner_->callbacks().createMultimediaMeeting_state_cb);
}

// Labelled like a meeting's creation, but read by its own reader and reported to its own slot,
// since the two requests differ in message type.
int QXserviceManage::onAsynCreateInterphoneMeeting(const MsgLiteInner& env) {
  return ReportMeetingText(env, qx::schema::ReadCreateInterphoneReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                           "meetingid", owner_->callbacks().createInterphoneMeeting_state_cb);
}

// The null name means no trace line is written here at all, success or failure. The text, if there
// is one, still reaches the listener.
int QXserviceManage::onAsynControlInterphoneMic(const MsgLiteInner& env) {
  return ReportMeetingText(env, qx::schema::ReadControlMicReply(EnvelopeErrorCode(env), EnvelopeData(env)), nullptr,
                           owner_->callbacks().controlInterphoneMic_state_cb);
}

// The reply is kept in a local because it is used twice, for the short trace and for the report.
// Passing null as the name is what keeps the list out of the trace; going through
// ReportMeetingList instead would write the keys to it. The listener gets the full text.
int QXserviceManage::onAsynQueryMultiMeetingMembers(const MsgLiteInner& env) {
  const qx::schema::UpwardReply r = qx::schema::ReadMeetingMembersReply(EnvelopeErrorCode(env), EnvelopeData(env));
  // The list carries the members' video keys: only its fate is traced.
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "tcpMsgIdOut=%u,reason=%d", EnvelopeClientNo(env), r.result);
  return ReportMeetingText(env, r, nullptr, owner_->callbacks().queryMultiMeetingMembers_state_cb);
}

// Unlike the meeting's member list, this one is traced in full through ReportMeetingList.
int QXserviceManage::onAsynQueryInterphoneMembers(const MsgLiteInner& env) {
  return ReportMeetingList(env, qx::schema::ReadInterphoneMembersReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                           owner_->callbacks().queryInterphoneMembers_state_cb);
}

int QXserviceManage::onAsynQueryMultiMediaMeetings(const MsgLiteInner& env) {
  return ReportMeetingList(env, qx::schema::ReadMeetingListReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                           owner_->callbacks().queryMultiMediaMeetings_state_cb);
}

// From here on the handlers hand the envelope to ReportCodeReply and differ only in the slot they
// choose.
int QXserviceManage::onAsynSetConfUserState(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().setconfmember_state_cb);
}
int QXserviceManage::onAsynSetSpeakListen(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().setspeaklisten_state_cb);
}
// Sharing and cancelling are sent by one method but answered in two handlers, because the reply's
// type decides which listener is told. Publishing and unpublishing video are split the same way
// below.
int QXserviceManage::onAsynShareData(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().sharedata_state_cb);
}
int QXserviceManage::onAsynCancelShareData(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().cancelsharedata_state_cb);
}
int QXserviceManage::onAsynDismissMultiMediaMeeting(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().dismissMultiMediaMeeting_state_cb);
}
int QXserviceManage::onAsynInviteJoinMultiMediaMeeting(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().inviteJoinMultiMediaMeeting_state_cb);
}
int QXserviceManage::onAsynDeleteMemberMultiMediaMeeting(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().deleteMemberMultiMediaMeeting_state_cb);
}
int QXserviceManage::onAsynPublishVideo(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().publishvideo_state_cb);
}
int QXserviceManage::onAsynUnpublishVideo(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().unpublishvideo_state_cb);
}

// Counterpart of DispatchGroupReply for the meeting types: true once a handler has run, whatever
// the server answered, and false for a type that is not listed. The handlers' return values are
// not passed on, so a caller cannot learn from true that the request succeeded.
bool QXserviceManage::DispatchMeetingReply(const MsgLiteInner& env) {
  switch (EnvelopeType(env)) {
    case mt::kCreate: onAsynCreateMultimediaMeeting(env); return true;
    case mt::kMemberState: onAsynSetConfUserState(env); return true;
    case mt::kSpeakListen: onAsynSetSpeakListen(env); return true;
    // The types that callers pass in themselves, for sharing and for video, need their cases here
    // just as the fixed ones do; each has its own so that start and end reach different slots.
    case mt::kShareData: onAsynShareData(env); return true;
    case mt::kCancelShareData: onAsynCancelShareData(env); return true;
    case mt::kMembers: onAsynQueryMultiMeetingMembers(env); return true;
    case mt::kInterphoneMembers: onAsynQueryInterphoneMembers(env); return true;
    case mt::kDismiss: onAsynDismissMultiMediaMeeting(env); return true;
    case mt::kList: onAsynQueryMultiMediaMeetings(env); return true;
    case mt::kInvite: onAsynInviteJoinMultiMediaMeeting(env); return true;
    case mt::kDeleteMember: onAsynDeleteMemberMultiMediaMeeting(env); return true;
    case mt::kCreateInterphone: onAsynCreateInterphoneMeeting(env); return true;
    case mt::kControlMic: onAsynControlInterphoneMic(env); return true;
    case mt::kPublishVideo: onAsynPublishVideo(env); return true;
    case mt::kUnpublishVideo: onAsynUnpublishVideo(env); return true;
    // Nothing has been traced or reported at this point, so the envelope can still be offered to
    // another dispatcher.
    default: return false;
  }
}
