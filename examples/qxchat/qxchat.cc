// qxchat: a small host of the QX client SDK. It initialises the SDK, registers all four
// callback tables, logs in to the given server with the given account, prints every callback
// it receives as one line, and reads commands from standard input:
//
//   send <receiver> <text...>     send a text message (to an account or a group id)
//   sendfile <receiver> <path>    send a file message, with a progress bar while it uploads
//   download <url> <path>         fetch a file from the file server into path
//   create <name> [discuss|public] [permission]   create a group
//   invite <group> <confirm> <member...>          invite members (confirm 0: no answer needed)
//   join <group> [declared]       apply to join a group
//   reply-join <group> <applicant> <confirm>      answer an application (1 yes)
//   reply-invite <group> <inviter> <confirm>      answer an invitation (1 yes)
//   members <group>, detail <group>               query a group
//   quit-group <group>, dismiss <group>           leave or dismiss a group
//   presence <type> [data]        publish presence
//   call <user> [video|slides]    place a voice (or video, or video with a shared screen) call
//   answer                        answer the incoming call
//   hangup                        release the current call
//   dtmf <digits>                 send DTMF digits in the current call
//   hold | unhold                 pause or resume the current call
//   switch <video|voice>          ask the peer to switch the current call's media
//   conf-invite <member>          bring <member> into the current call (a three-party conference)
//   conf-video <window> | conf-video stop   draw the three-party member's picture into the X11
//                                 window, or stop it
//   devices                       list cameras (with their formats), speakers and microphones
//   camera <index> [capability] [fps] [rotate]   select the camera of calls (rotate 2, 3, 4:
//                                 90, 180, 270 degrees; 0 follows the device)
//   view <remote> [local]         the windows (X11 ids) of calls' video; the remote picture's
//                                 size is reported once its first frame is drawn
//   view-reset <remote> [local]   move the current call's video into other windows
//   mute <0|1>                    the microphone's mute
//   window new | window close <id>   open a window of qxchat's own on $DISPLAY (its id printed
//                                 as "window <id>"), or close one, also while video is drawn into it
//   share [<screen>|window <n>|off]   list what can be shared, or share screen <screen> (0 the
//                                 first) or window <n> in the current call, or stop sharing
//   member-video <member> [window] [screen]   a member's picture (or shared screen) in the
//                                 meeting joined last (without a window: one of qxchat's own on
//                                 $DISPLAY, or none to draw into); member-video-cancel <member>
//                                 [screen] ends it
//   member-video-reset <member> <window> [screen]   move that picture into another window (0:
//                                 none, still received); member-video-release [meeting] end every
//                                 member picture of the meeting (by default the one joined last)
//   share-meeting <meeting> [off] share the screen chosen with "share" into a meeting (the
//                                 server names where its stream goes), or stop
//   record <file> | record stop   record what the current call's speaker plays, or stop
//   snapshot <file>               save the peer's last picture of the current call (PNG, JPEG)
//   printscreen <x> <y> <w> <h> <file>   save that rectangle of the screen as <file> (PNG, or
//                                 BMP or JPEG by the extension .bmp or .jpg)
//   wait <answered|released|incoming|picture|dtmf|switched> [SECONDS] [COUNT]   wait until that call
//                                 event has come COUNT times in all (1 by default)
//                                 (picture: the first remote picture's size; dtmf: a digit
//                                 received; switched: the peer's answer to a media switch)
//   mediadata                     received audio frames so far (with --process-data 1)
//   listen <SECONDS> [TIMEOUT]    wait until the --speaker-file holds SECONDS of sound
//   sleep <SECONDS>               pause the script
//   stats                         the current call's RTCP figures and the engine's video streams
//   meet <command> ...            meetings and interphones (see RunMeetingCommand)
//   publish <meeting>, unpublish <meeting>   publish the own video in a video meeting, or stop
//   logout                        log out (the process keeps running)
//   quit                          shut down and exit
//
// Usage: qxchat --server HOST:PORT --user NAME [--app APPID] [--token TOKEN] [--auth TYPE]
//               [--file-server HOST:PORT] [--data DIR] [--expect TEXT] [--timeout SECONDS]
//               [--auto-answer 1] [--mic-tone HZ] [--speaker-file PATH] [--srtp SUITE]
//               [--fetch-to DIR] [--process-data 1] [--ring WAV] [--ringback WAV]
//               [--audio-codec PCMU|G729|OPUS8K|OPUS16K|OPUS48K]
//
// --data keeps the SDK's local database (message versions) in DIR instead of beside the
// executable, so that several accounts or runs do not share it.
//
// With --expect, qxchat waits until a received message carries exactly TEXT (exit status 1
// when the time-out passes first, the demo's check), then runs the commands of its input. With
// --fetch-to, qxchat downloads the first file message it receives into DIR under the file's
// name and exits 0 when the download completed, 1 when it failed or the time-out passed.
//
// --srtp makes the calls SRTP with that suite (SetSrtpEnabled(1, SUITE)).
// --audio-codec leaves that one of the switchable audio codecs on and turns the others off
// (SetCodecEnabled), so that calls from and to this host use it.
// --process-data 1 hands the calls' received audio to the host (SetProcessDataEnabled(1, 0));
// the command mediadata prints how many frames came and how many were not silent.
// --ring and --ringback choose the WAV files played while a call rings here or at the peer.
// --auto-answer answers every incoming call. --mic-tone and --speaker-file put the media
// engine's test devices in place of the sound card: the microphone sends a sine of HZ, the
// speaker writes what it plays to a WAV file (16-bit mono, 48 kHz). qxchat hands them to the
// SDK through the engine's environment settings, read when the SDK starts.
#include <X11/Xlib.h>
#include <qxsdk/qxsdk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out_mu;
std::string g_user = "?";
std::string g_expect;
std::mutex g_done_mu;
std::condition_variable g_done_cv;
bool g_done = false;
std::atomic<int> g_connect_state{-1};
std::atomic<unsigned> g_last_result{0};  // clientNo of the last send result
std::atomic<unsigned> g_last_download{0};
std::atomic<int> g_last_download_reason{0};
int g_timeout_s = 30;
std::string g_fetch_to;
std::atomic<unsigned> g_fetch_serial{0};
std::atomic<int> g_fetch_status{-1};  // -1 waiting, 0 done, 1 failed

// The call state the commands read: the current call's id and the count of each call event.
std::mutex g_call_mu;
std::string g_call_id;
bool g_auto_answer = false;
// Received audio frames of --process-data, and those with a sample that is not 0.
std::atomic<long> g_audio_frames{0}, g_audio_sounding{0};
std::atomic<int> g_incoming{0}, g_answered{0}, g_released{0}, g_pictures{0}, g_digits{0},
    g_switched{0};
// The live stream of the live-push and live-play commands (0: none), and what it reported.
std::atomic<int> g_live{0}, g_live_connected{0}, g_live_ended{0}, g_live_pictures{0};

// Every callback prints a line and a waiting command wakes on it; state a callback sets after
// its line wakes it again. It looks again now and then for what nothing announces.
std::mutex g_wake_mu;
std::condition_variable g_wake;

void Wake() {
  std::lock_guard<std::mutex> wake(g_wake_mu);
  g_wake.notify_all();
}
void SetResult(unsigned client_no) {
  g_last_result = client_no;
  Wake();
}
void Bump(std::atomic<int>& counter) {
  ++counter;
  Wake();
}

// Commands wait (bounded) for the login to finish, and a send for its result, so that a
// script piped into qxchat runs in order.
template <class P>
bool WaitUntil(P done, std::chrono::milliseconds look_every = std::chrono::milliseconds(250)) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(g_timeout_s);
  std::unique_lock<std::mutex> lock(g_wake_mu);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_wake.wait_for(lock, look_every);
  }
  return true;
}

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> lock(g_out_mu);
    std::printf("[%s] %s\n", g_user.c_str(), buf);
    std::fflush(stdout);
  }
  Wake();
}

const char* S(const char* s) { return s ? s : "(null)"; }

// A sent message's id begins with the session's link id, a credential: only what follows its
// "|" is printed.
std::string ShownId(const char* id) {
  const char* bar = id ? std::strchr(id, '|') : nullptr;
  return bar ? std::string("***") + bar : std::string(S(id));
}

void Message(const char* field, const MessageRecord* m) {
  if (m == nullptr) {
    Line("%s(null)", field);
    return;
  }
  Line("%s(type=%d id=%s from=%s to=%s text=%s offline=%d)", field, m->msgType, ShownId(m->msgId).c_str(), m->sender,
       m->receiver, m->content, m->reserved);
}

void Received(const char* field, MessageRecord* m) {
  Message(field, m);
  if (m != nullptr && !g_expect.empty() && g_expect == m->content) {
    std::lock_guard<std::mutex> lock(g_done_mu);
    g_done = true;
    g_done_cv.notify_all();
  }
}

void Finish(int status) {
  std::lock_guard<std::mutex> lock(g_done_mu);
  g_fetch_status = status;
  g_done = true;
  g_done_cv.notify_all();
}

// A bar of 20 cells drawn each time the transfer crosses another 5 percent.
void Progress(unsigned clientNo, uint64_t done, uint64_t size) {
  static std::mutex mu;
  static unsigned last_serial = 0;
  static int last_step = -1;
  const int percent = size == 0 ? 100 : static_cast<int>(done * 100 / size);
  const int step = percent / 5;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (clientNo == last_serial && step == last_step) return;
    last_serial = clientNo;
    last_step = step;
  }
  char bar[21];
  for (int i = 0; i < 20; ++i) bar[i] = i < step ? '#' : '.';
  bar[20] = '\0';
  Line("progress(clientNo=%u) [%s] %3d%% %llu/%llu", clientNo, bar, percent, (unsigned long long)done,
       (unsigned long long)size);
}

void ReceivedFile(MessageRecord* m) {
  if (m == nullptr) return;
  Line("pfonReceiveFile(type=%d id=%s from=%s name=%s url=%s size=%llu)", m->msgType, m->msgId, m->sender,
       m->fileName, m->fileUrl, (unsigned long long)m->fileSize);
  if (g_fetch_to.empty() || g_fetch_serial != 0) return;
  std::string name = m->fileName;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "received";
  const std::string path = g_fetch_to + "/" + name;
  int serial = 0;
  int ret = DownloadFileMessage(&serial, m->sender, m->receiver, m->fileUrl, path.c_str(), m->msgId, m->msgType);
  Line("DownloadFileMessage(url=%s path=%s) -> %d clientNo=%d", m->fileUrl, path.c_str(), ret, serial);
  if (ret != 0 && ret != 200) Finish(1);
  else g_fetch_serial = static_cast<unsigned>(serial);
}

GeneralCallBackInterface GeneralTable() {
  GeneralCallBackInterface g{};
  g.pfonLogInfo = [](const char* t) { Line("pfonLogInfo(%s)", S(t)); };
  g.pfonLogOut = [](int r) { Line("pfonLogOut(reason=%d)", r); };
  g.pfonConnectState = [](int s, int r) {
    g_connect_state = s;
    Line("pfonConnectState(state=%d reason=%d)", s, r);
  };
  g.pfonSetPersonInfo = [](unsigned c, int r, uint64_t v) {
    Line("pfonSetPersonInfo(clientNo=%u reason=%d version=%llu)", c, r, (unsigned long long)v);
  };
  g.pfonGetPersonInfo = [](unsigned c, int r, PersonInfoRecord* p) {
    Line("pfonGetPersonInfo(clientNo=%u reason=%d nick=%s)", c, r, p ? p->nickName : "");
  };
  g.pfonGetUserState = [](unsigned c, int r, int n, UserStateRecord*) {
    Line("pfonGetUserState(clientNo=%u reason=%d count=%d)", c, r, n);
  };
  g.pfonPublishPresence = [](unsigned c, int r) { Line("pfonPublishPresence(clientNo=%u reason=%d)", c, r); };
  g.pfonReceiveFriendsPublishPresence = [](int n, UserStateRecord* u) {
    Line("pfonReceiveFriendsPublishPresence(count=%d first=%s)", n, n > 0 && u ? u[0].useracc : "");
  };
  g.pfonSoftVersion = [](const char* v, int m, const char* d) {
    Line("pfonSoftVersion(version=%s mode=%d desc=%s)", S(v), m, S(d));
  };
  g.pfonGetOnlineMultiDevice = [](unsigned c, int r, int n, DeviceStateRecord*) {
    Line("pfonGetOnlineMultiDevice(clientNo=%u reason=%d count=%d)", c, r, n);
  };
  g.pfonReceiveMultiDeviceState = [](int n, DeviceStateRecord*) { Line("pfonReceiveMultiDeviceState(count=%d)", n); };
  g.pfonSendCmdToRest = [](unsigned c, int r) { Line("pfonSendCmdToRest(clientNo=%u reason=%d)", c, r); };
  g.pfonPublishPresence_QJ = [](unsigned c, int r) { Line("pfonPublishPresence_QJ(clientNo=%u reason=%d)", c, r); };
  g.pfonReceiveFriendsPublishPresence_QJ = [](int n, UserStateRecord*) {
    Line("pfonReceiveFriendsPublishPresence_QJ(count=%d)", n);
  };
  return g;
}

// A group notice: its kind, the group, who sent it and whom it is about.
void Notice(const GroupNoticeMessage* n) {
  if (n == nullptr || n->notice == nullptr) {
    Line("pfonReceiveGroupNoticeMessage(null)");
    return;
  }
  const char* p = static_cast<const char*>(n->notice);
  if (n->kind == 1) p += sizeof(int32_t);  // the invitation record starts with confirm
  const char* sender = p;
  const char* group = sender + 65;
  const char* name = group + 34;
  const char* after_head = name + 129 + 21;
  // Every other record names its member right after the common head; kind 3 names none.
  const char* member = after_head;
  if (n->kind == 0) member = static_cast<const GroupNoticeRecord1*>(n->notice)->member;
  if (n->kind == 1) member = static_cast<const GroupNoticeRecord2*>(n->notice)->member;
  if (n->kind == 3) member = "";
  Line("pfonReceiveGroupNoticeMessage(kind=%d group=%.33s name=%.128s sender=%.64s member=%.64s)", n->kind, group,
       name, sender, member);
}

MessageCallBackInterface MessageTable() {
  MessageCallBackInterface m{};
  m.pfonSendTextMessage = [](unsigned c, int r, MessageRecord* msg) {
    Line("pfonSendTextMessage(clientNo=%u reason=%d id=%s)", c, r, ShownId(msg ? msg->msgId : "").c_str());
    SetResult(c);
  };
  m.pfonReceiveMessage = [](MessageRecord* msg) { Received("pfonReceiveMessage", msg); };
  m.pfonReceiveOfflineMessage = [](MessageRecord* msg) { Received("pfonReceiveOfflineMessage", msg); };
  m.pfonSendMediaFile = [](unsigned c, int r, MessageRecord* msg) {
    Line("pfonSendMediaFile(clientNo=%u reason=%d url=%s)", c, r, msg ? msg->fileUrl : "");
    SetResult(c);
  };
  m.pfonDownloadFileComplete = [](unsigned c, int r, MessageRecord*) {
    Line("pfonDownloadFileComplete(clientNo=%u reason=%d)", c, r);
    g_last_download_reason = r;
    g_last_download = c;
    Wake();
    if (c == g_fetch_serial) Finish(r == 200 ? 0 : 1);
  };
  m.pfonRateOfProgressAttach = [](unsigned c, uint64_t done, uint64_t size, MessageRecord*) { Progress(c, done, size); };
  m.pfonReceiveFile = [](MessageRecord* msg) { ReceivedFile(msg); };
  m.pfonOfflineMessageCount = [](int n) { Line("pfonOfflineMessageCount(count=%d)", n); };
  m.pfonGetOfflineMessage = []() -> int {
    Line("pfonGetOfflineMessage() -> all");
    return -1;
  };
  m.pfonOfflineMessageComplete = []() { Line("pfonOfflineMessageComplete()"); };
  m.pfonRecordingTimeOut = [](int ms, const char* u) { Line("pfonRecordingTimeOut(ms=%d data=%s)", ms, S(u)); };
  m.pfonFinishedPlaying = [](const char* u, int r) { Line("pfonFinishedPlaying(data=%s reason=%d)", S(u), r); };
  m.pfonRecordingAmplitude = [](double level, const char*) { Line("pfonRecordingAmplitude(%.2f)", level); };
  m.pfonDeleteMessage = [](unsigned c, int r, int t, const char* id) {
    Line("pfonDeleteMessage(clientNo=%u reason=%d type=%d id=%s)", c, r, t, ShownId(id).c_str());
  };
  m.pfononReceiveNoVersionMessage = [](MessageRecord* msg) { Message("pfononReceiveNoVersionMessage", msg); };
  m.pfonOnReceiveOperateNoticeMessage = [](MessageRecord* msg) { Message("pfonOnReceiveOperateNoticeMessage", msg); };
  m.pfonSetTopContact = [](unsigned c, int r) { Line("pfonSetTopContact(clientNo=%u reason=%d)", c, r); };
  m.pfonGetTopContact = [](unsigned c, int r, int n, char**) {
    Line("pfonGetTopContact(clientNo=%u reason=%d count=%d)", c, r, n);
  };
  m.pfonWithDrawMessage = [](unsigned c, int r) { Line("pfonWithDrawMessage(clientNo=%u reason=%d)", c, r); };
  m.pfonUploadVTMFileOrBuf = [](unsigned c, int r, const char* u) {
    Line("pfonUploadVTMFileOrBuf(clientNo=%u reason=%d url=%s)", c, r, S(u));
  };
  m.pfonReceiveServerUndefineMessage = [](MessageRecord* msg) { Message("pfonReceiveServerUndefineMessage", msg); };
  m.pfonSendDzrMessage = [](unsigned c, int r, const char* t) {
    Line("pfonSendDzrMessage(clientNo=%u reason=%d text=%s)", c, r, S(t));
  };
  m.pfonReceiveDzrMessage = [](MessageRecord* msg) { Message("pfonReceiveDzrMessage", msg); };
  m.pfonReceiveDzrCmdMessage = [](DzrCmdRecord* d) {
    Line("pfonReceiveDzrCmdMessage(event=%d account=%s)", d ? d->event : 0, d ? d->osUnityAccount : "");
  };
  m.pfonCreateGroup = [](unsigned c, int r, const char* g) { Line("pfonCreateGroup(clientNo=%u reason=%d group=%s)", c, r, S(g)); SetResult(c); };
  m.pfonDismissGroup = [](unsigned c, int r, const char* g) { Line("pfonDismissGroup(clientNo=%u reason=%d group=%s)", c, r, S(g)); SetResult(c); };
  m.pfonQuitGroup = [](unsigned c, int r, const char* g) { Line("pfonQuitGroup(clientNo=%u reason=%d group=%s)", c, r, S(g)); SetResult(c); };
  m.pfonJoinGroup = [](unsigned c, int r, const char* g) { Line("pfonJoinGroup(clientNo=%u reason=%d group=%s)", c, r, S(g)); SetResult(c); };
  m.pfonReplyRequestJoinGroup = [](unsigned c, int r, const char* g, const char* who, int ok) {
    Line("pfonReplyRequestJoinGroup(clientNo=%u reason=%d group=%s member=%s confirm=%d)", c, r, S(g), S(who), ok);
    SetResult(c);
  };
  m.pfonInviteJoinGroup = [](unsigned c, int r, const char* g, int ok, int n, const char**) {
    Line("pfonInviteJoinGroup(clientNo=%u reason=%d group=%s confirm=%d members=%d)", c, r, S(g), ok, n);
    SetResult(c);
  };
  m.pfonReplyInviteJoinGroup = [](unsigned c, int r, const char* g, const char* who, int ok) {
    Line("pfonReplyInviteJoinGroup(clientNo=%u reason=%d group=%s member=%s confirm=%d)", c, r, S(g), S(who), ok);
    SetResult(c);
  };
  m.pfonQueryOwnGroup = [](unsigned c, int r, int n, GroupRecord*) { Line("pfonQueryOwnGroup(clientNo=%u reason=%d count=%d)", c, r, n); SetResult(c); };
  m.pfonQueryGroupDetail = [](unsigned c, int r, GroupDetailRecord* d) {
    Line("pfonQueryGroupDetail(clientNo=%u reason=%d group=%s)", c, r, d ? d->groupId : "");
    SetResult(c);
  };
  m.pfonModifyGroup = [](unsigned c, int r, ModifyGroupInfo*) { Line("pfonModifyGroup(clientNo=%u reason=%d)", c, r); SetResult(c); };
  m.pfonSearchPublicGroup = [](unsigned c, int r, int t, const char* k, int n, PublicGroupRecord*) {
    Line("pfonSearchPublicGroup(clientNo=%u reason=%d type=%d keyword=%s count=%d)", c, r, t, S(k), n);
    SetResult(c);
  };
  m.pfonQueryGroupMember = [](unsigned c, int r, const char* g, int n, GroupMemberRecord* list) {
    std::string names;
    for (int i = 0; list != nullptr && i < n; ++i) names += (i ? "," : "") + std::string(list[i].member);
    Line("pfonQueryGroupMember(clientNo=%u reason=%d group=%s count=%d members=%s)", c, r, S(g), n, names.c_str());
    SetResult(c);
  };
  m.pfonDeleteGroupMember = [](unsigned c, int r, const char* g, const char* who) {
    Line("pfonDeleteGroupMember(clientNo=%u reason=%d group=%s member=%s)", c, r, S(g), S(who));
    SetResult(c);
  };
  m.pfonQueryGroupMemberCard = [](unsigned c, int r, MemberCardRecord*) { Line("pfonQueryGroupMemberCard(clientNo=%u reason=%d)", c, r); SetResult(c); };
  m.pfonModifyGroupMemberCard = [](unsigned c, int r, MemberCardRecord*) { Line("pfonModifyGroupMemberCard(clientNo=%u reason=%d)", c, r); SetResult(c); };
  m.pfonForbidMemberSpeakGroup = [](unsigned c, int r, const char* g, const char* who, int ban) {
    Line("pfonForbidMemberSpeakGroup(clientNo=%u reason=%d group=%s member=%s ban=%d)", c, r, S(g), S(who), ban);
    SetResult(c);
  };
  m.pfonSetGroupMessageRule = [](unsigned c, int r, const char* g, int ban) {
    Line("pfonSetGroupMessageRule(clientNo=%u reason=%d group=%s ban=%d)", c, r, S(g), ban);
    SetResult(c);
  };
  m.pfonReceiveGroupNoticeMessage = [](GroupNoticeMessage* n) { Notice(n); };
  m.pfonSetGroupMemberRole = [](unsigned c, int r) { Line("pfonSetGroupMemberRole(clientNo=%u reason=%d)", c, r); SetResult(c); };
  m.pfonSearchPublicGroupPaging = [](unsigned c, int r, int t, const char* k, int n, PublicGroupRecord*, int page) {
    Line("pfonSearchPublicGroupPaging(clientNo=%u reason=%d type=%d keyword=%s count=%d page=%d)", c, r, t, S(k), n, page);
    SetResult(c);
  };
  return m;
}

const char* CallEventName(int event) {
  switch (event) {
    case 0: return "proceeding";
    case 1: return "alerting";
    case 3: return "answered";
    case 4: return "released";
    default: return "other";
  }
}

std::string CurrentCall() {
  std::lock_guard<std::mutex> lock(g_call_mu);
  return g_call_id;
}

void SetCurrentCall(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_call_mu);
  g_call_id = id;
}

VoIPCallBackInterface VoIPTable() {
  VoIPCallBackInterface v{};
  v.pfnonCallEvents = [](int r, VoIPCallEventRecord* e) {
    if (e == nullptr) {
      Line("pfnonCallEvents(reason=%d)", r);
      return;
    }
    Line("pfnonCallEvents(event=%s reason=%d call=%s type=%d caller=%s called=%s)",
         CallEventName(e->event), r, e->callId, e->callType, e->caller, e->called);
    if (e->event == 3) Bump(g_answered);
    if (e->event == 4) {
      {
        std::lock_guard<std::mutex> lock(g_call_mu);
        if (g_call_id == e->callId) g_call_id.clear();
      }
      Bump(g_released);
    }
  };
  v.pfonMakeCallBack = [](unsigned c, int r, CallBackRecord* cb) {
    Line("pfonMakeCallBack(clientNo=%u reason=%d called=%s)", c, r, cb ? cb->called : "");
  };
  v.pfonCallIncoming = [](IncomingCallRecord* in) {
    Line("pfonCallIncoming(call=%s type=%d caller=%s nickname=%s tel=%s)", in->callId, in->callType,
         in->caller, in->nickname, in->tel);
    char nickname[4097] = {0};
    Line("GetCallData(nickname) -> %d %s", GetCallData("nickname", nickname), nickname);
    SetCurrentCall(in->callId);
    Bump(g_incoming);
    if (g_auto_answer) Line("AcceptCall(%s) -> %d", in->callId, AcceptCall(in->callId));
  };
  v.pfonAudioData = [](const char*, intptr_t samples, intptr_t length, intptr_t, intptr_t, int send) {
    if (send) return;
    const int16_t* s = reinterpret_cast<const int16_t*>(samples);
    const int n = *reinterpret_cast<const int*>(length) / 2;
    ++g_audio_frames;
    if (std::any_of(s, s + n, [](int16_t x) { return x != 0; })) ++g_audio_sounding;
  };
  v.pfonDtmfReceived = [](const char* id, int d) -> int {
    Line("pfonDtmfReceived(call=%s dtmf=%c)", S(id), d);
    Bump(g_digits);
    return 0;
  };
  v.pfonSwitchCallMediaTypeRequest = [](const char* id, int video, int r) {
    Line("pfonSwitchCallMediaTypeRequest(call=%s video=%d reason=%d)", S(id), video, r);
    // This host takes every switch the peer offers.
    Line("ResponseSwitchCallMediaType(%d) -> %d", video, ResponseSwitchCallMediaType(id, video));
  };
  v.pfonSwitchCallMediaTypeResponse = [](const char* id, int video, int r) {
    Line("pfonSwitchCallMediaTypeResponse(call=%s video=%d reason=%d)", S(id), video, r);
    Bump(g_switched);
  };
  v.pfonRemoteVideoRatio = [](const char* id, int w, int h, int t, const char* who) {
    Line("pfonRemoteVideoRatio(call=%s %dx%d type=%d member=%s)", S(id), w, h, t, S(who));
    Bump(g_pictures);
  };
  v.pfonNoCamera = [](const char* id) { Line("pfonNoCamera(call=%s)", S(id)); };
  v.pfonNoMicRecording = [](const char* id, int r) { Line("pfonNoMicRecording(call=%s reason=%d)", S(id), r); };
  v.pfonLiveStreamNetworkStatus = [](int h, int s) {
    Line("pfonLiveStreamNetworkStatus(%d status=%d)", h, s);
    if (s == QXSDK_LIVE_STREAM_CONNECTED) Bump(g_live_connected);
    if (s == QXSDK_LIVE_STREAM_LOST || s == QXSDK_LIVE_STREAM_FAILED) Bump(g_live_ended);
  };
  v.pfonLiveStreamVideoResolution = [](int h, int w, int hh) {
    Line("pfonLiveStreamVideoResolution(%d %dx%d)", h, w, hh);
    Bump(g_live_pictures);
  };
  v.pfonFloorStatusNotify = [](const char* id, int r) { Line("pfonFloorStatusNotify(call=%s reason=%d)", S(id), r); };
  v.pfonInviteJoinThreePartConf = [](unsigned c, int r, void*) {
    Line("pfonInviteJoinThreePartConf(clientNo=%u reason=%d)", c, r);
    SetResult(c);
  };
  v.pfonReceiveThreePartConfNotification = [](ThreePartConfNoticeRecord* n, void*) {
    Line("pfonReceiveThreePartConfNotification(var=%d member=%s)", n ? n->var : 0, n ? n->member : "");
  };
  v.pfonRequestThreeConfMemberVideo = [](int r, const char* conf, const char* who, int t, int) {
    Line("pfonRequestThreeConfMemberVideo(reason=%d conf=%s member=%s type=%d)", r, S(conf), S(who), t);
  };
  v.pfonCancelThreeConfMemberVideo = [](int r, const char* conf, const char* who, int t, int) {
    Line("pfonCancelThreeConfMemberVideo(reason=%d conf=%s member=%s type=%d)", r, S(conf), S(who), t);
  };
  v.pfonCallPaused = [](const char* id, int t, int r, int) { Line("pfonCallPaused(call=%s type=%d reason=%d)", S(id), t, r); };
  v.pfonCallResumed = [](const char* id, int t, int r, int) { Line("pfonCallResumed(call=%s type=%d reason=%d)", S(id), t, r); };
  return v;
}

// The last incoming meeting call, for "meet accept".
std::mutex g_meeting_mu;
// The meeting joined last, and the room its notices name (for a meeting joined by accepting).
std::string g_joined_meeting, g_meeting_room;
MeetingIncomingRecord g_meeting_incoming{};
bool g_has_meeting_incoming = false;

// The meeting the member-video commands address: the one joined last.
std::string MemberVideoMeeting() {
  std::lock_guard<std::mutex> lock(g_meeting_mu);
  return g_joined_meeting.empty() ? g_meeting_room : g_joined_meeting;
}

MeetingCallBackInterface MeetingTable() {
  MeetingCallBackInterface m{};
  m.pfonCreateInterphoneMeeting = [](unsigned c, int r, const char* id) {
    Line("pfonCreateInterphoneMeeting(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  m.pfonControlInterphoneMic = [](unsigned c, int r, const char* who, const char* id, int take) {
    Line("pfonControlInterphoneMic(clientNo=%u reason=%d controller=%s id=%s take=%d)", c, r, S(who), S(id), take);
    SetResult(c);
  };
  m.pfonReceiveInterphoneMeetingMessage = [](InterphoneMeetingMsgRecord* n) {
    Line("pfonReceiveInterphoneMeetingMessage(var=%d type=%d id=%s from=%s who=%s state=%s)", n->var, n->type,
         n->interphoneid, n->from, n->who, n->state);
  };
  m.pfonMeetingIncoming = [](MeetingIncomingRecord* in) {
    Line("pfonMeetingIncoming(confType=%d conf=%s call=%s caller=%s nickname=%s)", in->confType, in->confId,
         in->callId, in->caller, in->nickname);
    std::lock_guard<std::mutex> lock(g_meeting_mu);
    g_meeting_incoming = *in;
    g_has_meeting_incoming = true;
  };
  m.pfonReceiveVoiceMeetingMessage = [](VoiceMeetingMsgRecord* n) {
    Line("pfonReceiveVoiceMeetingMessage(var=%d type=%d room=%s who=%s voip=%d state=%s forbid=%s)", n->var, n->type,
         n->chatroomid, n->who, n->isVoipAccount, n->state, n->forbid);
  };
  m.pfonReceiveVideoMeetingMessage = [](VideoMeetingMsgRecord* n) {
    Line("pfonReceiveVideoMeetingMessage(var=%d type=%d room=%s who=%s videostate=%d datastate=%d state=%s)", n->var,
         n->type, n->roomid, n->who, n->videostate, n->datastate, n->state);
    std::lock_guard<std::mutex> lock(g_meeting_mu);
    g_meeting_room = n->roomid;
  };
  m.pfonCreateMultimediaMeeting = [](unsigned c, int r, MeetingResultRecord* mt) {
    Line("pfonCreateMultimediaMeeting(clientNo=%u reason=%d id=%s name=%s password=%d)", c, r,
         mt ? mt->meetingId : "", mt ? mt->meetingName : "", mt ? mt->hasPassword : 0);
    SetResult(c);
  };
  m.pfonJoinMeeting = [](int r, const char* id) {
    Line("pfonJoinMeeting(reason=%d id=%s)", r, S(id));
    if ((r == 0 || r == 200) && id) {
      std::lock_guard<std::mutex> lock(g_meeting_mu);
      g_joined_meeting = id;
    }
  };
  m.pfonQueryMeetingMembers = [](unsigned c, int r, const char* id, int n, MeetingMemberRecord* list) {
    Line("pfonQueryMeetingMembers(clientNo=%u reason=%d id=%s count=%d)", c, r, S(id), n);
    for (int i = 0; i < n; ++i) {
      Line("  member=%s type=%d state=%s forbid=%s voip=%d online=%d mic=%d", list[i].member, list[i].type,
           list[i].state, list[i].forbid, list[i].isVoipAccount, list[i].online, list[i].mic);
    }
    SetResult(c);
  };
  m.pfonDismissMultiMediaMeeting = [](unsigned c, int r, const char* id) {
    Line("pfonDismissMultiMediaMeeting(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  m.pfonQueryMultiMediaMeetings = [](unsigned c, int r, int n, MeetingResultRecord* list) {
    Line("pfonQueryMultiMediaMeetings(clientNo=%u reason=%d count=%d)", c, r, n);
    for (int i = 0; i < n; ++i) {
      Line("  meeting=%s type=%d name=%s creator=%s keywords=%s square=%d password=%d joined=%d", list[i].meetingId,
           list[i].meetingType, list[i].meetingName, list[i].creator, list[i].keywords, list[i].square,
           list[i].hasPassword, list[i].joined);
    }
    SetResult(c);
  };
  m.pfonDeleteMemberMultiMediaMeeting = [](unsigned c, int r, MeetingMemberOpRecord* op) {
    Line("pfonDeleteMemberMultiMediaMeeting(clientNo=%u reason=%d id=%s member=%s)", c, r, op ? op->meetingId : "",
         op ? op->member : "");
    SetResult(c);
  };
  m.pfonInviteJoinMultiMediaMeeting = [](unsigned c, int r, MeetingInvitationRecord* inv) {
    Line("pfonInviteJoinMultiMediaMeeting(clientNo=%u reason=%d id=%s count=%d)", c, r, inv ? inv->meetingId : "",
         inv ? inv->memberCount : 0);
    SetResult(c);
  };
  m.pfonPublishVideo = [](unsigned c, int r, const char* id) {
    Line("pfonPublishVideo(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  m.pfonUnpublishVideo = [](unsigned c, int r, const char* id) {
    Line("pfonUnpublishVideo(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  m.pfonRequestConferenceMemberVideo = [](int r, const char* conf, const char* who, int t) {
    Line("pfonRequestConferenceMemberVideo(reason=%d conf=%s member=%s type=%d)", r, S(conf), S(who), t);
  };
  m.pfonCancelConferenceMemberVideo = [](int r, const char* conf, const char* who, int t) {
    Line("pfonCancelConferenceMemberVideo(reason=%d conf=%s member=%s type=%d)", r, S(conf), S(who), t);
  };
  m.pfonExitMeeting = [](const char* id) { Line("pfonExitMeeting(id=%s)", S(id)); };
  m.pfonExitInterphoneMeeting = [](const char* id) { Line("pfonExitInterphoneMeeting(id=%s)", S(id)); };
  m.pfonSetMeetingSpeakListen = [](unsigned c, int r, SpeakListenRecord* q) {
    Line("pfonSetMeetingSpeakListen(clientNo=%u reason=%d member=%s option=%d)", c, r, q ? q->member : "",
         q ? q->option : 0);
    SetResult(c);
  };
  m.pfonSetMeetingMemberState = [](unsigned c, int r, MeetingMemberStateRecord* q) {
    Line("pfonSetMeetingMemberState(clientNo=%u reason=%d member=%s authority=%d state=%s)", c, r, q ? q->member : "",
         q ? q->authority : 0, q ? S(q->state) : "");
    SetResult(c);
  };
  m.pfonPublishShareData = [](unsigned c, int r, const char* id) {
    Line("pfonPublishShareData(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  m.pfonUnpublishShareData = [](unsigned c, int r, const char* id) {
    Line("pfonUnpublishShareData(clientNo=%u reason=%d id=%s)", c, r, S(id));
    SetResult(c);
  };
  return m;
}

bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = text.substr(0, colon);
  *port = std::atoi(text.c_str() + colon + 1);
  return *port > 0 && *port < 65536;
}

// The host's configuration file: "scrambler.NAME = VALUE" lines set the SDK's scrambler
// settings (blank lines and lines starting with # are skipped). False on the first line that
// is neither or that the SDK refuses; the values are never printed.
bool ApplyConfig(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  const std::string prefix = "scrambler.";
  char buf[512];
  bool ok = true;
  while (ok && std::fgets(buf, sizeof buf, f)) {
    std::string line = buf;
    auto trim = [](std::string t) {
      const char* blank = " \t\r\n";
      size_t b = t.find_first_not_of(blank), e = t.find_last_not_of(blank);
      return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    };
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = trim(line.substr(0, eq == std::string::npos ? 0 : eq));
    ok = eq != std::string::npos && key.compare(0, prefix.size(), prefix) == 0;
    if (ok) {
      std::string name = key.substr(prefix.size());
      int rc = SetScramblerSetting(name.c_str(), trim(line.substr(eq + 1)).c_str());
      Line("SetScramblerSetting(%s) -> %d", name.c_str(), rc);
      ok = rc == 0;
    }
  }
  std::fclose(f);
  return ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qxchat --server HOST:PORT --user NAME [--app APPID] [--token TOKEN]\n"
               "              [--auth TYPE] [--file-server HOST:PORT] [--data DIR]\n"
               "              [--config FILE] [--expect TEXT] [--fetch-to DIR] [--timeout SECONDS]\n"
               "              [--auto-answer 1] [--mic-tone HZ] [--speaker-file PATH]\n"
               "              [--srtp SUITE] [--process-data 1] [--ring WAV] [--ringback WAV]\n"
               "              [--audio-codec PCMU|G729|OPUS8K|OPUS16K|OPUS48K]\n");
  return 2;
}

// Waits for the result callback of the request that went out under `serial` (the caller makes
// the request first: the serial is only known once the export returns).
void AwaitResult(const char* what, int ret, const int& serial) {
  Line("%s -> %d clientNo=%d", what, ret, serial);
  if (ret != 0 && ret != 200) return;
  unsigned want = static_cast<unsigned>(serial);
  if (!WaitUntil([want] { return g_last_result == want; })) Line("no result yet for clientNo=%d", serial);
}

// The current call's recordings: "record FILE" records what its speaker plays, "record stop"
// ends that; "snapshot FILE" saves the peer's last picture. False for any other command.
bool RunRecordingCommand(const std::string& cmd, std::istringstream& in) {
  if (cmd != "record" && cmd != "snapshot") return false;
  std::string file, id = CurrentCall();
  std::getline(in, file);
  if (!file.empty() && file[0] == ' ') file.erase(0, 1);
  if (cmd == "snapshot") {
    Line("GetRemoteVideoSnapshot(%s %s) -> %d", id.c_str(), file.c_str(),
         GetRemoteVideoSnapshot(id.c_str(), file.c_str()));
  } else if (file == "stop") {
    Line("StopRecordPlayout(%s) -> %d", id.c_str(), StopRecordPlayout(id.c_str()));
  } else {
    Line("StartRecordPlayout(%s %s) -> %d", id.c_str(), file.c_str(), StartRecordPlayout(id.c_str(), file.c_str()));
  }
  return true;
}

// share: without an argument the list; "off" stops sharing; a number shares that screen,
// "window" and a number that window.
void RunShareCommand(std::istringstream& in) {
  std::string what;
  in >> what;
  int type = 0;
  if (what == "window") {
    type = 1;
    in >> what;
  }
  const std::string id = CurrentCall();
  if (what == "off") {
    Line("SetLocalShareDevice(%s, off) -> %d", id.c_str(), SetLocalShareDevice(id.c_str(), false));
    return;
  }
  ShareDeviceInfo* devices = nullptr;
  const int n = GetShareDeviceInfo(&devices);
  Line("GetShareDeviceInfo() -> %d", n);
  int screen = 0;
  for (int i = 0; i < n && devices; ++i) {
    const ShareDeviceInfo& d = devices[i];
    Line("  %s %d id=%lld name=%s", d.type == 0 ? "screen" : "window", d.type == 0 ? screen : i - screen,
         static_cast<long long>(d.id), d.name);
    if (d.type == 0) ++screen;
  }
  if (what.empty()) return;
  const int wanted = std::atoi(what.c_str());
  for (int i = 0, seen = 0; i < n && devices; ++i) {
    if (devices[i].type != type || seen++ != wanted) continue;
    Line("SelectShareDevice(%d, %lld) -> %d", type, static_cast<long long>(devices[i].id),
         SelectShareDevice(type, devices[i].id));
    Line("SetLocalShareDevice(%s, on) -> %d", id.c_str(), SetLocalShareDevice(id.c_str(), true));
    return;
  }
  Line("share: no %s %s", type == 1 ? "window" : "screen", what.c_str());
}

// Live streams: "live-push URL [CAMERA CAPABILITY]" pushes the camera (with that profile of
// the camera list) and the microphone, "live-play URL" plays a stream, "live-stop" ends and
// releases it. False for any other command. The URL is not printed: it may hold a password.
bool RunLiveCommand(const std::string& cmd, std::istringstream& in) {
  if (cmd != "live-push" && cmd != "live-play" && cmd != "live-stop") return false;
  if (cmd == "live-stop") {
    const int h = g_live.exchange(0);
    Line("StopLiveStream(%d) -> %d", h, StopLiveStream(h));
    Line("ReleaseLiveStream(%d) -> %d", h, ReleaseLiveStream(h));
    return true;
  }
  std::string url;
  int camera = -1, capability = -1;
  in >> url >> camera >> capability;
  if (g_live == 0) {
    int h = 0;
    Line("CreateLiveStream() -> %d handle=%d", CreateLiveStream(0, &h), h);
    g_live = h;
  }
  const int h = g_live;
  g_live_connected = 0;
  g_live_ended = 0;
  g_live_pictures = 0;
  if (cmd == "live-play") {
    Line("PlayLiveStream(%d) -> %d", h, PlayLiveStream(h, url.c_str(), 0));
    return true;
  }
  if (camera >= 0 && capability >= 0)
    Line("SetVideoProfileLiveStream(%d camera=%d capability=%d) -> %d", h, camera, capability,
         SetVideoProfileLiveStream(h, camera, capability));
  Line("PushLiveStream(%d) -> %d", h, PushLiveStream(h, url.c_str(), 0));
  return true;
}

// "printscreen X Y W H FILE": the rectangle of the screen saved as FILE, a PNG, or a BMP or
// JPEG by its extension (.bmp, .jpg). False for any other command.
bool RunPictureCommand(const std::string& cmd, std::istringstream& in) {
  if (cmd != "printscreen") return false;
  int x = 0, y = 0, w = 0, h = 0;
  std::string file;
  in >> x >> y >> w >> h;
  std::getline(in, file);
  if (!file.empty() && file[0] == ' ') file.erase(0, 1);
  const int taken = PrintScreen(x, y, w, h);
  Line("PrintScreen(%d %d %d %d) -> %d", x, y, w, h, taken);
  if (taken != 1) return true;
  // SaveAsPic adds the extension of the type itself.
  const size_t slash = file.rfind('/'), dot = file.rfind('.');
  std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(dot) : "";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int type = ext == ".bmp" ? 2 : ext == ".jpg" || ext == ".jpeg" ? 3 : 1;
  if (ext == ".png" || type != 1) name.erase(name.size() - ext.size());
  if (folder.empty()) folder = "/";
  Line("SaveAsPic(%s %s %d) -> %d", name.c_str(), folder.c_str(), type, SaveAsPic(name.c_str(), folder.c_str(), type));
  return true;
}

// The group commands; false when `cmd` is none of them.
// qxchat's own windows on $DISPLAY, made and closed from the command thread alone.
Display* OwnDisplay() {
  static Display* display = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  return display;
}

// 0 without a display.
unsigned long NewWindow() {
  Display* d = OwnDisplay();
  if (!d) return 0;
  const unsigned long w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

// A picture asked for without a window: one of qxchat's own with a display; without one, any id
// but 0 has the engine decode the picture and report its size.
unsigned long PictureWindow() {
  const unsigned long w = NewWindow();
  return w != 0 ? w : 1;
}

// Devices and views: devices, camera, view, window, mute.
bool RunDeviceCommand(const std::string& cmd, std::istringstream& in) {
  if (cmd == "devices") {
    CameraInfo* cameras = nullptr;
    const int n = GetCameraInfo(&cameras);
    Line("GetCameraInfo() -> %d", n);
    for (int i = 0; i < n && cameras; ++i) {
      std::string formats;
      for (int j = 0; j < cameras[i].capabilityCount; ++j)
        formats += " " + std::to_string(cameras[i].capabilities[j].width) + "x" +
                   std::to_string(cameras[i].capabilities[j].height) + "@" +
                   std::to_string(cameras[i].capabilities[j].maxfps);
      Line("camera %d: %s id=%s formats:%s", cameras[i].index, cameras[i].name, cameras[i].id, formats.c_str());
    }
    SpeakerInfo* speakers = nullptr;
    const int s = GetSpeakerInfo(&speakers);
    Line("GetSpeakerInfo() -> %d", s);
    for (int i = 0; i < s && speakers; ++i) Line("speaker %d: %s", speakers[i].index, speakers[i].name);
    MicroPhoneInfo* mics = nullptr;
    const int m = GetMicroPhoneInfo(&mics);
    Line("GetMicroPhoneInfo() -> %d", m);
    for (int i = 0; i < m && mics; ++i) Line("microphone %d: %s", mics[i].index, mics[i].name);
  } else if (cmd == "camera") {
    int index = 0, capability = 0, fps = 15, rotate = 1;
    in >> index >> capability >> fps >> rotate;
    Line("SelectCamera(%d capability=%d fps=%d rotate=%d) -> %d", index, capability, fps, rotate,
         SelectCamera(index, capability, fps, rotate, true));
  } else if (cmd == "view") {
    long remote = 0, local = 0;
    in >> remote >> local;
    Line("SetVideoView(%ld %ld) -> %d", remote, local, SetVideoView(remote, local));
  } else if (cmd == "view-reset") {
    long remote = 0, local = 0;
    in >> remote >> local;
    const std::string id = CurrentCall();
    Line("ResetVideoView(%s %ld %ld) -> %d", id.c_str(), remote, local, ResetVideoView(id.c_str(), remote, local));
  } else if (cmd == "window") {
    std::string what;
    unsigned long id = 0;
    in >> what >> id;
    if (what == "new") {
      Line("window %lu", NewWindow());
    } else if (what == "close" && OwnDisplay() && id != 0) {
      XDestroyWindow(OwnDisplay(), id);
      XSync(OwnDisplay(), False);
      Line("window %lu closed", id);
    } else {
      Line("window: new, or close <id> with a display");
    }
  } else if (cmd == "mute") {
    int on = 1;
    in >> on;
    const int ret = SetMute(on != 0);
    Line("SetMute(%d) -> %d muted=%d", on, ret, GetMuteStatus() ? 1 : 0);
  } else {
    return false;
  }
  return true;
}

bool RunGroupCommand(const std::string& cmd, std::istringstream& in) {
  std::string group, who, text;
  int serial = 0;
  if (cmd == "create") {
    // create <name> [discuss] [permission]
    std::string name, kind;
    int permission = 1;
    in >> name >> kind >> permission;
    const bool discuss = kind == "discuss";
    int ret = CreateGroup(&serial, name.c_str(), 0, "", "", 1, "", permission, 0, "", discuss);
    AwaitResult("CreateGroup", ret, serial);
  } else if (cmd == "invite") {
    // invite <group> <confirm> <member...>
    int confirm = 0;
    in >> group >> confirm;
    std::vector<std::string> members;
    while (in >> who) members.push_back(who);
    std::vector<const char*> list;
    for (const std::string& m : members) list.push_back(m.c_str());
    int ret = InviteJoinGroup(&serial, group.c_str(), "", list.data(), static_cast<int>(list.size()), confirm);
    AwaitResult("InviteJoinGroup", ret, serial);
  } else if (cmd == "join") {
    in >> group;
    std::getline(in, text);
    AwaitResult("JoinGroup", JoinGroup(&serial, group.c_str(), text.c_str()), serial);
  } else if (cmd == "reply-join" || cmd == "reply-invite") {
    // reply-join <group> <applicant> <confirm>, reply-invite <group> <inviter> <confirm>
    int confirm = 0;
    in >> group >> who >> confirm;
    if (cmd == "reply-join") {
      int ret = ReplyRequestJoinGroup(&serial, group.c_str(), who.c_str(), confirm);
      AwaitResult("ReplyRequestJoinGroup", ret, serial);
    } else {
      int ret = ReplyInviteJoinGroup(&serial, group.c_str(), who.c_str(), confirm);
      AwaitResult("ReplyInviteJoinGroup", ret, serial);
    }
  } else if (cmd == "quit-group") {
    in >> group;
    AwaitResult("QuitGroup", QuitGroup(&serial, group.c_str()), serial);
  } else if (cmd == "dismiss") {
    in >> group;
    AwaitResult("DismissGroup", DismissGroup(&serial, group.c_str()), serial);
  } else if (cmd == "members") {
    in >> group;
    AwaitResult("QueryGroupMember", QueryGroupMember(&serial, group.c_str(), "", 0), serial);
  } else if (cmd == "detail") {
    in >> group;
    AwaitResult("QueryGroupDetail", QueryGroupDetail(&serial, group.c_str()), serial);
  } else {
    return false;
  }
  return true;
}

// "meet <command> ...": the meeting and interphone commands (voice meetings, type 1, but for
// create-video; an interphone's id is its meeting id). Members are VoIP accounts.
bool RunMeetingCommand(const std::string& cmd, std::istringstream& in) {
  if (cmd != "meet") return false;
  std::string sub, id, who, text;
  int serial = 0;
  constexpr int kVoice = 1, kVideo = 2;
  in >> sub;
  if (sub == "create") {
    // meet create <name> [password]: the creator joins at once.
    std::string name, password;
    in >> name >> password;
    int ret = CreateMultimediaMeeting(&serial, kVoice, name.c_str(), password.c_str(), "", 0, 0, true, false, false);
    AwaitResult("CreateMultimediaMeeting", ret, serial);
  } else if (sub == "create-video") {
    // meet create-video <name> [password]: a video meeting; nobody joins yet.
    std::string name, password;
    in >> name >> password;
    int ret = CreateMultimediaMeeting(&serial, kVideo, name.c_str(), password.c_str(), "", 0, 0, false, false, false);
    AwaitResult("CreateMultimediaMeeting", ret, serial);
  } else if (sub == "join") {
    // meet join <id> [password|-] [type]: type 6 joins to share a screen into the meeting.
    std::string password;
    int type = kVoice;
    in >> id >> password >> type;
    if (password == "-") password.clear();
    Line("JoinMeeting(%s) -> %d", id.c_str(), JoinMeeting(type, id.c_str(), password.c_str()));
  } else if (sub == "accept") {
    MeetingIncomingRecord incoming;
    {
      std::lock_guard<std::mutex> lock(g_meeting_mu);
      if (!g_has_meeting_incoming) {
        Line("no incoming meeting");
        return true;
      }
      incoming = g_meeting_incoming;
      g_has_meeting_incoming = false;
    }
    Line("AcceptMeeting(%s) -> %d", incoming.confId, AcceptMeeting(&incoming));
  } else if (sub == "exit") {
    in >> id;
    Line("ExitMeeting(%s) -> %d", id.c_str(), ExitMeeting(id.c_str()));
  } else if (sub == "members") {
    int type = kVoice;
    in >> id >> type;
    AwaitResult("QueryMeetingMembers", QueryMeetingMembers(&serial, type, id.c_str()), serial);
  } else if (sub == "meetings") {
    // meet meetings [keywords|-] [type]: type 0 lists meetings of every kind.
    int type = kVoice;
    in >> text >> type;
    if (text == "-") text.clear();
    AwaitResult("QueryMultiMediaMeetings", QueryMultiMediaMeetings(&serial, type, text.c_str()), serial);
  } else if (sub == "before-create") {
    // meet before-create <callback mode> [server user data|-] [domain|-]: for the next creation.
    int mode = 0;
    std::string domain;
    in >> mode >> text >> domain;
    if (text == "-") text.clear();
    if (domain == "-") domain.clear();
    Line("SetMultiMediaMeetingBeforeCreate(%d %s %s) -> %d", mode, text.c_str(), domain.c_str(),
         SetMultiMediaMeetingBeforeCreate(mode, text.c_str(), domain.c_str()));
  } else if (sub == "before-invite") {
    // meet before-invite <server user data>: for the next invitation.
    in >> text;
    Line("setMultimediaMeetingBeforeInviteJoin(%s) -> %d", text.c_str(), setMultimediaMeetingBeforeInviteJoin(text.c_str()));
  } else if (sub == "invite") {
    // meet invite <id> <member...>
    in >> id;
    std::vector<std::string> members;
    while (in >> who) members.push_back(who);
    std::vector<const char*> list;
    for (const std::string& m : members) list.push_back(m.c_str());
    int ret = InviteJoinMultiMediaMeeting(&serial, id.c_str(), list.data(), static_cast<int>(list.size()), false,
                                          true, true, "", "");
    AwaitResult("InviteJoinMultiMediaMeeting", ret, serial);
  } else if (sub == "kick") {
    in >> id >> who;
    AwaitResult("DeleteMemberMultiMediaMeeting",
                DeleteMemberMultiMediaMeeting(&serial, kVoice, id.c_str(), who.c_str(), true), serial);
  } else if (sub == "mute" || sub == "speak") {
    // mute: listen only (option 2); speak: speak and listen (option 1).
    in >> id >> who;
    const int option = sub == "mute" ? 2 : 1;
    AwaitResult("SetMeetingSpeakListen",
                SetMeetingSpeakListen(&serial, kVoice, id.c_str(), who.c_str(), true, option), serial);
  } else if (sub == "state") {
    // meet state <id> <member> <authority> [state]
    int authority = 1;
    in >> id >> who >> authority >> text;
    AwaitResult("SetMeetingMemberState",
                SetMeetingMemberState(&serial, kVoice, id.c_str(), authority, who.c_str(), true, text.c_str(), ""),
                serial);
  } else if (sub == "dismiss") {
    in >> id;
    AwaitResult("DismissMultiMediaMeeting", DismissMultiMediaMeeting(&serial, kVoice, id.c_str()), serial);
  } else if (sub == "interphone") {
    // meet interphone <member...>: creates it and joins its call.
    std::vector<std::string> members;
    while (in >> who) members.push_back(who);
    std::vector<const char*> list;
    for (const std::string& m : members) list.push_back(m.c_str());
    AwaitResult("CreateInterphoneMeeting",
                CreateInterphoneMeeting(&serial, list.data(), static_cast<int>(list.size())), serial);
  } else if (sub == "interphone-mode") {
    // meet interphone-mode <mode> <member...>: created with the server's creation mode.
    int mode = 0;
    in >> mode;
    std::vector<std::string> members;
    while (in >> who) members.push_back(who);
    std::vector<const char*> list;
    for (const std::string& m : members) list.push_back(m.c_str());
    AwaitResult("CreateInterphoneMeetingBackground",
                CreateInterphoneMeetingBackground(&serial, list.data(), static_cast<int>(list.size()), mode), serial);
  } else if (sub == "mic") {
    // meet mic take|release <id>
    std::string action;
    in >> action >> id;
    AwaitResult("ControlInterphoneMic", ControlInterphoneMic(&serial, action == "take", id.c_str()), serial);
  } else {
    Line("unknown meeting command %s", sub.c_str());
  }
  return true;
}

// One command line from standard input; false for "quit".
// Call statistics: the current call's audio and video RTCP figures, then one line per video
// stream the engine reports.
void PrintStats() {
  const std::string id = CurrentCall();
  for (bool video : {false, true}) {
    CallStatisticsRecord s;
    std::memset(&s, 0, sizeof(s));
    const int ret = GetCallStatistics(id.c_str(), video, &s);
    Line("GetCallStatistics(%s %s) -> %d fractionLost=%u cumulativeLost=%u jitter=%u rttMs=%d bytesSent=%u "
         "packetsSent=%u bytesReceived=%u packetsReceived=%u",
         id.c_str(), video ? "video" : "audio", ret, s.fractionLost, s.cumulativeLost, s.jitterSamples, s.rttMs,
         s.bytesSent, s.packetsSent, s.bytesReceived, s.packetsReceived);
  }
  int senderCount = 0, receiverCount = 0;
  VideoSenderStatistics* senders = nullptr;
  VideoReceiverStatistics* receivers = nullptr;
  const int ret = GetStatsReports(&senderCount, &senders, &receiverCount, &receivers);
  Line("GetStatsReports -> %d senders=%d receivers=%d", ret, ret == 0 ? senderCount : 0, ret == 0 ? receiverCount : 0);
  if (ret != 0) return;
  for (int i = 0; i < senderCount; ++i) {
    const VideoSenderStatistics& v = senders[i];
    Line("  sender channel=%d codec=%s %dx%d fps=%d bitrate=%d loss=%d%% rttMs=%d", v.channelId, v.codecName, v.width,
         v.height, v.frameRate, v.transmitBitrate, v.lossPercent, v.rttMs);
  }
  for (int i = 0; i < receiverCount; ++i) {
    const VideoReceiverStatistics& v = receivers[i];
    Line("  receiver channel=%d codec=%s %dx%d fps=%d bitrate=%d", v.channelId, v.codecName, v.width, v.height,
         v.frameRate, v.transmitBitrate);
  }
}

bool RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return true;
  if (cmd == "quit") return false;
  if (!WaitUntil([] { return g_connect_state == 0 || g_connect_state == 3; })) {
    Line("not connected; %s skipped", cmd.c_str());
    return true;
  }
  if (cmd == "send") {
    std::string to, text;
    in >> to;
    std::getline(in, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    int serial = 0;
    char id[QXSDK_MSGID_SIZE] = {0};
    int ret = SendTextMessage(&serial, to.c_str(), text.c_str(), 1, "", id);
    Line("SendTextMessage(to=%s) -> %d clientNo=%d id=%s", to.c_str(), ret, serial, ShownId(id).c_str());
    if (ret == 0 || ret == 200) {
      unsigned want = static_cast<unsigned>(serial);
      if (!WaitUntil([want] { return g_last_result == want; })) Line("no send result yet");
    }
  } else if (cmd == "sendfile") {
    std::string to, path;
    in >> to;
    std::getline(in, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    int serial = 0;
    char id[QXSDK_MSGID_SIZE] = {0};
    int ret = SendMediaMessage(&serial, to.c_str(), path.c_str(), 3, "", id);
    Line("SendMediaMessage(to=%s path=%s) -> %d clientNo=%d id=%s", to.c_str(), path.c_str(), ret, serial, id);
    if (ret == 0 || ret == 200) {
      unsigned want = static_cast<unsigned>(serial);
      if (!WaitUntil([want] { return g_last_result == want; })) Line("no send result yet");
    }
  } else if (cmd == "download") {
    std::string url, path;
    in >> url;
    std::getline(in, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    int serial = 0;
    int ret = DownloadFileMessage(&serial, "", g_user.c_str(), url.c_str(), path.c_str(), "", 3);
    Line("DownloadFileMessage(url=%s path=%s) -> %d clientNo=%d", url.c_str(), path.c_str(), ret, serial);
    if (ret == 0 || ret == 200) {
      unsigned want = static_cast<unsigned>(serial);
      if (!WaitUntil([want] { return g_last_download == want; })) Line("no download result yet");
    }
  } else if (cmd == "presence") {
    int type = 0;
    std::string data;
    in >> type;
    std::getline(in, data);
    int serial = 0;
    int ret = PublishPresence(&serial, type, 0, data.c_str());
    Line("PublishPresence(type=%d) -> %d clientNo=%d", type, ret, serial);
  } else if (cmd == "call") {
    std::string to, kind;
    in >> to >> kind;
    const char* id = nullptr;
    // 7: main video plus a second stream for a shared screen.
    const int type = kind == "slides" ? 7 : kind == "video" ? 1 : 0;
    int ret = MakeCall(&id, type, to.c_str());
    if (ret == 0 && id != nullptr) SetCurrentCall(id);
    Line("MakeCall(to=%s %s) -> %d call=%s", to.c_str(), type == 7 ? "slides" : type == 1 ? "video" : "voice", ret,
         S(id));
  } else if (cmd == "answer") {
    std::string id = CurrentCall();
    Line("AcceptCall(%s) -> %d", id.c_str(), AcceptCall(id.c_str()));
  } else if (cmd == "hangup") {
    std::string id = CurrentCall();
    Line("ReleaseCall(%s) -> %d", id.c_str(), ReleaseCall(id.c_str(), 0));
  } else if (cmd == "dtmf") {
    std::string digits, id = CurrentCall();
    in >> digits;
    for (char d : digits) Line("SendDTMF(%c) -> %d", d, SendDTMF(id.c_str(), d));
  } else if (cmd == "hold") {
    std::string id = CurrentCall();
    Line("PauseCall(%s) -> %d", id.c_str(), PauseCall(id.c_str()));
  } else if (cmd == "unhold") {
    std::string id = CurrentCall();
    Line("ResumeCall(%s) -> %d", id.c_str(), ResumeCall(id.c_str()));
  } else if (cmd == "conf-invite") {
    std::string member, id = CurrentCall();
    in >> member;
    int serial = 0;
    const int ret = InviteJoinThreePartConf(&serial, id.c_str(), member.c_str(), member.c_str(), nullptr);
    AwaitResult(("InviteJoinThreePartConf(" + id + " " + member + ")").c_str(), ret, serial);
  } else if (cmd == "conf-video") {
    std::string what;
    in >> what;
    if (what == "stop") {
      Line("CancelThreeConfMemberVideo() -> %d", CancelThreeConfMemberVideo());
    } else {
      const int window = std::atoi(what.c_str());
      Line("RequestThreeConfMemberVideo(%d) -> %d", window, RequestThreeConfMemberVideo(window));
    }
  } else if (cmd == "switch") {
    std::string kind, id = CurrentCall();
    in >> kind;
    Line("RequestSwitchCallMediaType(%s) -> %d", kind.c_str(),
         RequestSwitchCallMediaType(id.c_str(), kind == "video" ? 1 : 0));
  } else if (cmd == "share") {
    RunShareCommand(in);
  } else if (cmd == "member-video-reset" || cmd == "member-video-release") {
    // member-video-reset <member> <window> [screen]: the member's picture moves to that X11
    // window (0: drawn nowhere, still received); member-video-release [meeting]: every member
    // picture of the meeting (the one joined last when none is given) ends.
    std::string first, word;
    in >> first;
    std::string meeting = MemberVideoMeeting();
    if (cmd == "member-video-release") {
      if (!first.empty()) meeting = first;
      Line("ReleaseVideoConference(%s) -> %d", meeting.c_str(), ReleaseVideoConference(meeting.c_str()));
    } else {
      long long window = 0;
      in >> window >> word;
      Line("ResetVideoConfWindow(%s, %s, %lld) -> %d", meeting.c_str(), first.c_str(), window,
           ResetVideoConfWindow(meeting.c_str(), first.c_str(), static_cast<int>(window), word == "screen" ? 2 : 1));
    }
  } else if (cmd == "member-video" || cmd == "member-video-cancel") {
    // member-video <member> [window] [screen]: the member's picture (its shared screen with
    // "screen") in the meeting joined last, shown in the X11 window (1 when none is given: the
    // engine then only decodes); member-video-cancel <member> [screen] ends it.
    std::string member, word;
    long long window = 0;
    in >> member >> word;
    if (cmd == "member-video" && !word.empty() && word != "screen") {
      window = std::atoll(word.c_str());
      word.clear();
      in >> word;
    }
    const int source = word == "screen" ? 2 : 1;
    std::string meeting = MemberVideoMeeting();
    if (cmd == "member-video" && window == 0) window = static_cast<long long>(PictureWindow());
    if (cmd == "member-video")
      Line("RequestConferenceMemberVideo(%s, %s) -> %d", meeting.c_str(), member.c_str(),
           RequestConferenceMemberVideo(meeting.c_str(), static_cast<int>(window), member.c_str(), 0, source));
    else
      Line("CancelMemberVideo(%s, %s) -> %d", meeting.c_str(), member.c_str(),
           CancelMemberVideo(meeting.c_str(), 0, member.c_str(), source));
  } else if (cmd == "share-meeting") {
    // A meeting's sharing is of type 6; the screen is the one "share" selected.
    std::string id, off;
    in >> id >> off;
    int serial = 0;
    constexpr int kMeetingShare = 6;
    if (off == "off") AwaitResult("UnpublishShareData", UnpublishShareData(&serial, kMeetingShare, id.c_str()), serial);
    else AwaitResult("PublishShareData", PublishShareData(&serial, kMeetingShare, id.c_str()), serial);
  } else if (cmd == "wait") {
    std::string what;
    int seconds = g_timeout_s, count = 1;
    in >> what >> seconds >> count;
    std::atomic<int>* counter = what == "answered"   ? &g_answered
                                : what == "released" ? &g_released
                                : what == "incoming" ? &g_incoming
                                : what == "picture"  ? &g_pictures
                                : what == "dtmf"     ? &g_digits
                                : what == "switched" ? &g_switched
                                : what == "live-connected" ? &g_live_connected
                                : what == "live-ended" ? &g_live_ended
                                : what == "live-picture" ? &g_live_pictures
                                                     : nullptr;
    if (counter == nullptr) {
      Line("wait: unknown event %s (answered, released, incoming, picture, dtmf, switched, live-connected, "
           "live-ended, live-picture)",
           what.c_str());
      return true;
    }
    // What happens in a call cannot come once the call has ended: the script goes on at once
    // rather than sitting out the wait (a call refused or cut short would otherwise hold every
    // following wait of both hosts to its full time).
    const bool inCall = counter != &g_released && counter != &g_incoming && what.rfind("live-", 0) != 0;
    auto ended = [inCall] { return inCall && g_released.load() > 0 && CurrentCall().empty(); };
    const int saved = g_timeout_s;
    g_timeout_s = seconds;
    const bool over = WaitUntil([counter, count, &ended] { return counter->load() >= count || ended(); });
    g_timeout_s = saved;
    const bool seen = counter->load() >= count;
    Line(seen ? "wait %s: seen" : over ? "wait %s: the call ended" : "wait %s: timed out", what.c_str());
  } else if (cmd == "listen") {
    double seconds = 1;
    int timeout = g_timeout_s;
    in >> seconds >> timeout;
    const char* path = getenv("QX_MEDIA_TEST_SPEAKER_WAV");
    if (path == nullptr || *path == '\0') {
      Line("listen: no --speaker-file");
      return true;
    }
    // The test speaker writes 48 kHz 16-bit mono after a 44-byte header.
    const off_t want = 44 + static_cast<off_t>(seconds * 48000) * 2;
    const int saved = g_timeout_s;
    g_timeout_s = timeout;
    const bool heard = WaitUntil(
        [path, want] {
          struct stat st;
          return stat(path, &st) == 0 && st.st_size >= want;
        },
        std::chrono::milliseconds(50));
    g_timeout_s = saved;
    Line(heard ? "listen %.1f: heard" : "listen %.1f: timed out", seconds);
  } else if (cmd == "mediadata") {
    Line("mediadata: frames=%ld sounding=%ld", g_audio_frames.load(), g_audio_sounding.load());
  } else if (cmd == "sleep") {
    double seconds = 0;
    in >> seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  } else if (cmd == "stats") {
    PrintStats();
  } else if (RunLiveCommand(cmd, in)) {
  } else if (cmd == "publish" || cmd == "unpublish") {
    // publish|unpublish <meeting>: the own video in a video meeting.
    std::string id;
    in >> id;
    int serial = 0;
    if (cmd == "publish") AwaitResult("PublishVideo", PublishVideo(&serial, id.c_str()), serial);
    else AwaitResult("UnpublishVideo", UnpublishVideo(&serial, id.c_str()), serial);
  } else if (RunGroupCommand(cmd, in) || RunMeetingCommand(cmd, in)) {
  } else if (RunDeviceCommand(cmd, in)) {
  } else if (RunRecordingCommand(cmd, in) || RunPictureCommand(cmd, in)) {
  } else if (cmd == "logout") {
    Line("Logout() -> %d", Logout());
  } else {
    Line("unknown command: %s (send, sendfile, download, presence, create, invite, join, reply-join, reply-invite, "
         "members, detail, quit-group, dismiss, call, answer, hangup, conf-invite, conf-video, dtmf, hold, unhold, "
         "switch, share, share-meeting, member-video, member-video-cancel, member-video-reset, member-video-release, "
         "devices, camera, view, mute, record, "
         "snapshot, printscreen, live-push, live-play, live-stop, wait, mediadata, sleep, stats, meet, publish, "
         "unpublish, logout, quit)",
         cmd.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, file_server, data, config_file, app = "qxchat", token = "qxchat-token";
  std::string mic_tone, speaker_file, ring, ringback, audio_codec;
  int srtp = 0;
  bool process_data = false;
  int auth = 1;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (flag == "--server") server = value;
    else if (flag == "--file-server") file_server = value;
    else if (flag == "--data") data = value;
    else if (flag == "--config") config_file = value;
    else if (flag == "--user") g_user = value;
    else if (flag == "--app") app = value;
    else if (flag == "--token") token = value;
    else if (flag == "--auth") auth = std::atoi(value.c_str());
    else if (flag == "--expect") g_expect = value;
    else if (flag == "--timeout") g_timeout_s = std::atoi(value.c_str());
    else if (flag == "--auto-answer") g_auto_answer = value != "0";
    else if (flag == "--mic-tone") mic_tone = value;
    else if (flag == "--speaker-file") speaker_file = value;
    else if (flag == "--srtp") srtp = std::atoi(value.c_str());
    else if (flag == "--process-data") process_data = value != "0";
    else if (flag == "--fetch-to") g_fetch_to = value;
    else if (flag == "--ring") ring = value;
    else if (flag == "--ringback") ringback = value;
    else if (flag == "--audio-codec") audio_codec = value;
    else return Usage();
  }
  if (!mic_tone.empty() || !speaker_file.empty()) {
    // The engine reads its test devices from the environment when the SDK starts.
    setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
    if (!mic_tone.empty()) setenv("QX_MEDIA_TEST_TONE_HZ", mic_tone.c_str(), 1);
    if (!speaker_file.empty()) setenv("QX_MEDIA_TEST_SPEAKER_WAV", speaker_file.c_str(), 1);
  }
  std::string host, file_host;
  int port = 0, file_port = 0;
  if (!SplitHostPort(server, &host, &port) || g_user == "?") return Usage();
  if (file_server.empty() || !SplitHostPort(file_server, &file_host, &file_port)) {
    file_host = host;
    file_port = port;
  }

  GeneralCallBackInterface general = GeneralTable();
  MessageCallBackInterface message = MessageTable();
  VoIPCallBackInterface voip = VoIPTable();
  MeetingCallBackInterface meeting = MeetingTable();
  SetGeneralCallBackFuction(&general);
  SetMessageCallBackFunction(&message);
  SetVoIPCallBackFuction(&voip);
  SetMeetingCallBackFuction(&meeting);
  Line("QXSDK_Initialize() -> %d", QXSDK_Initialize());
  if (!config_file.empty() && !ApplyConfig(config_file)) {
    std::fprintf(stderr, "qxchat: bad configuration file %s\n", config_file.c_str());
    QXSDK_UnInitialize();
    return 2;
  }
  if (!data.empty()) {
    // The database follows the folder of the server-address file.
    std::string config = data + "/sdk_server_config.xml";
    Line("SetServerEnvType(0, %s) -> %d", config.c_str(), SetServerEnvType(0, config.c_str()));
  }
  if (srtp > 0) Line("SetSrtpEnabled(1, %d) -> %d", srtp, SetSrtpEnabled(1, srtp));
  if (!audio_codec.empty()) {
    // The SDK's codec numbers of the audio codecs a host may switch.
    static const struct {
      const char* name;
      int type;
    } kAudio[] = {{"G729", 1}, {"PCMU", 2}, {"OPUS48K", 9}, {"OPUS16K", 10}, {"OPUS8K", 11}};
    bool known = false;
    for (const auto& c : kAudio) known = known || audio_codec == c.name;
    if (!known) {
      std::fprintf(stderr, "qxchat: unknown audio codec %s\n", audio_codec.c_str());
      QXSDK_UnInitialize();
      return 2;
    }
    for (const auto& c : kAudio) {
      const bool on = audio_codec == c.name;
      Line("SetCodecEnabled(%s, %d) -> %d", c.name, on ? 1 : 0, SetCodecEnabled(c.type, on));
    }
  }
  if (process_data) Line("SetProcessDataEnabled(1, 0) -> %d", SetProcessDataEnabled(true, false));
  if (!ring.empty()) Line("SetRing(%s) -> %d", ring.c_str(), SetRing(ring.c_str()));
  if (!ringback.empty()) Line("SetRingback(%s) -> %d", ringback.c_str(), SetRingback(ringback.c_str()));
  // The name travels with our calls as the caller's nickname.
  SetSelfName(g_user.c_str());
  Line("SetServerAddress(%s:%d) -> %d", host.c_str(), port,
       SetServerAddress(host.c_str(), port, file_host.c_str(), file_port));

  // The timestamp and token together sign the login; the token itself never leaves the SDK.
  std::string stamp = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  LoginInfo info{};
  info.authType = auth;
  info.userName = g_user.c_str();
  info.appId = app.c_str();
  info.token = token.c_str();
  info.password = token.c_str();
  info.accessToken = token.c_str();
  info.timestamp = stamp.c_str();
  Line("Login(user=%s) -> %d", g_user.c_str(), Login(&info));

  int status = 0;
  if (!g_fetch_to.empty()) {
    // The file receiver: wait for a file message and its download.
    std::unique_lock<std::mutex> lock(g_done_mu);
    bool got = g_done_cv.wait_for(lock, std::chrono::seconds(g_timeout_s), [] { return g_done; });
    status = got ? g_fetch_status.load() : 1;
    Line(status == 0 ? "downloaded the received file" : "no file downloaded");
  } else if (!g_expect.empty()) {
    // The demo's receiver: wait for the expected text before the script.
    std::unique_lock<std::mutex> lock(g_done_mu);
    bool got = g_done_cv.wait_for(lock, std::chrono::seconds(g_timeout_s), [] { return g_done; });
    Line(got ? "received the expected text" : "timed out waiting for the expected text");
    status = got ? 0 : 1;
  }
  if (status == 0 && g_fetch_to.empty()) {
    std::string line;
    while (std::getline(std::cin, line) && RunCommand(line)) {
    }
  }
  Line("QXSDK_UnInitialize() -> %d", QXSDK_UnInitialize());
  return status;
}
