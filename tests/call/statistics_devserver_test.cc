// The devserver's media-statistics reports over a real loopback connection: a report is
// answered and kept with what it names, one that does not decode is refused and not kept.
#include <gtest/gtest.h>

#include "call/MediaStatisticsData.pb.h"
#include "devserver/dev_server.h"
#include "devserver/dev_statistics.h"
#include "login/MsgLite.pb.h"
#include "messages/raw_client.h"
#include "schema/coder.h"

namespace {

// A raw client sends type-128 envelopes to a devserver on the loopback, one at a time, and checks
// each answer before the next goes out. The connection is bound to an account beforehand, and the
// record kept for a report carries that account. What was stored is read back after the last
// answer, so a refused report would show there if it had been kept.
TEST(DevserverStatistics, ReportsAreKeptAndUnreadableOnesRefused) {
  qx::devserver::DevServer server;
  qx::devserver::DevStatistics statistics(&server, ":memory:");
  ASSERT_TRUE(server.Start());
  qxtest::RawClient client(server.port());
  ASSERT_TRUE(client.ok());
  const auto id = server.WaitForConnection(2000);
  server.WithConnection(id, [&](qx::devserver::Connection& c) { statistics.SessionOnline(c, "alice"); });

  MediaStatisticsDataInner report;
  // The text is split at its blank when kept: "summary" becomes the kind and "call-9" the callId.
  report.set_text1("summary call-9");
  report.add_statistics()->add_videosender()->set_channelid(1);
  report.add_statistics();
  TProtobufCoder coder;
  coder.EncodeMessage(report);
  const std::string block(coder.Encoded());

  struct {
    const char* what;
    std::string data;
    uint32_t answer;
  } rows[] = {
      {"a report", block, 200},
      {"cut short", block.substr(0, block.size() - 2), 400},
      {"garbage", "\x05garbage", 400},
  };
  // Serials run 11, 12, 13, so an answer belonging to an earlier row fails the clientno check.
  uint32_t serial = 10;
  for (const auto& r : rows) {
    MsgLiteInner env;
    env.set_type(128);
    env.set_clientno(++serial);
    env.set_data(r.data);
    ASSERT_TRUE(client.Send(env));
    MsgLiteInner reply;
    ASSERT_TRUE(client.Receive(&reply, 5000)) << r.what;
    EXPECT_EQ(128u, reply.type()) << r.what;
    EXPECT_EQ(serial, reply.clientno()) << r.what;
    EXPECT_EQ(r.answer, reply.errorcode()) << r.what;
  }
  const auto kept = statistics.reports();
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ("alice", kept[0].account);
  EXPECT_EQ("summary", kept[0].kind);
  EXPECT_EQ("call-9", kept[0].callId);
  EXPECT_EQ(static_cast<int64_t>(block.size()), kept[0].size);
  EXPECT_EQ(2, kept[0].sets);
  server.Stop();
}

}  // namespace
