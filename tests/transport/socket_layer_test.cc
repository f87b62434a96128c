// The POSIX socket layer against real loopback sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/socket_io.h"
#include "platform/socket_resolve.h"
#include "platform/socket_wake.h"

namespace qx::platform {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes the port in host byte order and converts it here. Passing 0 makes bind() pick a free port,
// which is how Listener gets one.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listener on an ephemeral loopback port.
struct Listener {
  UniqueFd fd;
  uint16_t port = 0;
  explicit Listener(int backlog = 16) {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_EQ(0, ::listen(fd.get(), backlog));
    // getsockname() overwrites the port 0 that was bound with the one the kernel picked. It is
    // still in network order, hence the ntohs() before tests hand it on.
    socklen_t len = sizeof(a);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  UniqueFd Accept() { return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

// The kernel finishes the handshake out of the listener's backlog, so this returns connected
// before Accept() is called. A function that returns a value cannot use ASSERT, so after a failed
// connect the descriptor still comes back and the test goes on with a failure recorded.
UniqueFd Connected(uint16_t port) {
  UniqueFd fd = OpenTcpSocket(AF_INET);
  sockaddr_in a = Loopback(port);
  int err = 0;
  EXPECT_EQ(ConnectStatus::kConnected,
            ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a), 1000, &err));
  return fd;
}

TEST(SocketLayer, ConnectReachesListenerAndReportsLocalAddress) {
  Listener listener;
  UniqueFd fd = Connected(listener.port);
  EXPECT_EQ("127.0.0.1", LocalAddressText(fd.get()));
  EXPECT_TRUE(ApplyTcpOptions(fd.get(), TcpOptions{}));
}

TEST(SocketLayer, ConnectToClosedPortFailsWithItsError) {
  uint16_t port;
  {
    // The inner scope closes the listener before the connect below. The port was valid a moment
    // ago and now has nobody behind it, so the kernel refuses the connection at once instead of
    // letting it run into the 1000 ms limit.
    Listener gone;
    port = gone.port;
  }
  UniqueFd fd = OpenTcpSocket(AF_INET);
  sockaddr_in a = Loopback(port);
  int err = 0;
  EXPECT_EQ(ConnectStatus::kFailed,
            ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a), 1000, &err));
  EXPECT_EQ(ECONNREFUSED, err);
}

TEST(SocketLayer, ConnectGivesUpAtItsTimeOut) {
  // A listener that never accepts and whose queue is full drops further SYNs, so a connect
  // stays in progress until the caller's time-out.
  Listener listener(0);
  std::vector<UniqueFd> fillers;
  bool timed_out = false;
  // A backlog of 0 still lets a connection or so complete, so the first attempts may succeed. The
  // loop goes on until one hangs, eight at the most, and `fillers` keeps the earlier descriptors
  // open meanwhile.
  for (int i = 0; i < 8 && !timed_out; ++i) {
    UniqueFd fd = OpenTcpSocket(AF_INET);
    sockaddr_in a = Loopback(listener.port);
    int err = 0;
    auto start = Clock::now();
    ConnectStatus s = ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a), 150, &err);
    if (s == ConnectStatus::kTimedOut) {
      timed_out = true;
      // The limit is 150 ms. The lower check allows 10 ms less because MsSince() drops fractions
      // and clocks differ in grain; the upper one leaves room for a slow machine.
      EXPECT_GE(MsSince(start), 140);
      EXPECT_LT(MsSince(start), 1000);
    }
    fillers.push_back(std::move(fd));
  }
  EXPECT_TRUE(timed_out);
}

TEST(SocketLayer, SendAllStopsWhenThePeerStopsReading) {
  Listener listener;
  UniqueFd client = Connected(listener.port);
  // Kept to the end of the test though nothing reads from it: closing it would turn the stall into
  // a broken connection with another errno.
  UniqueFd server = listener.Accept();
  // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers of both ends take in, so
  // that SendAll() has to wait for room that never comes.
  std::vector<char> big(64 << 20, 'x');
  auto start = Clock::now();
  EXPECT_FALSE(SendAll(client.get(), big.data(), big.size(), 100));
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_LT(MsSince(start), 3000);
}

TEST(SocketLayer, SendToResetPeerFailsWithoutSigpipe) {
  Listener listener;
  UniqueFd client = Connected(listener.port);
  {
    UniqueFd server = listener.Accept();
    // Linger on with zero seconds makes close() send a reset instead of an orderly end of stream.
    // The close happens at the end of this block, so the option has to be set before it.
    linger lg{1, 0};
    ::setsockopt(server.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }
  // SIGPIPE is not blocked here: a plain write() would end the test process.
  const char byte = 'a';
  bool failed = false;
  // The reset reaches the client asynchronously, so the first sends may still succeed. Either
  // errno is right: ECONNRESET when the reset is first seen, EPIPE for a send after that.
  for (int i = 0; i < 100 && !failed; ++i) {
    if (SendSome(client.get(), &byte, 1) < 0) failed = (errno == EPIPE || errno == ECONNRESET);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(failed);
}

TEST(SocketLayer, RecvSeesEndOfStream) {
  Listener listener;
  UniqueFd client = Connected(listener.port);
  // Closes the accepted socket at once, without linger, so the client sees an orderly end. poll()
  // counts that as readable, and the read then gives 0 rather than an error.
  listener.Accept().reset();
  ASSERT_GT(WaitFd(client.get(), POLLIN, 1000), 0);
  char buf[4];
  EXPECT_EQ(0, RecvSome(client.get(), buf, sizeof(buf)));
}

TEST(SocketLayer, WaitFdTimesOutAndReportsReadable) {
  Listener listener;
  UniqueFd client = Connected(listener.port);
  UniqueFd server = listener.Accept();
  auto start = Clock::now();
  EXPECT_EQ(0, WaitFd(client.get(), POLLIN, 50));
  EXPECT_GE(MsSince(start), 45);
  ASSERT_EQ(1, SendSome(server.get(), "z", 1));
  // At the time-out WaitFd() gives 0, otherwise the poll events. Other bits may be set beside
  // POLLIN, hence the mask instead of a comparison.
  EXPECT_TRUE(WaitFd(client.get(), POLLIN, 1000) & POLLIN);
}

TEST(WakeEvent, SignalsCoalesceAndDrain) {
  WakeEvent wake;
  ASSERT_TRUE(wake.ok());
  EXPECT_EQ(0, wake.Wait(0));
  EXPECT_TRUE(wake.Signal());
  EXPECT_TRUE(wake.Signal());
  EXPECT_EQ(1, wake.Wait(0));
  EXPECT_EQ(0, wake.Wait(0)) << "two signals before the wait are one wake-up";
  // The first successful Wait() has already consumed both signals, so nothing is left to drain.
  EXPECT_FALSE(wake.Drain());
}

TEST(WakeEvent, WakesAWaiterWithoutTimeOut) {
  WakeEvent wake;
  // The delay gives the main thread time to block first. Should the signal win the race, Wait()
  // still returns, since a signal sent before the wait is kept.
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.Signal();
  });
  EXPECT_EQ(1, wake.Wait(-1));
  signaller.join();
}

TEST(Resolve, NumericAndLocalNames) {
  struct Case {
    const char* host;
    int family;
    const char* text;
  } cases[] = {{"127.0.0.1", AF_INET, "127.0.0.1"}, {"::1", AF_INET6, "::1"},
               {"localhost", AF_INET, "127.0.0.1"}};
  for (const Case& c : cases) {
    std::vector<Endpoint> out;
    ResolveHints hints;
    // The family is fixed for each case because "localhost" may also resolve to ::1, and the
    // checks below look at the first endpoint.
    hints.family = c.family;
    ASSERT_EQ(0, Resolve(c.host, 8080, hints, &out)) << c.host;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(c.text, out[0].host()) << c.host;
    EXPECT_EQ(8080, out[0].port());
    EXPECT_EQ(SOCK_STREAM, out[0].socktype);
  }
  // A fresh list, so that the last check shows the failed lookup added no endpoint.
  std::vector<Endpoint> out;
  EXPECT_NE(0, Resolve("", 80, ResolveHints{}, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qx::platform
