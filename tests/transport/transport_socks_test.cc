// The signalling connection through a SOCKS5 proxy: each refusal from a scripted proxy, and
// whole sessions through Debian's microsocks with and without user name and password.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "devserver/socks5_fake.h"
#include "platform/clock.h"
#include "support/testsupport.h"
#include "transport/name_resolution.h"
#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::ConnectionId;
using qx::devserver::Socks5Fake;
using qx::devserver::Socks5Script;
using namespace qx::transport;

constexpr const char* kSecret = "pa55-Secret!";

class Socks : public TransportTest {
 protected:
  // The frame is addressed to server_; the proxy is only the way there. `auth` 0 offers no
  // authentication, 2 a user name and password.
  int OpenVia(uint16_t proxy_port, int auth, const char* user, const char* password,
              const std::string& body = "through the proxy") {
    const std::string frame = Frame(body);
    return send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", server_.port(), 1,
                            kFlagSocks5, "127.0.0.1", proxy_port, auth, user, password);
  }
  // Call it after the traffic: it looks only at the traces collected so far.
  void ExpectNoSecretTraced() {
    for (const std::string& line : events_.traces()) {
      EXPECT_EQ(std::string::npos, line.find(kSecret)) << line;
    }
  }
};

TEST_F(Socks, EachRefusalGivesItsCode) {
  struct Case {
    const char* name;
    Socks5Script script;
    int auth;
    int code;
  };
  // Each script starts from the defaults and changes only the fields that its case needs.
  auto script = [](auto fill) {
    Socks5Script s;
    fill(s);
    return s;
  };
  const Case cases[] = {
      {"no acceptable method", script([](Socks5Script& s) { s.method_reply = {5, 0xff}; }), 2, qx::err::kProxyMethod},
      {"credentials refused", script([](Socks5Script& s) {
         // The same user with another password than the client sends, so the method is agreed on
         // and the login then fails.
         s.user = "qx";
         s.password = "other";
       }),
       2, qx::err::kProxyAuth},
      {"none offered, proxy wants a password", script([](Socks5Script& s) { s.method_reply = {5, 2}; }), 0,
       qx::err::kProxyAuth},
      {"connect refused", script([](Socks5Script& s) { s.connect_reply = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}; }), 0,
       qx::err::kProxyConnect},
      {"connect refused, reply in single bytes", script([](Socks5Script& s) {
         s.connect_reply = {5, 2, 0, 1, 0, 0, 0, 0, 0, 0};
         // Ten reply bytes, 2 ms apart, must be gathered across several reads before the refusal
         // is complete.
         s.byte_gap_ms = 2;
       }),
       0, qx::err::kProxyConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    Socks5Fake proxy(c.script);
    ASSERT_TRUE(proxy.Start());
    EXPECT_EQ(-1, OpenVia(proxy.port(), c.auth, "qx", kSecret));
    // Read without waiting: a refusal is reported before the send returns.
    EXPECT_EQ(std::vector<int>{c.code}, events_.errors());
    EXPECT_EQ(0u, server_.WaitForConnection(20)) << "the server is never reached";
    EXPECT_EQ(0, events_.connected());
  }
  ExpectNoSecretTraced();
}

TEST_F(Socks, ScriptedSuccessSpeaksTheDomainFormAndKeepsBytesBehindTheReply) {
  Socks5Script script;
  script.user = "qx";
  script.password = kSecret;
  script.byte_gap_ms = 1;  // every answer arrives one byte at a time
  // Sent directly behind the connect reply, these bytes may be picked up by the same read;
  // dropping what follows the reply would lose the frame.
  script.after_reply = [] {
    const std::string f = Frame("early push");
    return std::vector<uint8_t>(f.begin(), f.end());
  }();
  Socks5Fake proxy(script);
  ASSERT_TRUE(proxy.Start());
  ASSERT_EQ(0, OpenVia(proxy.port(), 2, "qx", kSecret));
  ASSERT_TRUE(events_.WaitFrames(1, 2000));
  EXPECT_EQ("early push", events_.frames()[0]);
  ConnectionId id = server_.WaitForConnection(2000);
  std::vector<std::string> got;
  ASSERT_TRUE(server_.WaitForFrames(id, 1, 2000, &got));
  EXPECT_EQ("through the proxy", got[0]);

  Socks5Fake::Seen seen = proxy.seen();
  EXPECT_EQ((std::vector<uint8_t>{5, 2, 0, 2}), seen.greeting);
  // Layout: version 1, user length 2, `qx`, password length 12, then the 12 password bytes without
  // a terminator.
  std::vector<uint8_t> auth = {1, 2, 'q', 'x', static_cast<uint8_t>(std::strlen(kSecret))};
  auth.insert(auth.end(), kSecret, kSecret + std::strlen(kSecret));
  EXPECT_EQ(auth, seen.auth);
  // The destination travels as a name even when it is numeric.
  std::vector<uint8_t> connect = {5, 1, 0, 3, 9, '1', '2', '7', '.', '0', '.', '0', '.', '1'};
  // High byte first: port 5060, 0x13c4, would travel as 0x13 0xc4.
  connect.push_back(static_cast<uint8_t>(server_.port() >> 8));
  connect.push_back(static_cast<uint8_t>(server_.port() & 0xff));
  EXPECT_EQ(connect, seen.connect);
  // The slot is known by the destination, not by the proxy.
  EXPECT_EQ(0, SendOnOpen("second", server_.port()));
  EXPECT_TRUE(server_.WaitForFrames(id, 2, 2000));
  ExpectNoSecretTraced();
}

class SilentSocks : public Socks {
 protected:
  // Built with the fixture, before SetUp runs, so the transport starts on this clock.
  qx::ScopedManualClock clock_;
};

TEST_F(SilentSocks, AProxyThatNeverAnswersIsGivenUpAfterAMinute) {
  // Stage 1 falls silent after the greeting, stage 3 after the connect request; the same minute
  // applies to both.
  const int stages[] = {1, 3};
  for (int stage : stages) {
    SCOPED_TRACE(stage);
    Socks5Script script;
    script.silent_after = stage;
    Socks5Fake proxy(script);
    ASSERT_TRUE(proxy.Start());
    // 99 is no result of a send, so it marks one that has not returned.
    std::atomic<int> result{99};
    std::thread sender([&] { result = OpenVia(proxy.port(), 0, "", ""); });
    // The minute runs from the greeting, which the transport stamps as it sends it: the clock
    // moves only once the proxy holds the last message it hears (a move before the stamp
    // would put the end of the minute out of reach and leave the sender waiting for good).
    const auto reached = [&] {
      const Socks5Fake::Seen seen = proxy.seen();
      return !(stage == 1 ? seen.greeting : seen.connect).empty();
    };
    // Up to 2500 * 2 ms = 5 s of real time, since the manual clock stands still meanwhile.
    for (int i = 0; i < 2500 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // An ASSERT would return here and destroy `sender` while it is still joinable, which
    // terminates the process.
    EXPECT_TRUE(reached()) << "the proxy never heard the client";
    // Each move of the clock is followed by a wake-up, so that the transport looks at the time
    // again. 59 s must not end the wait; 1 s more completes the 60.
    clock_->AdvanceMs(59000);
    _eXosip_wakeup();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(99, result.load()) << "still waiting before the minute is over";
    clock_->AdvanceMs(1000);
    _eXosip_wakeup();
    sender.join();
    EXPECT_EQ(-1, result.load());
    // Unlike a refusal, silence is told by the result alone.
    EXPECT_TRUE(events_.errors().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Through a real proxy.

class Microsocks : public Socks {
 protected:
  // A port that was free a moment ago may be taken before the proxy binds it: a proxy that
  // exits or never answers is started again on a fresh port.
  std::unique_ptr<Process> StartProxy(const std::string& program, uint16_t* port, bool with_password) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      *port = FreeTcpPort();
      std::vector<std::string> argv = {program, "-i", "127.0.0.1", "-p", std::to_string(*port)};
      if (with_password) argv.insert(argv.end(), {"-u", "qxuser", "-P", kSecret});
      // All attempts log to one file, which the caller prints when no proxy comes up.
      auto p = std::make_unique<Process>(argv, dir_.file("microsocks.log"));
      // Both checks are needed: the port may be answered by another process that took it first,
      // while ours has already exited.
      if (WaitForTcpPort(*port, std::chrono::milliseconds(3000)) && p->running()) return p;
    }
    return nullptr;
  }
  TempDir dir_;
};

TEST_F(Microsocks, SessionsWithAndWithoutPassword) {
  // `code` is compared only where `want` is not 0.
  struct Case {
    const char* name;
    bool with_password;
    int auth;
    const char* password;
    int want;
    int code;
  } cases[] = {
      {"user and password", true, 2, kSecret, 0, 0},
      {"no authentication", false, 0, "", 0, 0},
      {"wrong password", true, 2, "wrong", -1, qx::err::kProxyAuth},
      {"password needed, none offered", true, 0, "", -1, qx::err::kProxyAuth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    const std::string program = FindProgram("microsocks");
    // The skip leaves the whole test in the first round, not just this case.
    if (program.empty()) GTEST_SKIP() << "microsocks is not installed";
    uint16_t port = 0;
    std::unique_ptr<Process> proxy = StartProxy(program, &port, c.with_password);
    ASSERT_NE(nullptr, proxy) << ReadFile(dir_.file("microsocks.log"));
    ASSERT_EQ(c.want, OpenVia(port, c.auth, "qxuser", c.password));
    // A refused session ends here, as there is no connection to the server to go on with.
    if (c.want != 0) {
      EXPECT_EQ(std::vector<int>{c.code}, events_.errors());
      continue;
    }
    ConnectionId id = server_.WaitForConnection(2000);
    ASSERT_NE(0u, id) << ReadFile(dir_.file("microsocks.log"));
    ASSERT_TRUE(server_.WaitForFrames(id, 1, 2000));
    ASSERT_TRUE(server_.Send(id, Frame("reply through the proxy")));
    ASSERT_TRUE(events_.WaitFrames(1, 2000));
    EXPECT_EQ("reply through the proxy", events_.frames()[0]);
    // Bodies of 5000 to 5019 bytes; with the opening frame that makes 21.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, SendOnOpen(std::string(5000 + i, 'p'), server_.port()));
    EXPECT_TRUE(server_.WaitForFrames(id, 21, 3000));
    // Closed while the proxy still runs: `proxy` is destroyed at the end of the round, which would
    // otherwise cut a live connection.
    transport_hvk_closeAll();
    EXPECT_TRUE(server_.WaitForClose(id, 2000));
  }
  ExpectNoSecretTraced();
}

}  // namespace
}  // namespace qxtest
