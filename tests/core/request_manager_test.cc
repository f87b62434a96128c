// The request manager against a devserver: every request ends in exactly one result, whatever
// the server does; the flood guard; login boundaries that answer what is queued.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "login/ConfirmMsg.pb.h"
#include "login/MsgLite.pb.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "schema/coder.h"
#include "transport/proto_message_item.h"

using namespace coretest;
using qx::devserver::ReplyScript;

// Reads the request manager's held confirmation, which no caller sees.
class ServiceManageTestAccess {
 public:
  static bool HoldsConfirmation(QXserviceManage* m) { return m->HasHeldConfirmation(); }
};

namespace {


class RequestManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::InstallClock(&clock_);
    session_ = std::make_unique<SdkSession>();
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.port(), "127.0.0.1", 1, nullptr, 0));
  }
  void TearDown() override {
    session_.reset();
    qx::InstallClock(nullptr);
  }
  void LoginOk() {
    session_->Login();
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  }
  QXserviceManage* manager() { return session_->core()->serviceManage(); }
  uint32_t Send(int type) {
    uint32_t serial = 0;
    EXPECT_EQ(0, manager()->SendProtoMessage(&serial, type, nullptr, 0));
    return serial;
  }
  bool WaitReplies(uint32_t serial, size_t n, int timeoutMs = 3000) {
    return Recorder::Get().WaitFor([&] { return Recorder::Get().repliesFor(serial).size() >= n; }, timeoutMs);
  }
  std::vector<int> Codes(uint32_t serial) {
    std::vector<int> out;
    for (const auto& r : Recorder::Get().repliesFor(serial)) out.push_back(r.errorCode);
    return out;
  }
  // Moves the monotonic clock and lets the response thread run its time-out scan.
  void Advance(int seconds) {
    clock_.AdvanceMs(static_cast<uint64_t>(seconds) * 1000);
    manager()->WakeResponseThread();
  }

  qx::ManualClock clock_;
  Connector connector_;
  std::unique_ptr<SdkSession> session_;
};

TEST_F(RequestManagerTest, EachServerBehaviourGivesExactlyOneResult) {
  LoginOk();
  struct Case {
    const char* name;
    int type;
    ReplyScript script;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"200", 23, {ReplyScript::kReply, 200, 0}, {200}},
      {"server error", 24, {ReplyScript::kReply, 520100, 0}, {520100}},
      {"202 then final", 30, {ReplyScript::kAckThenReply, 200, 50}, {200}},
      {"100 keeps it pending", 31, {ReplyScript::kReply, 100, 0}, {100}},
      {"type mismatch", 33, {ReplyScript::kWrongType, 200, 0}, {171138}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connector_.login->ScriptReply(c.type, c.script);
    const uint32_t serial = Send(c.type);
    ASSERT_TRUE(WaitReplies(serial, c.expected.size()));
    // Give a second answer the chance to show up before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Codes(serial), c.expected);
    for (const auto& r : Recorder::Get().repliesFor(serial)) EXPECT_EQ(r.type, c.type);
  }
  // Only the 100 leaves its request pending; every other one is settled.
  for (const auto& c : cases) {
    int pending = 0;
    manager()->GetPendingCount(c.type, &pending);
    EXPECT_EQ(c.type == 31 ? 1 : 0, pending) << c.name;
  }
}

TEST_F(RequestManagerTest, UnansweredRequestTimesOutOnceAndTheLateReplyIsDropped) {
  LoginOk();
  connector_.login->ScriptReply(32, {ReplyScript::kNoReply, 200, 0});
  const uint32_t serial = Send(32);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(32) == 1; }));
  Advance(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Codes(serial).empty()) << "60 seconds is not yet more than the time-out";
  Advance(1);
  ASSERT_TRUE(WaitReplies(serial, 1));
  EXPECT_EQ(Codes(serial), std::vector<int>{171137});
  // The server answers after all: the request already has its result.
  ASSERT_TRUE(connector_.server->Send(connector_.login->lastConnection(), EnvelopeBytes(32, true, serial, 200)));
  Advance(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Codes(serial), std::vector<int>{171137});
  bool traced = false;
  for (const auto& line : Recorder::Get().lines()) traced |= line.find("late reply dropped") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(RequestManagerTest, ServerCodesThatAskForAReconnection) {
  // 550000..559999 on a reply no handler takes, and 580002 or 590008 on any reply, make the
  // core log in again; neighbouring codes do not.
  struct Case {
    uint32_t type;
    uint32_t code;
    bool relogin;
  };
  const Case cases[] = {
      {25, 549999, false}, {25, 550001, true}, {25, 560000, false}, {23, 580002, true}, {23, 590008, true},
      {23, 580001, false},
  };
  LoginOk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Advance(11);  // beyond the relogin spacing of the previous case
    ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }));
    const size_t before = connector_.login->logins().size();
    const int sent = connector_.login->requests(c.type);
    connector_.login->ScriptReply(c.type, {ReplyScript::kReply, c.code, 0});
    Send(static_cast<int>(c.type));
    ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(c.type) == sent + 1; }));
    if (c.relogin) {
      EXPECT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->logins().size() == before + 1; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(before, connector_.login->logins().size());
    }
  }
}

TEST_F(RequestManagerTest, SendWithoutConnectionFails) {
  const uint32_t serial = Send(23);
  ASSERT_TRUE(WaitReplies(serial, 1));
  EXPECT_EQ(Codes(serial), std::vector<int>{171139});
}

TEST_F(RequestManagerTest, NewLoginAnswersEveryPendingRequest) {
  LoginOk();
  for (int t : {23, 24, 30}) connector_.login->ScriptReply(t, {ReplyScript::kNoReply, 200, 0});
  const uint32_t a = Send(23), b = Send(24), c = Send(30);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return manager()->GetPendingCount(0, nullptr) == 3; }));
  session_->Login(3, 2);
  for (uint32_t s : {a, b, c}) {
    ASSERT_TRUE(WaitReplies(s, 1));
    EXPECT_EQ(Codes(s), std::vector<int>{171141});
  }
}

TEST_F(RequestManagerTest, KickOffAndLogoutAnswerWhatIsQueued) {
  LoginOk();
  for (int t : {23, 24}) connector_.login->ScriptReply(t, {ReplyScript::kNoReply, 200, 0});
  const uint32_t pending = Send(23);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(23) == 1; }));
  ASSERT_TRUE(connector_.login->PushKickOff(connector_.login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitConnect(171147));
  ASSERT_TRUE(WaitReplies(pending, 1));
  EXPECT_EQ(Codes(pending), std::vector<int>{171147});

  // Logout: what was queued behind it gets 171141.
  Recorder::Get().Reset();
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  const uint32_t waiting = Send(24);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(24) == 1; }));
  uint32_t logoutSerial = 0;
  ASSERT_EQ(0, disConnectToVOQ(&logoutSerial));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    for (const auto& e : Recorder::Get().events())
      if (e.kind == HostEvent::kLogout) return true;
    return false;
  }));
  ASSERT_TRUE(WaitReplies(waiting, 1));
  EXPECT_EQ(Codes(waiting), std::vector<int>{171141});
}

TEST_F(RequestManagerTest, FloodGuardPassesTheOpeningRequestAndAThousandMore) {
  LoginOk();
  // A fresh window opens with the first request of the burst.
  Advance(61);
  const int kBurst = 2000;
  std::vector<uint32_t> serials;
  serials.reserve(kBurst);
  for (int i = 0; i < kBurst; ++i) serials.push_back(Send(23));
  ASSERT_TRUE(Recorder::Get().WaitFor(
      [&] {
        size_t n = 0;
        for (const auto& r : Recorder::Get().replies())
          if (r.type == 23) ++n;
        return n >= static_cast<size_t>(kBurst);
      },
      30000));
  int ok = 0, refused = 0, other = 0;
  for (uint32_t s : serials) {
    const auto codes = Codes(s);
    ASSERT_EQ(1u, codes.size());
    if (codes[0] == 200) ++ok;
    else if (codes[0] == 171144) ++refused;
    else ++other;
  }
  EXPECT_EQ(1001, ok);
  EXPECT_EQ(999, refused);
  EXPECT_EQ(0, other);
  EXPECT_EQ(1001, connector_.login->requests(23));

  // The SDK's own relogin is not the host's request: the spent budget does not refuse it.
  const size_t loginsBefore = connector_.login->logins().size();
  uint32_t relogin = 0;
  ASSERT_EQ(0, manager()->AsynRelogin(&relogin, 1));
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->logins().size() == loginsBefore + 1; }, 10000));
  for (int code : Codes(relogin)) EXPECT_NE(171144, code);
}

// A host thread sends its request itself when the request thread has nothing before it, and
// queues it otherwise: with several threads sending at once both happen, and each thread's
// requests still reach the server in the order it made them, each answered once.
TEST_F(RequestManagerTest, RequestsOfConcurrentHostThreadsKeepEachThreadsOrder) {
  LoginOk();
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::vector<uint32_t>> sent(kThreads);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) sent[t].push_back(Send(23));
    });
  }
  for (auto& h : hosts) h.join();
  ASSERT_TRUE(Recorder::Get().WaitFor(
      [&] {
        size_t n = 0;
        for (const auto& r : Recorder::Get().replies())
          if (r.type == 23) ++n;
        return n >= static_cast<size_t>(kThreads * kEach);
      },
      30000));
  std::map<uint32_t, int> threadOf;
  for (int t = 0; t < kThreads; ++t)
    for (uint32_t serial : sent[t]) threadOf[serial] = t;
  // The server answers in the order it read them, and the replies are handled in that order.
  std::vector<uint32_t> last(kThreads, 0);
  for (const auto& r : Recorder::Get().replies()) {
    if (r.type != 23) continue;
    ASSERT_EQ(1u, threadOf.count(r.serial));
    EXPECT_EQ(200, r.errorCode);
    const int t = threadOf[r.serial];
    EXPECT_GT(r.serial, last[t]) << "thread " << t << " overtaken";
    last[t] = r.serial;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sent[t].back(), last[t]);
  EXPECT_EQ(kThreads * kEach, connector_.login->requests(23));
}

// The request thread is stopped and the test takes what it would take: requests put at the
// front leave in the order they were put there, ahead of those queued at the back.
TEST_F(RequestManagerTest, RequestsPutAtTheFrontKeepTheirOrder) {
  LoginOk();
  QXserviceManage* m = manager();
  m->StopProcessThreads();
  uint32_t serial = 0;
  ASSERT_EQ(0, m->SendProtoMessage(&serial, 23, nullptr, 0));  // at the back
  serial = 0;
  ASSERT_EQ(0, m->AsynConfirmPushMessageVer(&serial, 5));  // Logout: the confirmation, then the logout
  serial = 0;
  ASSERT_EQ(0, m->Asynlogout(&serial));
  serial = 0;
  ASSERT_EQ(0, m->Asynlogin(&serial, kUser, kToken, kAppId, 3, 1, true, "imei", 5, 2, "", "", "", "", ""));
  for (const char* text : {"first", "second"}) {
    serial = 0;
    ASSERT_EQ(0, m->AsyncSendMessage(&serial, 1, text, "bob", "", false, ""));
  }
  std::vector<int> order;
  ProtoMessageItem item;
  while (m->GetReqMessage(&item) == 0) order.push_back(item.type);
  EXPECT_EQ(order, (std::vector<int>{15, 21, 20, 29, 29, 23}));
}

// The call's last statistics report is sent at hang-up; a logout right after it must not
// overtake it, while the host's requests at the back still wait behind the logout.
TEST_F(RequestManagerTest, AStatisticsReportLeavesBeforeALogoutThatFollowsIt) {
  LoginOk();
  QXserviceManage* m = manager();
  m->StopProcessThreads();
  uint32_t serial = 0;
  ASSERT_EQ(0, m->SendProtoMessage(&serial, 23, nullptr, 0));
  const uint8_t report[] = {0x0a, 0x00};
  serial = 0;
  ASSERT_EQ(0, m->AsynReportMediaStatistics(&serial, report, sizeof report));
  serial = 0;
  ASSERT_EQ(0, m->Asynlogout(&serial));
  std::vector<int> order;
  ProtoMessageItem item;
  while (m->GetReqMessage(&item) == 0) order.push_back(item.type);
  EXPECT_EQ(order, (std::vector<int>{128, 21, 23}));
}

std::atomic<int> g_refusedConfirms{0};

// The signalling transport, except that the next g_refusedConfirms confirmations cannot be
// written (the transport's "not ready": its queue stayed full).
int StallingSend(const uint8_t* data, int length, const char* host, int port, int isInitSocket, int socketFlag,
                 const char* proxyHost, int proxyPort, int authType, const char* userName, const char* userPass) {
  MsgLiteInner env;
  if (TProtobufCoder::DecodeMessage(&env, data, length) == 0 && env.type() == 15) {
    int left = g_refusedConfirms.load();
    while (left > 0 && !g_refusedConfirms.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) return 1;
  }
  return TransportServiceLink().send(data, length, host, port, isInitSocket, socketFlag, proxyHost, proxyPort,
                                     authType, userName, userPass);
}

uint64_t ConfirmedVersion(const ProtoMessageItem& item) {
  MsgLiteInner env;
  ConfirmMsgInner confirm;
  if (TProtobufCoder::DecodeMessage(&env, item.data(), item.dataLen()) != 0) return 0;
  if (TProtobufCoder::DecodeMessage(&confirm, env.data()) != 0) return 0;
  return confirm.version();
}

TEST_F(RequestManagerTest, AConfirmationThatCouldNotBeWrittenIsSentLater) {
  static const ServiceManageLink stalling = [] {
    ServiceManageLink link = TransportServiceLink();
    link.send = StallingSend;
    return link;
  }();
  session_.reset();
  SetServiceManageLinkOverride(&stalling);
  session_ = std::make_unique<SdkSession>();
  SetServiceManageLinkOverride(nullptr);
  ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.port(), "127.0.0.1", 1, nullptr, 0));
  LoginOk();
  g_refusedConfirms = 2;  // both attempts of the first write
  uint32_t serial = 0;
  ASSERT_EQ(0, manager()->AsynConfirmPushMessageVer(&serial, 40));
  // The refused write returns before the request thread holds the confirmation and stamps its
  // retry; moved before that stamp, the clock would leave the retry a second in the future.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return ServiceManageTestAccess::HoldsConfirmation(manager()); }));
  EXPECT_EQ(0, g_refusedConfirms.load());
  EXPECT_EQ(0, connector_.login->requests(15));
  clock_.AdvanceMs(1000);  // its retry is due
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(15) == 1; }, 10000))
      << "the confirmation was never written";
}

TEST_F(RequestManagerTest, TheSdksOwnRequestsNeitherPileUpNorUseTheHostsBudget) {
  LoginOk();
  QXserviceManage* m = manager();
  m->StopProcessThreads();
  // Only the newest confirmation matters: 1,500 of them leave one queued request, the last.
  for (uint64_t v = 1; v <= 1500; ++v) {
    uint32_t serial = 0;
    ASSERT_EQ(0, m->AsynConfirmPushMessageVer(&serial, v));
  }
  ASSERT_EQ(1, m->GetReqMessageCount());
  ProtoMessageItem confirm;
  ASSERT_EQ(0, m->GetReqMessage(&confirm));
  EXPECT_EQ(1500u, ConfirmedVersion(confirm));
  // 1,001 syncs in one window, then a request of the host's: it is sent, not refused.
  for (int i = 0; i < 1001; ++i) {
    uint32_t serial = 0;
    ASSERT_EQ(0, m->SendProtoMessage(&serial, 27, nullptr, 0));
  }
  uint32_t host = 0;
  ASSERT_EQ(0, m->SendProtoMessage(&host, 23, nullptr, 0));
  while (m->GetReqMessageCount() > 0) m->ReqMessageProcess();
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(23) == 1; }))
      << "the host's request was refused by the SDK's own";
}

// The nice value of this process's thread named `name` (from /proc), or 100 when none is.
int NiceOfThreadNamed(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 100;
  int nice = 100;
  while (dirent* e = readdir(dir)) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(task + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i) {
      if (i == 19) nice = std::stoi(field);
    }
  }
  closedir(dir);
  return nice;
}

// Urgent requests leave first: the request thread stands as high as a time-critical thread of
// this process may (the highest there is with the privilege, the process's limit without).
TEST_F(RequestManagerTest, TheRequestThreadRunsAsHighAsTheProcessMay) {
  int timeCritical = 100;
  qx::Thread t("qx-reference", [&] { timeCritical = qx::CurrentThreadNice(); }, qx::kThreadPriorityTimeCritical);
  t.Join();
  ASSERT_NE(100, timeCritical);
  // The thread names itself and takes its priority once it runs, which a busy machine delays.
  int nice = NiceOfThreadNamed("qx-requests");
  for (int i = 0; i < 500 && nice != timeCritical; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    nice = NiceOfThreadNamed("qx-requests");
  }
  EXPECT_EQ(timeCritical, nice);
}

TEST(ProtoMessageItemTest, CopiesOwnTheirBuffers) {
  ProtoMessageItem a;
  EXPECT_EQ(-1, a.clientNo);
  EXPECT_EQ(0, a.type);
  EXPECT_FALSE(a.hasData());
  a.setData(nullptr, 5);
  ASSERT_TRUE(a.hasData());
  EXPECT_EQ(5, a.dataLen());
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(0, a.data()[i]);
  a.setData("", 0);
  EXPECT_TRUE(a.hasData());
  EXPECT_EQ(0, a.dataLen());
  EXPECT_EQ(0, a.data()[0]);

  auto b = std::make_unique<ProtoMessageItem>();
  b->setData("frame", 5);
  b->setCallId("call-1", 6);
  b->clientNo = 9;
  b->type = 127;
  ProtoMessageItem copy(*b);
  b.reset();
  EXPECT_EQ(0, std::memcmp(copy.data(), "frame", 6));
  EXPECT_STREQ("call-1", copy.callId());
  EXPECT_EQ(9, copy.clientNo);

  ProtoMessageItem& alias = copy;  // self-assignment must keep the owned buffers
  copy = alias;
  EXPECT_STREQ("call-1", copy.callId());
  ProtoMessageItem noCall;
  copy = noCall;
  EXPECT_EQ(nullptr, copy.callId());
  EXPECT_FALSE(copy.hasData());
}

// A received frame written into a kept item carries nothing of the item's last use: no call
// id, no local mark, no bytes past its own length; a longer frame than the buffer still fits.
TEST(ProtoMessageItemTest, AFrameWrittenIntoAKeptItemIsOnlyThatFrame) {
  FrameSlots queue, taken;
  ProtoMessageItem& first = queue.Append();
  first.setFrame("a local reply", 13);
  first.local = true;
  first.internal = true;
  first.clientNo = 7;
  first.type = 15;
  first.setCallId("call-1", 6);
  first.setExtra("x", 1);
  queue.Append().setFrame("second", 6);
  taken.Swap(queue);
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ(0, std::memcmp(taken.Front().data(), "a local reply", 14));
  taken.PopFront();
  EXPECT_EQ(0, std::memcmp(taken.Front().data(), "second", 7));
  taken.PopFront();
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(queue.empty());

  // The handled items go back to be written again, in the same order.
  taken.Clear();
  taken.Swap(queue);
  const std::string longer(300, 'z');
  queue.Append().setFrame("abc", 3);
  queue.Append().setFrame(longer.data(), static_cast<int32_t>(longer.size()));
  queue.Append().setFrame("third", 5);  // a slot made anew
  taken.Swap(queue);
  ASSERT_EQ(3u, taken.size());
  const ProtoMessageItem& again = taken.Front();
  EXPECT_EQ(3, again.dataLen());
  EXPECT_EQ(0, std::memcmp(again.data(), "abc", 4));  // its NUL in place of "local reply"
  EXPECT_FALSE(again.local);
  EXPECT_FALSE(again.internal);
  EXPECT_EQ(-1, again.clientNo);
  EXPECT_EQ(0, again.type);
  EXPECT_EQ(nullptr, again.callId());
  EXPECT_EQ(0, again.extraLen());
  taken.PopFront();
  ASSERT_EQ(300, taken.Front().dataLen());
  EXPECT_EQ(0, std::memcmp(taken.Front().data(), longer.c_str(), 301));
  taken.PopFront();
  EXPECT_EQ(0, std::memcmp(taken.Front().data(), "third", 6));

  taken.Trim(1);
  EXPECT_TRUE(taken.empty());
}

}  // namespace
