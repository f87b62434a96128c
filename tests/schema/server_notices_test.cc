// The server's orders as the request manager reads them, and the speed-test result it builds,
// against the wire bytes and defaults of the message definitions.
#include <gtest/gtest.h>

#include "login/IpSpeedTest.pb.h"
#include "login/IpTransfer.pb.h"
#include "login/IpUpdate.pb.h"
#include "login/LogUpload.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/server_notices.h"
#include "test_util.h"

namespace {

using namespace qx;
using schematest::Bytes;
using schematest::Framed;
using schematest::Hex;
using schematest::Unframe;

// The default code 200 is the one under which the tests below expect the data to be read. The last
// test passes 500 and expects the reader to hand that code back.
MsgLiteInner Push(uint32_t type, const std::string& data, uint32_t errorCode = 200) {
  MsgLiteInner env;
  env.set_type(type);
  env.set_errorcode(errorCode);
  env.set_data(data);
  return env;
}

// The wire string splits into 08 02 (field 1 = 2), 12 05 (field 2, five bytes long) holding 0A 01
// 61 (ip "a") and 10 50 (port 0x50 = 80), then 18 05 (field 3 = 5).
TEST(ServerNoticeTest, SpeedTestOrders) {
  // policy 2, one server "a":80, count 5.
  const std::string wire = Bytes("08 02 12 05 0A 01 61 10 50 18 05");
  IpSpeedTestInner parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(wire, Unframe(Framed(parsed)));

  std::vector<ProbeOrder> orders;
  ASSERT_EQ(0, ReadSpeedTestPush(Push(5, Framed(parsed)), &orders));
  ASSERT_EQ(1u, orders.size());
  EXPECT_EQ(2, orders[0].kind);
  EXPECT_EQ("a", orders[0].host);
  EXPECT_EQ(80u, orders[0].port);
  EXPECT_EQ(5, orders[0].count);
  // The message sets neither an interval nor a timeout, so 1000 and -1 are what an order holds
  // when they are absent.
  EXPECT_EQ(1000, orders[0].send_intervals);
  EXPECT_EQ(-1, orders[0].time_out);
  EXPECT_EQ(2, orders[0].upload_policy);

  struct Case {
    const char* name;
    int policy;  // -1: absent
    std::vector<std::string> ips;  // "" : a server without ip
    size_t orders;
    int kind;
  } cases[] = {
      {"policy 2 and no server", 2, {}, 0, 0},
      {"policy 2, the first without ip", 2, {"", "b", "c"}, 2, 2},
      {"policy 1", 1, {"x"}, 1, 1},
      {"no policy", -1, {}, 1, 1},
  };
  // Under policy 2 each server with an ip gives one order, so {"", "b", "c"} gives two. Policy 1
  // and an absent policy both give a single order of kind 1, with or without servers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpSpeedTestInner m;
    if (c.policy >= 0) m.set_policy(c.policy);
    for (const auto& ip : c.ips) {
      auto* s = m.add_servers();
      // An empty name leaves the field unset, which differs on the wire from an ip that is present
      // but empty.
      if (!ip.empty()) s->set_ip(ip);
    }
    orders.clear();
    ASSERT_EQ(0, ReadSpeedTestPush(Push(5, Framed(m)), &orders));
    ASSERT_EQ(c.orders, orders.size());
    for (const auto& o : orders) {
      EXPECT_EQ(c.kind, o.kind);
      // Kind 1 names no host, even in the "policy 1" case, whose message does list server "x".
      if (c.kind == 1) {
        EXPECT_TRUE(o.host.empty());
      }
    }
  }
}

// Port 8080 is the varint 90 3F: 0x10 + (0x3F << 7) = 16 + 8064. The three trailing -1 arguments
// leave fields 6 to 8 out of the message.
TEST(ServerNoticeTest, SpeedResultEncoding) {
  OutgoingBody body;
  ASSERT_EQ(0, BuildSpeedResult(1, "h", 8080, 5, -1, -1, -1, &body));
  EXPECT_EQ(5u, body.type);
  EXPECT_EQ(0u, body.plain_len) << "never scrambled";
  EXPECT_EQ("08 01 1A 01 68 20 90 3F 28 05", Hex(Unframe(body.data)));
  // No answered probe: lost 100 and no delays; measured delays of 0 are sent.
  ASSERT_EQ(0, BuildSpeedResult(5, "h", 1, 100, 0, 0, 0, &body));
  // Only the delays differ in kind from the first result: 0 is a value and is written as 30 00 38
  // 00 40 00, while -1 means absent.
  EXPECT_EQ("08 05 1A 01 68 20 01 28 64 30 00 38 00 40 00", Hex(Unframe(body.data)));
}

TEST(ServerNoticeTest, TraceSwitchOrders) {
  const std::string wire = Bytes("08 01 10 03 18 01 20 1E");
  LogUploadInner m;
  ASSERT_TRUE(m.ParseFromString(wire));
  TraceSwitchPush p;
  ASSERT_EQ(0, ReadLogUploadPush(Push(7, Framed(m)), true, 1000, &p));
  EXPECT_TRUE(p.has_order);
  EXPECT_TRUE(p.order.on);
  EXPECT_EQ(3, p.order.level);
  EXPECT_EQ(1, p.order.upload_policy);
  // Field 4 holds 0x1E = 30, which is multiplied by 60 and added to the time passed in, 1000.
  EXPECT_EQ(1000 + 1800, p.order.deadline);

  struct Case {
    const char* name;
    int enable;  // -1 absent
    bool allowed;
    bool order;
    bool on;
  } cases[] = {{"enable 0", 0, true, false, false},  {"no enable", -1, true, false, false},
               {"enable 2", 2, true, true, false},   {"not allowed", 1, false, false, true}};
  // Enable 0 and an absent enable give no order, while 2 gives an order to switch off. When not
  // allowed, `on` is still filled in as true, so has_order must be checked before the order is
  // acted on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogUploadInner n;
    if (c.enable >= 0) n.set_enablelog(c.enable);
    n.set_level(0);
    TraceSwitchPush q;
    ASSERT_EQ(0, ReadLogUploadPush(Push(7, Framed(n)), c.allowed, 0, &q));
    EXPECT_EQ(c.order, q.has_order);
    EXPECT_EQ(c.on, q.order.on);
    EXPECT_EQ(-1, q.order.level) << "level 0 is not given";
    EXPECT_EQ(-1, q.order.deadline);
  }
}

TEST(ServerNoticeTest, AddressOrdersAndTheirDefaults) {
  IpTransferInner t;
  t.set_ip("10.0.0.1");
  t.set_port(9000);
  TransferOrder to;
  ASSERT_EQ(0, ReadTransferPush(Push(3, Framed(t)), &to));
  // Only ip and port were set, so policy 2 and kind 1 are the values for absent fields. The server
  // file order below falls back to policy 1 instead.
  EXPECT_EQ(2, to.policy);
  EXPECT_EQ(1, to.kind);

  IpUpdateInner u;
  u.set_version(4);
  ServerFileOrder fo;
  ASSERT_EQ(0, ReadServerFilePush(Push(8, Framed(u)), &fo));
  EXPECT_EQ(1, fo.policy);
  EXPECT_FALSE(fo.has_url);
  EXPECT_EQ(4u, fo.version);
}

TEST(ServerNoticeTest, UnreadablePushesChangeNothing) {
  IpTransferInner t;
  t.set_ip("x");
  // A code other than 200 comes back unchanged, and empty data returns the envelope's 200, so a
  // caller must compare with 0 to know that something was read. Undecodable data returns 171132:
  // five FF bytes form a tag that never ends, and 7F announces 127 bytes where two follow.
  struct Case {
    const char* name;
    MsgLiteInner env;
    int rc;
  } cases[] = {
      {"error code", Push(3, Framed(t), 500), 500},
      {"no data", Push(3, ""), 200},
      {"garbage", Push(3, Bytes("05 FF FF FF FF FF")), 171132},
      {"length beyond data", Push(3, Bytes("7F 0A 01")), 171132},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferOrder o;
    // A value set beforehand shows that a failed read leaves the caller's order untouched.
    o.ip = "kept";
    EXPECT_EQ(c.rc, ReadTransferPush(c.env, &o));
    EXPECT_EQ("kept", o.ip);
    std::vector<ProbeOrder> orders;
    EXPECT_EQ(c.rc, ReadSpeedTestPush(c.env, &orders));
    EXPECT_TRUE(orders.empty());
    TraceSwitchPush p;
    EXPECT_EQ(c.rc, ReadLogUploadPush(c.env, true, 0, &p));
    EXPECT_FALSE(p.has_order);
  }
}

}  // namespace
