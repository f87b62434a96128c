// The statistics exports over a call machine that answers with fixed texts: the host's records
// filled from the JSON members, the arrays' lifetime, and the -1 cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/no_call_machine.h"
#include "engine/qxmedia.h"
#include "foundation/error_codes.h"
#include "qxsdk/qxsdk.h"

namespace {

// Feeds fixed JSON and per-call figures into the exported statistics functions and checks what
// reaches the host. The suite installs a machine factory, so an export's request ends in
// FixedStatistics, whose report answer comes from g_json and g_result. Both globals outlive a
// test, so a test that asks for reports sets them first. The per-call figures are constants that
// exist for the call id "c1" alone.
std::string g_json;
int g_result = 0;

class FixedStatistics : public NoCallMachine {
 public:
  // Hands out g_json's own buffer, so the text holds only until g_json is next assigned.
  int getStatsReports(const char** json) override {
    *json = g_json.c_str();
    return g_result;
  }
  int getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim, long long* recvSim,
                          long long* sendWifi, long long* recvWifi) override {
    // Building a std::string from null is undefined, so a null id has to be turned away before it
    // gets here.
    if (std::string(callId) != "c1") return qx::err::kCallBadArgument;
    *durationMs = 5000;
    *sendSim = 100, *recvSim = 200, *sendWifi = 10, *recvWifi = 20;
    return 0;
  }
  int getCallStatistics(const char* callId, bool video, QXMediaStatistics* out) override {
    if (std::string(callId) != "c1") return qx::err::kCallBadArgument;
    // The two values differ so that a test can tell whether the video flag arrived intact.
    out->fractionLost = video ? 12 : 13;
    out->rttMs = 80;
    out->packetsReceived = 900;
    return 0;
  }
};

class StatisticsExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The factory goes in before initialization and comes out after shutdown, so the SDK does not
    // run without it.
    SetCallMachineFactory([](ServiceCore*) -> QXCallMachine* { return new FixedStatistics; });
    ASSERT_EQ(0, QXSDK_Initialize());
  }
  static void TearDownTestSuite() {
    QXSDK_UnInitialize();
    SetCallMachineFactory(nullptr);
  }
};

TEST_F(StatisticsExports, StatsReportsFillOneRecordPerElementInOrder) {
  g_result = 0;
  // The second sender leaves out most members and the third has an 80-character name, to exercise
  // defaults and truncation.
  g_json = R"({"VideoSenderStatistics":[
      {"channelId":1,"codecName":"H264","transmitBitrate":500,"width":640,"height":480,"frameRate":15,
       "lossPercent":2,"rttMs":30},
      {"channelId":2,"codecName":"VP8"},
      {"channelId":3,"codecName":")" + std::string(80, 'x') + R"("}],
    "VideoReceiverStatistics":[{"channelId":4,"codecName":"VP8","transmitBitrate":300,"width":320,
       "height":240,"frameRate":25}]})";
  // Starting at -1 shows that the export really writes both counts.
  int senderCount = -1, receiverCount = -1;
  VideoSenderStatistics* senders = nullptr;
  VideoReceiverStatistics* receivers = nullptr;
  ASSERT_EQ(0, GetStatsReports(&senderCount, &senders, &receiverCount, &receivers));
  ASSERT_EQ(3, senderCount);
  ASSERT_EQ(1, receiverCount);
  // The unary plus passes a promoted copy, so the macro does not bind a reference to the record's
  // field.
  EXPECT_EQ(1, +senders[0].channelId);
  EXPECT_STREQ("H264", senders[0].codecName);
  EXPECT_EQ(500, +senders[0].transmitBitrate);
  EXPECT_EQ(640, +senders[0].width);
  EXPECT_EQ(480, +senders[0].height);
  EXPECT_EQ(15, +senders[0].frameRate);
  EXPECT_EQ(2, +senders[0].lossPercent);
  EXPECT_EQ(30, +senders[0].rttMs);
  EXPECT_EQ(2, +senders[1].channelId);
  EXPECT_EQ(0, +senders[1].width) << "an absent member leaves its field zero";
  EXPECT_EQ(3, +senders[2].channelId);
  EXPECT_EQ(std::string(64, 'x'), senders[2].codecName) << "at most 64 characters";
  EXPECT_EQ(4, +receivers[0].channelId);
  EXPECT_EQ(300, +receivers[0].transmitBitrate);
  EXPECT_EQ(25, +receivers[0].frameRate);

  // Only senders now: the receivers' count is 0 and the last receiver array stays valid.
  g_json = R"({"VideoSenderStatistics":[{"channelId":9}]})";
  ASSERT_EQ(0, GetStatsReports(&senderCount, &senders, &receiverCount, &receivers));
  EXPECT_EQ(1, senderCount);
  EXPECT_EQ(9, +senders[0].channelId);
  EXPECT_EQ(0, receiverCount);
  // With a count of 0 the pointer still refers to old records, so a host must go by the count.
  ASSERT_NE(nullptr, receivers);
  EXPECT_EQ(4, +receivers[0].channelId);
}

TEST_F(StatisticsExports, NoTextOrNoPlaceForTheResultIsMinusOne) {
  int n = 0, m = 0;
  VideoSenderStatistics* s = nullptr;
  VideoReceiverStatistics* r = nullptr;
  g_json = "";
  g_result = qx::err::kCodingFailed;
  EXPECT_EQ(-1, GetStatsReports(&n, &s, &m, &r));
  // The text is good from here on, so the null output pointer alone causes the -1.
  g_json = R"({"VideoSenderStatistics":[]})";
  g_result = 0;
  EXPECT_EQ(-1, GetStatsReports(nullptr, &s, &m, &r));
  EXPECT_EQ(-1, GetStatsReports(&n, &s, &m, nullptr));
}

TEST_F(StatisticsExports, NetworkAndCallFiguresOfACall) {
  long long duration = 0, sent = 0, received = 0;
  EXPECT_EQ(-1, GetNetworkStatistic(nullptr, &duration, &sent, &received));
  EXPECT_EQ(-1, GetNetworkStatistic("", &duration, &sent, &received));
  EXPECT_EQ(-1, GetNetworkStatistic("c1", &duration, nullptr, &received));
  // An unknown id passes the export's own checks, and the machine's error code comes back
  // unchanged.
  EXPECT_EQ(qx::err::kCallBadArgument, GetNetworkStatistic("c2", &duration, &sent, &received));
  ASSERT_EQ(0, GetNetworkStatistic("c1", &duration, &sent, &received));
  EXPECT_EQ(5000, duration);
  // Mobile and Wi-Fi traffic are added up: 100 + 10 sent, and 200 + 20 received below.
  EXPECT_EQ(110, sent);
  EXPECT_EQ(220, received);

  CallStatisticsRecord stats;
  std::memset(&stats, 0, sizeof(stats));
  ASSERT_EQ(0, GetCallStatistics("c1", true, &stats));
  EXPECT_EQ(12, +stats.fractionLost);
  EXPECT_EQ(80, static_cast<int>(stats.rttMs));
  EXPECT_EQ(900u, static_cast<unsigned>(stats.packetsReceived));
  EXPECT_EQ(qx::err::kCallBadArgument, GetCallStatistics("c2", false, &stats));
}

}  // namespace
