// Frame heads, frame splitting and the SOCKS5 client state machine, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/socks5_client.h"
#include "transport/tcp_frame.h"
#include "foundation/error_codes.h"

namespace qx::transport {
namespace {

using Bytes = std::vector<uint8_t>;

// A head is a base-128 number, lowest seven bits first: 0x80 0x80 0x40 is 0x40 << 14, or 0x100000,
// the largest body accepted. A head is partial while it could still end within the limit, so nine
// 0x80 bytes, worth zero so far, wait for more, and a tenth makes them invalid. Three 0xff bytes
// already amount to 2097151 and are refused without waiting for the end.
TEST(FrameHead, Table) {
  struct Case {
    const char* name;
    Bytes bytes;
    FrameHead want;
    size_t body;
    size_t head;
  } cases[] = {
      {"heartbeat", {0x00}, FrameHead::kComplete, 0, 1},
      {"one byte", {0x7f}, FrameHead::kComplete, 127, 1},
      {"two bytes", {0x80, 0x01}, FrameHead::kComplete, 128, 2},
      {"largest accepted", {0x80, 0x80, 0x40}, FrameHead::kComplete, 0x100000, 3},
      {"one above the largest", {0x81, 0x80, 0x40}, FrameHead::kInvalid, 0, 0},
      {"partial", {0x80}, FrameHead::kPartial, 0, 0},
      {"partial, nine bytes", Bytes(9, 0x80), FrameHead::kPartial, 0, 0},
      {"ten bytes all continuing", Bytes(10, 0x80), FrameHead::kInvalid, 0, 0},
      {"zero padded head is still small", {0x85, 0x80, 0x00}, FrameHead::kComplete, 5, 3},
      // 2^32 + 5: a 32-bit accumulator would read 5.
      {"aliasing 2^32+5", {0x85, 0x80, 0x80, 0x80, 0x10}, FrameHead::kInvalid, 0, 0},
      // 2^63 + 5 over ten bytes.
      {"aliasing 2^63+5", {0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       FrameHead::kInvalid, 0, 0},
      {"large value refused before its end", {0xff, 0xff, 0xff}, FrameHead::kInvalid, 0, 0},
  };
  for (const Case& c : cases) {
    // 99 is no row's expected value, so an output left unwritten shows up as a mismatch.
    size_t body = 99, head = 99;
    FrameHead got = ParseFrameHead(c.bytes.data(), c.bytes.size(), &body, &head);
    EXPECT_EQ(c.want, got) << c.name;
    // Sizes mean something only for a complete head; the zeros in the other rows are fillers and
    // are not compared.
    if (got == FrameHead::kComplete) {
      EXPECT_EQ(c.body, body) << c.name;
      EXPECT_EQ(c.head, head) << c.name;
    }
  }
}

TEST(FrameHead, RoundTripsEveryHeadSize) {
  // The values sit on both sides of each change in head size: 127 and 128 for one to two bytes,
  // 16383 and 16384 for two to three, and then the limit itself.
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 0xfffffull, 0x100000ull}) {
    Bytes out;
    const size_t n = AppendFrameHead(v, &out);
    ASSERT_EQ(n, out.size());
    size_t body = 0, head = 0;
    ASSERT_EQ(FrameHead::kComplete, ParseFrameHead(out.data(), out.size(), &body, &head)) << v;
    EXPECT_EQ(v, body);
    EXPECT_EQ(n, head);
  }
}

// What came out of a stream: bodies without their heads, in order, and heartbeats counted apart.
struct Split {
  std::vector<std::string> frames;
  int heartbeats = 0;
  bool invalid = false;
};

// Feeds `stream` in pieces cut at `cut`, keeping unconsumed bytes as the transport does.
Split SplitInTwo(const Bytes& stream, size_t cut) {
  Split out;
  Bytes held;
  for (int piece = 0; piece < 2; ++piece) {
    // Piece 0 is [0, cut) and piece 1 is [cut, end). A cut at 0 or at the end makes one piece
    // empty, so feeding nothing is covered too.
    const size_t from = piece == 0 ? 0 : cut, to = piece == 0 ? cut : stream.size();
    held.insert(held.end(), stream.begin() + from, stream.begin() + to);
    const size_t used = SplitFrames(held.data(), held.size(), &out.invalid, [&](const FrameSpan& f) {
      if (f.kind == FrameSpan::kHeartbeat) {
        ++out.heartbeats;
      } else {
        size_t body = 0, head = 0;
        // A span covers head and body, so the head is parsed again to find where the body starts:
        // for the 300 byte text the span is 302 bytes and the head 2.
        ParseFrameHead(held.data() + f.offset, f.size, &body, &head);
        out.frames.emplace_back(reinterpret_cast<const char*>(held.data() + f.offset + head), body);
      }
      return true;
    });
    // After an invalid head the rest of the stream has no known boundaries, so the second piece is
    // not fed and the check for leftovers is skipped.
    if (out.invalid) return out;
    // Erased only after SplitFrames returns, because the spans are offsets into this buffer. With
    // a cut at 8 in the stream below, 7 bytes are used and the first byte of the second head stays
    // to meet its other half.
    held.erase(held.begin(), held.begin() + used);
  }
  EXPECT_TRUE(held.empty());
  return out;
}

TEST(SplitFrames, EveryCutOfAStreamGivesTheSameFrames) {
  // 300 bytes need a two-byte head, so one of the cuts falls inside a head.
  const std::string small(5, 's'), medium(300, 'm');
  Bytes stream = MakeFrame(reinterpret_cast<const uint8_t*>(small.data()), small.size());
  stream.push_back(0);  // a heartbeat answer between two frames
  Bytes second = MakeFrame(reinterpret_cast<const uint8_t*>(medium.data()), medium.size());
  stream.insert(stream.end(), second.begin(), second.end());
  // Both ends are included: the stream has 6 + 1 + 302 = 309 bytes, which gives 310 cuts.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Split s = SplitInTwo(stream, cut);
    ASSERT_FALSE(s.invalid) << cut;
    ASSERT_EQ(2u, s.frames.size()) << cut;
    EXPECT_EQ(small, s.frames[0]);
    EXPECT_EQ(medium, s.frames[1]);
    EXPECT_EQ(1, s.heartbeats);
  }
}

TEST(SplitFrames, StopsAtAnInvalidHeadAndWhenTheSinkSaysSo) {
  Bytes stream = MakeFrame(reinterpret_cast<const uint8_t*>("ab"), 2);
  const size_t first = stream.size();
  // The head reads 0x100001, one above the limit. The good frame before it must still be
  // delivered, and the returned count of 3 stops right before the bad head.
  stream.insert(stream.end(), {0x81, 0x80, 0x40, 1, 2, 3});
  bool invalid = false;
  int seen = 0;
  EXPECT_EQ(first, SplitFrames(stream.data(), stream.size(), &invalid, [&](const FrameSpan&) {
              ++seen;
              return true;
            }));
  EXPECT_TRUE(invalid);
  EXPECT_EQ(1, seen);

  Bytes two = MakeFrame(reinterpret_cast<const uint8_t*>("ab"), 2);
  two.insert(two.end(), two.begin(), two.end());
  // The frame on which the sink says stop still counts as consumed, so the result is one frame and
  // not zero. The flag is still true from the call above, so this also shows that SplitFrames
  // clears it.
  EXPECT_EQ(first, SplitFrames(two.data(), two.size(), &invalid, [](const FrameSpan&) { return false; }));
  EXPECT_FALSE(invalid);
}

// ---------------------------------------------------------------------------------------------

Bytes ConnectRequest(const std::string& host, int port) {
  // Version 5, command 1 for CONNECT, a reserved zero, then address type 3, a name behind its
  // length byte. The port follows high byte first: 8443 becomes 0x20 0xFB.
  Bytes b = {5, 1, 0, 3, static_cast<uint8_t>(host.size())};
  b.insert(b.end(), host.begin(), host.end());
  b.push_back(static_cast<uint8_t>(port >> 8));
  b.push_back(static_cast<uint8_t>(port & 0xff));
  return b;
}

TEST(Socks5Client, GreetingsAndTheHappyRoads) {
  const Bytes connect = ConnectRequest("sig.example", 8443);
  struct Case {
    const char* name;
    // 0 offers only "no authentication"; 2 offers that and a password, as the greetings in the
    // table show.
    int auth;
    Bytes greeting;
    Bytes choice;
    Bytes after_choice;  // what the client must send next
    Bytes status;        // the credential status, when one is expected
  } cases[] = {
      {"no authentication", 0, {5, 1, 0}, {5, 0}, connect, {}},
      {"user and password", 2, {5, 2, 0, 2}, {5, 2}, {1, 4, 'u', 's', 'e', 'r', 2, 'p', 'w'}, {1, 0}},
      {"offered both, proxy wants none", 2, {5, 2, 0, 2}, {5, 0}, connect, {}},
  };
  for (const Case& c : cases) {
    Socks5Client s;
    Bytes greeting;
    ASSERT_TRUE(s.Begin("sig.example", 8443, c.auth, "user", "pw", &greeting)) << c.name;
    EXPECT_EQ(c.greeting, greeting) << c.name;
    Socks5Client::Step step = s.OnBytes(c.choice.data(), c.choice.size());
    EXPECT_EQ(0, step.error) << c.name;
    EXPECT_EQ(2u, step.consumed) << c.name;
    EXPECT_EQ(c.after_choice, step.send) << c.name;
    // Only the password row has a status. There the connect request must wait until the
    // credentials are accepted; in the other rows it directly follows the proxy's choice.
    if (!c.status.empty()) {
      step = s.OnBytes(c.status.data(), c.status.size());
      EXPECT_EQ(0, step.error) << c.name;
      EXPECT_EQ(connect, step.send) << c.name;
    }
    EXPECT_EQ(Socks5Client::kAwaitConnect, s.state()) << c.name;
    // The reply, then two bytes of the server's stream behind it.
    Bytes reply = {5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90, 0xAA, 0xBB};
    // An IPv4 reply is 4 + 4 + 2 = 10 bytes out of the 12 given. The last two belong to the
    // tunnelled stream, and swallowing them would lose the server's first bytes.
    EXPECT_EQ(10u, s.MessageSize(reply.data(), reply.size())) << c.name;
    step = s.OnBytes(reply.data(), reply.size());
    EXPECT_EQ(0, step.error) << c.name;
    EXPECT_EQ(10u, step.consumed) << c.name;
    EXPECT_EQ(Socks5Client::kOpen, s.state()) << c.name;
  }
}

TEST(Socks5Client, RepliesArriveInPiecesOfAnyAddressType) {
  // The three address types make replies of 10, 11 and 22 bytes; the name's length is known only
  // from its fifth byte.
  const Bytes replies[] = {
      {5, 0, 0, 1, 10, 0, 0, 1, 0, 80},
      {5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80},
      {5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80},
  };
  for (const Bytes& reply : replies) {
    Socks5Client s;
    Bytes greeting;
    ASSERT_TRUE(s.Begin("h", 1, 0, "", "", &greeting));
    const uint8_t none[] = {5, 0};
    // The proxy's choice has to be taken first, since it moves the client on to waiting for the
    // connect reply.
    s.OnBytes(none, 2);
    // Growing prefixes: never consumed before the whole reply, and MessageSize never asks to
    // read past it.
    for (size_t n = 0; n < reply.size(); ++n) {
      EXPECT_LE(s.MessageSize(reply.data(), n), reply.size());
      // Each pass offers the reply again from its first byte, as a caller does that keeps
      // unconsumed bytes. The client must therefore not remember parts of an unfinished message,
      // or they would count twice.
      Socks5Client::Step step = s.OnBytes(reply.data(), n);
      EXPECT_TRUE(step.need_more) << n;
      EXPECT_EQ(0, step.error);
    }
    EXPECT_EQ(reply.size(), s.MessageSize(reply.data(), reply.size()));
    Socks5Client::Step step = s.OnBytes(reply.data(), reply.size());
    EXPECT_EQ(reply.size(), step.consumed);
    EXPECT_EQ(Socks5Client::kOpen, s.state());
  }
}

TEST(Socks5Client, EachRefusalHasItsCode) {
  struct Case {
    const char* name;
    int auth;
    // The code depends on what was offered: method 2 is refused with kProxyAuth when only "none"
    // was offered, while an unknown method after offering a password gives kProxyMethod.
    std::vector<Bytes> messages;  // the proxy's messages in order; the last one fails
    int code;
  } cases[] = {
      {"method not acceptable", 2, {{5, 0xff}}, err::kProxyMethod},
      {"method unknown", 2, {{5, 1}}, err::kProxyMethod},
      {"not SOCKS5 at all", 2, {{4, 0}}, err::kProxyMethod},
      {"credentials refused", 2, {{5, 2}, {1, 1}}, err::kProxyAuth},
      {"none offered, proxy wants a password", 0, {{5, 2}}, err::kProxyAuth},
      {"connect refused", 0, {{5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}, err::kProxyConnect},
      {"connect reply of another version", 0, {{5, 0}, {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}}, err::kProxyConnect},
      {"connect reply of unknown address type", 0, {{5, 0}, {5, 0, 0, 9, 0, 0}}, err::kProxyConnect},
  };
  for (const Case& c : cases) {
    Socks5Client s;
    Bytes greeting;
    ASSERT_TRUE(s.Begin("h", 1, c.auth, "u", "p", &greeting));
    Socks5Client::Step step;
    // Only the last step is kept, so the failing message has to stand last in its row.
    for (const Bytes& m : c.messages) step = s.OnBytes(m.data(), m.size());
    EXPECT_EQ(c.code, step.error) << c.name;
    EXPECT_EQ(Socks5Client::kFailed, s.state()) << c.name;
  }
}

// Host, user and password each travel behind a single length byte, so 255 is the longest that
// fits; 256 would wrap to 0. The same client is used throughout, so a refused Begin must not
// prevent a later one from succeeding.
TEST(Socks5Client, TextsLongerThanTheirLengthByteAreRefused) {
  Socks5Client s;
  Bytes greeting;
  EXPECT_FALSE(s.Begin(std::string(256, 'h'), 1, 0, "", "", &greeting));
  EXPECT_FALSE(s.Begin("h", 1, 2, std::string(256, 'u'), "p", &greeting));
  EXPECT_FALSE(s.Begin("h", 1, 2, "u", std::string(256, 'p'), &greeting));
  EXPECT_TRUE(s.Begin(std::string(255, 'h'), 1, 2, std::string(255, 'u'), std::string(255, 'p'), &greeting));
}

}  // namespace
}  // namespace qx::transport

namespace qx::transport {
namespace {

// The proxy's messages fed one by one to a UDP ASSOCIATE negotiation; the last one decides.
struct AssociateRun {
  // The detailed reason, next to the coarser error code; kOk also covers a negotiation that is
  // merely unfinished, so state has to be read with it.
  Socks5Result fault = Socks5Result::kOk;
  int error = 0;
  Socks5Client::State state = Socks5Client::kIdle;
  Bytes last_send;
};

// Runs a fresh client through the messages and stops at the first fault, so that later messages
// cannot overwrite the result that is checked.
AssociateRun Associate(int auth, const std::vector<Bytes>& messages) {
  Socks5Client s;
  Bytes greeting;
  EXPECT_TRUE(s.BeginAssociate(40001, auth, "relay-user", "pw", &greeting));
  AssociateRun run;
  for (const Bytes& m : messages) {
    Socks5Client::Step step = s.OnBytes(m.data(), m.size());
    run.fault = step.fault;
    run.error = step.error;
    // Steps with nothing to send leave the previous message in place, so last_send is the client's
    // latest real output.
    if (!step.send.empty()) run.last_send = step.send;
    if (step.fault != Socks5Result::kOk) break;
  }
  run.state = s.state();
  return run;
}

TEST(Socks5Associate, RequestNamesTheLocalPortAndTheReplyTheRelay) {
  Socks5Client s;
  Bytes greeting;
  ASSERT_TRUE(s.BeginAssociate(40001, 0, "", "", &greeting));
  EXPECT_EQ((Bytes{5, 1, 0}), greeting);
  const uint8_t none[] = {5, 0};
  // Choosing "none" makes the client send its request at once. Port 40001 is 0x9C41, so the
  // request ends in 0x9C 0x41.
  Socks5Client::Step step = s.OnBytes(none, 2);
  // RFC 1928 section 4: CMD 3, the address unknown to us (0.0.0.0), the port we send from.
  EXPECT_EQ((Bytes{5, 3, 0, 1, 0, 0, 0, 0, 40001 >> 8, 40001 & 0xff}), step.send);
  const Bytes reply = {5, 0, 0, 1, 0x0A, 0, 0, 5, 0x13, 0x88};
  for (size_t n = 0; n < reply.size(); ++n) {
    EXPECT_LE(s.MessageSize(reply.data(), n), reply.size());
    EXPECT_TRUE(s.OnBytes(reply.data(), n).need_more) << n;
  }
  step = s.OnBytes(reply.data(), reply.size());
  EXPECT_EQ(reply.size(), step.consumed);
  ASSERT_EQ(Socks5Client::kOpen, s.state());
  EXPECT_EQ("10.0.0.5", s.bound_host());
  EXPECT_EQ(5000, s.bound_port());

  // With credentials: RFC 1929 version 1, each text behind its length.
  AssociateRun run = Associate(2, {{5, 2}});
  // The leading 1 is the version of the credential exchange, not of SOCKS; 10 and 2 are the
  // lengths of the two texts.
  EXPECT_EQ((Bytes{1, 10, 'r', 'e', 'l', 'a', 'y', '-', 'u', 's', 'e', 'r', 2, 'p', 'w'}), run.last_send);
  for (const Bytes& status : {Bytes{1, 0}, Bytes{5, 0}}) {  // some proxies answer with version 5
    run = Associate(2, {{5, 2}, status, {5, 0, 0, 1, 127, 0, 0, 1, 0, 9}});
    EXPECT_EQ(Socks5Client::kOpen, run.state) << int(status[0]);
  }
  run = Associate(2, {{5, 0}, {5, 0, 0, 1, 127, 0, 0, 1, 0, 9}});  // offered a password, none needed
  EXPECT_EQ(Socks5Client::kOpen, run.state);
}

TEST(Socks5Associate, EachBadAnswerHasItsResult) {
  const Bytes ok_reply = {5, 0, 0, 1, 0x0A, 0, 0, 5, 0x13, 0x88};
  struct Case {
    const char* name;
    int auth;
    std::vector<Bytes> messages;
    // Finer than the error code: kMethodVersion and kMethodUnknown share kProxyMethod, and a
    // refused request, a relay that is not IPv4 and an unknown address type all end in
    // kProxyConnect.
    Socks5Result fault;
    int error;
  } cases[] = {
      {"none offered, answered 05 02", 0, {{5, 2}}, Socks5Result::kNoneRefused, err::kProxyAuth},
      {"none offered, answered version 4", 0, {{4, 0}}, Socks5Result::kNoneRefused, err::kProxyAuth},
      {"none offered, answered version 1", 0, {{1, 0}}, Socks5Result::kNoneRefused, err::kProxyAuth},
      {"none offered, no acceptable method", 0, {{5, 0xff}}, Socks5Result::kNoneRefused, err::kProxyAuth},
      {"password offered, answered version 4", 2, {{4, 2}}, Socks5Result::kMethodVersion, err::kProxyMethod},
      {"password offered, method 1", 2, {{5, 1}}, Socks5Result::kMethodUnknown, err::kProxyMethod},
      {"password offered, no acceptable method", 2, {{5, 0xff}}, Socks5Result::kMethodUnknown, err::kProxyMethod},
      {"credentials refused", 2, {{5, 2}, {1, 1}}, Socks5Result::kAuthRefused, err::kProxyAuth},
      {"credential status of version 2", 2, {{5, 2}, {2, 0}}, Socks5Result::kAuthRefused, err::kProxyAuth},
      {"reply of version 4", 0, {{5, 0}, {4, 0, 0, 1, 0x0A, 0, 0, 5, 0x13, 0x88}}, Socks5Result::kRequestRefused,
       err::kProxyConnect},
      {"general failure", 0, {{5, 0}, {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}}, Socks5Result::kRequestRefused,
       err::kProxyConnect},
      {"not allowed by the rules", 0, {{5, 0}, {5, 2}}, Socks5Result::kRequestRefused, err::kProxyConnect},
      {"command not supported", 0, {{5, 0}, {5, 7, 0, 1, 0, 0, 0, 0, 0, 0}}, Socks5Result::kRequestRefused,
       err::kProxyConnect},
      {"relay named by a domain", 0, {{5, 0}, {5, 0, 0, 3, 10, 0, 0, 5, 0x13, 0x88}}, Socks5Result::kBoundNotIpv4,
       err::kProxyConnect},
      {"relay on IPv6, told at its fourth byte", 0, {{5, 0}, {5, 0, 0, 4}}, Socks5Result::kBoundNotIpv4,
       err::kProxyConnect},
      {"unknown address type", 0, {{5, 0}, {5, 0, 0, 9}}, Socks5Result::kAddressType, err::kProxyConnect},
  };
  // Several rows end early on purpose: {5, 2} is refused at its reply code and {5, 0, 0, 4} at its
  // address type, without waiting for the rest. Types 3 and 4, fine in a CONNECT reply above, are
  // faults here because the relay has to be IPv4.
  for (const Case& c : cases) {
    AssociateRun run = Associate(c.auth, c.messages);
    EXPECT_EQ(c.fault, run.fault) << c.name << ": " << Socks5ResultText(run.fault);
    EXPECT_EQ(c.error, run.error) << c.name;
    EXPECT_EQ(Socks5Client::kFailed, run.state) << c.name;
  }
  // A reply cut short is never taken for a relay.
  AssociateRun cut = Associate(0, {{5, 0}, Bytes(ok_reply.begin(), ok_reply.end() - 1)});
  // Nine of the ten bytes are no fault, only a wait: the client stays in kAwaitConnect, so a
  // caller must look for kOpen before using the relay.
  EXPECT_EQ(Socks5Result::kOk, cut.fault);
  EXPECT_EQ(Socks5Client::kAwaitConnect, cut.state);
}

TEST(Socks5Associate, CredentialsLongerThanTheirLengthByteAreRefused) {
  Socks5Client s;
  Bytes greeting;
  EXPECT_FALSE(s.BeginAssociate(1, 2, std::string(256, 'u'), "p", &greeting));
  EXPECT_FALSE(s.BeginAssociate(1, 2, "u", std::string(256, 'p'), &greeting));
  // Both texts at their limit at once: the length bytes are separate, so 255 and 255 do not add up
  // against each other.
  EXPECT_TRUE(s.BeginAssociate(1, 2, std::string(255, 'u'), std::string(255, 'p'), &greeting));
}

}  // namespace
}  // namespace qx::transport
