/*
 * Turns SDK callbacks into text lines that tests can read back, search and wait for. Each callback
 * in the two tables formats its arguments with the helpers and appends the line through Add; tests
 * then take copies or block in WaitForLines. The callbacks are captureless lambdas stored as plain
 * function pointers, so what they record lives in file-level variables shared by the whole
 * process. Records pile up until Clear, which belongs before each scenario.
 */
#include "recording_host.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace qxtest {
namespace {

// Guards g_lines, g_received and g_wanted, which callbacks and the test thread may touch at once.
// It is not recursive, so code holding it must not call Add.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_lines;
std::vector<std::string> g_received;
int g_wanted = -1;

// Wakes all waiters, since each may be waiting for a different line count.
void Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(line);
  g_cv.notify_all();
}

// Builds one line from any streamable arguments: Join("pfonConnectState", 1, 200) gives
// "pfonConnectState(1,200)". The counter i suppresses the comma before the first argument. Nothing
// is escaped, so a comma inside an argument looks like a separator.
template <class... A>
std::string Join(const char* name, A... args) {
  std::ostringstream o;
  o << name << "(";
  int i = 0;
  ((o << (i++ ? "," : "") << args), ...);
  o << ")";
  return o.str();
}

// The bars are part of what tests match: version_gap_test.cc searches for "|behind the gap|",
// which works because content has a bar on both sides.
std::string Msg(const MessageRecord* m) {
  if (m == nullptr) return "null";
  std::ostringstream o;
  o << "{" << m->msgType << "|" << m->msgId << "|" << m->sender << "|" << m->receiver << "|"
    << m->content << "|r" << m->reserved << "}";
  return o.str();
}

// Two users give "bob/1;carol/0". A null array gives "null", while a non-null one with n = 0 gives
// an empty string, so the two cases stay distinct in the line.
std::string Users(int n, const UserStateRecord* u) {
  if (u == nullptr) return "null";
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? ";" : "") + u[i].useracc + "/" + std::to_string(u[i].state);
  return s;
}

std::string Devices(int n, const DeviceStateRecord* d) {
  if (d == nullptr) return "null";
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? ";" : "") + std::to_string(d[i].deviceType);
  return s;
}

}  // namespace

GeneralCallBackInterface RecordingHost::General() {
  // Value-initialised, so a callback field that is not assigned below stays null.
  GeneralCallBackInterface g{};
  g.pfonLogInfo = [](const char* t) { Add(Join("pfonLogInfo", t)); };
  g.pfonLogOut = [](int r) { Add(Join("pfonLogOut", r)); };
  g.pfonConnectState = [](int s, int r) { Add(Join("pfonConnectState", s, r)); };
  g.pfonSetPersonInfo = [](unsigned c, int r, uint64_t v) { Add(Join("pfonSetPersonInfo", c, r, v)); };
  g.pfonGetPersonInfo = [](unsigned c, int r, PersonInfoRecord* p) {
    Add(Join("pfonGetPersonInfo", c, r, p ? p->nickName : "null", p ? p->version : 0));
  };
  g.pfonGetUserState = [](unsigned c, int r, int n, UserStateRecord* u) {
    Add(Join("pfonGetUserState", c, r, n, Users(n, u)));
  };
  g.pfonPublishPresence = [](unsigned c, int r) { Add(Join("pfonPublishPresence", c, r)); };
  g.pfonReceiveFriendsPublishPresence = [](int n, UserStateRecord* u) {
    Add(Join("pfonReceiveFriendsPublishPresence", n, Users(n, u)));
  };
  g.pfonSoftVersion = [](const char* v, int m, const char* d) { Add(Join("pfonSoftVersion", v, m, d)); };
  g.pfonGetOnlineMultiDevice = [](unsigned c, int r, int n, DeviceStateRecord* d) {
    Add(Join("pfonGetOnlineMultiDevice", c, r, n, Devices(n, d)));
  };
  g.pfonReceiveMultiDeviceState = [](int n, DeviceStateRecord* d) {
    Add(Join("pfonReceiveMultiDeviceState", n, Devices(n, d)));
  };
  g.pfonSendCmdToRest = [](unsigned c, int r) { Add(Join("pfonSendCmdToRest", c, r)); };
  g.pfonPublishPresence_QJ = [](unsigned c, int r) { Add(Join("pfonPublishPresence_QJ", c, r)); };
  g.pfonReceiveFriendsPublishPresence_QJ = [](int n, UserStateRecord* u) {
    Add(Join("pfonReceiveFriendsPublishPresence_QJ", n, Users(n, u)));
  };
  return g;
}

MessageCallBackInterface RecordingHost::Message() {
  MessageCallBackInterface m{};
  m.pfonSendTextMessage = [](unsigned c, int r, MessageRecord* msg) {
    Add(Join("pfonSendTextMessage", c, r, Msg(msg)));
  };
  // The id is stored before the line is added, so a test that has waited for the line also finds
  // the id in ReceivedIds. The inner block ends first because Add takes the same mutex and would
  // otherwise deadlock.
  m.pfonReceiveMessage = [](MessageRecord* msg) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_received.push_back(msg ? msg->msgId : "null");
    }
    Add(Join("pfonReceiveMessage", Msg(msg)));
  };
  m.pfonReceiveOfflineMessage = [](MessageRecord* msg) { Add(Join("pfonReceiveOfflineMessage", Msg(msg))); };
  m.pfonReceiveFile = [](MessageRecord* msg) {
    Add(Join("pfonReceiveFile", Msg(msg), msg->fileUrl, msg->fileSize));
  };
  // A null record still gives four arguments: "pfonSendMediaFile(3,500,null,)". Absent extData is
  // written as empty text.
  m.pfonSendMediaFile = [](unsigned c, int r, MessageRecord* msg) {
    Add(Join("pfonSendMediaFile", c, r, msg ? msg->fileUrl : "null", msg && msg->extData ? msg->extData : ""));
  };
  m.pfonOfflineMessageCount = [](int n) { Add(Join("pfonOfflineMessageCount", n)); };
  // The one callback here whose answer goes back to the SDK. The question is recorded before the
  // lock is taken, because Add locks too.
  m.pfonGetOfflineMessage = []() -> int {
    Add("pfonGetOfflineMessage()");
    std::lock_guard<std::mutex> lock(g_mu);
    return g_wanted;
  };
  m.pfonOfflineMessageComplete = []() { Add("pfonOfflineMessageComplete()"); };
  m.pfonDeleteMessage = [](unsigned c, int r, int t, const char* id) { Add(Join("pfonDeleteMessage", c, r, t, id)); };
  m.pfononReceiveNoVersionMessage = [](MessageRecord* msg) { Add(Join("pfononReceiveNoVersionMessage", Msg(msg))); };
  m.pfonOnReceiveOperateNoticeMessage = [](MessageRecord* msg) {
    Add(Join("pfonOnReceiveOperateNoticeMessage", Msg(msg), msg->serverMsgId));
  };
  m.pfonSetTopContact = [](unsigned c, int r) { Add(Join("pfonSetTopContact", c, r)); };
  m.pfonGetTopContact = [](unsigned c, int r, int n, char** list) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? ";" : "") + list[i];
    Add(Join("pfonGetTopContact", c, r, n, list ? s : "null"));
  };
  m.pfonWithDrawMessage = [](unsigned c, int r) { Add(Join("pfonWithDrawMessage", c, r)); };
  m.pfonReceiveServerUndefineMessage = [](MessageRecord* msg) {
    Add(Join("pfonReceiveServerUndefineMessage", Msg(msg)));
  };
  m.pfonSendDzrMessage = [](unsigned c, int r, const char* t) { Add(Join("pfonSendDzrMessage", c, r, t)); };
  m.pfonReceiveDzrMessage = [](MessageRecord* msg) { Add(Join("pfonReceiveDzrMessage", Msg(msg))); };
  m.pfonReceiveDzrCmdMessage = [](DzrCmdRecord* d) {
    Add(Join("pfonReceiveDzrCmdMessage", d->event, d->osUnityAccount, d->queueType));
  };
  return m;
}

// Only registers the tables; lines recorded earlier stay until Clear.
void RecordingHost::Install() {
  GeneralCallBackInterface g = General();
  MessageCallBackInterface m = Message();
  SetGeneralCallBackFuction(&g);
  SetMessageCallBackFunction(&m);
}

// Also puts the offline answer back to -1, so SetOfflineWanted has to come after Clear to have an
// effect.
void RecordingHost::Clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.clear();
  g_received.clear();
  g_wanted = -1;
}

// Returns a copy made under the lock, so the caller can iterate while callbacks keep adding lines.
std::vector<std::string> RecordingHost::Lines() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_lines;
}

std::vector<std::string> RecordingHost::ReceivedIds() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_received;
}

void RecordingHost::SetOfflineWanted(int n) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_wanted = n;
}

// Counts every line since the last Clear, not just new ones: with three lines already recorded, n
// = 3 returns true at once. The predicate runs under the lock and also covers spurious wake-ups.
bool RecordingHost::WaitForLines(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, limit, [n] { return g_lines.size() >= n; });
}

}  // namespace qxtest
