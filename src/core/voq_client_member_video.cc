// The inner client interface of conference member video: straight to the call machine.
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"

namespace {

// Turns a null text into the empty text. The result points either at the caller's own characters
// or at a literal, so nothing has to be freed.
const char* T(const char* s) { return s ? s : ""; }

// Builds on WithMachine, so 171003 comes back both when there is no core and when the core has no
// call machine. In either case op does not run.
template <typename Op>
int WithMemberVideo(Op op) {
  return WithMachine([&](QXCallMachine& m) { return op(m.MemberVideoControl()); });
}

}  // namespace

int setVideoConferenceLocalNamePrefix(const char* prefix) {
  return WithMemberVideo([&](CallMemberVideoControl& v) { return v.setVideoConferenceLocalNamePrefix(prefix); });
}

// Gathers the arguments into one MemberVideoAsk before the core is looked up, so the record is
// built even when the call then ends in 171003.
int requestConferenceMemberVideo(const char* conferenceNo, const char* password, const char* member, intptr_t view,
                                 const char* ip, int port, const char* crypto, const char* cryptoKey,
                                 int mediaSourceType) {
  // The five texts pass through T, so a null password or crypto reaches the record as an empty
  // text. The functions below hand their pointers on directly instead.
  MemberVideoAsk a;
  a.conferenceNo = T(conferenceNo);
  a.password = T(password);
  a.member = T(member);
  a.view = view;
  a.ip = T(ip);
  a.port = port;
  a.crypto = T(crypto);
  a.cryptoKey = T(cryptoKey);
  // Set to 0 for every request that enters through this function; callers have no parameter for
  // it.
  a.internalUsed = 0;
  a.mediaSourceType = mediaSourceType;
  return WithMemberVideo([&](CallMemberVideoControl& v) { return v.requestMemberVideo(a); });
}

// The final true is fixed here and cannot be chosen by the caller. stopMemberVideo_ssrc passes the
// same value in the same place.
int cancelMemberVideo(const char* conferenceNo, const char* password, const char* member, const char* ip, int port) {
  return WithMemberVideo(
      [&](CallMemberVideoControl& v) { return v.stopMemberVideo(conferenceNo, password, member, ip, port, true); });
}

// Finds its target by conference, member, ip and port, so these should be the values given when
// the video was requested.
int resetVideoConfWindow(const char* conferenceNo, const char* member, intptr_t view, const char* ip, int port) {
  return WithMemberVideo(
      [&](CallMemberVideoControl& v) { return v.resetVideoConfWindow(conferenceNo, member, view, ip, port); });
}

int releaseVideoConference(const char* conferenceNo) {
  return WithMemberVideo([&](CallMemberVideoControl& v) { return v.releaseVideoConference(conferenceNo); });
}

int setVideoConfShow(const char* conferenceNo, const char* member, const char* ip, int port, bool show) {
  return WithMemberVideo(
      [&](CallMemberVideoControl& v) { return v.setVideoConfShow(conferenceNo, member, ip, port, show); });
}

int setVideoConfRtpDump(const char* conferenceNo, const char* member, const char* ip, int port, bool start,
                        const char* fileName) {
  return WithMemberVideo([&](CallMemberVideoControl& v) {
    return v.setVideoConfRtpDump(conferenceNo, member, ip, port, start, fileName);
  });
}

// Takes the ssrc along with the picture size, where requestConferenceMemberVideo takes an address
// and port. The view comes before the size here but after it in resetVideoConfWindow_ssrc, and
// since integers convert silently, a mixed-up order may go unnoticed.
int startMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, intptr_t view,
                          uint32_t ssrc, int width, int height, const char* crypto, const char* cryptoKey) {
  return WithMemberVideo([&](CallMemberVideoControl& v) {
    return v.startMemberVideo_ssrc(conferenceNo, member, mediaSourceType, view, ssrc, width, height, crypto,
                                   cryptoKey);
  });
}

// The ssrc itself is not asked for again: conference, member and mediaSourceType identify the
// stream, so the source type must be the one used at the start.
int stopMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType) {
  return WithMemberVideo(
      [&](CallMemberVideoControl& v) { return v.stopMemberVideo_ssrc(conferenceNo, member, mediaSourceType, true); });
}

int resetVideoConfWindow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, int width,
                              int height, intptr_t view) {
  return WithMemberVideo([&](CallMemberVideoControl& v) {
    return v.resetVideoConfWindow_ssrc(conferenceNo, member, mediaSourceType, width, height, view);
  });
}

int setVideoConfShow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool show) {
  return WithMemberVideo(
      [&](CallMemberVideoControl& v) { return v.setVideoConfShow_ssrc(conferenceNo, member, mediaSourceType, show); });
}

// start selects between beginning and ending the dump, and fileName is forwarded in both cases.
int setVideoConfRtpDump_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool start,
                             const char* fileName) {
  return WithMemberVideo([&](CallMemberVideoControl& v) {
    return v.setVideoConfRtpDump_ssrc(conferenceNo, member, mediaSourceType, start, fileName);
  });
}
