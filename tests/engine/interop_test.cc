// Interoperation with plain gst-launch-1.0 pipelines built from GStreamer's own elements:
// they receive our opus, PCMU and VP8 streams, and our channel plays what they send.
#include <dirent.h>

#include <fstream>

#include "engine/engine_fixture.h"
#include "engine/tone_analysis.h"
#include "engine/wav_file.h"
#include "support/udp_end.h"

namespace {

using qxtest::WaitUntil;

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::string bytes = qxtest::ReadFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

std::vector<std::string> Launch(const std::string& pipeline) {
  std::vector<std::string> argv = {qxtest::FindProgram("gst-launch-1.0"), "-q"};
  std::string word;
  for (char c : pipeline + " ") {
    if (c == ' ') {
      if (!word.empty()) argv.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return argv;
}

class Interop : public qxtest::EngineFixture {
 protected:
  void SetUp() override {
    if (qxtest::FindProgram("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is missing";
    EngineFixture::SetUp();
  }
};

struct AudioCase {
  const char* name;
  int rate, pt;
  const char* caps;
  const char* depay;
};

TEST_F(Interop, GstreamerReceivesOurAudio) {
  const AudioCase cases[] = {
      {"PCMU", 8000, 0, "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
       "rtppcmudepay ! mulawdec"},
      {"opus", 48000, 124,
       "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=124",
       "rtpopusdepay ! opusdec"},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = qxtest::UnusedPort(SOCK_DGRAM);
    std::string raw = dir_.file(std::string(c.name) + ".raw");
    qxtest::Process gst(Launch("udpsrc address=127.0.0.1 port=" + std::to_string(port) + " caps=" +
                               c.caps + " ! rtpjitterbuffer latency=50 ! " + c.depay +
                               " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=8000,"
                               "channels=1 ! filesink location=" + raw));
    int pa = 0;
    int a = Channel(false, &pa);
    QXAudioCodec codec = qxtest::AudioCodec(c.name, c.rate, c.pt);
    ASSERT_EQ(QXMedia_audio_set_send_destination(a, port, "127.0.0.1", -1, port + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_set_send_codec_audio(a, &codec), 0);
    ASSERT_EQ(QXMedia_audio_start_send(a), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadRaw(raw).size() > 8000 * 3 / 2; }, 20000));
    qxtest::ToneFigures tone = qxtest::AnalyseTone(ReadRaw(raw), 8000, 4000);
    EXPECT_NEAR(tone.hz, 440.0, 440.0 * 0.02);
    QXMedia_audio_stop_send(a);
  }
}

TEST_F(Interop, GstreamerReceivesOurVp8) {
  const int port = qxtest::UnusedPort(SOCK_DGRAM);
  std::string frames = dir_.file("frames");
  mkdir(frames.c_str(), 0700);
  qxtest::Process gst(Launch("udpsrc address=127.0.0.1 port=" + std::to_string(port) +
                             " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,"
                             "payload=120 ! rtpjitterbuffer latency=100 ! rtpvp8depay ! vp8dec ! "
                             "videoconvert ! pngenc ! multifilesink location=" + frames + "/f%05d.png"));
  int pa = 0;
  int a = Channel(true, &pa);
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  ASSERT_EQ(QXMedia_video_set_send_destination(a, "127.0.0.1", port, nullptr, port + 1), 0);
  ASSERT_EQ(QXMedia_set_send_codec_video(a, &vp8), 0);
  ASSERT_EQ(QXMedia_video_start_send(a), 0);
  int capture = TestCamera(a);
  ASSERT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  auto count = [&] {
    int n = 0;
    if (DIR* d = opendir(frames.c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] == 'f';
      closedir(d);
    }
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return count() >= 5; }, 20000)) << count();
  QXMedia_stop_capture(capture);
}

TEST_F(Interop, OurChannelPlaysWhatGstreamerSends) {
  int pb = 0;
  int b = Channel(false, &pb);
  QXAudioCodec pcmu = qxtest::AudioCodec("PCMU", 8000, 0);
  ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b, &pcmu), 0);
  ASSERT_EQ(QXMedia_audio_start_receive(b), 0);
  ASSERT_EQ(QXMedia_audio_start_playout(b), 0);
  qxtest::Process gst(Launch("audiotestsrc is-live=true freq=440 volume=0.5 ! audioconvert ! "
                             "audioresample ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                             "rtppcmupay pt=0 ! udpsink host=127.0.0.1 port=" + std::to_string(pb)));
  qx::engine::WavData wav;
  EXPECT_TRUE(WaitUntil([&] {
    return qx::engine::ReadWav(speaker_, &wav) && wav.samples.size() > 48000 * 3 / 2;
  }, 20000));
  qxtest::ToneFigures tone = qxtest::AnalyseTone(wav.samples, wav.rate, wav.rate / 2);
  EXPECT_NEAR(tone.hz, 440.0, 440.0 * 0.02);
  EXPECT_NEAR(qxtest::Db(tone.rms / (0.5 / std::sqrt(2.0))), 0.0, 3.0);
}

}  // namespace
