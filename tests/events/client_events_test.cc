// Host events fired through their client-layer slots, as the core fires them, reach the host
// field with the right arguments; messages keep version order under concurrency.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/db/sqlite_db.h"
#include "events/register/sn_mgr.h"
#include "foundation/base64.h"
#include "foundation/qxlog.h"
#include "recording_host.h"
#include "support/testsupport.h"

namespace qxsdk {
namespace {

using qxtest::RecordingHost;

ClientCallBackInterface Slots() {
  ClientCallBackInterface t;
  FillClientCallBackInterface(&t);
  return t;
}

std::string MessageJson(uint64_t version, const std::string& text, int type = 1,
                        const std::string& sender = "carol") {
  return "{\"msgType\":" + std::to_string(type) + ",\"msgSender\":\"" + sender +
         "\",\"msgReceiver\":\"alice\",\"msgDateCreated\":\"1700\",\"version\":" +
         std::to_string(version) + ",\"msgContent\":\"" + Base64EncodeString(text) + "\"}";
}

// Core services whose sync requests are only recorded, by their version lists.
CoreServices RecordingSyncs(std::vector<std::string>* synced) {
  CoreServices services;
  services.syncMessage = [synced](int*, const char* versions) {
    synced->push_back(versions);
    return 0;
  };
  return services;
}

// Runs first: before any table is registered, events write the table's fixed text and
// queue nothing.
TEST(ClientEvents, AUnregisteredTablesLogTheirTextAndQueueNothing) {
  qxtest::TempDir dir;
  SetQXLogFolder(dir.path() + "/");
  SetQXLogEnabled(true);
  ClientCallBackInterface t = Slots();
  t.onPublishPresence(1, 200);
  t.onSendMessage(2, 200);
  EXPECT_EQ(CClientVOQ::GetInstance().Dispatcher().Pending(), 0u);
  CClientVOQ::GetInstance().StopDelivery();
  std::string log = qxtest::ReadFile(QXLogCurrentFile());
  SetQXLogEnabled(false);
  EXPECT_NE(log.find("连接及初始化回调函数没有赋值"), std::string::npos);
  EXPECT_NE(log.find("IM相关功能回调函数没有赋值"), std::string::npos);
  EXPECT_EQ(SetGeneralCallBackFuction(nullptr), 170002);
  EXPECT_EQ(SetMessageCallBackFunction(nullptr), 170002);
  EXPECT_EQ(SetVoIPCallBackFuction(nullptr), 170002);
  EXPECT_EQ(SetMeetingCallBackFuction(nullptr), 170002);
}

class ClientEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::Install();
    RecordingHost::Clear();
    CSnMgr::GetInstance().ClearForTest();
    CSnMgr::GetInstance().SetSerialSource([this] { return ++serial_; });
    CClientVOQ::GetInstance().SetUserName("alice");
  }
  void TearDown() override {
    CClientVOQ::GetInstance().StopDelivery();
    CSnMgr::GetInstance().SetSerialSource(nullptr);
  }
  std::vector<std::string> Fire(const std::function<void(ClientCallBackInterface&)>& fire) {
    RecordingHost::Clear();
    ClientCallBackInterface t = Slots();
    fire(t);
    CClientVOQ::GetInstance().StopDelivery();
    return RecordingHost::Lines();
  }
  int serial_ = 100;
};

TEST_F(ClientEventsTest, EveryEventReachesItsHostField) {
  CClientVOQ::GetInstance().SetLinkId("L7");
  struct Case {
    const char* name;
    std::function<void(ClientCallBackInterface&)> fire;
    std::vector<std::string> want;
  } cases[] = {
      {"303", [](auto& t) { t.onGetPersonInfo(5, 200, R"({"nickname":"n","version":"7"})"); },
       {"pfonGetPersonInfo(5,200,n,7)"}},
      {"303 null json", [](auto& t) { t.onGetPersonInfo(5, 171137, nullptr); },
       {"pfonGetPersonInfo(5,171137,,0)"}},
      {"304", [](auto& t) { t.onSetPersonInfo(6, 200, 9223372036854775809ull); },
       {"pfonSetPersonInfo(6,200,9223372036854775809)"}},
      {"305", [](auto& t) { t.onGetUserState(7, 200, R"({"users":[{"useracc":"a","state":1}]})"); },
       {"pfonGetUserState(7,200,1,a/1)"}},
      {"305 garbage", [](auto& t) { t.onGetUserState(8, 200, "{{"); },
       {"pfonGetUserState(8,200,0,null)"}},
      {"308", [](auto& t) { t.onPublishPresence(9, 200); }, {"pfonPublishPresence(9,200)"}},
      {"309", [](auto& t) { t.onSendCmdToRest(10, 200); }, {"pfonSendCmdToRest(10,200)"}},
      {"310", [](auto& t) { t.onPublishPresence_QJ(11, 171137); },
       {"pfonPublishPresence_QJ(11,171137)"}},
      {"343", [](auto& t) { t.onReceiveFriendsPublishPresence(R"({"friends":[{"useracc":"f","state":2}]})"); },
       {"pfonReceiveFriendsPublishPresence(1,f/2)"}},
      {"346", [](auto& t) { t.onReceiveFriendsPublishPresence_QJ(R"({"friends":[{"useracc":"q"}]})"); },
       {"pfonReceiveFriendsPublishPresence_QJ(1,q/0)"}},
      {"344", [](auto& t) { t.onGetOnlineMultiDevice(12, 200, R"({"devices":[{"deviceType":20}]})"); },
       {"pfonGetOnlineMultiDevice(12,200,1,20)"}},
      {"345", [](auto& t) { t.onReceiveMultiDeviceState(R"({"devices":[{"deviceType":21},{"deviceType":22}]})"); },
       {"pfonReceiveMultiDeviceState(2,21;22)"}},
      {"367", [](auto& t) { t.onSetTopContact(13, 200); }, {"pfonSetTopContact(13,200)"}},
      {"368", [](auto& t) { t.onGetTopContact(14, 200, R"({"contacts":["x","y"]})"); },
       {"pfonGetTopContact(14,200,2,x;y)"}},
      {"368 empty", [](auto& t) { t.onGetTopContact(15, 200, R"({"contacts":[]})"); },
       {"pfonGetTopContact(15,200,0,null)"}},
      {"373", [](auto& t) { t.onSendDzrMessage(16, 200, R"({"a":1})"); },
       {R"(pfonSendDzrMessage(16,200,{"a":1}))"}},
      {"374", [](auto& t) { t.onReceiveDzrMessage(3, MessageJson(3, "dzr").c_str()); },
       {"pfonReceiveDzrMessage({1|1700|3|carol|alice|dzr|r0})"}},
      {"375", [](auto& t) { t.onReceiveDzrCmdMessage(0x100000007ull, R"({"osUnityAccount":"os","queueType":3})"); },
       {"pfonReceiveDzrCmdMessage(7,os,3)"}},
      {"321", [](auto& t) { t.onReceiveNoVersionMessage(MessageJson(0, "nv", 12).c_str()); },
       {"pfononReceiveNoVersionMessage({12|1700|0|carol|alice|nv|r0})"}},
      {"321 other type", [](auto& t) { t.onReceiveNoVersionMessage(MessageJson(0, "nv", 1).c_str()); }, {}},
      {"connect state 4", [](auto& t) { t.onConnect(0, 171148, "", 0); }, {"pfonConnectState(4,171148)"}},
      {"connect state 1", [](auto& t) { t.onConnect(0, 100, "", 1); }, {"pfonConnectState(1,100)"}},
      {"connect state 2", [](auto& t) { t.onConnect(0, 171314, "", 1); }, {"pfonConnectState(2,171314)"}},
      {"connect bad json", [](auto& t) { t.onConnect(0, 200, "not json", 1); }, {"pfonConnectState(0,200)"}},
      {"logout", [](auto& t) { t.onLogOut(0, 200); }, {"pfonLogOut(200)"}},
      {"log info", [](auto& t) { t.onLogInfo("line"); }, {"pfonLogInfo(line)"}},
      {"send text", [](auto& t) {
         int s = CSnMgr::GetInstance().AddTextMessage("bob", "hi", 1, "", nullptr);
         t.onSendMessage(s, 200);
       },
       {"pfonSendTextMessage(101,200,{1|L7|101|alice|bob|hi|r0})"}},
      {"delete", [](auto& t) { t.onOperateMessage(CSnMgr::GetInstance().AddOperateMessage(0, "L7|42"), 200); },
       {"pfonDeleteMessage(101,200,0,L7|42)"}},
      {"withdraw", [](auto& t) { t.onOperateMessage(CSnMgr::GetInstance().AddOperateMessage(1, "L7|42"), 200); },
       {"pfonWithDrawMessage(101,200)"}},
      {"result without request", [](auto& t) { t.onSendMessage(999, 200); t.onOperateMessage(998, 200); }, {}},
  };
  for (const auto& c : cases) {
    serial_ = 100;
    EXPECT_EQ(Fire(c.fire), c.want) << c.name;
    EXPECT_EQ(CSnMgr::GetInstance().RequestCount(), 0u) << c.name;
  }
}

TEST_F(ClientEventsTest, ConnectKeepsLinkIdAndStartsTheOfflineFetch) {
  RecordingHost::SetOfflineWanted(-1);
  std::vector<std::string> synced;
  CoreServices services = RecordingSyncs(&synced);
  services.systemText = [] { return std::string("Linux 64bit"); };
  services.macText = [] { return std::string("AA:BB:CC:DD:EE:FF"); };
  int reports = 0;
  services.uploadDeviceDetail = [&](int*, const char*, const char*) { return ++reports, 0; };
  CClientVOQ::GetInstance().SetCoreServices(services);
  CClientVOQ::GetInstance().SetLastFetchedVersion(0);
  std::string json = R"({"linkid":"LNK","authState":1,"kickoffText":"bye","version":120,)"
                     R"("historyver":100,"softVersion":"5.3","updateMode":1,"updatedesc":"d",)"
                     R"("authToken":"SECRET-TOKEN-VALUE"})";
  auto lines = Fire([&](auto& t) { t.onConnect(0, 200, json.c_str(), 1); });
  // The connection events are direct, the fetch runs on the dispatcher: compare as sets.
  std::vector<std::string> want = {"pfonConnectState(3,200)", "pfonGetOfflineMessage()",
                                   "pfonLogInfo(bye)", "pfonOfflineMessageCount(20)",
                                   "pfonSoftVersion(5.3,1,d)"};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, want);
  EXPECT_EQ(CClientVOQ::GetInstance().GetLinkId(), "LNK");
  EXPECT_EQ(reports, 1);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0], "101,102,103,104,105,106,107,108,109,110");
  EXPECT_EQ(CClientVOQ::GetInstance().GetLastFetchedVersion(), 100u);
  CClientVOQ::GetInstance().SetCoreServices(CoreServices());
  CClientVOQ::GetInstance().onSyncMessage(0, 171141, "");  // leaves the sync in flight
  CClientVOQ::GetInstance().onConnect(0, 200, "{}", 0);    // a new connect clears it
  CClientVOQ::GetInstance().StopDelivery();
}

// Offline pushes up to the connect version go to the offline field, marked, and the last one
// is followed by the completion event; a gap is fetched as one request naming its versions.
TEST_F(ClientEventsTest, VersionOrderHoldsGapsAndMarksOfflineMessages) {
  std::vector<std::string> synced;
  CoreServices services = RecordingSyncs(&synced);
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(services);
  c.onConnect(0, 200, R"({"version":9,"historyver":9})", 0);
  c.StopDelivery();
  c.SetNewVersion(5);
  c.SetLastFetchedVersion(5);
  auto lines = Fire([&](auto& t) {
    t.onReceiveMessage(9, MessageJson(9, "nine").c_str());
    t.onReceiveMessage(7, MessageJson(7, "seven").c_str());
    t.onReceiveMessage(6, MessageJson(6, "six").c_str());
    t.onReceiveMessage(6, MessageJson(6, "six again").c_str());
  });
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0], "6,7,8");
  std::vector<std::string> want = {"pfonReceiveMessage({1|1700|6|carol|alice|six|r0})",
                                   "pfonReceiveOfflineMessage({1|1700|7|carol|alice|seven|r1})"};
  EXPECT_EQ(lines, want);
  std::string sync = std::string(R"({"messages":[)") + MessageJson(6, "six") + "," +
                     MessageJson(7, "seven") + "," + MessageJson(8, "eight") + "]}";
  lines = Fire([&](auto& t) { t.onSyncMessage(1, 200, sync.c_str()); });
  want = {"pfonReceiveOfflineMessage({1|1700|8|carol|alice|eight|r1})",
          "pfonReceiveOfflineMessage({1|1700|9|carol|alice|nine|r1})",
          "pfonOfflineMessageComplete()"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(c.GetLastFetchedVersion(), 9u);
  c.SetCoreServices(CoreServices());
}

// A gap that a push or an announcement opens is fetched for its newest 1,000 versions only;
// a gap of 1,000 is fetched whole. A version further ahead than that is first asked for alone,
// and only once the server lists it is its gap fetched.
TEST_F(ClientEventsTest, AGapIsFetchedForItsNewestThousandVersions) {
  std::vector<std::string> synced;
  CoreServices services = RecordingSyncs(&synced);
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(services);
  c.onConnect(0, 200, "{}", 0);
  c.StopDelivery();
  struct Case {
    const char* name;
    uint64_t last, announced;
    bool as_push;  // a message push (19) of that version instead of a version push (18)
    uint64_t first_fetched;
  };
  const uint64_t huge = (uint64_t{1} << 63) + 5;
  const Case cases[] = {
      {"a gap of exactly 1000", 3, 1003, false, 4},
      {"a gap of 1001", 3, 1004, false, 5},
      {"version push of 2^63 + 5", 3, huge, false, huge - 999},
      {"message push of 2^63 + 5", 3, huge, true, huge - 999},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Nothing in flight, nothing held, and a login fetch that found nothing offline.
    c.ForgetMessageState();
    c.SetNewVersion(k.last);
    c.SetLastFetchedVersion(k.last);
    c.FetchMessage(k.last, k.last);
    synced.clear();
    Fire([&](auto& t) {
      if (k.as_push) {
        t.onReceiveMessage(k.announced, MessageJson(k.announced, "far ahead").c_str());
      } else {
        t.onReceiveMsgVersion(k.announced);
      }
    });
    ASSERT_EQ(synced.size(), 1u);
    if (k.announced - k.last > CClientVOQ::kMaxSyncedGap) {
      EXPECT_EQ(synced[0], std::to_string(k.announced)) << "far ahead: asked for alone";
      EXPECT_EQ(c.GetLastFetchedVersion(), k.last);
      // The version string: a JSON number that large would not keep its last digits.
      const std::string listed = R"({"messages":[{"msgType":1,"msgSender":"carol","msgReceiver":"alice",)"
                                 R"("msgDateCreated":"1700","version":")" + std::to_string(k.announced) +
                                 R"(","msgContent":"ZmFy"}]})";
      synced.clear();
      c.onSyncMessage(0, 200, listed.c_str());
      ASSERT_EQ(synced.size(), 1u);
    }
    EXPECT_EQ(synced[0].substr(0, synced[0].find(',')), std::to_string(k.first_fetched));
    EXPECT_EQ(c.GetLastFetchedVersion(), k.first_fetched - 1);
  }
  c.onSyncMessage(0, 200, "{}");
  c.SetCoreServices(CoreServices());
  CSnMgr::GetInstance().ClearForTest();
}

// Every in-order delivery takes one road: a withdraw notice, a file and a server-defined
// message reach the host behind the text before them, even while the host is still busy with
// that text.
struct OrderHost {
  static std::mutex mu;
  static std::condition_variable cv;
  static std::vector<std::string> seen;
  static void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(what);
    cv.notify_all();
  }
};
std::mutex OrderHost::mu;
std::condition_variable OrderHost::cv;
std::vector<std::string> OrderHost::seen;

TEST_F(ClientEventsTest, NoticesFilesAndServerMessagesKeepTheirPlaceBehindTexts) {
  MessageCallBackInterface m = RecordingHost::Message();
  m.pfonReceiveMessage = [](MessageRecord* msg) {
    // Busy with the text a while: anything that went around the queue arrives meanwhile.
    std::unique_lock<std::mutex> lock(OrderHost::mu);
    OrderHost::cv.wait_for(lock, std::chrono::milliseconds(150), [] { return !OrderHost::seen.empty(); });
    OrderHost::seen.push_back(std::string("text ") + msg->content);
  };
  m.pfonOnReceiveOperateNoticeMessage = [](MessageRecord* msg) { OrderHost::Add("notice " + std::to_string(msg->msgType)); };
  m.pfonReceiveFile = [](MessageRecord*) { OrderHost::Add("file"); };
  m.pfonReceiveServerUndefineMessage = [](MessageRecord*) { OrderHost::Add("server"); };
  SetMessageCallBackFunction(&m);
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(CoreServices());
  struct Case {
    int type;
    const char* seen;
  } cases[] = {{21, "notice 21"}, {24, "notice 24"}, {25, "notice 25"}, {6, "file"}, {30, "server"}};
  uint64_t v = 60;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.seen);
    {
      std::lock_guard<std::mutex> lock(OrderHost::mu);
      OrderHost::seen.clear();
    }
    c.SetNewVersion(v);
    c.SetLastFetchedVersion(v);
    const std::string text = MessageJson(v + 1, "before"), other = MessageJson(v + 2, "after", k.type);
    ClientCallBackInterface t = Slots();
    t.onReceiveMessage(v + 1, text.c_str());
    t.onReceiveMessage(v + 2, other.c_str());
    c.StopDelivery();
    std::lock_guard<std::mutex> lock(OrderHost::mu);
    EXPECT_EQ(OrderHost::seen, (std::vector<std::string>{"text before", k.seen}));
    v += 2;
  }
  RecordingHost::Install();
  CSnMgr::GetInstance().ClearForTest();
}

// A message held for a gap belongs to its account: neither a logout nor another account's
// login hands it on, and the sync that was in flight then does not hold up the next one.
TEST_F(ClientEventsTest, HeldMessagesDoNotOutliveTheirAccount) {
  std::vector<std::string> synced;
  CoreServices services = RecordingSyncs(&synced);
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(services);
  for (bool by_logout : {true, false}) {
    SCOPED_TRACE(by_logout ? "logout, then another account" : "another account at once");
    c.InitDbUserId("app-held", "alice");
    c.SetNewVersion(5);
    c.SetLastFetchedVersion(3);
    synced.clear();
    Fire([&](auto& t) { t.onReceiveMessage(5, MessageJson(5, "for alice").c_str()); });  // 4 is missing
    ASSERT_EQ(synced, std::vector<std::string>{"4"});
    if (by_logout) Logout();
    c.InitDbUserId("app-held", "bob");
    c.SetNewVersion(4);
    c.SetLastFetchedVersion(4);
    auto lines = Fire([&](auto& t) { t.onReceiveMsgVersion(5); });
    for (const auto& l : lines) EXPECT_EQ(l.find("for alice"), std::string::npos) << l;
    EXPECT_EQ(synced.back(), "5") << "the new account's gap is fetched";
    lines = Fire([&](auto& t) { t.onReceiveMessage(5, MessageJson(5, "for bob", 1, "dave").c_str()); });
    EXPECT_EQ(lines, std::vector<std::string>{"pfonReceiveMessage({1|1700|5|dave|alice|for bob|r0})"});
    c.onSyncMessage(0, 200, "{}");
  }
  c.SetCoreServices(CoreServices());
  c.SetLoggedOut(false);
}

// A sync whose list holds a text that failed to inflate (171142) still delivers its list: the
// failed one with an empty text, and every version counts.
TEST_F(ClientEventsTest, ASyncWithATextThatFailedToInflateDeliversItsList) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(CoreServices());
  c.onConnect(0, 200, R"({"version":0,"historyver":0})", 0);
  c.StopDelivery();
  c.SetNewVersion(3);
  c.SetLastFetchedVersion(1);
  std::string sync = std::string(R"({"messages":[)") + MessageJson(2, "") + "," + MessageJson(3, "three") + "]}";
  auto lines = Fire([&](auto& t) { t.onSyncMessage(1, 171142, sync.c_str()); });
  std::vector<std::string> want = {"pfonReceiveMessage({1|1700|2|carol|alice||r0})",
                                   "pfonReceiveMessage({1|1700|3|carol|alice|three|r0})"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(c.GetLastFetchedVersion(), 3u);
}

// A new server whose versions start again below ours: its first push is not dropped, even
// when it comes right behind the connect reply.
TEST_F(ClientEventsTest, AServerWhoseVersionsWentBackIsFollowedAtOnce) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.SetCoreServices(CoreServices());
  c.SetNewVersion(11);
  c.SetLastFetchedVersion(11);
  auto lines = Fire([&](auto& t) {
    t.onConnect(0, 200, R"({"version":0,"historyver":0})", 0);
    t.onReceiveMessage(1, MessageJson(1, "first of the new server").c_str());
  });
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "pfonReceiveMessage({1|1700|1|carol|alice|first of the new server|r0})"),
            lines.end());
  EXPECT_EQ(c.GetLastFetchedVersion(), 1u);
}

// The device is reported again only when its system or MAC changed since a stored report.
TEST_F(ClientEventsTest, DeviceReportOnlyWhenTheDeviceChanged) {
  qxtest::TempDir dir;
  SQLiteManager::GetInstance().Open(dir.file("qxsystem.db"));
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.InitDbUserId("app", "dave");
  std::string mac = "AA:BB:CC:DD:EE:01";
  int reports = 0;
  CoreServices services;
  services.systemText = [] { return std::string("Linux 6.1 64bit"); };
  services.macText = [&] { return mac; };
  services.uploadDeviceDetail = [&](int*, const char*, const char*) { return ++reports, 0; };
  c.SetCoreServices(services);
  ClientCallBackInterface t = Slots();
  t.onConnect(0, 200, R"({"linkid":"L1"})", 0);
  EXPECT_EQ(reports, 1);
  t.onConnect(0, 200, R"({"linkid":"L1"})", 0);  // the first report never succeeded
  EXPECT_EQ(reports, 2);
  t.onReportDevice(0, 500);                       // a failed report stores nothing
  t.onConnect(0, 200, R"({"linkid":"L1"})", 0);
  EXPECT_EQ(reports, 3);
  t.onReportDevice(0, 200);
  t.onConnect(0, 200, R"({"linkid":"L1"})", 0);
  EXPECT_EQ(reports, 3);
  mac = "AA:BB:CC:DD:EE:02";
  t.onConnect(0, 200, R"({"linkid":"L1"})", 0);
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(c.GetLastReportedMac(), mac);
  c.StopDelivery();
  c.SetCoreServices(CoreServices());
  SQLiteManager::GetInstance().Close();
}

// The core asks for the version to sync from, and announces newer ones.
TEST_F(ClientEventsTest, VersionQueriesAndAnnouncements) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  std::vector<std::string> synced;
  CoreServices services = RecordingSyncs(&synced);
  c.SetCoreServices(services);
  c.onSyncMessage(0, 200, "{}");  // nothing in flight
  ClientCallBackInterface t = Slots();
  c.SetLastFetchedVersion(0);
  uint64_t v = 99;
  t.onGetMsgVersion(&v);
  EXPECT_EQ(v, 99u) << "an unknown version leaves the core's value";
  t.onGetMsgVersion(nullptr);
  c.SetNewVersion(30);
  c.SetLastFetchedVersion(30);
  t.onGetMsgVersion(&v);
  EXPECT_EQ(v, 30u);
  t.onReceiveMsgVersion(12);  // older than known: nothing to fetch
  EXPECT_TRUE(synced.empty());
  t.onReceiveMsgVersion(45);
  EXPECT_EQ(c.GetNewVersion(), 45u);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0], "31,32,33,34,35,36,37,38,39,40") << "ten versions per request";
  c.SetCoreServices(CoreServices());
  c.onSyncMessage(1, 200, "{}");
}

// File messages reach the host directly, with the thumbnail suffix cut and the size taken
// from the user data; an upload result hands the host its offset text.
TEST_F(ClientEventsTest, FileMessagesAndUploadResults) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.onConnect(0, 200, "{}", 0);
  c.StopDelivery();
  c.SetNewVersion(20);
  c.SetLastFetchedVersion(20);
  std::string file = "{\"msgType\":6,\"msgSender\":\"carol\",\"msgReceiver\":\"alice\","
                     "\"msgFileUrl\":\"http://f/x.jpg_thum\",\"msgDomain\":\"" +
                     Base64EncodeString("2048") + "\",\"version\":21,\"msgDateCreated\":\"1\"}";
  auto lines = Fire([&](auto& t) { t.onReceiveMessage(21, file.c_str()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "pfonReceiveFile({6|1|21|carol|alice||r0},http://f/x.jpg,2048)");
  // The received file is kept for its download; its result frees it.
  EXPECT_EQ(CSnMgr::GetInstance().RequestCount(), 1u);
  MessageCallBackInterface m = RecordingHost::Message();
  std::string ext;
  static std::string* seen = nullptr;
  seen = &ext;
  m.pfonSendMediaFile = [](unsigned, int r, MessageRecord* msg) {
    *seen = std::to_string(r) + " " + (msg->extData ? msg->extData : "null");
  };
  SetMessageCallBackFunction(&m);
  int s = CSnMgr::GetInstance().AddTextMessage("bob", "", 3, "", nullptr);
  c.onUploadFile(s, 0, 1024, "http://f/up", "");
  EXPECT_EQ(ext, "200 \"offset\":\"1024\"");
  RecordingHost::Install();
  CSnMgr::GetInstance().ClearForTest();
}

// Only a URL that ends in "_thum" is a thumbnail's; the text elsewhere in a URL is kept whole.
TEST_F(ClientEventsTest, OnlyATrailingThumbnailSuffixIsCut) {
  struct Case {
    const char* url;
    const char* delivered;
  };
  const Case cases[] = {
      {"http://f/x.jpg_thum", "http://f/x.jpg"},
      {"http://f/a_thumbs/x.jpg", "http://f/a_thumbs/x.jpg"},
      {"http://f/x_thum.jpg", "http://f/x_thum.jpg"},
      {"http://f/x_thum_thum", "http://f/x_thum"},
      {"_thum", ""},
      {"_thu", "_thu"},
  };
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.onConnect(0, 200, "{}", 0);
  uint64_t version = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    c.StopDelivery();
    c.SetNewVersion(version);
    c.SetLastFetchedVersion(version);
    ++version;
    std::string file = "{\"msgType\":6,\"msgSender\":\"carol\",\"msgReceiver\":\"alice\","
                       "\"msgFileUrl\":\"" + std::string(k.url) + "\",\"version\":" +
                       std::to_string(version) + ",\"msgDateCreated\":\"1\"}";
    auto lines = Fire([&](auto& t) { t.onReceiveMessage(version, file.c_str()); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "pfonReceiveFile({6|1|" + std::to_string(version) + "|carol|alice||r0}," +
                            k.delivered + ",0)");
  }
  CSnMgr::GetInstance().ClearForTest();
}

// A fake server: answers each sync request on its own thread, with scripted trouble.
class FakeSyncServer {
 public:
  explicit FakeSyncServer(std::function<std::string(uint64_t)> message) : message_(message) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeSyncServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  int Request(const char* versions) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(versions);
    cv_.notify_all();
    return 0;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return served_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !requests_.empty(); });
      if (stop_) return;
      std::string versions = requests_.front();
      requests_.pop_front();
      int n = ++served_;
      lock.unlock();
      int reason = 200;
      if (n == 3) reason = 580005;               // once: the server has nothing
      if (n == 5 || n == 9) reason = 171137;     // twice: the request timed out
      std::string json = "{\"messages\":[";
      size_t pos = 0;
      bool first = true;
      while (reason == 200 && pos < versions.size()) {
        size_t comma = versions.find(',', pos);
        uint64_t v = std::stoull(versions.substr(pos, comma - pos));
        json += (first ? "" : ",") + message_(v);
        first = false;
        pos = comma == std::string::npos ? versions.size() : comma + 1;
      }
      json += "]}";
      CClientVOQ::GetInstance().onSyncMessage(n, reason, json.c_str());
      lock.lock();
    }
  }
  std::function<std::string(uint64_t)> message_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> requests_;
  int served_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(ClientEventsTest, ShuffledPushesFetchAndSyncDeliverEachVersionOnceInOrder) {
  constexpr uint64_t kLast = 2000;
  qxtest::TempDir dir;
  SQLiteManager::GetInstance().Open(dir.file("qxsystem.db"));
  CClientVOQ& c = CClientVOQ::GetInstance();
  c.onConnect(0, 200, "{}", 0);  // connect version 0: no offline parts
  c.StopDelivery();
  RecordingHost::Clear();
  c.InitDbUserId("app", "alice");
  // The newest version is known before the pushes come, as a login reply announces it.
  c.SetNewVersion(kLast);
  c.SetLastFetchedVersion(0);
  c.SetSyncRetryDelay(std::chrono::milliseconds(5));
  RecordingHost::SetOfflineWanted(-1);
  auto text = [](uint64_t v) { return MessageJson(v, "m" + std::to_string(v)); };
  FakeSyncServer server(text);
  CoreServices services;
  services.syncMessage = [&](int*, const char* versions) { return server.Request(versions); };
  c.SetCoreServices(services);

  std::vector<uint64_t> order;
  for (uint64_t v = 1; v <= kLast; ++v) order.push_back(v);
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  ClientCallBackInterface t = Slots();
  std::vector<std::thread> pushers;
  for (int p = 0; p < 4; ++p) {
    pushers.emplace_back([&, p] {
      // Versions 1 to 100 come only through fetch and sync, so at least ten sync requests
      // run whatever the pushers' pace, and the scripted failures are always reached.
      for (size_t i = p; i < order.size(); i += 4) {
        if (order[i] > 100) t.onReceiveMessage(order[i], text(order[i]).c_str());
      }
    });
  }
  // The first-login fetch runs on a dispatcher thread while the pushes arrive.
  CallBackQueueItem fetch;
  fetch.code = kEvFetchMessage;
  fetch.Extra().newestVersion = kLast;
  fetch.version = 0;
  c.InsertCallBackQueue(std::move(fetch));
  for (auto& th : pushers) th.join();

  auto done = [&] { return c.GetLastFetchedVersion() == kLast; };
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c.StopDelivery();
  ASSERT_TRUE(done()) << "stalled at " << c.GetLastFetchedVersion();
  std::vector<std::string> ids = RecordingHost::ReceivedIds();
  ASSERT_EQ(ids.size(), kLast);
  for (uint64_t v = 1; v <= kLast; ++v) ASSERT_EQ(ids[v - 1], "1700|" + std::to_string(v));
  EXPECT_GE(server.requests(), 9);
  EXPECT_EQ(CSnMgr::GetInstance().GetMessageVersionCount(), 0u);

  uint64_t saved = SQLiteManager::GetInstance().WithVersionTable(
      uint64_t{0}, [](SQLiteVersionTable& tbl) { return tbl.GetLastFetchedVersion("app_alice"); });
  EXPECT_EQ(saved, kLast);
  c.SetCoreServices(CoreServices());
  SQLiteManager::GetInstance().Close();
}

}  // namespace
}  // namespace qxsdk
