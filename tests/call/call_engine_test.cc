// A call through the media layer and the real engine: once the peer's answer names an address,
// the call's audio goes there as RTP in the negotiated payload type; the hang-up stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>

#include "call/call_media_layer.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "engine/engine_testing.h"
#include "media/media_layer.h"
#include "platform/clock.h"
#include "support/testsupport.h"
#include "support/udp_end.h"

using namespace calltest;

namespace {

// alice's machine on the engine's test devices (a 440 Hz tone), and a peer at `peer` that
// answers with PCMU.
class EngineCall : public ::testing::Test {
 protected:
  void SetUp() override {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    devices.toneHz = 440;
    m = EngineMachine(&host, devices);
    ASSERT_NE(nullptr, m);
  }
  // With a video port, the answer takes VP8 (payload type 120) to that port. `audio` replaces
  // the answer's PCMU format list and attributes.
  void Answer(int videoPort = 0, const std::string& audio = "0\r\na=rtpmap:0 PCMU/8000") {
    CallMsg ok(CallMsg_User_200OK);
    ok.m_callId = "c1";
    ok.m_Caller = "bob";
    ok.m_Called = "alice";
    ok.m_pData = std::make_unique<qx::SdpSession>();
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                      std::to_string(peer.port()) + " RTP/AVP " + audio + "\r\na=sendrecv\r\n";
    if (videoPort > 0)
      sdp += "m=video " + std::to_string(videoPort) + " RTP/AVP 120\r\na=rtpmap:120 VP8/90000\r\na=sendrecv\r\n";
    ok.m_pData->parse(sdp);
    const std::string f = PeerFrame(ok);
    m->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    m->RunQueue();
  }
  RecordingHost host;
  std::unique_ptr<QXCallStateMachine> m;
  qxtest::UdpEnd peer;
};

TEST_F(EngineCall, AnsweredCallSendsRtpToThePeer) {
  m->makeCall("c1", 0, "bob", 0);
  m->RunQueue();
  ASSERT_EQ(1u, host.Sent().size()) << "the engine gave the call its channel and receiver";
  Answer();
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());

  std::string rtp;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rtp.size() < 12 && std::chrono::steady_clock::now() < deadline) rtp = peer.ReceiveText(200);
  ASSERT_GE(rtp.size(), 12u) << "no RTP reached the peer";
  EXPECT_EQ(0x80, static_cast<unsigned char>(rtp[0]) & 0xC0) << "RTP version 2";
  EXPECT_EQ(0, static_cast<unsigned char>(rtp[1]) & 0x7F) << "PCMU, as negotiated";

  m->releaseCall("c1", 0, 0);
  m->RunQueue();
  CallMsg byeOk(CallMsg_User_200OK);
  byeOk.m_callId = "c1";
  const std::string g = PeerFrame(byeOk);
  m->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(g.data()), static_cast<int>(g.size()));
  m->RunQueue();
  EXPECT_EQ(0u, m->SessionCount());
  ASSERT_EQ(1u, host.EventsOf(kEvtHangup).size());
  // Drained and quiet: nothing more is sent once the call is over.
  while (!peer.ReceiveText(300).empty()) {
  }
  EXPECT_TRUE(peer.ReceiveText(500).empty());
}

// ---- RTP dumps ----

uint16_t Be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}

// The call's sent audio dumped in rtptools' rtpdump format: a "#!rtpplay1.0" line, a 16-byte
// file header, then per packet a length (with its 8-byte header), the packet's length and a
// time offset before the packet itself.
TEST_F(EngineCall, AnRtpDumpOfTheSentAudioHoldsTheCallsPackets) {
  qxtest::TempDir dir;
  const std::string file = dir.file("sent.rtpdump");
  m->makeCall("c1", 0, "bob", 0);
  m->RunQueue();
  Answer();
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());

  ASSERT_EQ(0, m->recordings().startRtpDump("c1", 0, file.c_str(), 2));
  int received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received < 25 && std::chrono::steady_clock::now() < deadline) received += peer.ReceiveText(200).size() >= 12;
  ASSERT_EQ(0, m->recordings().stopRtpDump("c1", 0, 2));
  ASSERT_GE(received, 25) << "no RTP reached the peer";

  const std::string dump = qxtest::ReadFile(file);
  ASSERT_EQ(0u, dump.rfind("#!rtpplay1.0 ", 0)) << dump.substr(0, 40);
  size_t at = dump.find('\n');
  ASSERT_NE(at, std::string::npos);
  at += 1 + 16;
  int packets = 0;
  int previousSeq = -1;
  while (at + 8 <= dump.size()) {
    const uint16_t length = Be16(dump, at), plen = Be16(dump, at + 2);
    ASSERT_EQ(length, plen + 8u) << "record " << packets;
    ASSERT_LE(at + length, dump.size()) << "record " << packets << " is cut";
    const std::string rtp = dump.substr(at + 8, plen);
    ASSERT_GE(rtp.size(), 12u);
    EXPECT_EQ(0x80, static_cast<uint8_t>(rtp[0]) & 0xC0) << "RTP version 2, record " << packets;
    EXPECT_EQ(0, static_cast<uint8_t>(rtp[1]) & 0x7F) << "PCMU as negotiated, record " << packets;
    const int seq = Be16(rtp, 2);
    if (previousSeq >= 0) {
      EXPECT_EQ((previousSeq + 1) & 0xFFFF, seq) << "record " << packets;
    }
    previousSeq = seq;
    at += length;
    ++packets;
  }
  EXPECT_EQ(at, dump.size()) << "the last record is whole";
  EXPECT_GE(packets, 10);
}

// ---- snapshots ----

// The call's video comes back to itself (the answer names alice's own video port), fed by the
// engine's test-pattern camera (SMPTE bars) at the size of the offered VP8 entry: the remote
// snapshot is that picture, in memory and as a PNG file.
// A video call c1 whose video comes back to itself (the answer names alice's own video port),
// fed by the engine's test-pattern camera (SMPTE bars) at the size of the offered VP8 entry.
class VideoToItself : public EngineCall {
 protected:
  void SetUp() override {
    EngineCall::SetUp();
    m->makeCall("c1", 1, "bob", 0);
    m->RunQueue();
    QXcallsession* s = m->FindSession("c1");
    ASSERT_NE(s, nullptr);
    const int videoChannel = s->m_video.channel;
    ASSERT_GE(videoChannel, 0);
    Answer(s->m_video.localPort);
    ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
    vp8 = m->GetCodecInstVideo(120);
    ASSERT_TRUE(vp8 && vp8->width > 0 && vp8->height > 0);
    char name[256], id[256];
    ASSERT_GT(layer().QXML_num_of_capture_devices(), 0);
    ASSERT_EQ(0, layer().QXML_get_capture_device(0, name, sizeof name, id, sizeof id));
    ASSERT_EQ(0, layer().QXML_allocate_capture_device(id, static_cast<int>(strlen(id)), &capture));
    ASSERT_EQ(0, layer().QXML_connect_capture_device(capture, videoChannel));
    ASSERT_EQ(0, layer().QXML_start_capture(capture, vp8->width, vp8->height, 15));
  }
  void TearDown() override {
    if (capture >= 0) layer().QXML_stop_capture(capture);
  }
  qx::QXMediaLayer& layer() { return static_cast<LayerCallMedia*>(m->media())->layer(); }
  // Whether a picture arrived within the bound (a remote snapshot is then possible).
  bool PictureArrived(const std::string& png) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m->recordings().saveRemoteVideoSnapshot("c1", png.c_str()) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::unique_ptr<VideoCodec> vp8;
  int capture = -1;
  qxtest::TempDir dir;
};

// The remote snapshot is that picture, in memory and as a PNG file.
TEST_F(VideoToItself, TheRemoteSnapshotIsThePeersTestPatternAtTheVideoSize) {
  const std::string png = dir.file("remote.png");
  ASSERT_TRUE(PictureArrived(png));
  uint8_t* data = nullptr;
  unsigned size = 0, width = 0, height = 0;
  ASSERT_EQ(0, m->recordings().getRemoteVideoSnapshot("c1", &data, &size, &width, &height));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(width, vp8->width);
  EXPECT_EQ(height, vp8->height);
  ASSERT_EQ(size, width * height * 3 / 2);
  // The bars' luma falls from the light grey at the left to the blue at the right.
  const uint8_t left = data[(height / 3) * width + width / 14];
  const uint8_t right = data[(height / 3) * width + width * 13 / 14];
  free(data);
  EXPECT_GT(left, 150) << "left bar";
  EXPECT_LT(right, 80) << "right bar";

  const std::string bytes = qxtest::ReadFile(png);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
  };
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), width);
  EXPECT_EQ(be32(20), height);
}

// A recording of the peer's video still running when the peer hangs up is finished by the
// call's end: the WebM segment's size is known, which the muxer writes back only at a clean end
// (an unfinished file keeps the "unknown" size, all ones).
TEST_F(VideoToItself, TheRemoteVideoRecordingOfACallThePeerEndsIsAWholeFile) {
  ASSERT_TRUE(PictureArrived(dir.file("first.png")));
  const std::string webm = dir.file("remote.webm");
  ASSERT_EQ(0, m->recordings().startRecordRemoteVideo("c1", webm.c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  CallMsg bye(CallMsg_User_BYE);
  bye.m_callId = "c1";
  bye.m_Caller = "bob";
  bye.m_Called = "alice";
  const std::string f = PeerFrame(bye);
  m->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  m->RunQueue();
  ASSERT_FALSE(m->HasSession("c1"));
  const std::string bytes = qxtest::ReadFile(webm);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4)) << "EBML header";
  const size_t segment = bytes.find(std::string("\x18\x53\x80\x67", 4));
  ASSERT_NE(segment, std::string::npos);
  ASSERT_GT(bytes.size(), segment + 12);
  EXPECT_NE(bytes.substr(segment + 4, 8), std::string("\x01\xff\xff\xff\xff\xff\xff\xff", 8))
      << "the segment's size is unknown: the file was not finished";
}

}  // namespace

namespace {

// RFC 2198: blocks with F set carry a 4-byte header (F, block PT, 14-bit time offset, 10-bit
// length); the last, the primary, a 1-byte one (F clear, block PT). The lengths of the
// redundant blocks and the primary's data fill the payload. The number of redundant blocks,
// or -1 when the payload is not of that form or a block is not of `pt`.
int RedBlocks(const std::string& rtp, int pt) {
  size_t at = 12 + 4 * (static_cast<uint8_t>(rtp[0]) & 0x0F);
  size_t data = 0;
  int blocks = 0;
  while (at < rtp.size()) {
    const uint8_t b = static_cast<uint8_t>(rtp[at]);
    if ((b & 0x7F) != pt) return -1;
    if (!(b & 0x80)) return at + 1 + data < rtp.size() ? blocks : -1;
    if (at + 4 > rtp.size()) return -1;
    data += (static_cast<uint8_t>(rtp[at + 2]) & 0x03) << 8 | static_cast<uint8_t>(rtp[at + 3]);
    at += 4;
    ++blocks;
  }
  return -1;
}

// The peer answers opus (121) with RED (116) over it: what reaches the peer is RED, each
// packet a primary opus block, most also carrying the previous one.
TEST_F(EngineCall, RedAnsweredByThePeerIsWhatTheEngineSends) {
  m->settings().setCodecRed(1);
  m->makeCall("c1", 0, "bob", 0);
  m->RunQueue();
  Answer(0, "121 116\r\na=rtpmap:121 opus/8000\r\na=rtpmap:116 red/8000\r\na=fmtp:116 121/121");
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
  // Other senders (a channel an earlier test left running, another process on a port freed a
  // moment ago) may reach this port too: only what comes from the call's own port counts.
  const int own = m->FindSession("c1")->m_audio.localPort;
  int red = 0, withRedundancy = 0, plainOpus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (red < 30 && std::chrono::steady_clock::now() < deadline) {
    int from = 0;
    const std::string rtp = peer.ReceiveText(200, &from);
    if (rtp.size() < 12 || from != own) continue;
    const int pt = static_cast<uint8_t>(rtp[1]) & 0x7F;
    plainOpus += pt == 121;
    if (pt != 116) continue;
    const int blocks = RedBlocks(rtp, 121);
    ASSERT_GE(blocks, 0) << "packet " << red << " is not RFC 2198 over opus";
    ++red;
    withRedundancy += blocks > 0;
  }
  ASSERT_EQ(30, red) << "RED packets within the bound (" << plainOpus << " plain opus)";
  // A packet after a stall longer than RED's 14-bit time offset may go as plain opus, which the
  // peer negotiated too; the stream itself is RED.
  EXPECT_LE(plainOpus, 3) << "the audio goes as RED";
  EXPECT_GE(withRedundancy, 25) << "after the first, each packet repeats the one before";
  m->releaseCall("c1", 0, 0);
  m->RunQueue();
}

// The test microphone pulled out mid-call: the host hears that recording stopped (the voice
// engine's error, type 1), and the audio stream, silent now, keeps its path alive with empty
// packets of the peer's payload type every 10 seconds.
TEST_F(EngineCall, AMicrophoneLostMidCallIsReportedAndKeepAlivesFollow) {
  m->makeCall("c1", 0, "bob", 0);
  m->RunQueue();
  Answer();
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
  std::string rtp;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rtp.size() <= 12 && std::chrono::steady_clock::now() < deadline) rtp = peer.ReceiveText(200);
  ASSERT_GT(rtp.size(), 12u) << "audio flows before the microphone goes";
  QXEngineTest_unplug_microphone(true);
  struct Replug {
    ~Replug() { QXEngineTest_unplug_microphone(false); }
  } replug;
  // Channels an earlier test left sending report too, under no call: this call's report counts.
  auto lostOfTheCall = [&] {
    std::vector<CallEventRecord> out;
    for (const auto& e : host.EventsOf(kEvtNoMicRecording))
      if (std::string(e.callId) == "c1") out.push_back(e);
    return out;
  };
  const auto lost = lostOfTheCall();
  ASSERT_EQ(1u, lost.size());
  EXPECT_EQ(1, lost[0].param1) << "the engine's reason: the microphone failed";

  // What was on its way drains; then the first keep-alive: a bare 12-byte header, PCMU.
  const auto unplugged = std::chrono::steady_clock::now();
  deadline = unplugged + std::chrono::seconds(40);
  std::string keepalive;
  const int own = m->FindSession("c1")->m_audio.localPort;
  while (keepalive.empty() && std::chrono::steady_clock::now() < deadline) {
    int from = 0;
    rtp = peer.ReceiveText(500, &from);
    if (rtp.size() == 12 && from == own) keepalive = rtp;
  }
  ASSERT_EQ(12u, keepalive.size()) << "no keep-alive within the bound";
  EXPECT_EQ(0x80, static_cast<uint8_t>(keepalive[0]) & 0xC0);
  EXPECT_EQ(0, static_cast<uint8_t>(keepalive[1]) & 0x7F) << "the peer's payload type";
  EXPECT_GE(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(9)) << "after 10 s of silence";
  EXPECT_EQ(1u, lostOfTheCall().size());
  m->releaseCall("c1", 0, 0);
  m->RunQueue();
}

// At trace level 20 the engine writes its own trace: the call's channel and streams appear in
// the file and reach the line function; off, nothing more is written.
std::atomic<int> g_engineLines{0};
void CountEngineLine(int, const char* line) {
  if (std::strstr(line, "<qxmedia>")) ++g_engineLines;
}

TEST_F(EngineCall, TheEngineTracesTheCallAtLevel20) {
  qxtest::TempDir dir;
  const std::string file = dir.file("media.log");
  g_engineLines = 0;
  m->SetMediaTrace(1, file.c_str(), &CountEngineLine, 20, -1);
  m->makeCall("c1", 0, "bob", 0);
  m->RunQueue();
  Answer();
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
  const int audio = m->FindSession("c1")->m_audio.channel;
  const std::string trace = qxtest::ReadFile(file);
  EXPECT_NE(std::string::npos, trace.find("create channel,channel=" + std::to_string(audio) + ",video=0")) << trace;
  EXPECT_NE(std::string::npos, trace.find("audio send codec,channel=" + std::to_string(audio) + ",pt=0,name=PCMU"));
  EXPECT_NE(std::string::npos, trace.find("audio start send,channel=" + std::to_string(audio)));
  EXPECT_NE(std::string::npos, trace.find("audio keepalive,channel=" + std::to_string(audio) + ",on=1,interval=10"));
  EXPECT_GE(g_engineLines.load(), 4);
  m->SetMediaTrace(0, nullptr, nullptr, 20, -1);
  const int lines = g_engineLines.load();
  m->releaseCall("c1", 0, 0);
  m->RunQueue();
  EXPECT_EQ(trace.size(), qxtest::ReadFile(file).size()) << "nothing after the trace went off";
  EXPECT_EQ(lines, g_engineLines.load());
}

}  // namespace
