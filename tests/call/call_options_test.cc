// The media options as calls see them: what the host sets shows in the next call's offer and
// in what the next call's media asks of the engine; the engine's media data reaches the host
// under the call's id; the in-call requests and a call's user data.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "../media/recording_engine.h"
#include "call/call_media_layer.h"
#include "call/call_session.h"
#include "call/sdp_protobuf.h"
#include "call_fixture.h"
#include "sdp_fixture.h"

using namespace calltest;

namespace {

// The fixture's media with every codec the offer knows.
using OfferMedia = sdptest::FullCodecMedia;

// bob's answer with PCMU and H.264.
std::unique_ptr<qx::SdpSession> PeerVideoSdp() {
  // The answer gives H.264 the payload type 96, the same number the offer uses for it, and marks
  // both sections sendrecv. Talking sends this description for call type 1, where an answer with
  // audio alone would leave the video section unanswered.
  auto s = std::make_unique<qx::SdpSession>();
  s->parse(
      "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
      "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"
      "m=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42C01F\r\n"
      "a=sendrecv\r\n");
  return s;
}

// One call machine with a recording host and a recording engine. Its steps run on the test's own
// thread, when a helper calls RunQueue. The call id is "c1" throughout, so a Machine serves one
// call and tests build a fresh one for each row.
struct Machine {
  // The machine takes ownership of the engine through the unique_ptr; the raw pointer stays behind
  // for reading the records and is good for as long as the machine lives. Members are initialised
  // in the order of their declaration, so engine has to stand before machine, whose initialiser
  // uses it.
  Machine() : engine(new OfferMedia), machine(ManualMachine(&host, std::unique_ptr<CallMedia>(engine))) {}

  // Delivers a message the way the network does: packed into a frame, handed in as bytes, then the
  // queue is run, so the effect is there when this returns. The names stay bob to alice even where
  // bob answers alice's call.
  void Peer(uint32_t id, std::unique_ptr<qx::SdpSession> sdp = nullptr, const std::string& userData = "") {
    CallMsg m(id);
    m.m_callId = "c1";
    m.m_Caller = "bob";
    m.m_Called = "alice";
    m.m_UserDataForInvite = userData;
    m.m_pData = std::move(sdp);
    // The frame needs a name of its own: the next line passes a pointer into it, which has to stay
    // good until the report returns.
    const std::string f = PeerFrame(m);
    machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    machine->RunQueue();
  }
  // Call c1 to `called`; its offer.
  qx::SdpSession Offer(int callType, const std::string& called = "bob") {
    // makeCall leaves work in the queue, and the offer appears among the sent signals after
    // RunQueue. The first signal is the one read, so this fits the first call of a fresh Machine.
    // If nothing was sent, or the signal has no description, the session returned is empty.
    machine->makeCall("c1", callType, called, 0);
    machine->RunQueue();
    qx::SdpSession sdp;
    const auto sent = host.Sent();
    if (!sent.empty() && sent[0].hasSdp) ProtobufToSdp(sent[0].data.sdp(), &sdp);
    return sdp;
  }
  // ... answered by bob: the call talks.
  void Talking(int callType = 0, const std::string& called = "bob") {
    // The order is that of a real call: offer, ringing, answer. The answer has to match the call
    // type: type 1 gets audio and video, other types the fixture's audio answer on port 20000.
    Offer(callType, called);
    Peer(CallMsg_User_180Ring);
    Peer(CallMsg_User_200OK, callType == 1 ? PeerVideoSdp() : PeerSdp(20000));
  }
  // Null before the call exists and after it has ended, so tests assert on it before they use it.
  // The session belongs to the machine.
  QXcallsession* Session() { return machine->FindSession("c1"); }
  // Returns copies in the order recorded, so a test can count the calls of one kind and still
  // compare their sequence.
  std::vector<MediaCall> EngineCalls(const std::string& what) {
    std::vector<MediaCall> out;
    for (const MediaCall& c : engine->calls())
      if (c.what == what) out.push_back(c);
    return out;
  }

  RecordingHost host;
  OfferMedia* engine = nullptr;
  std::unique_ptr<QXCallStateMachine> machine;
};

// The payload types of a section's m= line.
std::vector<int> Formats(const std::vector<std::string>& section) {
  std::vector<int> out;
  if (section.empty()) return out;
  std::istringstream in(section[0]);
  std::string word;
  // The first three words are the media name, the port and the transport; the formats follow.
  // "m=video 20002 RTP/AVP 96" gives {96}. A format that is no number would make stoi throw, which
  // fails the test.
  for (int i = 0; in >> word; ++i)
    if (i >= 3) out.push_back(std::stoi(word));
  return out;
}

bool Offers(const std::vector<std::string>& section, int pt) {
  for (int f : Formats(section))
    if (f == pt) return true;
  return false;
}

// Payload types of the offer: PCMU 0, G729 18, opus 8, 16 and 48 kHz 121, 122 and 124, iLBC 97,
// RED 116; video H.264 96 and VP8 120.
struct OfferRow {
  const char* what;
  // Runs on a fresh machine before its call is made, since the settings count for the next offer.
  std::function<void(QXCallStateMachine&)> set;
  // Payload types that must be present or absent in each section. An empty list checks nothing, so
  // a row names just the codecs it is about.
  std::vector<int> audioOn, audioOff, videoOn, videoOff;
  int audioNacks, videoNacks;  // rtcp-fb lines; -1: not checked
  const char* transport;
  const char* crypto;     // the suite the crypto line names, "" for none
  const char* h264Level;  // the profile-level-id offered
};

TEST(CallOptions, TheSettingsShowInTheNextOffer) {
  // Gives each lambda the std::function type the row's field has. Rows that need two settings join
  // them with a comma operator inside one lambda.
  auto set = [](auto f) { return std::function<void(QXCallStateMachine&)>(f); };
  // The audio rtcp-fb count follows the codecs offered: the defaults give 4 for payload types 0,
  // 18, 121 and 122, and switching PCMU off leaves 3. The profile-level-id is three hex bytes,
  // profile, constraints and level: 42C01F is profile 66, C0, level 31. Setting profile 100 with
  // constraints 0 gives 64001F, a given level 40 gives 28, and 1080p at 30 frames gives 29, which
  // is 41.
  const OfferRow rows[] = {
      {"defaults", set([](QXCallStateMachine&) {}), {0, 18, 121, 122}, {124, 97, 116}, {96, 120}, {}, 4, 2,
       "RTP/AVP", "", "42C01F"},
      {"PCMU off", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(2, false); }), {18, 121, 122}, {0}, {96, 120},
       {}, 3, -1, "RTP/AVP", "", "42C01F"},
      {"G729 off", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(1, false); }), {0, 121, 122}, {18}, {}, {}, 3,
       -1, "RTP/AVP", "", "42C01F"},
      {"opus 8 and 16 kHz off",
       set([](QXCallStateMachine& m) { m.options().setCodecEnabled(11, false), m.options().setCodecEnabled(10, false); }), {0, 18},
       {121, 122}, {}, {}, -1, -1, "RTP/AVP", "", "42C01F"},
      {"opus 48 kHz on", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(9, true); }), {124, 0}, {}, {}, {}, -1,
       -1, "RTP/AVP", "", "42C01F"},
      {"iLBC cannot be switched on", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(0, true); }),
       {0, 18, 121, 122}, {97}, {}, {}, 4, -1, "RTP/AVP", "", "42C01F"},
      {"H.264 off", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(4, false); }), {}, {}, {120}, {96}, -1, 1,
       "RTP/AVP", "", ""},
      {"VP8 off", set([](QXCallStateMachine& m) { m.options().setCodecEnabled(7, false); }), {}, {}, {96}, {120}, -1, 1,
       "RTP/AVP", "", "42C01F"},
      {"audio NACK off", set([](QXCallStateMachine& m) { m.options().setCodecNack(0, 1); }), {}, {}, {}, {}, 0, 2, "RTP/AVP",
       "", "42C01F"},
      {"video NACK off", set([](QXCallStateMachine& m) { m.options().setCodecNack(1, 0); }), {}, {}, {}, {}, 4, 0, "RTP/AVP",
       "", "42C01F"},
      {"RED for every call", set([](QXCallStateMachine& m) { m.settings().setCodecRed(1); }), {116}, {}, {}, {}, -1,
       -1, "RTP/AVP", "", "42C01F"},
      {"SRTP suite 3", set([](QXCallStateMachine& m) { m.setSRTP(1, 3); }), {}, {}, {}, {}, -1, -1, "RTP/SAVP",
       "AES_CM_256_HMAC_SHA1_80", "42C01F"},
      {"SRTP with an unknown suite", set([](QXCallStateMachine& m) { m.setSRTP(1, 7); }), {}, {}, {}, {}, -1, -1,
       "RTP/SAVP", "AES_CM_128_HMAC_SHA1_32", "42C01F"},
      {"SRTP then plain again", set([](QXCallStateMachine& m) { m.setSRTP(1, 4), m.setSRTP(0, 3); }), {}, {}, {}, {},
       -1, -1, "RTP/AVP", "", "42C01F"},
      {"high profile, no constraints", set([](QXCallStateMachine& m) { m.options().setSDPProfile(100, 0); }), {}, {}, {}, {},
       -1, -1, "RTP/AVP", "", "64001F"},
      {"bad profile values change nothing", set([](QXCallStateMachine& m) { m.options().setSDPProfile(65, 300); }), {}, {}, {},
       {}, -1, -1, "RTP/AVP", "", "42C01F"},
      {"level from 1080p30", set([](QXCallStateMachine& m) { m.options().setLevelIdc(1920, 1080, 30, 0); }), {}, {}, {}, {},
       -1, -1, "RTP/AVP", "", "42C029"},
      {"level given", set([](QXCallStateMachine& m) { m.options().setLevelIdc(0, 0, 0, 40); }), {}, {}, {}, {}, -1, -1,
       "RTP/AVP", "", "42C028"},
  };
  for (const OfferRow& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    r.set(*m.machine);
    // A video call, whatever the row is about, so that both sections exist and each setting can be
    // checked for effects on the other one.
    qx::SdpSession sdp = m.Offer(1);
    const auto audio = sdptest::Section(sdp, 0);
    const auto video = sdptest::Section(sdp, 1);
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(video.empty());
    for (int pt : r.audioOn) EXPECT_TRUE(Offers(audio, pt)) << pt << " in " << audio[0];
    for (int pt : r.audioOff) EXPECT_FALSE(Offers(audio, pt)) << pt << " in " << audio[0];
    for (int pt : r.videoOn) EXPECT_TRUE(Offers(video, pt)) << pt << " in " << video[0];
    for (int pt : r.videoOff) EXPECT_FALSE(Offers(video, pt)) << pt << " in " << video[0];
    if (r.audioNacks >= 0) {
      EXPECT_EQ(r.audioNacks, sdptest::CountAttr(audio, "rtcp-fb"));
    }
    if (r.videoNacks >= 0) {
      EXPECT_EQ(r.videoNacks, sdptest::CountAttr(video, "rtcp-fb"));
    }
    // The spaces make it a whole word of the m= line; without them "RTP/AVP" would also be found
    // in a longer name such as "RTP/AVPF".
    EXPECT_NE(audio[0].find(std::string(" ") + r.transport + " "), std::string::npos) << audio[0];
    const std::string crypto = sdptest::Attr(audio, "crypto");
    // An empty suite means that there must be no crypto line at all, for which Attr gives the text
    // "(none)".
    if (*r.crypto) {
      EXPECT_NE(crypto.find(r.crypto), std::string::npos) << crypto;
    } else {
      EXPECT_EQ("(none)", crypto);
    }
    bool level = false;
    // With an empty level this would match any profile-level-id, so the result counts just for
    // rows that name a level. The row with H.264 off names none and leaves its absence to the
    // payload type check.
    for (const std::string& l : video) level |= l.find("profile-level-id=" + std::string(r.h264Level)) != std::string::npos;
    if (*r.h264Level) {
      EXPECT_TRUE(level) << r.h264Level;
    }
  }
}

TEST(CallOptions, ACallKeepsTheSwitchesItStartedWith) {
  Machine m;
  // The call has to exist before the switches change; the other way round its session would start
  // with PCMU and NACK already off.
  m.Offer(0);
  m.machine->options().setCodecEnabled(2, false);
  m.machine->options().setCodecNack(0, 0);
  QXcallsession* s = m.Session();
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->m_HasPCMU);
  EXPECT_TRUE(s->m_bAudioNack);
  // Shows that the switch did take effect in the options, so the flags above are the session's own
  // and not a setter that did nothing.
  EXPECT_FALSE(m.machine->options().getCodecEnabled(2));
}

// DTX and the media-data callbacks are applied to the channels of a call's media as it starts.
struct StartRow {
  const char* what;
  int callType;
  bool dtx, processAudio, processVideo, captureAudio, captureVideo;
  // The two values add up: 3 is media data and captured data together. 0 means the channel was
  // told that both are off, which differs from -1, where no such request was made.
  int audioFlags, videoFlags;  // 1 media data, 2 captured data; -1 no video channel
};

TEST(CallOptions, DtxAndDataSwitchesReachTheChannelsOfTheNextCall) {
  const StartRow rows[] = {
      {"defaults", 0, false, false, false, false, false, 0, -1},
      {"DTX and audio data", 0, true, true, false, false, false, 1, -1},
      {"captured audio", 0, false, false, false, true, false, 2, -1},
      {"video call, video data and captured video", 1, false, false, true, false, true, 0, 3},
      {"video call, everything", 1, true, true, true, true, true, 3, 3},
  };
  for (const StartRow& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    // The three options are set before Talking because the channels receive them while the call's
    // media starts.
    m.machine->options().setDtxEnabled(r.dtx);
    m.machine->options().setProcessDataEnabled(r.processAudio, r.processVideo);
    m.machine->options().setCaptureDataCallbackEnabled(r.captureAudio, r.captureVideo);
    m.Talking(r.callType);
    QXcallsession* s = m.Session();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(stVoipTalking, s->currentState);
    const auto dtx = m.EngineCalls("dtx");
    // One DTX request per call, also in a video call: it goes to the audio channel, and the video
    // channel gets none.
    ASSERT_EQ(1u, dtx.size());
    EXPECT_EQ(s->m_audio.channel, dtx[0].channel);
    EXPECT_EQ(r.dtx ? 1 : 0, dtx[0].a);
    // -1 survives if no request for that channel was recorded, as with video in an audio call. In
    // the row with video data and captured video, audio ends as 0 and video as 1 + 2 = 3.
    int audio = -1, video = -1;
    for (const MediaCall& c : m.EngineCalls("datacb")) {
      if (c.text == "audio" && c.channel == s->m_audio.channel) audio = c.a;
      if (c.text == "video" && c.channel == s->m_video.channel) video = c.a;
    }
    EXPECT_EQ(r.audioFlags, audio);
    EXPECT_EQ(r.videoFlags, video);
  }
}

TEST(CallOptions, MediaDataGoesOutUnderTheCallOfItsChannel) {
  Machine m;
  m.machine->options().setProcessDataEnabled(true, true);
  m.Talking(1);
  QXcallsession* s = m.Session();
  ASSERT_NE(nullptr, s);
  // Read now, because the channel numbers are needed again after the release, when the session can
  // no longer be asked.
  const int audio = s->m_audio.channel, video = s->m_video.channel;
  int16_t samples[160] = {1};
  // In bytes, not samples: 160 samples of 16 bits make 320.
  int length = sizeof samples;
  uint8_t frame[16] = {};
  m.machine->OnAudioData(audio, samples, &length, 8000, 1, false);
  m.machine->OnVideoData(video, frame, sizeof frame, 4, 2, false);
  m.machine->OnPcmAudioData(audio, samples, length, 8000, 1, true);
  m.machine->OnI420Frame(video, frame, 12, 4, 2, 4, 2);
  // Data of an unknown channel is not dropped; it reaches the host with an empty call id, which is
  // the fifth record below.
  m.machine->OnAudioData(audio + 50, samples, &length, 8000, 1, false);  // a channel of no call
  using K = CallMachineHost::MediaData;
  ASSERT_EQ(5u, m.host.mediaData.size());
  const K kinds[] = {K::kAudio, K::kVideo, K::kCaptureAudio, K::kCaptureVideo, K::kAudio};
  const char* ids[] = {"c1", "c1", "c1", "c1", ""};
  // The host is handed the very buffers the engine passed in, so the pointers are compared and not
  // the contents.
  const void* first[] = {samples, frame, samples, frame, samples};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kinds[i], m.host.mediaData[i].kind) << i;
    EXPECT_EQ(ids[i], m.host.mediaData[i].callId) << i;
    EXPECT_EQ(reinterpret_cast<intptr_t>(first[i]), m.host.mediaData[i].first) << i;
  }
  // The release is queued, and the call ends when the queue runs. Clearing the records then leaves
  // just the frame that comes after the end.
  m.machine->releaseCall("c1", 0, 0);
  m.machine->RunQueue();
  m.host.mediaData.clear();
  m.machine->OnAudioData(audio, samples, &length, 8000, 1, false);
  ASSERT_EQ(1u, m.host.mediaData.size());
  EXPECT_EQ("", m.host.mediaData[0].callId);  // the call is gone
}

// The engine's threads deliver while the call-event side ends the call: every frame goes out
// whole, under the call's id or, once the call is gone, under "".
TEST(CallOptions, MediaDataFromAnEngineThreadWhileTheCallEnds) {
  Machine m;
  m.machine->options().setProcessDataEnabled(true, false);
  m.Talking();
  ASSERT_NE(nullptr, m.Session());
  // Taken before the thread starts, so that the engine thread never touches the session, which
  // this thread is about to end.
  const int channel = m.Session()->m_audio.channel;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread engine([&] {
    int16_t samples[80] = {};
    int length = sizeof samples;
    while (!stop) {
      // The count goes up after the callback has returned, so once the thread is joined it equals
      // the number of frames delivered, and the size check below can ask for equality.
      m.machine->OnAudioData(channel, samples, &length, 8000, 1, false);
      ++sent;
    }
  });
  while (sent < 100) std::this_thread::yield();
  // The first hundred frames are out by now, so the call ends in the middle of the stream and the
  // records hold frames from before it.
  m.machine->releaseCall("c1", 0, 0);
  m.machine->RunQueue();
  // A frame may be under way at this moment. Waiting for a hundred more makes sure that some begin
  // after the call is gone, which the last expectation needs.
  const int atRelease = sent;
  while (sent < atRelease + 100) std::this_thread::yield();
  stop = true;
  engine.join();
  // The host's records are read after the join, when no other thread adds to them any more.
  ASSERT_EQ(static_cast<size_t>(sent.load()), m.host.mediaData.size());
  bool ended = false;
  for (const auto& d : m.host.mediaData) {
    // Once a frame went out under "", no later one names the call again.
    ended |= d.callId.empty();
    EXPECT_EQ(ended ? "" : "c1", d.callId);
  }
  EXPECT_TRUE(ended);
}

// An engine whose codec list is read only once the test lets it.
class SlowStartMedia : public OfferMedia {
 public:
  // Tells the test that the start has reached the codec list, then blocks until released is set.
  // Both directions use the one condition variable, hence notify_all and a predicate on each wait.
  // released stays true, so later reads pass straight through.
  std::vector<AudioCodec> AudioCodecs() override {
    std::unique_lock<std::mutex> lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return OfferMedia::AudioCodecs();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, released = false;
};

TEST(CallOptions, AnAudioOptionStartingTheEngineMakesACallStartingAtOnceWait) {
  RecordingHost host;
  auto* media = new SlowStartMedia;
  QXCallStateMachine machine0(&host, std::unique_ptr<CallMedia>(media));
  QXCallStateMachine* machine = &machine0;
  // Comes before InitManual so that the engine is not started there. A start on this thread would
  // block in AudioCodecs for good, as it is this thread that sets released further down.
  machine->SetLazyMediaInit(true);
  machine->InitManual();
  std::thread option([&] { machine->options().setAudioConfigEnabled(0, true, 1); });
  {
    std::unique_lock<std::mutex> lock(media->mu);
    // Holds the call thread back until the option's start is really under way; otherwise the call
    // might be the one to start the engine, and nothing would be shown about waiting.
    media->cv.wait(lock, [&] { return media->inside; });
  }
  // The call side finds the engine starting; it must wait for the codecs, not go on without.
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false, hadCodec = false;
  std::thread call([&] {
    machine->InitMedia();
    // Null would mean that InitMedia returned while the codecs were still being read.
    const bool codec = machine->GetCodecInst(0) != nullptr;
    std::lock_guard<std::mutex> g(doneMu);
    hadCodec = codec;
    done = true;
    doneCv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(doneMu);
    // Running into the time limit is the expected course, so the result is ignored. The 300 ms
    // give a call that does not wait the time to finish without a codec before the engine is
    // released.
    doneCv.wait_for(lock, std::chrono::milliseconds(300), [&] { return done; });
  }
  {
    std::lock_guard<std::mutex> g(media->mu);
    media->released = true;
    media->cv.notify_all();
  }
  option.join();
  call.join();
  EXPECT_TRUE(hadCodec);
}

TEST(CallOptions, AudioProcessingGoesToTheEngineAndAModeOfZeroKeepsTheLastOne) {
  Machine m;
  // Type 1 gets mode 3, then is switched off with mode 0: the engine still receives 3, and the
  // getter reports off with mode 3. Type 0 has a mode of its own, 2. Type 3 is refused with -1 and
  // does not reach the engine, hence three calls and not four.
  EXPECT_EQ(0, m.machine->options().setAudioConfigEnabled(1, true, 3));
  EXPECT_EQ(0, m.machine->options().setAudioConfigEnabled(1, false, 0));
  EXPECT_EQ(0, m.machine->options().setAudioConfigEnabled(0, true, 2));
  EXPECT_EQ(-1, m.machine->options().setAudioConfigEnabled(3, true, 1));
  const auto calls = m.EngineCalls("audioproc");
  ASSERT_EQ(3u, calls.size());
  const int types[] = {1, 1, 0}, on[] = {1, 0, 1};
  const char* modes[] = {"3", "3", "2"};
  for (size_t i = 0; i < 3; ++i) {
    // In these records the channel field carries the processing type.
    EXPECT_EQ(types[i], calls[i].channel);
    EXPECT_EQ(on[i], calls[i].a);
    EXPECT_EQ(modes[i], calls[i].text);
  }
  // Both start with values other than the expected ones, so the checks pass just if the getter
  // writes them.
  bool enabled = true;
  int mode = 0;
  EXPECT_EQ(0, m.machine->options().getAudioConfigEnabled(1, &enabled, &mode));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(3, mode);
  EXPECT_EQ(-1, m.machine->options().getAudioConfigEnabled(7, &enabled, &mode));
}

TEST(CallOptions, BeautyFilterWaitsForACameraAndReachesTheCurrentCallsCamera) {
  Machine m;
  // Without a call the wish is accepted and kept in the settings, while the engine hears nothing.
  EXPECT_EQ(0, m.machine->setBeautyFilter(true));
  m.machine->RunQueue();
  EXPECT_TRUE(m.machine->settings().beautyFilter());
  EXPECT_TRUE(m.EngineCalls("beauty").empty());
  m.Talking(1);
  ASSERT_NE(nullptr, m.Session());
  // Set by hand, as the device to which the filter request is addressed.
  m.Session()->m_deviceidCapture = 5;
  EXPECT_EQ(0, m.machine->setBeautyFilter(false));
  m.machine->RunQueue();
  const auto calls = m.EngineCalls("beauty");
  // Counts the whole test, so it also shows that starting the video call with the filter on had
  // made no request of its own.
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(5, calls[0].channel);
  EXPECT_EQ(0, calls[0].a);
  EXPECT_FALSE(m.machine->settings().beautyFilter());
}

TEST(CallOptions, MagicSoundNeedsAKnownCall) {
  Machine m;
  // An empty id and an unknown one give the same error, and neither reaches the engine.
  EXPECT_EQ(171500, m.machine->options().setMagicSound("", true, 3, 4, 0));
  EXPECT_EQ(171500, m.machine->options().setMagicSound("nobody", true, 3, 4, 0));
  EXPECT_TRUE(m.EngineCalls("magic").empty());
  m.Talking();
  EXPECT_EQ(0, m.machine->options().setMagicSound("c1", true, 3, 4, 0));
  const auto calls = m.EngineCalls("magic");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(m.Session()->m_audio.channel, calls[0].channel);
  EXPECT_EQ(1, calls[0].a);
  EXPECT_EQ("3,4,0", calls[0].text);
}

// What the media layer makes of the options, on the recording engine.
TEST(CallOptions, TheEngineGetsTheOptionsInItsOwnTerms) {
  LayerCallMedia media;
  // Done after the media layer is built, so that the list compared below starts with the first
  // option call.
  qxtest::ResetEngine();
  media.SetDtx(3, true);
  media.SetDtx(3, false);
  media.SetAudioProcessing(2, true, 4);
  media.SetMagicSound(3, true, 5, 6, 0);
  media.SetBeautyFilter(7, true);
  // Compared as a whole, so the order counts too: one magic sound request becomes two engine
  // calls, first the sound's values, then the switch that enables it.
  const std::vector<std::string> want = {
      qxtest::Call("QXMedia_set_VAD_status", 3, 3, false),  // DTX on: mode 3, DTX not disabled
      qxtest::Call("QXMedia_set_VAD_status", 3, 3, true),
      qxtest::Call("QXMedia_set_NsStatus", true, 4),
      qxtest::Call("QXMedia_audio_set_magic_sound", 3, 5, 6, 0),
      qxtest::Call("QXMedia_audio_enable_magic_sound", 3, true),
      qxtest::Call("QXmedia_enable_EnableBeautyFilter", 7, true),
  };
  EXPECT_EQ(want, qxtest::EngineCalls());

  // Only the switches that are on register a callback.
  qxtest::ResetEngine();
  media.SetMediaDataCallbacks(2, kMediaAudio, false, false);
  EXPECT_TRUE(qxtest::EngineCalls().empty());
  media.SetMediaDataCallbacks(2, kMediaAudio, true, true);
  media.SetMediaDataCallbacks(4, kMediaVideo, true, true);
  const auto calls = qxtest::EngineCalls();
  ASSERT_EQ(4u, calls.size());
  const char* heads[] = {"QXMedia_set_audio_data_cb(2,@", "QXMedia_set_pcm_audio_data_cb(2,@",
                         "QXMedia_set_video_data_cb(4,@", "QXMedia_set_i420_framecallback(4,@"};
  // Just the beginning is compared, because what follows the @ is not fixed by the test. A find
  // result of 0 means that the text starts with the head.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0u, calls[i].find(heads[i])) << calls[i];
}

// ---- in-call requests ----

struct RequestRow {
  const char* what;
  int callType;        // -1: no call
  const char* called;  // a number with "conf" makes a conference call
  std::function<int(QXCallStateMachine&)> request;
  int result;
};

TEST(CallRequests, OnlyKnownCallsOutsideConferencesAndSwitchesOnlyForVideo) {
  using R = std::function<int(QXCallStateMachine&)>;
  const R pause = [](QXCallStateMachine& m) { return m.pauseCall("c1"); };
  const R resume = [](QXCallStateMachine& m) { return m.resumeCall("c1"); };
  const R request = [](QXCallStateMachine& m) { return m.requestSwitchCallMedia("c1", 0); };
  const R respond = [](QXCallStateMachine& m) { return m.responseSwitchCallMedia("c1", 1); };
  // Two errors are told apart: 171500 for an empty id, 171005 for a call that is unknown, in a
  // conference or, for a switch, without video. The empty id of the switch row is refused although
  // a video call is running.
  const RequestRow rows[] = {
      {"pause, empty id", 0, "bob", [](QXCallStateMachine& m) { return m.pauseCall(""); }, 171500},
      {"resume, empty id", 0, "bob", [](QXCallStateMachine& m) { return m.resumeCall(""); }, 171500},
      {"switch, empty id", 1, "bob", [](QXCallStateMachine& m) { return m.requestSwitchCallMedia("", 0); }, 171500},
      {"pause, no call", -1, "bob", pause, 171005},
      {"pause", 0, "bob", pause, 0},
      {"resume", 0, "bob", resume, 0},
      {"pause, conference", 0, "conf77", pause, 171005},
      {"resume, conference", 0, "conf77", resume, 171005},
      {"switch request, audio call", 0, "bob", request, 171005},
      {"switch answer, audio call", 0, "bob", respond, 171005},
      {"switch request, video call", 1, "bob", request, 0},
      {"switch answer, video call", 1, "bob", respond, 0},
      {"switch request, video conference", 1, "conf77", request, 171005},
  };
  for (const RequestRow& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    if (r.callType >= 0) m.Talking(r.callType, r.called);
    // Taken after the call is set up, since accepted requests are measured as growth: result 0
    // adds one entry, an error adds none. The queue is not run afterwards, so the entry is still
    // there to count.
    const size_t queued = m.machine->QueueSize();
    EXPECT_EQ(r.result, r.request(*m.machine));
    EXPECT_EQ(queued + (r.result == 0 ? 1 : 0), m.machine->QueueSize());
  }
}

TEST(CallRequests, DtmfAndCallTypeOfAKnownCall) {
  Machine m;
  EXPECT_EQ(171500, m.machine->sendDTMF("", '1'));
  EXPECT_EQ(171500, m.machine->sendDTMF("c1", '1'));
  EXPECT_EQ(-1, m.machine->CallType("c1"));
  m.Talking(1);
  EXPECT_EQ(0, m.machine->sendDTMF("c1", '5'));
  const auto dtmf = m.EngineCalls("dtmf");
  ASSERT_EQ(1u, dtmf.size());
  EXPECT_EQ(m.Session()->m_audio.channel, dtmf[0].channel);
  // The digit travels as its character code, not as the number 5.
  EXPECT_EQ('5', dtmf[0].a);
  EXPECT_EQ(1, m.machine->CallType("c1"));
}

struct UserDataRow {
  const char* what;
  int type;
  const char* invite;  // the invitation's user data of incoming call c1
  const char* answer;  // the answer's
  const char* callId;
  int length;            // of a buffer prefilled with 'Z'
  int result;
  std::string buffer;    // the first `length` bytes after the call
  // The whole text, even where the buffer holds a shortened copy of it.
  const char* data;      // where data points, nullptr: left alone
};

TEST(CallRequests, UserDataWithItsConfTypeRewritesAndBufferRules) {
  using namespace std::string_literals;
  // Lengths include the closing zero: "abcdef" in 4 bytes becomes "abc" and a zero, while 18
  // characters in 24 bytes leave six zeros. The buffer is cleared even when the call fails, as
  // with type 5 or an unknown id. The s suffix keeps the zeros inside the expected strings, which
  // a plain literal would end at.
  const UserDataRow rows[] = {
      {"conftype 0 shows as 1", 2, "a=1;conftype=0;b=2", "", "c1", 24, 0, "a=1;conftype=1;b=2\0\0\0\0\0\0"s,
       "a=1;conftype=1;b=2"},
      {"only the first conftype 0, before any 3", 2, "conftype=3;conftype=0", "", "c1", 22, 0,
       "conftype=3;conftype=1\0"s, "conftype=3;conftype=1"},
      {"conftype 3 shows as 2 without a 0", 2, "x=1;conftype=3", "", "c1", 15, 0, "x=1;conftype=2\0"s,
       "x=1;conftype=2"},
      {"the answer's data, cut to the buffer", 3, "i=1", "abcdef", "c1", 4, 0, "abc\0"s, "abcdef"},
      {"type 5 after clearing", 5, "i=1", "", "c1", 4, 171503, "\0\0\0\0"s, nullptr},
      {"types 0 and 1 touch nothing", 1, "i=1", "", "c1", 4, 0, "\0\0\0\0"s, nullptr},
      {"unknown call", 2, "i=1", "", "c9", 4, 171500, "\0\0\0\0"s, nullptr},
      {"empty call id", 2, "i=1", "", "", 4, 171500, "\0\0\0\0"s, nullptr},
      {"no length: the buffer is not written", 2, "i=1;conftype=0", "", "c1", 0, 0, "", "i=1;conftype=1"},
  };
  for (const UserDataRow& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    // The invitation creates session c1 and brings the data for type 2; the answer's data for type
    // 3 is put into the session directly.
    m.Peer(CallMsg_User_Invite, PeerSdp(20000), r.invite);
    QXcallsession* s = m.Session();
    ASSERT_NE(nullptr, s);
    m.machine->SetAnswerUserData(s, r.answer);
    char buffer[32];
    // Fills all 32 bytes, so the byte just behind the given length, at most index 24, must still
    // be 'Z' after the call. That is how a write past the end shows.
    std::memset(buffer, 'Z', sizeof buffer);
    const char* data = nullptr;
    EXPECT_EQ(r.result, m.machine->getUserData(r.type, buffer, r.length, r.callId, &data));
    EXPECT_EQ(r.buffer, std::string(buffer, static_cast<size_t>(r.length)));
    EXPECT_EQ('Z', buffer[r.length]) << "written past the length";
    if (r.data) {
      EXPECT_STREQ(r.data, data);
    } else {
      EXPECT_EQ(nullptr, data);
    }
  }
}

}  // namespace

// An engine whose start takes a while, and which notes on which threads it starts and makes
// channels.
class TimedStartMedia : public OfferMedia {
 public:
  std::vector<AudioCodec> AudioCodecs() override {
    {
      // The lock covers just the notes and is let go before the sleep, so the test and
      // CreateChannel are not held up by a slow start.
      std::lock_guard<std::mutex> g(mu);
      ++starts;
      startThread = std::this_thread::get_id();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Counted after the sleep, so a start that was begun but not completed does not count. The
    // counter belongs to the test because this object is destroyed together with its machine.
    if (finished) ++*finished;
    return OfferMedia::AudioCodecs();
  }
  int CreateChannel(MediaKind kind, int* channel) override {
    {
      std::lock_guard<std::mutex> g(mu);
      channelThread = std::this_thread::get_id();
    }
    return OfferMedia::CreateChannel(kind, channel);
  }
  std::mutex mu;
  int starts = 0;
  std::thread::id startThread, channelThread;
  std::atomic<int>* finished = nullptr;  // counts starts that ran to their end
};

TEST(CallOptions, TheEngineStartsAtLoginOnAThreadOfItsOwnSoTheFirstCallFindsItReady) {
  RecordingHost host;
  auto* media = new TimedStartMedia;
  {
    QXCallStateMachine machine(&host, std::unique_ptr<CallMedia>(media));
    machine.SetLazyMediaInit(true);
    machine.setLocalUserId("alice");
    machine.SetLocalIP("10.0.0.1");
    machine.Init();
    EXPECT_EQ(0, media->starts) << "nothing starts before the login";
    const auto begin = std::chrono::steady_clock::now();
    machine.StartMediaInBackground();
    // The start sleeps for 200 ms, so returning in under 150 ms shows that the caller did not sit
    // through it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150)) << "the login does not wait";
    machine.StartMediaInBackground();  // a second login meanwhile starts nothing more
    machine.WaitMediaStart();
    ASSERT_NE(nullptr, machine.GetCodecInst(0)) << "the engine is up";
    machine.makeCall("c1", 0, "bob", 0);
    // This machine was set up with Init and the test runs no queue itself, so the offer appears
    // some time after makeCall and has to be waited for.
    ASSERT_TRUE(Within(10, [&] { return !host.SentEvents().empty(); }));
    machine.StartMediaInBackground();  // a relogin: the engine is up already
    std::lock_guard<std::mutex> g(media->mu);
    // Three requests to start were made, during and after the first start, and one start came of
    // them. The lock is needed because the engine's notes are written on other threads.
    EXPECT_EQ(1, media->starts);
    EXPECT_NE(media->startThread, std::this_thread::get_id());
    EXPECT_NE(media->startThread, media->channelThread) << "the call's set-up did not start the engine";
  }
  // A machine that goes while its engine is still starting waits for the start, then stops.
  RecordingHost host2;
  // Declared outside the block so that it outlives the machine and the engine that counts into it.
  std::atomic<int> finished{0};
  auto* slow = new TimedStartMedia;
  slow->finished = &finished;
  {
    QXCallStateMachine machine(&host2, std::unique_ptr<CallMedia>(slow));
    machine.SetLazyMediaInit(true);
    machine.Init();
    // The block ends right here, while the start is still in its sleep. A count of 1 afterwards
    // means that the machine's destructor waited for the start to finish.
    machine.StartMediaInBackground();
  }
  EXPECT_EQ(1, finished.load());
}
