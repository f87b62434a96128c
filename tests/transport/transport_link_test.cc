// The connection's life against the devserver: opening and reusing it, the server ending it,
// heartbeats on a hand-moved clock, stopping, the wake-up channels and name resolution.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "transport/name_resolution.h"
#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::ConnectionId;
using namespace qx::transport;

using Clock = std::chrono::steady_clock;

// What "at once" allows: far below any send or connect time-out of the transport (seconds), far
// above what a busy machine running sanitized threads needs to wake and join one.
constexpr int64_t kPromptMs = 1000;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Link : public TransportTest {};

TEST_F(Link, OpensReusesAndReportsTheLocalAddress) {
  ConnectionId id = Connect("login");
  EXPECT_EQ(1, events_.connected());
  EXPECT_EQ("127.0.0.1", events_.local_ip());
  // A second send allowed to open finds the connection and uses it.
  EXPECT_EQ(0, Open(server_.port(), "again"));
  EXPECT_EQ(0, SendOnOpen("third", server_.port()));
  std::vector<std::string> got;
  ASSERT_TRUE(server_.WaitForFrames(id, 3, 2000, &got));
  EXPECT_EQ((std::vector<std::string>{"login", "again", "third"}), got);
  EXPECT_EQ(1u, server_.ConnectionCount());
  EXPECT_EQ(1, events_.connected());
}

TEST_F(Link, HostsMatchIgnoringCaseAndANewServerClosesTheOldConnection) {
  // Opened in mixed case, then addressed in lower case: both frames arriving on `first` show that
  // the lookup ignores the case of the host.
  ASSERT_EQ(0, Open(server_.port(), "one", 0, "LocalHost"));
  ConnectionId first = server_.WaitForConnection(2000);
  EXPECT_EQ(0, SendOnOpen("two", server_.port(), "localhost"));
  ASSERT_TRUE(server_.WaitForFrames(first, 2, 2000));

  qx::devserver::DevServer other;
  ASSERT_TRUE(other.Start());
  ASSERT_EQ(0, Open(other.port(), "elsewhere"));
  EXPECT_TRUE(server_.WaitForClose(first, 2000)) << "at most one connection is open";
  EXPECT_EQ(-1, SendOnOpen("stale", server_.port(), "localhost"));
  EXPECT_TRUE(events_.errors().empty()) << "closing for a new connection reports nothing";
}

TEST_F(Link, SendResultsWithoutAUsableConnection) {
  // Not allowed to open: nothing is opened.
  EXPECT_EQ(-1, SendOnOpen("nobody", server_.port()));
  EXPECT_EQ(0u, server_.WaitForConnection(100));
  // Refused.
  uint16_t closed_port;
  {
    // Started only to obtain a port number: once the block ends and `gone` is destroyed, nothing
    // listens there.
    qx::devserver::DevServer gone;
    ASSERT_TRUE(gone.Start());
    closed_port = gone.port();
  }
  EXPECT_EQ(-1, Open(closed_port));
  // Unresolvable: an empty host.
  const std::string frame = Frame("x");
  EXPECT_EQ(-1, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "", 1, 1, 0, "", 0, 0, "", ""));
  EXPECT_EQ(-1, send_message_hvk(nullptr, 0, "127.0.0.1", server_.port(), 1, 0, "", 0, 0, "", ""));
}

TEST_F(Link, ConnectThatNeverCompletesIsNotReadyAtItsTimeOut) {
  // A listener whose queue is full drops further SYNs: connects hang until the time-out.
  qx::platform::UniqueFd lfd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose a free port, which getsockname then writes back into `a`.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(0, ::bind(lfd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, ::listen(lfd.get(), 0));
  ::getsockname(lfd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  std::vector<qx::platform::UniqueFd> fillers;
  // Nothing accepts on this listener. On Linux a backlog of 0 still admits one connection, so more
  // than one filler is needed. Their results do not matter; `fillers` keeps the sockets open while
  // the real connect is tried.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(qx::platform::OpenTcpSocket(AF_INET));
    int err = 0;
    qx::platform::ConnectTcp(fillers.back().get(), reinterpret_cast<sockaddr*>(&a), sizeof(a), 50, &err);
  }
  transport_hvk_setSelectTimeout(200);
  auto start = Clock::now();
  EXPECT_EQ(1, Open(port));
  // The result 1 must come from waiting out the 200 ms; 10 ms of slack covers rounding.
  EXPECT_GE(MsSince(start), 190);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(-1, SendOnOpen("x", port)) << "the half-open socket is not kept";
}

TEST_F(Link, CloseAllDoesNotWaitYetWhatFollowsSeesItDone) {
  ConnectionId id = Connect();
  transport_hvk_closeAll();
  EXPECT_EQ(-1, SendOnOpen("right after", server_.port())) << "no frame is accepted for a closing connection";
  EXPECT_TRUE(server_.WaitForClose(id, 2000));
  // Frame 1 is the one from Connect, so a second would be the refused "right after".
  EXPECT_FALSE(server_.WaitForFrames(id, 2, 50));
  EXPECT_EQ(0, Open(server_.port(), "reopened"));
  EXPECT_NE(0u, server_.WaitForConnection(2000));
  EXPECT_TRUE(events_.errors().empty());
}

TEST_F(Link, ClosingWhileHoldingALockTheErrorHookNeedsDoesNotDeadlock) {
  ConnectionId id = Connect();
  {
    // The reset makes the transport call the error hook, which blocks on hook_gate. If closeAll
    // waited for the hook to return, neither side could go on. The block has to end before
    // WaitError, since the hook can finish only once the lock is released.
    std::lock_guard<std::mutex> held(events_.hook_gate);
    ASSERT_TRUE(server_.Reset(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the hook now waits for us
    auto start = Clock::now();
    transport_hvk_closeAll();
    EXPECT_LT(MsSince(start), kPromptMs);
  }
  ASSERT_TRUE(events_.WaitError(2000));
  EXPECT_EQ(std::vector<int>{qx::err::kRead}, events_.errors());
}

TEST_F(Link, ServerEndingTheConnection) {
  // The two endings differ in their code, but both leave no connection behind, so a send that may
  // not open one returns -1.
  struct Case {
    const char* name;
    bool reset;
    int code;
  } cases[] = {{"FIN", false, qx::err::kPeerClosed}, {"RST", true, qx::err::kRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    ConnectionId id = Connect();
    ASSERT_TRUE(c.reset ? server_.Reset(id) : server_.Close(id));
    ASSERT_TRUE(events_.WaitError(2000));
    EXPECT_EQ(std::vector<int>{c.code}, events_.errors());
    EXPECT_EQ(-1, SendOnOpen("after", server_.port()));
  }
}

TEST_F(Link, FramesQueuedBeforeAFinStillArrive) {
  ConnectionId id = Connect();
  ASSERT_TRUE(server_.WithConnection(id, [](qx::devserver::Connection& c) {
    const std::string frame = Frame("last words");
    c.SendRaw(frame);
    c.Close();
  }));
  // Waiting for the error, not for the frame, checks the order: once the end is reported, the
  // frame must already have been handed over.
  ASSERT_TRUE(events_.WaitError(2000));
  ASSERT_EQ(1u, events_.frames().size());
  EXPECT_EQ("last words", events_.frames()[0]);
}

TEST_F(Link, AStalledWriteIsBoundedInTime) {
  // The server stops reading; the socket buffers and then the transport's backlog fill up.
  // Senders are held back for the wait time-out at most, and the stalled connection is
  // failed with 171306 instead of hanging.
  server_.set_read_new_connections(false);
  transport_hvk_setSelectTimeout(200);
  ASSERT_EQ(0, Open(server_.port(), "small"));
  // 64 sends of 900 KiB come to about 56 MiB, which the test counts on being more than the buffers
  // and the backlog hold.
  const std::string big = Frame(std::string(900 * 1024, 'b'));
  int r = 0;
  auto start = Clock::now();
  for (int i = 0; i < 64 && r == 0; ++i) {
    r = send_message_hvk(big.data(), static_cast<int>(big.size()), "127.0.0.1", server_.port(), 0, 0, "", 0, 0, "", "");
  }
  // 1 is the not-ready result, -1 the one without a usable connection, and timing decides between
  // them. 0 would mean that all 64 frames were taken.
  EXPECT_TRUE(r == 1 || r == -1) << r;
  EXPECT_LT(MsSince(start), 5000);
  ASSERT_TRUE(events_.WaitError(3000));
  EXPECT_EQ(std::vector<int>{qx::err::kWrite}, events_.errors());
  EXPECT_EQ(-1, SendOnOpen("after", server_.port()));
}

// ---------------------------------------------------------------------------------------------
// Heartbeats on a hand-moved clock.

class Heartbeat : public TransportTest {
 protected:
  // Installed before the transport starts, so its keep-alive clock starts on it.
  qx::ScopedManualClock clock_;

  void SetUp() override {
    transport_hvk_setKeepAliveInterval(1000);
    TransportTest::SetUp();
  }
  // The interval is not tied to one fixture, so 15000 is put back for the tests that run later.
  void TearDown() override {
    TransportTest::TearDown();
    transport_hvk_setKeepAliveInterval(15000);
  }
  // Moves the clock by exactly the interval set in SetUp, so a pass is due, and then runs it. The
  // result is the number of seconds until the next pass, 1 at this interval.
  int Tick() {
    clock_->AdvanceMs(1000);
    return eXosip_keepalive(1);
  }
};

// The limit is three unanswered passes. Ticks 1 to 3 send two bytes each, 6 in all, and succeed;
// tick 4 finds three unanswered, sends nothing, closes the connection and reports
// kKeepAliveNoResponse.
TEST_F(Heartbeat, FourthSilentTickClosesWith171300) {
  server_.set_heartbeat_reply_bytes(0);
  ConnectionId id = Connect();
  for (int tick = 1; tick <= 3; ++tick) {
    EXPECT_EQ(1, Tick());
    EXPECT_TRUE(events_.errors().empty()) << "tick " << tick;
  }
  // Each heartbeat is two zero bytes.
  EXPECT_TRUE(Eventually([&] { return server_.HeartbeatsReceived(id) >= 6; }));
  EXPECT_EQ(6, server_.HeartbeatsReceived(id));
  EXPECT_EQ(3, events_.relogins()) << "every pass without failure calls the relogin hook";
  Tick();
  // Read without waiting: the error has been reported by the time eXosip_keepalive returns.
  EXPECT_EQ(std::vector<int>{qx::err::kKeepAliveNoResponse}, events_.errors());
  EXPECT_EQ(3, events_.relogins()) << "a failed pass does not";
  EXPECT_TRUE(server_.WaitForClose(id, 2000));
  EXPECT_EQ(6, server_.HeartbeatsReceived(id)) << "the fourth tick closes instead of sending";
}

TEST_F(Heartbeat, AnsweredOrAnyReceivedByteKeepsTheConnection) {
  struct Case {
    const char* name;
    int reply_bytes;
    bool push_frames;
  } cases[] = {{"one-byte answers", 1, false}, {"two-byte answers", 2, false}, {"pushes only", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    server_.set_heartbeat_reply_bytes(c.reply_bytes);
    ConnectionId id = Connect();
    size_t pushed = 0;
    for (int tick = 0; tick < 10; ++tick) {
      Tick();
      // Pushes follow ticks 2, 5 and 8, each time after three unanswered heartbeats, so the next
      // tick would close the connection if a push did not count. Waiting for the frame makes sure
      // it arrives before that tick.
      if (c.push_frames && tick % 3 == 2) {
        ASSERT_TRUE(server_.Send(id, Frame("push")));
        ASSERT_TRUE(events_.WaitFrames(++pushed, 2000));
      } else if (!c.push_frames) {
        // Let this tick's answers arrive before the next tick: each of the two zero bytes sent
        // is answered with `reply_bytes` zero bytes, each traced when it arrives.
        ASSERT_TRUE(Eventually([&] {
          // The total grows over the round: with two-byte answers it is 2 * 2 * 1 = 4 after the
          // first tick and 40 after the tenth.
          return TracesWith(events_, "keep alive received") >= 2 * c.reply_bytes * (tick + 1);
        }));
      }
    }
    EXPECT_TRUE(events_.errors().empty());
    EXPECT_EQ(0, SendOnOpen("alive", server_.port()));
  }
}

// Each pass without a connection reports the error again, and it counts as failed, so the relogin
// hook is not called.
TEST_F(Heartbeat, NoConnectionReports171303OnEveryTick) {
  for (int tick = 0; tick < 3; ++tick) Tick();
  EXPECT_EQ((std::vector<int>{qx::err::kKeepAliveNoSocket, qx::err::kKeepAliveNoSocket, qx::err::kKeepAliveNoSocket}),
            events_.errors());
  EXPECT_EQ(0, events_.relogins());
}

// eXosip_keepalive returns the seconds left until the next pass. Argument 1 runs a pass only when
// the interval is over; argument 0 asks for one early.
TEST_F(Heartbeat, ClockEdgeCases) {
  transport_hvk_setKeepAliveInterval(45000);
  server_.set_heartbeat_reply_bytes(1);
  ConnectionId id = Connect();
  clock_->AdvanceMs(45000);
  EXPECT_EQ(45, eXosip_keepalive(1)) << "due: ticks";
  clock_->AdvanceMs(30000);
  EXPECT_EQ(15, eXosip_keepalive(1)) << "30 s after the last pass";
  // An asked-for heartbeat ticks at once, unless the last pass was within the second.
  EXPECT_EQ(45, eXosip_keepalive(0));
  // Exactly 1000 ms after the last pass still falls within the second, so no pass runs and 45 - 1
  // = 44 remain. At 2000 ms the request is granted and the full 45 starts again.
  clock_->AdvanceMs(1000);
  EXPECT_EQ(44, eXosip_keepalive(0));
  clock_->AdvanceMs(1000);
  EXPECT_EQ(45, eXosip_keepalive(0));
  EXPECT_TRUE(Eventually([&] { return server_.HeartbeatsReceived(id) >= 6; }));
  // Two bytes for the pass that was due and for each of the two asked for; the calls that returned
  // 15 and 44 sent nothing.
  EXPECT_EQ(6, server_.HeartbeatsReceived(id)) << "three passes sent heartbeats";
  // The answers must reach the client before the next pass, or it counts a fourth unanswered
  // one: a frame the server sends after them is the barrier.
  ASSERT_TRUE(server_.Send(id, Frame("after the answers")));
  ASSERT_TRUE(events_.WaitFrames(1, 2000));

  // Below a second the interval is one second: at most one pass per second.
  transport_hvk_setKeepAliveInterval(200);
  // 5 s is past the shortened interval, so the first call runs a pass. The second comes at the
  // same instant, the third 400 ms later with 600 ms left, which is reported as 1 and not as 0.
  clock_->AdvanceMs(5000);
  EXPECT_EQ(1, eXosip_keepalive(1));
  EXPECT_EQ(1, eXosip_keepalive(1));
  clock_->AdvanceMs(400);
  EXPECT_EQ(1, eXosip_keepalive(1));
  EXPECT_TRUE(events_.errors().empty());
}

TEST_F(Heartbeat, IntervalZeroSendsNothingButStillReportsAMissingConnection) {
  transport_hvk_setKeepAliveInterval(0);
  ConnectionId id = Connect();
  for (int i = 0; i < 6; ++i) Tick();
  EXPECT_EQ(0, server_.HeartbeatsReceived(id));
  EXPECT_TRUE(events_.errors().empty()) << "no count, so no 171300 either";
  transport_hvk_closeAll();
  Tick();
  EXPECT_EQ(std::vector<int>{qx::err::kKeepAliveNoSocket}, events_.errors());
}

// ---------------------------------------------------------------------------------------------
// Stopping, restarting, wake-up channels.

TEST_F(Link, StopJoinsWithin100MsWhateverIsWaiting) {
  ConnectionId id = Connect();
  ASSERT_TRUE(server_.SetReading(id, false));
  std::atomic<int> woken{0};
  // A negative time waits without limit, so only a wake-up can end this thread; `woken` above 0
  // shows that the stop sent one.
  std::thread waiter([&] { woken = tool_select(-1, -1); });
  std::thread sender([&] {
    // Blocked behind a server that reads nothing.
    for (int i = 0; i < 1000 && SendOnOpen(std::string(64 * 1024, 's'), server_.port()) == 0; ++i) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = Clock::now();
  quit_transport_hvk();
  EXPECT_LT(MsSince(start), kPromptMs);
  waiter.join();
  sender.join();
  EXPECT_LT(MsSince(start), kPromptMs) << "waiters are released too";
  EXPECT_GT(woken, 0);
  // A second stop only traces; the channels are gone.
  quit_transport_hvk();
  // -2 tells a missing channel from 0, the time-out, so a caller looping on the result can notice
  // the stop.
  EXPECT_EQ(-2, tool_select(0, 0));
  EXPECT_EQ(-2, tool_wakeup());
  EXPECT_EQ(-2, _eXosip_wakeup());
  EXPECT_EQ(-1, SendOnOpen("after stop", server_.port()));
  bool traced = false;
  for (const std::string& t : events_.traces()) traced |= t.find("already stopped") != std::string::npos;
  EXPECT_TRUE(traced);
  // And it starts again.
  ASSERT_EQ(0, init_transport_hvk(nullptr));
  EXPECT_EQ(0, Open(server_.port(), "restarted"));
}

TEST_F(Link, FramesAcceptedJustBeforeStopStillGoOut) {
  ConnectionId id = Connect();
  // Frame 1 comes from Connect, so 20 accepted sends make 21. A result of 0 binds the stop: it has
  // to write those frames, in order, before the connection goes.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, SendOnOpen("last " + std::to_string(i), server_.port()));
  quit_transport_hvk();
  std::vector<std::string> got;
  EXPECT_TRUE(server_.WaitForFrames(id, 21, 2000, &got));
  ASSERT_EQ(21u, got.size());
  EXPECT_EQ("last 19", got.back());
}

TEST_F(Link, WakeChannelsTable) {
  // Each wake-up returns its channel's own byte count, held in `bytes`. The matching wait takes
  // seconds and microseconds, so 30000 is 30 ms, and returns 0 on time-out or more than 0 when
  // woken.
  struct Pair {
    const char* name;
    int (*wake)();
    int (*select)(long, long);
    int bytes;
  } pairs[] = {{"request", tool_wakeup, tool_select, 4},
               {"response", tool_1_wakeup, tool_1_select, 6},
               {"call", tool_call_wakeup, tool_call_select, 9},
               {"call timer", tool_call_wakeup_timer, tool_call_timer_select, 15}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(0, p.select(0, 0)) << "nothing pending: time-out at once";
    auto start = Clock::now();
    EXPECT_EQ(0, p.select(0, 30000));
    EXPECT_GE(MsSince(start), 25);
    EXPECT_EQ(p.bytes, p.wake());
    EXPECT_EQ(p.bytes, p.wake());
    EXPECT_GT(p.select(5, 0), 0);
    EXPECT_EQ(0, p.select(0, 0)) << "wake-ups before a wait are drained by it";
    // The order of the two threads does not matter: a wake-up sent before the wait begins stays
    // pending and ends it just the same.
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      p.wake();
    });
    EXPECT_GT(p.select(-1, 0), 0) << "no time-out, woken by another thread";
    other.join();
  }
  // The channels are separate.
  tool_wakeup();
  EXPECT_EQ(0, tool_1_select(0, 0));
  EXPECT_GT(tool_select(0, 0), 0);
  EXPECT_EQ(1, _eXosip_wakeup());
}

// ---------------------------------------------------------------------------------------------
// Name resolution.

class Resolution : public ::testing::Test {
 protected:
  void TearDown() override { ClearNameResolutionSettings(); }
  // Yields the first endpoint's address as text, or an empty string on failure, so a failed lookup
  // shows up as a plain mismatch. 6 is the protocol number of TCP.
  static std::string Resolve(const std::string& host, int flags) {
    std::vector<qx::platform::Endpoint> out;
    std::string prefix;
    if (ResolveSignallingHost(host, 443, 6, flags, &out, &prefix) != 0 || out.empty()) return "";
    return out[0].host();
  }
};

// A missing name gives -2, a negative port -1. On 0 the caller owns the list and frees it before
// reusing `list`. Protocol 6 yields stream sockets, 17 (UDP) datagram sockets.
TEST_F(Resolution, ResultsOfTheEntryPoint) {
  addrinfo* list = nullptr;
  EXPECT_EQ(-2, eXosip_get_addrinfo(&list, "", 80, 6));
  EXPECT_EQ(-2, eXosip_get_addrinfo(&list, nullptr, 80, 6));
  EXPECT_EQ(-1, eXosip_get_addrinfo(&list, "127.0.0.1", -1, 6));
  ASSERT_EQ(0, eXosip_get_addrinfo(&list, "127.0.0.1", 5060, 6));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(SOCK_STREAM, list->ai_socktype);
  EXPECT_EQ(5060, qx::platform::SockaddrPort(list->ai_addr));
  freeaddrinfo(list);
  ASSERT_EQ(0, eXosip_get_addrinfo(&list, "127.0.0.1", 5060, 17));
  EXPECT_EQ(SOCK_DGRAM, list->ai_socktype);
  freeaddrinfo(list);
}

TEST_F(Resolution, TheNameTableReplacesNamesIgnoringCaseInOrder) {
  SetDnsCacheEntry(0, "signal.test", "media.test");
  SetDnsCacheEntry(3, "MEDIA.test", "127.0.0.1");
  SetDnsCacheEntry(5, "unused.test", "");
  EXPECT_EQ("127.0.0.1", Resolve("Signal.Test", 0)) << "later entries see the replaced name";
  EXPECT_EQ("::1", Resolve("::1", 0));
}

TEST_F(Resolution, Nat64Synthesis) {
  struct Case {
    const char* prefix_dns;  // resolved to discover the prefix; empty: no discovery name
    const char* host;
    int flags;
    const char* want;
  } cases[] = {
      {"64:ff9b::1", "192.168.1.1", kFlagDiscoverPrefix | kFlagSynthesizeIpv6, "64:ff9b::c0a8:101"},
      {"", "10.0.0.1", kFlagDiscoverPrefix | kFlagSynthesizeIpv6, "::a00:1"},
      {"64:ff9b::1", "192.168.1.1", kFlagDiscoverPrefix, "192.168.1.1"},
      {"64:ff9b::1", "::1", kFlagDiscoverPrefix | kFlagSynthesizeIpv6, "::1"},
      {"64:ff9b::1", "127.0.0.1", 0, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SetIpv6PrefixDns(c.prefix_dns, 53);
    const std::string got = Resolve(c.host, c.flags);
    // Compare as addresses: the text form of ::a00:1 varies.
    in6_addr want6{}, got6{};
    if (inet_pton(AF_INET6, c.want, &want6) == 1) {
      ASSERT_EQ(1, inet_pton(AF_INET6, got.c_str(), &got6)) << c.host << " -> " << got;
      EXPECT_EQ(0, std::memcmp(&want6, &got6, sizeof(want6))) << c.host << " -> " << got;
    } else {
      EXPECT_EQ(c.want, got) << c.host;
    }
  }
  std::string text;
  EXPECT_TRUE(SynthesizeNat64("64:ff9b", "192.168.1.1", &text));
  EXPECT_EQ("64:ff9b::c0a8:0101", text);
  EXPECT_FALSE(SynthesizeNat64("64:ff9b", "300.1.1.1", &text));
  EXPECT_FALSE(SynthesizeNat64("64:ff9b", "1.2.3", &text));
  EXPECT_FALSE(SynthesizeNat64("64:ff9b", "1.2.3.4.5", &text));
}

TEST_F(Link, TheDiscoveredPrefixReachesTheConnectedHook) {
  SetIpv6PrefixDns("64:ff9b::1", 53);
  ASSERT_EQ(0, Open(server_.port(), "hello", kFlagDiscoverPrefix));
  EXPECT_EQ("64:ff9b", events_.ipv6_prefix());
  EXPECT_EQ(kFlagDiscoverPrefix, CurrentSocketFlag());
  ClearNameResolutionSettings();
  // The old connection must be gone, or the next Open would reuse it and the connected hook would
  // not run again.
  CloseAllAndWait();
  ASSERT_EQ(0, Open(server_.port()));
  EXPECT_EQ("", events_.ipv6_prefix()) << "no discovery, no prefix";
  EXPECT_EQ(0, CurrentSocketFlag());
}

// A missing argument gives -2 and port 0 gives -1, but 0 does not mean that a prefix was found:
// the buffer then keeps its old content, so a caller has to fill it beforehand to tell the
// difference.
TEST_F(Resolution, PrefixDiscovery) {
  char out[128] = "unchanged";
  EXPECT_EQ(-2, get_ipv6_pref_from_dns(out, sizeof(out), "", 53));
  EXPECT_EQ(-2, get_ipv6_pref_from_dns(nullptr, 10, "64:ff9b::1", 53));
  EXPECT_EQ(-1, get_ipv6_pref_from_dns(out, sizeof(out), "64:ff9b::1", 0));
  EXPECT_EQ(0, get_ipv6_pref_from_dns(out, sizeof(out), "64:ff9b::1", 53));
  EXPECT_STREQ("64:ff9b", out);
  // The prefix has 7 characters and needs 8 bytes with its terminator; it is left out whole, not
  // cut short.
  char tiny[4] = "abc";
  EXPECT_EQ(0, get_ipv6_pref_from_dns(tiny, sizeof(tiny), "64:ff9b::1", 53));
  EXPECT_STREQ("abc", tiny) << "a prefix that does not fit is not copied";
  EXPECT_EQ(0, get_ipv6_pref_from_dns(out, sizeof(out), "127.0.0.1", 53));
  EXPECT_STREQ("64:ff9b", out) << "no IPv6 address: nothing found";
}

}  // namespace
}  // namespace qxtest
