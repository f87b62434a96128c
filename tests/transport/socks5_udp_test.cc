// The SOCKS5 UDP relay of the transport: every bad answer from a scripted proxy gives its
// result within the bounds on silence and total time, and datagrams go both ways through
// Debian's dante (with and without a password) for as long as the control connection stands;
// microsocks, which relays CONNECT only, refuses the association.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devserver/socks5_fake.h"
#include "support/dante.h"
#include "support/testsupport.h"
#include "support/udp_end.h"
#include "transport/socks5_udp.h"

namespace qxtest {
namespace {

using qx::devserver::Socks5Fake;
using qx::devserver::Socks5Script;
using qx::transport::Socks5Bounds;
using qx::transport::Socks5Proxy;
using qx::transport::Socks5Result;
using qx::transport::Socks5ResultText;
using qx::transport::Socks5UdpAssociation;
using qx::transport::WriteSocks5UdpHeader;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "Udp-Relay-Secret!";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// `auth` is 0 for no authentication and 2 for user name and password, the number SOCKS5 gives that
// method.
Socks5Proxy LoopbackProxy(uint16_t port, int auth = 0, const std::string& user = "",
                          const std::string& password = "") {
  Socks5Proxy p;
  p.host = "127.0.0.1";
  p.port = port;
  p.auth_type = auth;
  p.user = user;
  p.password = password;
  return p;
}

// An IPv4 header is two reserved bytes, fragment 0, address type 1, four address bytes and the
// port, high byte first: 8000 is 0x1F40. The buffer starts out as 0xEE, so the eleventh byte shows
// that nothing was written past the ten.
TEST(Socks5UdpHeader, NamesTheDestinationInNetworkOrder) {
  uint8_t out[24];
  std::fill(out, out + sizeof out, 0xEE);
  ASSERT_EQ(10u, WriteSocks5UdpHeader("192.168.1.2", 8000, out, sizeof out));
  EXPECT_EQ((Bytes{0, 0, 0, 1, 192, 168, 1, 2, 0x1F, 0x40, 0xEE}), Bytes(out, out + 11));
  ASSERT_EQ(22u, WriteSocks5UdpHeader("2001:db8::7", 443, out, sizeof out));
  Bytes v6 = {0, 0, 0, 4, 0x20, 0x01, 0x0d, 0xb8};
  // Four bytes come before the address, and padding to 4 + 15 fills all of it but its last byte.
  // The 7 completes the address and 443 follows as 0x01 0xBB, 22 bytes in all.
  v6.resize(4 + 15, 0);
  v6.insert(v6.end(), {7, 0x01, 0xBB});
  EXPECT_EQ(v6, Bytes(out, out + 22));
  // Nothing written for a name, a null text or a buffer that is one byte short.
  for (const char* ip : {"relay.example", "", static_cast<const char*>(nullptr)}) {
    std::fill(out, out + sizeof out, 0xEE);
    EXPECT_EQ(0u, WriteSocks5UdpHeader(ip, 1, out, sizeof out));
    EXPECT_EQ(Bytes(24, 0xEE), Bytes(out, out + 24));
  }
  // An IPv4 header needs 10 bytes and an IPv6 one 22, so 9 and 21 are the largest sizes that must
  // be refused. The buffer has to stay untouched, with no partial header left in it.
  std::fill(out, out + sizeof out, 0xEE);
  EXPECT_EQ(0u, WriteSocks5UdpHeader("10.0.0.1", 1, out, 9));
  EXPECT_EQ(0u, WriteSocks5UdpHeader("::1", 1, out, 21));
  EXPECT_EQ(Bytes(24, 0xEE), Bytes(out, out + 24));
}

// Lets a table entry change a default script in place. The parameter is a plain function pointer,
// so the lambdas must not capture; they can still use kSecret because it has namespace scope.
Socks5Script Script(void (*fill)(Socks5Script&)) {
  Socks5Script s;
  fill(s);
  return s;
}

TEST(Socks5Udp, EachBadAnswerGivesItsResultWithinTheBounds) {
  // Two limits work together: `silence_ms` bounds the wait for the next bytes, `total_ms` the
  // whole exchange. The trickling case tells them apart. Its gaps of 250 ms stay below 600, but
  // twelve bytes need well over 1500 ms, so the total limit has to end it.
  Socks5Bounds bounds;
  bounds.silence_ms = 600;
  bounds.total_ms = 1500;
  // A busy machine may be late by this much, never early.
  constexpr long long kSlackMs = 2000;
  struct Case {
    const char* name;
    Socks5Script script;
    int auth;
    Socks5Result want;
    long long at_least_ms;  // a result that must have waited for a bound
  };
  const Case cases[] = {
      {"no answer to the greeting", Script([](Socks5Script& s) { s.silent_after = 1; }), 0, Socks5Result::kSilent,
       600},
      {"no answer to the credentials", Script([](Socks5Script& s) {
         // The script expects what the client sends, so the exchange gets as far as the
         // credentials. The `_after` fields number the steps: 1 is the greeting, 2 the
         // credentials, 3 the association, which stays 3 even when no credentials are exchanged.
         s.user = "u";
         s.password = kSecret;
         s.silent_after = 2;
       }),
       2, Socks5Result::kSilent, 600},
      {"no answer to the association", Script([](Socks5Script& s) { s.silent_after = 3; }), 0, Socks5Result::kSilent,
       600},
      {"reply cut short, then silence",
       Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 0, 0, 1, 127, 0}; }), 0, Socks5Result::kSilent, 600},
      {"reply cut short, then a reset", Script([](Socks5Script& s) {
         // The same six of ten reply bytes as in the case before. What follows them decides the
         // result: silence gives kSilent after the limit, a reset gives kClosed without waiting.
         s.connect_reply = Bytes{5, 0, 0, 1, 127, 0};
         s.reset_after = 3;
       }),
       0, Socks5Result::kClosed, 0},
      // Every byte in time, the whole too slow: 2 + 10 bytes 250 ms apart.
      {"a reply trickling in", Script([](Socks5Script& s) { s.byte_gap_ms = 250; }), 0, Socks5Result::kSilent, 1500},
      {"closed after the greeting", Script([](Socks5Script& s) { s.close_after = 1; }), 0, Socks5Result::kClosed, 0},
      {"closed after the association", Script([](Socks5Script& s) { s.close_after = 3; }), 0, Socks5Result::kClosed,
       0},
      {"greeting answered by SOCKS4", Script([](Socks5Script& s) { s.method_reply = Bytes{4, 2}; }), 2,
       Socks5Result::kMethodVersion, 0},
      {"none refused", Script([](Socks5Script& s) { s.method_reply = Bytes{5, 0xff}; }), 0,
       Socks5Result::kNoneRefused, 0},
      {"unknown method", Script([](Socks5Script& s) { s.method_reply = Bytes{5, 1}; }), 2,
       Socks5Result::kMethodUnknown, 0},
      {"credentials refused", Script([](Socks5Script& s) {
         // The proxy expects a password other than the kSecret the client sends, so the refusal
         // comes from a complete credentials exchange.
         s.user = "u";
         s.password = "another";
       }),
       2, Socks5Result::kAuthRefused, 0},
      {"reply of version 4", Script([](Socks5Script& s) { s.connect_reply = Bytes{4, 0, 0, 1, 127, 0, 0, 1, 0, 9}; }),
       0, Socks5Result::kRequestRefused, 0},
      {"relay named by a domain",
       Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 0, 0, 3, 5, 'r', 'e', 'l', 'a', 'y', 0, 9}; }), 0,
       Socks5Result::kBoundNotIpv4, 0},
      {"relay on IPv6", Script([](Socks5Script& s) {
         // An IPv6 reply is well formed: 4 bytes, a 16-byte address and a 2-byte port. Index 19 is
         // the last address byte, which makes it ::1. It is refused for its address type, not for
         // its length.
         Bytes r = {5, 0, 0, 4};
         r.resize(4 + 16 + 2, 0);
         r[19] = 1;
         s.connect_reply = r;
       }),
       0, Socks5Result::kBoundNotIpv4, 0},
      {"unknown address type", Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 0, 0, 2, 0, 0, 0, 0, 0, 0}; }),
       0, Socks5Result::kAddressType, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own proxy and association, so no connection or script state carries over
    // to the next.
    Socks5Fake proxy(c.script);
    ASSERT_TRUE(proxy.Start());
    Socks5UdpAssociation a;
    const auto start = Clock::now();
    // The user name and password are passed in every case; only `auth` varies.
    const Socks5Result r = a.Open(LoopbackProxy(proxy.port(), c.auth, "u", kSecret), 40000, bounds);
    const long long took = MsSince(start);
    EXPECT_EQ(c.want, r) << Socks5ResultText(r);
    // The 50 ms allow for rounding and timer grain. With `at_least_ms` at 0 this cannot fail, and
    // only the upper limit of 1500 + 2000 ms counts.
    EXPECT_GE(took, c.at_least_ms - 50);
    EXPECT_LT(took, bounds.total_ms + kSlackMs);
    EXPECT_FALSE(a.is_open()) << "a failed association leaves no connection behind";
    EXPECT_TRUE(a.relay_host().empty());
  }
  // Every refusal code of RFC 1928 section 6.
  for (uint8_t rep = 1; rep <= 8; ++rep) {
    Socks5Script s;
    // A complete ten-byte reply whose second byte is the refusal code. All eight codes give the
    // same result, so the code is printed to tell which one failed.
    s.connect_reply = Bytes{5, rep, 0, 1, 0, 0, 0, 0, 0, 0};
    Socks5Fake proxy(s);
    ASSERT_TRUE(proxy.Start());
    Socks5UdpAssociation a;
    EXPECT_EQ(Socks5Result::kRequestRefused, a.Open(LoopbackProxy(proxy.port()), 40000, bounds)) << int(rep);
  }
}

TEST(Socks5Udp, UnreachableProxyAndTooLongCredentials) {
  Socks5UdpAssociation a;
  // Nothing listens on the first port, and port 0 is not one a connection can be made to. The same
  // association object is opened again after each failure, so a failed Open() must leave it fit
  // for another try.
  EXPECT_EQ(Socks5Result::kConnectFailed, a.Open(LoopbackProxy(UnusedPort(SOCK_STREAM)), 1, Socks5Bounds{}));
  EXPECT_EQ(Socks5Result::kConnectFailed, a.Open(LoopbackProxy(0), 1, Socks5Bounds{}));
  Socks5Fake proxy;
  ASSERT_TRUE(proxy.Start());
  // SOCKS5 carries the length of a user name in one byte, so 255 is the longest and 256 the first
  // that does not fit. The check has to come before the connect, which is why the proxy must have
  // counted no connection.
  EXPECT_EQ(Socks5Result::kTooLong,
            a.Open(LoopbackProxy(proxy.port(), 2, std::string(256, 'u'), kSecret), 1, Socks5Bounds{}));
  EXPECT_EQ(0, proxy.connections()) << "nothing is sent that cannot be sent whole";
}

TEST(Socks5Udp, TheRelayLivesAsLongAsTheControlConnection) {
  // The proxy names 0.0.0.0: its relay is on the address the control connection reached.
  Socks5Script script;
  // The last two bytes are the relay port: 0x9C * 256 + 0x41 = 40001. It differs from the 40002
  // the client announces, so a mix-up of the two would show.
  script.connect_reply = Bytes{5, 0, 0, 1, 0, 0, 0, 0, 0x9C, 0x41};
  auto proxy = std::make_unique<Socks5Fake>(script);
  ASSERT_TRUE(proxy->Start());
  Socks5UdpAssociation a;
  Socks5Proxy p = LoopbackProxy(proxy->port());
  // A name instead of an address, so the numeric relay host checked below has to come from the
  // connected socket and cannot be a copy of this text.
  p.host = "localhost";
  ASSERT_EQ(Socks5Result::kOk, a.Open(p, 40002, Socks5Bounds{}));
  EXPECT_EQ("127.0.0.1", a.relay_host());
  EXPECT_EQ(40001, a.relay_port());
  EXPECT_EQ((Bytes{5, 3, 0, 1, 0, 0, 0, 0, 40002 >> 8, 40002 & 0xff}), proxy->seen().connect);
  EXPECT_TRUE(a.Alive());
  proxy.reset();  // the proxy hangs up
  // The hang-up takes a moment to reach the client, so Alive() is polled for up to five seconds
  // instead of being checked once.
  const auto start = Clock::now();
  while (a.Alive() && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(a.Alive()) << "the association outlived its control connection";
}

// ---------------------------------------------------------------------------------------------
// Through real proxies.

// Sends `payload` through the relay to `peer` and back; the datagrams are checked on both ends.
void ExchangeThroughRelay(const Socks5UdpAssociation& a, UdpEnd& local, UdpEnd& peer) {
  const Bytes payload = {'m', 'e', 'd', 'i', 'a'};
  // 22 bytes would hold an IPv6 header too; for the IPv4 peer just the first ten are used.
  uint8_t header[22];
  ASSERT_EQ(10u, WriteSocks5UdpHeader("127.0.0.1", peer.port(), header, sizeof header));
  Bytes datagram(header, header + 10);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  sockaddr_in relay = {};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(static_cast<uint16_t>(a.relay_port()));
  ASSERT_EQ(1, inet_pton(AF_INET, a.relay_host().c_str(), &relay.sin_addr));
  Bytes got;
  sockaddr_in from = {};
  bool arrived = false;
  // UDP may be lost: a few tries, each waiting a while.
  for (int i = 0; i < 20 && !arrived; ++i) {
    // A repeated try can leave a second copy of the datagram at the peer. The payload is the same
    // each time, so it does not matter which copy is read.
    local.SendTo(relay, datagram);
    arrived = peer.Receive(&got, &from, 500);
  }
  ASSERT_TRUE(arrived) << "nothing came through the relay";
  EXPECT_EQ(payload, got) << "the relay takes the header off";
  // The answer comes back with a header that names the peer.
  const Bytes answer = {'b', 'a', 'c', 'k'};
  arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    // `from` holds the address the relay sent from, as the peer saw it. The answer has to go there
    // and not to `local`, because the relay is what wraps it and passes it on.
    peer.SendTo(from, answer);
    arrived = local.Receive(&got, &from, 500);
  }
  ASSERT_TRUE(arrived) << "no answer came back through the relay";
  // The ten bytes of the outgoing header serve again: the address in it is the destination on the
  // way out and the source on the way back, and both are the peer.
  Bytes want(header, header + 10);
  want.insert(want.end(), answer.begin(), answer.end());
  EXPECT_EQ(want, got);
}

class DanteUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so the tests can start the server
    // without asking again. Each test gets a new fixture object and with it its own DanteServer.
    if (!dante_.installed()) GTEST_SKIP() << "danted is not installed";
  }
  DanteServer dante_;
};

TEST_F(DanteUdp, DatagramsBothWaysUntilTheControlConnectionCloses) {
  ASSERT_TRUE(dante_.Start(false)) << dante_.log();
  UdpEnd local, peer;
  Socks5UdpAssociation a;
  // The announced port is the one `local` sends from, since a SOCKS5 proxy may limit the relay to
  // datagrams from there.
  ASSERT_EQ(Socks5Result::kOk, a.Open(LoopbackProxy(dante_.port()), local.port(), Socks5Bounds{}));
  EXPECT_EQ("127.0.0.1", a.relay_host());
  EXPECT_GT(a.relay_port(), 0);
  ExchangeThroughRelay(a, local, peer);
  // Once we close the control connection dante ends the relay: datagrams stop reaching the
  // peer (allowing it a moment to notice).
  const int relayPort = a.relay_port();
  a.Close();
  uint8_t header[10];
  WriteSocks5UdpHeader("127.0.0.1", peer.port(), header, sizeof header);
  Bytes datagram(header, header + 10);
  datagram.push_back('x');
  bool quiet = false;
  Bytes got;
  sockaddr_in from = {};
  // Datagrams left over from the exchange, or relayed before dante notices the close, each use up
  // one round. The first 500 ms without an arrival ends the loop.
  for (int i = 0; i < 20 && !quiet; ++i) {
    local.SendTo(relayPort, datagram);
    quiet = !peer.Receive(&got, &from, 500);
  }
  EXPECT_TRUE(quiet) << "the relay outlived its control connection";
}

TEST_F(DanteUdp, WithUserNameAndPassword) {
  if (!dante_.MakeUser("udprelay", kSecret)) GTEST_SKIP() << "no throw-away account can be made here";
  ASSERT_TRUE(dante_.Start(true)) << dante_.log();
  UdpEnd local, peer;
  Socks5UdpAssociation a;
  ASSERT_EQ(Socks5Result::kOk,
            a.Open(LoopbackProxy(dante_.port(), 2, dante_.user(), kSecret), local.port(), Socks5Bounds{}));
  ExchangeThroughRelay(a, local, peer);
  // A second object, so the accepted association stays open while the same server refuses this
  // one. It is opened twice, the second time after a refusal.
  Socks5UdpAssociation wrong;
  EXPECT_EQ(Socks5Result::kAuthRefused,
            wrong.Open(LoopbackProxy(dante_.port(), 2, dante_.user(), "not-the-password"), local.port(),
                       Socks5Bounds{}));
  // Without credentials the password method cannot be agreed.
  EXPECT_EQ(Socks5Result::kNoneRefused, wrong.Open(LoopbackProxy(dante_.port()), local.port(), Socks5Bounds{}));
}

TEST(MicrosocksUdp, AProxyWithoutUdpRefusesTheAssociation) {
  const std::string program = FindProgram("microsocks");
  if (program.empty()) GTEST_SKIP() << "microsocks is not installed";
  // Declared before the process, so it is destroyed after it: the log file lies in this directory.
  TempDir dir;
  std::unique_ptr<Process> proxy;
  uint16_t port = 0;
  // Another program can take the port between FreeTcpPort() and the proxy's own bind, so a failed
  // start is tried again with a new port, up to five times.
  for (int attempt = 0; attempt < 5 && !proxy; ++attempt) {
    port = FreeTcpPort();
    proxy = std::make_unique<Process>(
        std::vector<std::string>{program, "-i", "127.0.0.1", "-p", std::to_string(port)}, dir.file("log"));
    // An answering port is not enough, as it could belong to another program. Our process must
    // also still be running; otherwise the reset makes the loop try again.
    if (!WaitForTcpPort(port, std::chrono::milliseconds(3000)) || !proxy->running()) proxy.reset();
  }
  ASSERT_NE(nullptr, proxy) << ReadFile(dir.file("log"));
  Socks5UdpAssociation a;
  const auto start = Clock::now();
  const Socks5Result r = a.Open(LoopbackProxy(port), 40000, Socks5Bounds{});
  EXPECT_EQ(Socks5Result::kRequestRefused, r) << Socks5ResultText(r);
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_FALSE(a.is_open());
}

}  // namespace
}  // namespace qxtest
