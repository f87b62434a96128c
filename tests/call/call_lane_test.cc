// The request queue's front lane, which call signals take: first in, first out, ahead of the
// requests queued at the back, where the picture-fast-update INFO goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "transport/service_manage.h"
#include "transport/service_manage_owner.h"

namespace {

class QuietOwner : public ServiceManageOwner {
 public:
  ServiceCore* callbackCore() override { return nullptr; }
  const ServiceCoreCallbacks& callbacks() const override { return table_; }
  ServiceConnectSettings connectSettings() override { return {}; }
  bool cycleKeepAlive() override { return false; }
  int keepAliveIntervalMs() override { return 30000; }
  int connectTimeoutMs() override { return 1000; }
  bool wantConnected() override { return false; }
  bool serverManageTrace() override { return false; }
  int keepAliveTick(int) override { return 30; }
  int reinitNetwork(int, bool) override { return 0; }
  int fetchServerBalance(const std::string&, const std::string&) override { return 0; }
  void changeAuthIp(const char*, int, int) override {}
  void saveServerXml() override {}
  void pingServer(int, int, const char*, const char*, int, int, int, int, int) override {}
  void setReportMediaStatisticsPolicy(int, int, int, int) override {}
  void setConfirmPushFrequency(int) override {}
  void callSignalReport(const uint8_t*, int) override {}
  void callPostMsgById(const char*, int, int) override {}
  void callSetLocalUserId(const char*) override {}

 private:
  ServiceCoreCallbacks table_{};
};

// The request thread is held in its wait while the test fills and drains the queue itself.
std::atomic<bool> g_hold{true};
std::atomic<bool> g_waiting{false};
int Zero() { return 0; }
int HeldWait(long, long) {
  g_waiting = true;
  while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
int Wait(long, long) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
const ServiceManageLink kNoLink = {
    [](const uint8_t*, int, const char*, int, int, int, const char*, int, int, const char*, const char*) {
      return 0;
    },
    [] {}, [](int) {}, &Zero, &HeldWait, &Zero, &Wait, &Zero, nullptr, nullptr};

ProtoMessageItem Item(int serial, int type) {
  ProtoMessageItem item;
  item.clientNo = serial;
  item.type = type;
  return item;
}

TEST(CallSignalLane, FifoAheadOfQueuedRequestsInfoBehind) {
  QuietOwner owner;
  QXserviceManage m(&owner, kNoLink);
  while (!g_waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  struct Release {
    ~Release() { g_hold = false; }
  } release;
  m.PutReqMessage(Item(1, 29));
  m.PutReqMessage(Item(2, 127));        // an INFO: at the back
  m.PutReqMessageFront(Item(3, 127));   // call signals in the lane, in order
  m.PutReqMessageFront(Item(4, 20));    // anything else put at the front takes its turn in it
  m.PutReqMessageFront(Item(5, 127));
  std::vector<int> order;
  ProtoMessageItem out;
  while (m.GetReqMessage(&out) == 0) order.push_back(out.clientNo);
  EXPECT_EQ((std::vector<int>{3, 4, 5, 1, 2}), order);
  // After the lane drained, new call signals start it again at the head.
  m.PutReqMessage(Item(6, 29));
  m.PutReqMessageFront(Item(7, 127));
  ASSERT_EQ(0, m.GetReqMessage(&out));
  EXPECT_EQ(7, out.clientNo);
}

}  // namespace
