// The call's SOCKS5 UDP relay: every failure from a scripted proxy (and the call ending on it),
// and audio and video datagrams through Debian's dante with and without a user name and password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/call_media_layer.h"
#include "call/call_proxy.h"
#include "call_fixture.h"
#include "devserver/socks5_fake.h"
#include "engine/qxmedia.h"
#include "foundation/error_codes.h"
#include "media/media_layer.h"
#include "support/dante.h"
#include "support/testsupport.h"
#include "support/trace_capture.h"
#include "engine/engine_fixture.h"
#include "support/udp_end.h"

namespace qxtest {
namespace {

using qx::QXcallProxy;
using qx::devserver::Socks5Fake;
using qx::devserver::Socks5Script;
namespace relay = qx::socks5_relay;
using Bytes = std::vector<uint8_t>;

// The failure test searches the captured trace for this text and for the password below, so both
// must be strings that would not turn up in a trace by themselves.
constexpr const char* kUser = "relay-user";
constexpr const char* kSecret = "Rel4y-Secret!";

TEST(RelayHeader, NamesThePeerInNetworkOrder) {
  uint8_t out[12];
  // The fill shows which bytes a call wrote: the header takes 10 of the 12, so the last two must
  // still read 0xEE.
  std::memset(out, 0xEE, sizeof out);
  QXcallProxy::setData("192.168.1.2", 8000, out, sizeof out);
  const Bytes want = {0x00, 0x00, 0x00, 0x01, 0xC0, 0xA8, 0x01, 0x02, 0x1F, 0x40, 0xEE, 0xEE};
  EXPECT_EQ(Bytes(out, out + 12), want);
  // Nothing is written for a short buffer, a null text or an address that is no IPv4.
  for (auto write : {+[](uint8_t* b) { QXcallProxy::setData("192.168.1.2", 8000, b, 9); },
                     +[](uint8_t* b) { QXcallProxy::setData(nullptr, 8000, b, 10); },
                     +[](uint8_t* b) { QXcallProxy::setData("::1", 8000, b, 10); }}) {
    // Filled again before each call, because the header written above would otherwise still be
    // there and fail the comparison. The first of the three calls gives a length of 9, one short
    // of the header.
    std::memset(out, 0xEE, sizeof out);
    write(out);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(10, 0xEE));
  }
  QXcallProxy::setData("192.168.1.2", 8000, nullptr, 10);  // must not crash
}

// Keeps what StartCallRelays reports, in order. The tests read the vectors as soon as that call
// returns, so they count on the callbacks having been made by then.
class RecordingObserver : public qx::RelayObserver {
 public:
  void onRelayReady(bool video, const QXcallProxy::Relay& rtp, const QXcallProxy::Relay& rtcp) override {
    ready.push_back({video, rtp.ip + ":" + std::to_string(rtp.port), rtcp.ip + ":" + std::to_string(rtcp.port)});
  }
  void onRelayFailed(bool video, int code, int endReason) override { failed.push_back({video, code, endReason}); }
  struct Ready {
    bool video;
    std::string rtp, rtcp;
  };
  struct Failed {
    bool video;
    int code, endReason;
  };
  std::vector<Ready> ready;
  std::vector<Failed> failed;
};

// Takes a plain function pointer, so a script can be filled in place inside a table row, but the
// lambda cannot capture: it can use constants such as kUser and no local of the test.
Socks5Script Script(void (*fill)(Socks5Script&)) {
  Socks5Script s;
  fill(s);
  return s;
}

TEST(RelayFailures, EachStepGivesItsCodeAndTheCallEndsWith171512) {
  struct Case {
    const char* name;
    Socks5Script script;
    // 0 offers the proxy no authentication, 2 offers user name and password.
    int auth;
    const char* user;
    // The code expected in onRelayFailed, which names the step that failed. The return value of
    // StartCallRelays is the same for each row.
    int want;
  };
  // One byte more than the 255 that the one-byte length field of the credentials can hold. It must
  // outlive the table, which keeps only its c_str() pointer.
  const std::string longName(256, 'u');
  const Case cases[] = {
      {"no-auth greeting answered 05 02", Script([](Socks5Script& s) { s.method_reply = {5, 2}; }), 0, kUser,
       relay::kNoAuthRefused},
      {"auth greeting answered version 4", Script([](Socks5Script& s) { s.method_reply = {4, 2}; }), 2, kUser,
       relay::kBadVersion},
      {"auth greeting answered method 1", Script([](Socks5Script& s) { s.method_reply = {5, 1}; }), 2, kUser,
       relay::kBadMethod},
      {"credentials refused", Script([](Socks5Script& s) {
         // Each row logs in with kSecret, so any other password in the script makes the fake
         // refuse the credentials.
         s.user = kUser;
         s.password = "another";
       }),
       2, kUser, relay::kAuthRefused},
      {"user name over 255 bytes", Socks5Script{}, 2, longName.c_str(), relay::kAuthRefused},
      {"associate answered with a domain name",
       Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 0, 0, 3, 10, 0, 0, 5, 0x13, 0x88}; }), 0, kUser,
       relay::kAssociateRefused},
      {"associate answered with IPv6",
       Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 0, 0, 4, 10, 0, 0, 5, 0x13, 0x88}; }), 0, kUser,
       relay::kAssociateRefused},
      {"associate refused", Script([](Socks5Script& s) { s.connect_reply = Bytes{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}; }),
       0, kUser, relay::kAssociateRefused},
      {"closed after the greeting", Script([](Socks5Script& s) { s.close_after = 1; }), 0, kUser,
       qx::err::kFileServerClosed},
      {"closed after the credentials", Script([](Socks5Script& s) {
         // The credentials are the right ones here, so the login itself cannot be the reason for
         // the failure.
         s.user = kUser;
         s.password = kSecret;
         // The number names a step and is not a count of messages: 1 greeting, 2 credentials, 3
         // associate. The next row therefore uses 3 although it sends no credentials.
         s.close_after = 2;
       }),
       2, kUser, qx::err::kFileServerClosed},
      {"closed after the associate", Script([](Socks5Script& s) { s.close_after = 3; }), 0, kUser,
       qx::err::kFileServerClosed},
  };
  // Lives across all rows, so the search at the end covers the trace of each failure and not just
  // the last one.
  TraceCapture trace;
  qx::call::LayerCallMedia media;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Fake proxy(c.script);
    ASSERT_TRUE(proxy.Start());
    QXcallProxy p;
    p.setProxy("127.0.0.1", proxy.port(), c.auth, c.user, kSecret);
    RecordingObserver observer;
    qx::RelayCall call;
    // No channel is created in this test. The channel and ports are mere numbers, as each row is
    // expected to fail while the relay is being set up.
    call.audioChannel = 7;
    call.localAudioPort = 40000;
    call.peerAudioIp = "127.0.0.1";
    call.peerAudioPort = 50000;
    // The caller gets one general code for whatever went wrong; the detailed one goes to the
    // observer, along with the same general code as the call's end reason.
    EXPECT_EQ(qx::StartCallRelays(p, media, call, observer), qx::err::kCallRelayConnect);
    // Exactly one report per failed start, asserted because the next lines index the first
    // element.
    ASSERT_EQ(observer.failed.size(), 1u);
    EXPECT_FALSE(observer.failed[0].video);
    EXPECT_EQ(observer.failed[0].code, c.want);
    EXPECT_EQ(observer.failed[0].endReason, qx::err::kCallRelayConnect);
    EXPECT_TRUE(observer.ready.empty());
    // Compares pointers, not text: only the row built from longName holds this very pointer.
    if (c.user == longName.c_str()) {
      EXPECT_EQ(proxy.connections(), 0);  // refused before anything was sent
    } else {
      EXPECT_TRUE(p.hasConnection(QXcallProxy::kAudioRtp));  // kept until closeAll
    }
    // Closing answers 0 in the long-name row too, where no connection was ever made.
    EXPECT_EQ(p.closeAll(), 0);
    EXPECT_FALSE(p.hasConnection(QXcallProxy::kAudioRtp));
  }
  EXPECT_EQ(trace.All().find(kSecret), std::string::npos);
  EXPECT_EQ(trace.All().find(kUser), std::string::npos);
}

TEST(RelayFailures, NoProxyListening) {
  QXcallProxy p;
  // With nothing listening, the TCP connect itself fails. That has its own code, distinct from a
  // proxy that accepts and then hangs up.
  p.setProxy("127.0.0.1", UnusedPort(SOCK_STREAM), 0, nullptr, nullptr);
  std::string ip;
  int port = 0;
  EXPECT_EQ(p.connect(40000, QXcallProxy::kAudioRtp, &ip, &port), qx::err::kFileConnect);
  // A failed connect leaves the caller's output address untouched.
  EXPECT_TRUE(ip.empty());
}

TEST(RelayFailures, ASilentProxyIsLeftAfterTheStepTimeOut) {
  Socks5Script script;
  script.silent_after = 3;  // takes the ASSOCIATE and never answers
  Socks5Fake proxy(script);
  ASSERT_TRUE(proxy.Start());
  QXcallProxy p;
  p.setProxy("127.0.0.1", proxy.port(), 0, nullptr, nullptr);
  // Must run out well before the fake's own hang-up. Both endings give kFileServerClosed, so the
  // elapsed time measured below is what tells them apart.
  p.setStepTimeout(1);
  std::string ip;
  int port = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.connect(40000, QXcallProxy::kAudioRtp, &ip, &port), qx::err::kFileServerClosed);
  // The fake itself hangs up only after 5 s of silence.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
}

TEST(RelayFailures, ASendIntoAResetConnection) {
  // The proxy answers the greeting and resets the connection right behind it; the credentials
  // then cannot be sent. Whether the reset lands before our send is up to the scheduler, so the
  // scenario runs until it did (a late reset shows as a failed receive instead); a loaded
  // machine may need many tries, each a few milliseconds.
  Socks5Script script;
  // Method 2 asks for credentials, which gives the client something left to send after the reset.
  script.method_reply = Bytes{5, 2};
  script.reset_after = 1;
  bool seenSendFailure = false;
  for (int attempt = 0; attempt < 300 && !seenSendFailure; ++attempt) {
    Socks5Fake proxy(script);
    ASSERT_TRUE(proxy.Start());
    QXcallProxy p;
    p.setProxy("127.0.0.1", proxy.port(), 2, kUser, kSecret);
    std::string ip;
    int port = 0;
    const int r = p.connect(40000, QXcallProxy::kAudioRtp, &ip, &port);
    // Both codes are legitimate outcomes of the race; any other stops the test at once instead of
    // being retried.
    ASSERT_TRUE(r == qx::err::kFileSend || r == qx::err::kFileServerClosed) << r;
    seenSendFailure = r == qx::err::kFileSend;
  }
  EXPECT_TRUE(seenSendFailure);
}

TEST(RelayAssociate, PasswordOfferedButNotAskedAndTheProxysOwnAddress) {
  // The proxy picks no authentication: no credentials go out; its reply names 0.0.0.0, which
  // stands for the address the control connection reached.
  Socks5Script script;
  script.method_reply = Bytes{5, 0};
  script.connect_reply = Bytes{5, 0, 0, 1, 0, 0, 0, 0, 0x9C, 0x40};
  Socks5Fake proxy(script);
  ASSERT_TRUE(proxy.Start());
  QXcallProxy p;
  p.setProxy("localhost", proxy.port(), 2, kUser, kSecret);
  EXPECT_EQ(p.connectAudio(40000, 40001), 0);
  EXPECT_TRUE(proxy.seen().auth.empty());
  // UDP ASSOCIATE is command 3, sent with a zero address and the local port. The fake holds the
  // request of the second connection, hence the RTCP port 40001 = 0x9C41.
  EXPECT_EQ(proxy.seen().connect, (Bytes{5, 3, 0, 1, 0, 0, 0, 0, 40001 >> 8, 40001 & 0xff}));
  for (auto slot : {QXcallProxy::kAudioRtp, QXcallProxy::kAudioRtcp}) {
    // Both slots get port 40000 because the scripted reply says so on each connection. It is the
    // relay's port, and matches the local audio port only by choice of numbers.
    EXPECT_EQ(p.relay(slot).ip, "127.0.0.1");
    EXPECT_EQ(p.relay(slot).port, 40000);
  }
  // Each slot has a control connection of its own: one for RTP, one for RTCP.
  EXPECT_EQ(proxy.connections(), 2);
}

TEST(RelayAssociate, CredentialsOf255BytesFitTheirLengthBytes) {
  // The longest values a one-byte length can express; one byte more is refused, as the failure
  // table shows.
  const std::string user(255, 'n'), password(255, 'p');
  Socks5Script script;
  script.user = user;
  script.password = password;
  Socks5Fake proxy(script);
  ASSERT_TRUE(proxy.Start());
  QXcallProxy p;
  p.setProxy("127.0.0.1", proxy.port(), 2, user.c_str(), password.c_str());
  std::string ip;
  int port = 0;
  EXPECT_EQ(p.connect(40000, QXcallProxy::kVideoRtp, &ip, &port), 0);
  Bytes auth = proxy.seen().auth;
  // Version, user length, 255 bytes, password length, 255 bytes: 513 in all. The password's length
  // byte therefore sits at index 2 + 255 = 257.
  ASSERT_EQ(auth.size(), 3u + 255 + 255);
  EXPECT_EQ(auth[0], 1);
  EXPECT_EQ(auth[1], 255);
  EXPECT_EQ(auth[2 + 255], 255);
}

// ---------------------------------------------------------------------------------------------
// Through dante.

std::atomic<int> g_stunFromRelay{0};
int OnStun(int, const uint8_t* data, int length, const char*, int, bool, bool) {
  // Counts only a bare 20-byte STUN binding request. With the 10-byte relay header still in front
  // it would be 30 bytes long and would not count.
  if (length == 20 && data[0] == 0 && data[1] == 1) ++g_stunFromRelay;
  return 0;
}

// An engine with one audio and one video channel on fresh ports.
class EngineCall {
 public:
  EngineCall() {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    QXMedia_set_test_devices(&devices);
    // The chain stops at the first failure. The ids then keep their -1, and ok tells the test not
    // to go on.
    ok = media.layer().QXML_init_audio() == 0 && media.layer().QXML_init_video() == 0 &&
         media.layer().QXML_audio_create_channel(&audio, false) == 0 && media.layer().QXML_audio_create_channel(&video, true) == 0;
    audioPort = Bind(false);
    videoPort = Bind(true);
    ok = ok && audioPort > 0 && videoPort > 0;
  }
  // Undoes the constructor in reverse: sending stops before the channels go, and the channels go
  // before the video and audio parts are shut down.
  ~EngineCall() {
    media.layer().QXML_audio_stop_send(audio);
    media.layer().QXML_delete_channel(&audio, false);
    media.layer().QXML_delete_channel(&video, true);
    media.layer().QXML_uninit_video();
    media.layer().QXML_uninit_audio();
  }
  int Bind(bool isVideo) { return BindSomePorts(isVideo ? video : audio, isVideo); }
  qx::call::LayerCallMedia media;
  int audio = -1, video = -1, audioPort = 0, videoPort = 0;
  bool ok = false;
};

class Dante : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the server
    // reports a skip and not a failure.
    if (!dante_.installed()) GTEST_SKIP() << "danted is not installed";
  }
  bool MakeUser() {
    if (!dante_.MakeUser("p2prelay", kSecret)) return false;
    // The login uses the name the server helper reports back, not the one passed in.
    user_ = dante_.user();
    return true;
  }
  bool Start(bool withPassword) {
    if (!dante_.Start(withPassword)) return false;
    port_ = dante_.port();
    return true;
  }
  std::string Log() const { return dante_.log(); }

  DanteServer dante_;
  std::string user_;
  uint16_t port_ = 0;
};

// Audio RTP from the engine and a raw video datagram reach the peer through the relay without
// the SOCKS5 header, and the peer's answer comes back to the engine.
void RunCallThroughRelay(uint16_t proxyPort, int auth, const char* user, const char* password) {
  EngineCall call;
  // An ASSERT in this helper returns from the helper only; the calling test carries on with its
  // own next line.
  ASSERT_TRUE(call.ok);
  UdpEnd peerAudio, peerAudioRtcp, peerVideo;
  QXcallProxy p;
  p.setProxy("127.0.0.1", proxyPort, auth, user, password);
  qx::RelayCall relayCall;
  relayCall.audioChannel = call.audio;
  relayCall.localAudioPort = call.audioPort;
  relayCall.video = true;
  relayCall.videoChannel = call.video;
  relayCall.localVideoPort = call.videoPort;
  relayCall.peerAudioIp = "127.0.0.1";
  relayCall.peerAudioPort = peerAudio.port();
  relayCall.peerVideoIp = "127.0.0.1";
  relayCall.peerVideoPort = peerVideo.port();
  RecordingObserver observer;
  ASSERT_EQ(qx::StartCallRelays(p, call.media, relayCall, observer), 0);
  // One report for audio and one for video, each carrying an RTP and an RTCP relay, which makes
  // the four slots checked below.
  ASSERT_EQ(observer.ready.size(), 2u);
  EXPECT_TRUE(observer.failed.empty());
  for (auto slot : {QXcallProxy::kAudioRtp, QXcallProxy::kAudioRtcp, QXcallProxy::kVideoRtp, QXcallProxy::kVideoRtcp}) {
    EXPECT_EQ(p.relay(slot).ip, "127.0.0.1");
    EXPECT_GT(p.relay(slot).port, 0);
  }

  QXAudioCodec pcmu = {};
  pcmu.pltype = 0;
  snprintf(pcmu.plname, sizeof pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  pcmu.pacsize = 160;
  pcmu.channels = 1;
  ASSERT_EQ(call.media.layer().QXML_set_send_codec_audio(call.audio, &pcmu), 0);
  ASSERT_EQ(call.media.layer().QXML_set_stun_cb(call.audio, &OnStun), 0);
  ASSERT_EQ(call.media.layer().QXML_audio_start_receive(call.audio), 0);
  ASSERT_EQ(call.media.layer().QXML_audio_start_send(call.audio), 0);

  Bytes got;
  sockaddr_in from = {};
  // Also fills in the sender, which is the relay's address as the peer sees it and is needed for
  // the answer below.
  ASSERT_TRUE(peerAudio.Receive(&got, &from, 10000));
  ASSERT_GE(got.size(), 12u);
  // The top two bits are the RTP version, 2. A SOCKS5 header left in place would start with a zero
  // byte and give 0.
  EXPECT_EQ(got[0] >> 6, 2) << "an RTP packet, its SOCKS5 header taken off by the relay";
  EXPECT_EQ(got[1] & 0x7f, 0);

  // The peer answers where the media came from: the relay hands it to the engine with a header.
  g_stunFromRelay = 0;
  // A STUN binding request with no attributes: type 1, length 0, the magic cookie 21 12 A4 42 and
  // a 12-byte transaction id.
  const Bytes binding = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_TRUE(WaitUntil([&] {
    // Sent again on each poll, since a single UDP datagram may be lost.
    peerAudio.SendTo(from, binding);
    return g_stunFromRelay.load() > 0;
  }, 10000));

  // A 12-byte RTP header with version 2 and payload type 96, then three bytes of payload.
  const Bytes videoDatagram = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 'v', 'i', 'd'};
  int sent = 0;
  Bytes videoGot;
  EXPECT_TRUE(WaitUntil([&] {
    // Addressed to the relay's video port, not the peer's. The peer must still receive exactly
    // these 15 bytes, so the header added on the way has to be gone again.
    call.media.layer().QXML_sendUDPPacket(call.video, videoDatagram.data(), static_cast<int>(videoDatagram.size()), &sent, 0,
                                  static_cast<uint16_t>(p.relay(QXcallProxy::kVideoRtp).port), "127.0.0.1");
    return peerVideo.Receive(&videoGot, &from, 200);
  }, 10000));
  EXPECT_EQ(videoGot, videoDatagram);
  // Closed only after the media checks, because a SOCKS5 UDP association ends when its control
  // connection does.
  p.closeAll();
}

TEST_F(Dante, CallMediaWithoutAuthentication) {
  ASSERT_TRUE(Start(false)) << Log();
  RunCallThroughRelay(port_, 0, nullptr, nullptr);
}

TEST_F(Dante, CallMediaWithUserNameAndPassword) {
  // Making an account depends on the machine's rights, so a refusal skips the test. It comes
  // before Start, which needs the account for password logins.
  if (!MakeUser()) GTEST_SKIP() << "no throw-away account can be made here";
  ASSERT_TRUE(Start(true)) << Log();
  TraceCapture trace;
  RunCallThroughRelay(port_, 2, user_.c_str(), kSecret);
  // A wrong password is refused by dante.
  QXcallProxy p;
  p.setProxy("127.0.0.1", port_, 2, user_.c_str(), "not-the-password");
  std::string ip;
  int port = 0;
  // The real server's refusal maps to the same code as the scripted one in the failure table.
  EXPECT_EQ(p.connect(40000, QXcallProxy::kAudioRtp, &ip, &port), relay::kAuthRefused);
  EXPECT_EQ(trace.All().find(kSecret), std::string::npos);
}

// A video call whose media go through the relay: the camera's RTP reaches the peer's video port
// as plain RTP, its SOCKS5 header taken off by dante, not sent around the relay with the header.
TEST_F(Dante, AVideoCallsCameraGoesThroughTheRelay) {
  ASSERT_TRUE(Start(false)) << Log();
  auto media = std::make_unique<qx::call::LayerCallMedia>();
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  // Has to happen before the layer is moved into the machine below, which leaves this pointer
  // null.
  ASSERT_EQ(0, media->layer().QXML_set_test_devices(&devices));
  calltest::RecordingHost host;
  host.proxy.host = "127.0.0.1";
  host.proxy.port = port_;
  qx::call::QXCallStateMachine m(&host, std::move(media));
  m.SetInlineEvents(true);
  m.setLocalUserId("alice");
  m.SetLocalIP("127.0.0.1");
  // The test drives the machine itself: each input is followed by RunQueue, which handles what was
  // queued.
  m.InitManual();
  UdpEnd peerAudio, peerVideo;
  m.makeCall("r1", 1, "bob", 0);
  m.RunQueue();
  qx::call::CallMsg ok(qx::call::CallMsg_User_200OK);
  ok.m_callId = "r1";
  // The answer travels from bob to alice, so the caller and called names are the reverse of the
  // call placed above.
  ok.m_Caller = "bob";
  ok.m_Called = "alice";
  ok.m_pData = std::make_unique<qx::SdpSession>();
  // The media lines carry the ports of the two local sockets, so what the relay forwards ends up
  // where this test listens.
  ok.m_pData->parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                    std::to_string(peerAudio.port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\nm=video " +
                    std::to_string(peerVideo.port()) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  const std::string f = calltest::PeerFrame(ok);
  m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  m.RunQueue();
  ASSERT_EQ(1u, host.EventsOf(qx::call::kEvtAnswered).size());
  Bytes got;
  sockaddr_in from = {};
  bool video = false;
  // Up to 100 short waits, about ten seconds. Datagrams of 20 bytes or fewer are passed over, so a
  // small control packet is not taken for camera video.
  for (int i = 0; i < 100 && !video; ++i)
    video = peerVideo.Receive(&got, &from, 100) && got.size() > 20;
  ASSERT_TRUE(video) << "no camera video reached the peer";
  EXPECT_EQ(got[0] >> 6, 2) << "plain RTP, not a SOCKS5 datagram";
  // The mask drops the marker bit, leaving payload type 96, the one the peer's SDP gives to H264.
  EXPECT_EQ(got[1] & 0x7f, 96);
  m.ReleaseAllCalls();
}

}  // namespace
}  // namespace qxtest
