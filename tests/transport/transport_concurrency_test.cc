// Many threads on one connection at once: senders, server pushes, heartbeats, closing and
// reopening. Run under ThreadSanitizer as well.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::ConnectionId;

class Concurrency : public TransportTest {};

// Four senders, one server push thread and a ticker share one connection. Order is promised within
// one sender and within the pushes, not between senders, so the checks follow each sequence by
// itself.
TEST_F(Concurrency, SendersPushesAndHeartbeatsKeepEveryFrameInOrder) {
  ConnectionId id = Connect("open");
  constexpr int kThreads = 4;
  constexpr int kFrames = 300;
  // Holds the threads back until all are created, so that their work overlaps instead of running
  // one after the other.
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kFrames; ++i) {
        // For sender 2 and i = 100 this is "2:100xxx", as 100 % 97 is 3. The changing length makes
        // frames that run into each other visible, and stoi() stops at the first x.
        const std::string body = std::to_string(t) + ":" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
        if (SendOnOpen(body, server_.port()) != 0) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kFrames; ++i) server_.Send(id, Frame("push:" + std::to_string(i)));
  });
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking) {
      eXosip_keepalive(0);
      _eXosip_wakeup();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  // Cleared only after the senders are joined, so the heartbeats run alongside the whole load.
  ticking = false;
  ticker.join();
  EXPECT_EQ(0, failures.load());

  std::vector<std::string> got;
  // One frame from Connect() and 4 * 300 from the senders make 1201. The loop below starts at 1 to
  // pass over the first.
  ASSERT_TRUE(server_.WaitForFrames(id, 1 + kThreads * kFrames, 10000, &got));
  std::map<int, int> next;  // per sender, the next index expected
  for (size_t i = 1; i < got.size(); ++i) {
    const size_t colon = got[i].find(':');
    const int t = std::stoi(got[i].substr(0, colon));
    const int seq = std::stoi(got[i].substr(colon + 1));
    // A new map entry starts at 0, which is also each sender's first index, so a lost, repeated or
    // swapped frame shows here.
    EXPECT_EQ(next[t], seq) << "sender " << t;
    next[t] = seq + 1;
  }
  ASSERT_TRUE(events_.WaitFrames(kFrames, 10000));
  std::vector<std::string> pushes = events_.frames();
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ("push:" + std::to_string(i), pushes[static_cast<size_t>(i)]);
  EXPECT_TRUE(events_.errors().empty());
}

TEST_F(Concurrency, ClosingWhileOthersSendAndReopening) {
  std::atomic<bool> stop{false};
  // 0 written, -1 no connection, 1 the connection is being opened by another thread.
  std::atomic<int> sent{0}, refused{0}, not_ready{0}, other{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    // These sends may not open a connection, so the main thread alone decides when there is one.
    senders.emplace_back([&] {
      while (!stop) {
        const int r = SendOnOpen(std::string(2000, 's'), server_.port());
        (r == 0 ? sent : r == -1 ? refused : r == 1 ? not_ready : other)++;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(0, Open(server_.port(), "round " + std::to_string(round)));
    // Gives the senders a short time with an open connection before it is closed under them.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    transport_hvk_closeAll();
  }
  stop = true;
  for (std::thread& t : senders) t.join();
  // Both counts must be above zero, or the senders never met one of the two states. `not_ready` is
  // not checked because it depends on timing.
  EXPECT_GT(sent.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(0, other.load());
  // Closing for the next round reports nothing; the transport still works.
  EXPECT_TRUE(events_.errors().empty());
  ConnectionId id = Connect("after the storm");
  EXPECT_NE(0u, id);
}

}  // namespace
}  // namespace qxtest
