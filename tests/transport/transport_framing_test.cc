// What the transport makes of the bytes a server sends, over real loopback connections to the
// devserver: frames split anywhere, coalesced, stalled, at the size limit and beyond it.
#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::ConnectionId;

// Consecutive bytes differ by 7 modulo 256, and the pattern repeats only after 256 bytes, so a
// lost or shifted byte changes the comparison. Body(3, 'a') is "aho".
std::string Body(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

class Framing : public TransportTest {};

TEST_F(Framing, EveryFrameSplitAtEveryOffsetArrivesWhole) {
  // One-, two- and three-byte heads; the cuts fall in the head and in the body.
  const std::string bodies[] = {Body(9, 'a'), Body(200, 'b')};
  ConnectionId id = Connect();
  // Counts on through the whole test because the recorder is not cleared between the splits.
  size_t expected = 0;
  for (const std::string& body : bodies) {
    const std::string frame = Frame(body);
    // Starts at 1 and stops before the full size so that neither piece is empty. The 9-byte body
    // with its one-byte head gives nine cuts, the 200-byte one with two head bytes gives 201.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
      ASSERT_TRUE(server_.SendSplit(id, frame, {cut}, 3));
      ASSERT_TRUE(events_.WaitFrames(++expected, 2000)) << "cut " << cut;
      ASSERT_EQ(body, events_.frames().back()) << "cut " << cut;
    }
  }
  // A three-byte head cut after each of its bytes, then the body in two pieces.
  const std::string big = Body(20000, 'c');
  const std::string frame = Frame(big);
  ASSERT_TRUE(server_.SendSplit(id, frame, {1, 2, 3, 10000}, 5));
  ASSERT_TRUE(events_.WaitFrames(++expected, 2000));
  EXPECT_EQ(big, events_.frames().back());
  EXPECT_TRUE(events_.errors().empty());
}

TEST_F(Framing, StreamTable) {
  const std::string garbage = "\xff\xfe\x00\x13garbage";
  // The high bit of a head byte says that another follows, so ten bytes of 0x80 are a head that
  // does not end.
  const std::string overlong_head(10, '\x80');
  std::string max_frame = Frame(std::string(0x100000, 'm'));
  // The limit is 0x100000 bytes of body, and this is one more. The table sends just its first 64
  // bytes, so the refusal has to come from the head, before the body is there.
  std::string too_big = Frame(std::string(0x100001, 'n'));
  std::string ten;
  std::vector<std::string> ten_bodies;
  for (int i = 0; i < 10; ++i) {
    ten_bodies.push_back("f" + std::to_string(i));
    ten += Frame(ten_bodies.back());
  }
  // For the aliasing case the head 85 80 80 80 10 has its low bits first: 5 + (16 << 28) = 2^32 +
  // 5. Cut to 32 bits that would read as 5 and match the five bytes behind it, so the head must be
  // refused instead. Its string is built with an explicit length.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent with a pause between them
    int gap_ms;
    std::vector<std::string> frames;  // expected, in order
    int error;                        // expected report, 0 none
  } cases[] = {
      {"two frames in one segment", {Frame("one") + Frame("two")}, 0, {"one", "two"}, 0},
      {"ten frames in one segment", {ten}, 0, ten_bodies, 0},
      {"heartbeat answers between frames", {Frame("x") + std::string(1, '\0') + Frame("y") + std::string(2, '\0')},
       0, {"x", "y"}, 0},
      {"stall in mid-frame, then the rest", {Frame("stalled body").substr(0, 5), Frame("stalled body").substr(5)},
       300, {"stalled body"}, 0},
      {"largest frame", {max_frame}, 0, {std::string(0x100000, 'm')}, 0},
      {"frame one byte too large", {too_big.substr(0, 64)}, 0, {}, qx::err::kFrameHead},
      {"overlong head", {Frame("before") + overlong_head + "\x01"}, 0, {"before"}, qx::err::kFrameHead},
      {"head aliasing a small length", {std::string("\x85\x80\x80\x80\x10", 5) + "12345"}, 0, {},
       qx::err::kFrameHead},
      {"garbage behind a valid head is one frame, and the stream stays in step",
       {Frame(garbage) + Frame("after")}, 0, {garbage, "after"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done before Connect(), which closes the connection of the previous case, so each case starts
    // with an empty record and a new stream.
    events_.Clear();
    ConnectionId id = Connect();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      ASSERT_TRUE(server_.Send(id, c.pieces[i]));
      // No pause after the last piece: from then on the frame is complete and may arrive at any
      // moment.
      if (c.gap_ms && i + 1 < c.pieces.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
        EXPECT_TRUE(events_.frames().empty()) << "delivered before its last byte";
      }
    }
    if (c.error) {
      ASSERT_TRUE(events_.WaitError(3000));
      // Compares the whole list, so a second report for the same stream fails as well.
      EXPECT_EQ(std::vector<int>{c.error}, events_.errors());
      EXPECT_TRUE(server_.WaitForClose(id, 2000)) << "the connection must be dropped";
      EXPECT_EQ(-1, SendOnOpen("late", server_.port())) << "no connection is left to use";
    } else {
      ASSERT_TRUE(events_.WaitFrames(c.frames.size(), 5000));
      // Still usable after the table's bytes.
      EXPECT_EQ(0, SendOnOpen("still there", server_.port()));
      // Two frames: the one Connect() sent and "still there".
      EXPECT_TRUE(server_.WaitForFrames(id, 2, 2000));
      EXPECT_TRUE(events_.errors().empty());
    }
    std::vector<std::string> got = events_.frames();
    // The wait above accepts more frames than asked for; this exact count catches extra ones. In
    // the error cases it also shows that frames ahead of the bad head were delivered.
    ASSERT_EQ(c.frames.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(c.frames[i], got[i]) << "frame " << i;
  }
}

TEST_F(Framing, ClientFramesReachTheServerInOrder) {
  ConnectionId id = Connect("first");
  std::vector<std::string> sent = {"first"};
  for (int i = 0; i < 50; ++i) {
    // Sizes run from 1 to 1 + 49 * 997 = 48854 bytes and so pass through heads of one, two and
    // three bytes: 998 is the first to need two, 16950 the first to need three.
    sent.push_back(Body(static_cast<size_t>(1 + i * 997), static_cast<char>('a' + i % 26)));
    ASSERT_EQ(0, SendOnOpen(sent.back(), server_.port()));
  }
  std::vector<std::string> got;
  // `sent` begins with the frame from Connect(), so the server must hold 51 in total.
  ASSERT_TRUE(server_.WaitForFrames(id, sent.size(), 5000, &got));
  EXPECT_EQ(sent, got);
}

}  // namespace
}  // namespace qxtest
