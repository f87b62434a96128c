// The engine's smaller features: device lists and selection, volumes and mute, the ring
// player, RTP dumps, recordings of the call audio and video, the voice changer and audio
// processing, and the statistics report.
#include <algorithm>
#include <atomic>

#include "call/MediaStatisticsData.pb.h"
#include "schema/coder.h"
#include "engine/audio_device.h"
#include "engine/engine_codes.h"
#include "engine/engine_fixture.h"
#include "engine/gst_line.h"
#include "engine/tone_analysis.h"
#include "engine/wav_file.h"

namespace {

using qxtest::AudioCodec;
using qxtest::WaitUntil;

// Adds a one-way audio call to the fixture: a_ sends to b_, and nothing flows back. The ids stay
// -1 and the ports 0 until Call() or a test makes the channels; the fixture deletes the channels
// at teardown.
class Features : public qxtest::EngineFixture {
 protected:
  // b_ receives before a_ sends, so the first packets find a listener. Playout is not started
  // here: a test that wants b_ played starts it itself.
  void Call() {
    a_ = Channel(false, &pa_);
    b_ = Channel(false, &pb_);
    // AudioCodec() sets pacsize to rate / 50, here 160 samples or 20 ms; PCMU makes one byte of
    // each, which is the payload size the RTP dump test counts on.
    QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
    // pb_ and pb_ + 1 are the pair BindSomePorts() got for b_, so both ports have a bound socket
    // behind them.
    ASSERT_EQ(QXMedia_audio_set_send_destination(a_, pb_, "127.0.0.1", -1, pb_ + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_set_send_codec_audio(a_, &pcmu), 0);
    ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b_, &pcmu), 0);
    ASSERT_EQ(QXMedia_audio_start_receive(b_), 0);
    ASSERT_EQ(QXMedia_audio_start_send(a_), 0);
  }
  // pa_ and pb_ are the even ports of each channel's pair.
  int a_ = -1, b_ = -1, pa_ = 0, pb_ = 0;
};

TEST_F(Features, PcmCaptureAndPlaybackAtEightKilohertzMono) {
  std::mutex mu;
  std::vector<int16_t> captured;
  int error = 1;
  // The sink runs while the test thread only polls, so `captured` is shared between threads and
  // each access takes `mu`. Both are declared before `capture` and so outlive it.
  auto capture = qx::engine::OpenPcmCapture(8000, 1, [&](const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mu);
    captured.insert(captured.end(), samples, samples + frames);
  }, &error);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(capture->rate(), 8000);
  // 8000 samples are one second at this rate; the long timeout is for a busy machine.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return captured.size() >= 8000;
  }, 15000));
  capture.reset();  // no sink call after this
  size_t n;
  {
    std::lock_guard<std::mutex> lock(mu);
    n = captured.size();
  }
  // A capture still running would add about 800 samples in these 100 ms, so an unchanged size
  // shows that the sink has gone quiet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(captured.size(), n);
  }
  // The 200 ms of lead-in silence, then the tone.
  EXPECT_NEAR(qxtest::AnalyseTone(captured, 8000, 2400).hz, 440.0, 440.0 * 0.02);

  // Played back at 8 kHz, the tone reaches the speaker at its own frequency.
  auto playback = qx::engine::OpenPcmPlayback(8000, 1, &error);
  ASSERT_NE(playback, nullptr);
  // Starts at the same sample 2400, so that the speaker file holds tone and not the lead-in.
  ASSERT_TRUE(playback->Write(captured.data() + 2400, captured.size() - 2400));
  EXPECT_TRUE(playback->WaitDone(15000));
  EXPECT_FALSE(playback->Write(captured.data(), 10));  // after the end
  qx::engine::WavData wav;
  ASSERT_TRUE(qx::engine::ReadWav(speaker_, &wav));
  EXPECT_NEAR(qxtest::AnalyseTone(wav.samples, wav.rate, 0).hz, 440.0, 440.0 * 0.02);
  // The speaker file runs at 48 kHz, six samples for each one written, and a tenth may be missing.
  // With 8000 captured, 5600 are played, which makes 33600, and more than 30240 must be there.
  EXPECT_GT(wav.samples.size(), (captured.size() - 2400) * 6 * 9 / 10);

  // A rate or channel count the engine does not take gives a null pointer, with the reason in
  // `error` for the capture.
  EXPECT_EQ(qx::engine::OpenPcmCapture(7000, 1, [](const int16_t*, size_t) {}, &error), nullptr);
  EXPECT_EQ(error, qx::engine::kEngineBadArgument);
  EXPECT_EQ(qx::engine::OpenPcmPlayback(8000, 3, &error), nullptr);
}

// Two sounds at once share the speaker's time: one second of each gives about one second of
// both, not two seconds of alternating pieces.
TEST_F(Features, TwoPlaybacksAtOnceAreMixed) {
  // One second at 8 kHz. The amplitude of 8000 leaves room for the sum: two such tones reach 16000
  // at most, well inside 16 bits, so mixing them need not clip.
  auto tone = [](double hz) {
    std::vector<int16_t> pcm(8000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / 8000.0));
    return pcm;
  };
  const std::vector<int16_t> low = tone(440), high = tone(1250);
  int error = 1;
  auto first = qx::engine::OpenPcmPlayback(8000, 1, &error);
  auto second = qx::engine::OpenPcmPlayback(8000, 1, &error);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The writes alternate so that both playbacks are fed side by side. 8000 is 50 whole pieces of
  // 160, so the last read ends exactly at the end of the vector.
  for (size_t at = 0; at < low.size(); at += 160) {  // 20 ms pieces, as a decoder hands them
    ASSERT_TRUE(first->Write(low.data() + at, 160));
    ASSERT_TRUE(second->Write(high.data() + at, 160));
  }
  // Both are finished before either is waited for, so that neither is left open while the other
  // plays out.
  first->Finish();
  second->Finish();
  EXPECT_TRUE(first->WaitDone(15000));
  EXPECT_TRUE(second->WaitDone(15000));
  qx::engine::WavData wav;
  ASSERT_TRUE(qx::engine::ReadWav(speaker_, &wav));
  ASSERT_EQ(wav.rate, 48000);
  // Mixed, one second of each is about 48000 samples, so the bounds are 43200 and 62400. Played in
  // turn they would make about 96000.
  EXPECT_GT(wav.samples.size(), 48000u * 9 / 10);
  EXPECT_LT(wav.samples.size(), 48000u * 13 / 10);
  // In the middle both tones sound together, each far above a frequency neither has.
  const size_t from = 48000 * 3 / 10, to = 48000 * 7 / 10;
  const double quiet = qxtest::TonePower(wav.samples, 48000, 800, from, to);
  EXPECT_GT(qxtest::TonePower(wav.samples, 48000, 440, from, to), 100 * quiet);
  EXPECT_GT(qxtest::TonePower(wav.samples, 48000, 1250, from, to), 100 * quiet);
}

TEST_F(Features, TestDevicesAreListedAndSelectable) {
  int n = 0;
  char name[128], guid[128];
  ASSERT_EQ(QXMedia_get_playout_device_num(&n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(QXMedia_get_specified_playout_device_info(0, name, guid), 0);
  EXPECT_STREQ(name, "QX test speaker");
  EXPECT_EQ(QXMedia_select_playout_device(0), 0);
  // The only device has index 0, so 1 is the first index past the list.
  EXPECT_EQ(QXMedia_select_playout_device(1), qx::engine::kEngineNoDevice);
  ASSERT_EQ(QXMedia_get_record_device_num(&n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(QXMedia_get_specified_record_device_info(0, name, guid), 0);
  EXPECT_STREQ(name, "QX test microphone");
  EXPECT_EQ(QXMedia_get_specified_record_device_info(-1, name, guid), qx::engine::kEngineNoDevice);
  EXPECT_EQ(QXMdeia_num_of_capture_devices(), 1);
  char id[256];
  ASSERT_EQ(QXMedia_get_capture_device(0, name, sizeof name, id, sizeof id), 0);
  // A buffer one byte short of the id gets none of it, never a cut id naming another camera.
  const int idBytes = static_cast<int>(strlen(id)) + 1;
  char other[256];
  EXPECT_EQ(QXMedia_get_capture_device(0, name, sizeof name, other, idBytes - 1), qx::engine::kEngineBadArgument);
  // `other` is not initialised above, so the empty string can only come from the refused call
  // itself.
  EXPECT_STREQ(other, "");
  ASSERT_EQ(QXMedia_get_capture_device(0, name, sizeof name, other, idBytes), 0);
  EXPECT_STREQ(other, id);
  EXPECT_EQ(QXMedia_num_of_capabilities(id, static_cast<int>(strlen(id))), 3);
  QXCaptureCapability cap = {};
  ASSERT_EQ(QXMedia_get_capture_capability(id, static_cast<int>(strlen(id)), 0, &cap), 0);
  EXPECT_EQ(cap.width, 640);
  EXPECT_EQ(cap.height, 480);
}

TEST_F(Features, VolumesMuteAndLoudspeakerReadBack) {
  unsigned v = 0;
  EXPECT_EQ(QXMedia_set_speaker_volume(100), 0);
  EXPECT_EQ(QXMedia_get_speaker_volume(&v), 0);
  EXPECT_EQ(v, 100u);
  // 256 is the first value past the range; the 255 set at the end of this test is its top.
  EXPECT_EQ(QXMedia_set_speaker_volume(256), qx::engine::kEngineBadArgument);
  EXPECT_EQ(QXMedia_set_mic_volume(7), 0);
  EXPECT_EQ(QXMedia_get_mic_volume(&v), 0);
  EXPECT_EQ(v, 7u);
  bool on = false;
  EXPECT_EQ(QXMedia_set_mute_status(true), 0);
  EXPECT_EQ(QXMedia_get_mute_status(&on), 0);
  EXPECT_TRUE(on);
  EXPECT_EQ(QXMedia_set_loudspeaker_status(true), 0);
  EXPECT_EQ(QXMedia_get_loudpeaker_status(&on), 0);
  EXPECT_TRUE(on);
  // These settings name no channel, so deleting channels would not undo them; the test leaves them
  // unmuted, at 255 and with the loudspeaker off for whatever runs next.
  QXMedia_set_mute_status(false);
  QXMedia_set_speaker_volume(255);
  QXMedia_set_mic_volume(255);
  QXMedia_set_loudspeaker_status(false);
}

TEST_F(Features, MutedMicrophoneSendsSilence) {
  Call();
  ASSERT_EQ(QXMedia_audio_start_playout(b_), 0);
  QXMedia_set_mute_status(true);
  std::string rec = dir_.file("playout.wav");
  ASSERT_EQ(QXMedia_start_record_playout(b_, rec.c_str()), 0);
  qx::engine::WavData wav;
  // Each poll reads the file afresh into `wav`, and the last read is what gets judged below. 24000
  // samples are half a second at 48 kHz.
  EXPECT_TRUE(WaitUntil([&] { return qx::engine::ReadWav(rec, &wav) && wav.samples.size() > 24000; }, 15000));
  QXMedia_set_mute_status(false);
  EXPECT_EQ(QXMedia_stop_record_playout(b_), 0);
  // The test microphone's tone has level 0.5, so even a little of it leaking through would lift
  // the rms far over this limit.
  EXPECT_LT(qxtest::AnalyseTone(wav.samples, wav.rate, 0).rms, 0.001);
}

TEST_F(Features, RingPlaysAWaveFileOnTheSpeaker) {
  // One second of 880 Hz at 16 kHz.
  std::string file = dir_.file("ring.wav");
  {
    // The writer lives only in this block, so it is gone before the ring opens the file.
    qx::engine::WavWriter w;
    ASSERT_TRUE(w.Open(file, 16000, 1));
    std::vector<int16_t> pcm(16000);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 880 * i / 16000.0));
    w.Write(pcm.data(), pcm.size());
  }
  int handle = -1;
  EXPECT_EQ(QXMedia_ring_start(&handle, dir_.file("missing.wav").c_str(), false), qx::engine::kEngineFileFailed);
  ASSERT_EQ(QXMedia_ring_start(&handle, file.c_str(), true), 0);
  qx::engine::WavData wav;
  // 72000 samples are 1.5 s at 48 kHz, longer than the one-second file, so the ring has to start
  // over to get there.
  EXPECT_TRUE(WaitUntil([&] { return qx::engine::ReadWav(speaker_, &wav) && wav.samples.size() > 48000 * 3 / 2; }, 15000));
  EXPECT_EQ(QXMedia_ring_stop(&handle), 0);
  // Stopping also resets the caller's handle, so it no longer names a ring.
  EXPECT_EQ(handle, -1);
  EXPECT_NEAR(qxtest::AnalyseTone(wav.samples, wav.rate, 4800).hz, 880.0, 880.0 * 0.02);
}

// A writer that writes behind holds its samples until a whole block waits (or it is flushed or
// closed); whenever the file is read it is a complete WAV of what reached it, in order.
TEST(WavWriter, WritesBehindInWholeBlocksAndTheFileIsCompleteAtEachRead) {
  qxtest::TempDir dir;
  const std::string file = dir.file("behind.wav");
  std::vector<int16_t> sent;
  // The values climb by 7 from -20000 to 28013, inside 16 bits and with none repeated, so a lost,
  // doubled or misplaced sample shows up in the comparison. The steps below write 5860 of the
  // 6860.
  for (int i = 0; i < 6860; ++i) sent.push_back(static_cast<int16_t>(i * 7 - 20000));
  qx::engine::WavWriter w;
  // The last argument is the block size in samples: 4800 is 100 ms at 48 kHz. The second Open()
  // below leaves it out and gets a writer that holds nothing back.
  ASSERT_TRUE(w.Open(file, 48000, 1, 4800));
  // Reads the file while the writer still has it open, checks that it is a prefix of `sent`, and
  // returns its length. The prefix check needs `sent` to be at least as long as the file.
  auto held = [&] {
    qx::engine::WavData wav;
    EXPECT_TRUE(qx::engine::ReadWav(file, &wav)) << "not a complete WAV";
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), sent.begin())) << "not what was written";
    return wav.samples.size();
  };
  struct Step {
    const char* what;
    size_t write;  // samples written next (0: a flush)
    size_t held;   // samples in the file after it
  };
  // A frame is 960 samples. Four make 3840 and wait; the fifth brings 4800, one block, and all of
  // it is written. The next 960 wait until the flush takes the file to 5760, and the last 100 wait
  // until Close().
  const Step steps[] = {
      {"four frames wait", 3840, 0},   {"the fifth makes a block", 960, 4800}, {"a frame waits", 960, 4800},
      {"a flush writes it", 0, 5760}, {"a flush of nothing", 0, 5760},      {"a short write waits", 100, 5760},
  };
  size_t at = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.write == 0) {
      EXPECT_TRUE(w.Flush());
    } else {
      EXPECT_TRUE(w.Write(sent.data() + at, step.write));
      at += step.write;
    }
    EXPECT_EQ(held(), step.held);
  }
  w.Close();
  // `at` is 5860 here: the 5760 already in the file and the 100 that waited.
  EXPECT_EQ(held(), at) << "closing writes what waited";
  // Written through, each write is in the file at once.
  ASSERT_TRUE(w.Open(file, 48000, 1));
  EXPECT_TRUE(w.Write(sent.data(), 960));
  // Only 960, so opening the same path again starts the file over and does not append to the 5860.
  EXPECT_EQ(held(), 960u);
}

TEST_F(Features, RtpDumpRecordsBothDirections) {
  Call();
  std::string sent = dir_.file("sent.rtpdump"), received = dir_.file("received.rtpdump");
  // The last argument picks the direction: 2 dumps what a_ sends, 1 what b_ receives. The stops
  // below repeat the same values.
  ASSERT_EQ(QXMedia_start_rtp_dump(a_, false, sent.c_str(), 2), 0);
  ASSERT_EQ(QXMedia_start_rtp_dump(b_, false, received.c_str(), 1), 0);
  // b_ is an audio channel, so asking for it as a video channel is refused, though the id exists.
  EXPECT_EQ(QXMedia_start_rtp_dump(b_, true, received.c_str(), 1), qx::engine::kEngineBadChannel);
  // The dumps are buffered: 4 KB in a file is more than 16 records of 180 bytes (a busy machine
  // may send the 20 ms packets late).
  EXPECT_TRUE(WaitUntil([&] { return qxtest::ReadFile(sent).size() >= 4096 && qxtest::ReadFile(received).size() >= 4096; },
                        20000));
  // The dumps are buffered, so they are stopped before the files are parsed; otherwise the tail
  // could be missing or cut in the middle of a record.
  ASSERT_EQ(QXMedia_stop_rtp_dump(a_, false, 2), 0);
  ASSERT_EQ(QXMedia_stop_rtp_dump(b_, false, 1), 0);
  for (const std::string& f : {sent, received}) {
    std::string bytes = qxtest::ReadFile(f);
    ASSERT_EQ(bytes.rfind("#!rtpplay1.0 ", 0), 0u) << f;
    // Skips the text line and the 16-byte binary file header behind it, to the first record.
    size_t at = bytes.find('\n') + 1 + 16;
    int packets = 0;
    while (at + 8 <= bytes.size()) {
      // Both lengths are big-endian. The casts matter because char may be signed: the bytes 00 B4
      // must give 180, and B4 as a signed char would be -76.
      size_t length = static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
      size_t plen = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
      // `length` counts the record's own 8-byte header and `plen` the RTP packet alone: 180 and
      // 172 here.
      ASSERT_EQ(length, plen + 8);
      ASSERT_EQ(plen, 12u + 160u);  // PCMU, 20 ms
      at += length;
      ++packets;
    }
    // The loop also stops on a leftover shorter than a record header, so this is what shows that
    // the last record is whole.
    EXPECT_EQ(at, bytes.size());
    EXPECT_GT(packets, 15) << f;
  }
}

TEST_F(Features, RecordingsOfPlayoutMicrophoneAndSentVoice) {
  Call();
  std::string playout = dir_.file("playout.wav"), mic = dir_.file("mic.wav"), voice = dir_.file("voice.wav");
  ASSERT_EQ(QXMedia_start_record_playout(b_, playout.c_str()), 0);
  ASSERT_EQ(QXMedia_start_record_microphone(mic.c_str()), 0);
  ASSERT_EQ(QXMedia_start_record_send_voice(voice.c_str()), 0);
  // One microphone recording at a time: a second start is refused while the first goes on.
  EXPECT_EQ(QXMedia_start_record_microphone(mic.c_str()), qx::engine::kEngineBusy);
  // The recordings' headers follow each write: wait until all three hold 3/4 s (on a busy
  // machine the playout may take a while to come).
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& f : {playout, mic, voice}) {
      qx::engine::WavData wav;
      if (!qx::engine::ReadWav(f, &wav) || wav.samples.size() < 36000) return false;
    }
    return true;
  }, 20000));
  EXPECT_EQ(QXMedia_stop_record_playout(b_), 0);
  EXPECT_EQ(QXMedia_stop_record_microphone(), 0);
  EXPECT_EQ(QXMedia_stop_record_send_voice(), 0);
  for (const std::string& f : {playout, mic, voice}) {
    // Read again after the stops, so that the finished files are checked and not a state seen
    // during the wait.
    qx::engine::WavData wav;
    ASSERT_TRUE(qx::engine::ReadWav(f, &wav)) << f;
    ASSERT_GT(wav.samples.size(), 24000u) << f;
    // 12000 samples are 250 ms at 48 kHz, past the microphone's 200 ms of silence. The assertion
    // above leaves at least as much again to analyse.
    EXPECT_NEAR(qxtest::AnalyseTone(wav.samples, wav.rate, 12000).hz, 440.0, 9.0) << f;
  }
}

TEST_F(Features, VoiceChangerRaisesThePitch) {
  Call();
  ASSERT_EQ(QXMedia_audio_start_playout(b_), 0);
  ASSERT_EQ(QXMedia_audio_set_magic_sound(a_, 50, 0, 0), 0);  // half as high again
  ASSERT_EQ(QXMedia_audio_enable_magic_sound(a_, true), 0);
  std::string rec = dir_.file("changed.wav");
  // Gives voice sent before the changer was switched on time to play out, so that the recording
  // does not open with the plain 440 Hz.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(QXMedia_start_record_playout(b_, rec.c_str()), 0);
  qx::engine::WavData wav;
  EXPECT_TRUE(WaitUntil([&] { return qx::engine::ReadWav(rec, &wav) && wav.samples.size() > 48000; }, 15000));
  QXMedia_stop_record_playout(b_);
  // 440 Hz raised by 50 percent is 660 Hz. The tolerance is 19.8 Hz, so an unchanged tone fails.
  EXPECT_NEAR(qxtest::AnalyseTone(wav.samples, wav.rate, 9600).hz, 660.0, 660.0 * 0.03);
}

TEST_F(Features, KeepAlivesFlowWhileNothingIsSent) {
  // Built by hand instead of with Call(), because a_ must get no send codec and must not start
  // sending: then the keep-alives are its only traffic.
  a_ = Channel(false, &pa_);
  b_ = Channel(false, &pb_);
  QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
  ASSERT_EQ(QXMedia_audio_set_send_destination(a_, pb_, "127.0.0.1", -1, pb_ + 1, nullptr), 0);
  ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b_, &pcmu), 0);
  ASSERT_EQ(QXMedia_audio_start_receive(b_), 0);
  ASSERT_EQ(QXMedia_set_audio_rtp_keepalive(a_, true, 1, 0), 0);
  long long d = 0, sent = 0, received = 0, x = 0, y = 0;
  EXPECT_TRUE(WaitUntil([&] {
    // The figures come as sent and received bytes for the audio channel, then for the video
    // channel. There is no video here, so `y` takes both of its figures and is not read.
    QXMedia_get_network_statistic(b_, -1, &d, &x, &received, &y, &y);
    return received >= 2 * 12;  // two empty RTP packets
  }, 10000));
  QXMedia_get_network_statistic(a_, -1, &d, &sent, &x, &y, &y);
  // An empty packet is the 12-byte RTP header alone. The sender is read after the receiver has
  // seen 24 bytes, so it must have counted at least as many.
  EXPECT_GE(sent, 2 * 12);
  QXMediaStatistics s = {};
  ASSERT_EQ(QXMedia_get_media_statistics(b_, false, &s), 0);
  uint32_t packets = s.packetsReceived;
  EXPECT_EQ(packets, 0u);  // keep-alives are not media
}

TEST_F(Features, VoiceChangerAndProcessingKeepTheCallGoing) {
  ASSERT_EQ(QXMedia_set_NsStatus(true, 3), 0);
  ASSERT_EQ(QXMedia_set_AgcStatus(true, 2), 0);
  EXPECT_EQ(QXMedia_set_EcStatus(true, 9), qx::engine::kEngineBadArgument);
  Call();
  ASSERT_EQ(QXMedia_audio_set_magic_sound(a_, 50, 0, 0), 0);
  ASSERT_EQ(QXMedia_audio_enable_magic_sound(a_, true), 0);
  // Counted once the changer is on, so that the progress below is made with it and the processing
  // running. 20 more packets are about 400 ms of voice.
  int before = QXEngineTest_decoder_packets(b_);
  EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_decoder_packets(b_) > before + 20; }, 15000));
  QXMedia_set_NsStatus(false, 0);
  QXMedia_set_AgcStatus(false, 0);
}

TEST_F(Features, VideoRecordingsAndTheStatisticsReport) {
  int a = -1, b = -1;
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  VideoPair(vp8, &a, &b);
  int capture = TestCamera(a);
  ASSERT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  std::string remote = dir_.file("remote.webm"), local = dir_.file("local.webm");
  // Each recording call takes an audio and a video channel, and -1 means there is no audio to
  // record with the picture.
  ASSERT_EQ(QXMedia_start_record_remote_video(-1, b, remote.c_str()), 0);
  ASSERT_EQ(QXMedia_start_record_local_video(-1, a, local.c_str()), 0);
  // 15 frames are about one second at the camera's 15 a second, enough for both files to have
  // something in them.
  EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_rendered_frames(b) >= 15; }, 15000));
  EXPECT_EQ(QXMedia_stop_record_remote_video(-1, b), 0);
  EXPECT_EQ(QXMedia_stop_record_local_video(-1, a), 0);
  for (const std::string& f : {remote, local}) {
    std::string bytes = qxtest::ReadFile(f);
    ASSERT_GT(bytes.size(), 1000u) << f;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x1A\x45\xDF\xA3", 4)) << f;  // EBML
  }
  char* data = nullptr;
  int length = 0;
  ASSERT_EQ(QXMedia_getStatsReports(0, "", &data, &length), 0);
  MediaStatisticsDataInner report;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&report, data, length), 0);
  // The engine allocated the buffer and takes it back through its own call. It is decoded first,
  // since `data` must not be used after this.
  QXMedia_deletePbData(data);
  // These size checks are ASSERTs because the indexed reads that follow need the element to exist.
  ASSERT_EQ(report.statistics_size(), 1);
  const MediaStatisticsInner& stats = report.statistics(0);
  ASSERT_EQ(stats.videosender_size(), 1);
  EXPECT_EQ(stats.videosender(0).channelid(), a);
  EXPECT_EQ(stats.videosender(0).codecname(), "VP8");
  ASSERT_EQ(stats.videoreceiver_size(), 1);
  EXPECT_EQ(stats.videoreceiver(0).width(), 320);
  EXPECT_EQ(stats.videoreceiver(0).height(), 240);
  long long duration = 0, s1 = 0, r1 = 0, s2 = 0, r2 = 0;
  ASSERT_EQ(QXMedia_set_network_type(-1, a, "wifi"), 0);
  ASSERT_EQ(QXMedia_get_network_statistic(-1, a, &duration, &s1, &r1, &s2, &r2), 0);
  // The audio channel was given as -1, so its figure stays at zero.
  EXPECT_EQ(s1, 0);
  EXPECT_GT(s2, 10000);  // the video sent, counted under Wi-Fi
  QXMedia_stop_capture(capture);
}

}  // namespace

namespace {

// A line that fails while it runs (a device pulled out errors its pipeline the same way) tells
// its owner once, however many errors follow.
TEST(EngineLines, ALineThatFailsWhileRunningTellsItsOwnerOnce) {
  qx::engine::GstLine line;
  // Atomic because the failure function may be called from a thread of the line's while this one
  // polls.
  std::atomic<int> failures{0};
  line.SetFailureFn([&] { ++failures; });
  ASSERT_TRUE(line.Start("appsrc name=src ! wavparse ! fakesink", nullptr, "not a wave"));
  // wavparse wants a RIFF header at the start and errors on a run of x.
  const std::string junk(4096, 'x');
  // Pushing ends at the first failure, and Push()'s result is not checked since the line may
  // already be down. The end of the stream then makes the parser give up if the pushes alone did
  // not.
  for (int i = 0; i < 8 && failures.load() == 0; ++i) line.Push(junk.data(), junk.size());
  line.EndOfStream();
  EXPECT_TRUE(WaitUntil([&] { return failures.load() > 0; }, 10000));
  EXPECT_TRUE(line.failed());
  line.Stop();
  // Counted after Stop(), so that a second report coming during the shutdown would show too.
  EXPECT_EQ(1, failures.load());
}

}  // namespace

namespace {

// The sink is a plain function pointer and cannot capture anything, so the count has to be a
// global.
std::atomic<int> g_trace_lines{0};
void CountTraceLine(int, const char*) { ++g_trace_lines; }

// The engine's trace keeps its file under the cap with one backup, and a file it cannot open
// is an error while the line function still hears every line.
TEST(EngineTrace, CapsItsFileAndReportsAFileItCannotOpen) {
  qxtest::TempDir dir;
  const std::string file = dir.file("media.log");
  constexpr long long kCap = 400;
  ASSERT_EQ(QXMedia_set_trace_sink(&CountTraceLine, kCap), 0);
  ASSERT_EQ(QXMedia_set_trace(file.c_str(), 20), 0);
  // No channel is needed: -1 is passed only to make the engine write one trace line for each call.
  // The text checked below is 49 characters, so 20 lines are at least 980 bytes, over twice the
  // cap, and the file must roll over.
  for (int i = 0; i < 20; ++i) QXMedia_set_audio_rtp_keepalive(-1, true, 10, 13);
  const std::string current = qxtest::ReadFile(file), backup = qxtest::ReadFile(file + ".1");
  // The line that reaches the cap still goes into the file, which then becomes the backup. So the
  // backup holds 400 to 799 bytes and the current file stays under 400.
  EXPECT_LT(static_cast<long long>(current.size()), kCap);
  EXPECT_GE(static_cast<long long>(backup.size()), kCap);
  EXPECT_LT(static_cast<long long>(backup.size()), 2 * kCap);
  EXPECT_NE(std::string::npos, backup.find("audio keepalive,channel=-1,on=1,interval=10,pt=13")) << backup;

  const int before = g_trace_lines.load();
  // The folder is not created, so the open fails.
  EXPECT_NE(QXMedia_set_trace(dir.file("no-such-folder/media.log").c_str(), 20), 0);
  QXMedia_set_audio_rtp_keepalive(-1, true, 10, 13);
  EXPECT_EQ(before + 2, g_trace_lines.load());  // the trace's own line and the keep-alive's
  EXPECT_EQ(current, qxtest::ReadFile(file)) << "the old file is closed";
  // Ends the trace before `dir` goes out of scope.
  QXMedia_un_trace();
}

}  // namespace
