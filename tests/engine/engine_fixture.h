// Two channels of one engine talking over loopback, for the in-process engine tests.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/engine_testing.h"
#include "engine/qxmedia.h"
#include "support/testsupport.h"

namespace qxtest {

// A kernel-chosen port pair the engine could bind (port, port + 1), as the call machine retries.
inline int BindSomePorts(int channel, bool video) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    int port = ntohs(a.sin_port) & ~1;
    if (port < 1024 || port > 65000) continue;
    int r = video ? QXMedia_video_set_local_receiver(channel, port, port + 1)
                  : QXMedia_set_local_receiver(channel, port, port + 1);
    if (r == 0) return port;
  }
  return -1;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until `count` has not moved for `still_ms` (what was on its way has come through),
// within `timeout_ms`.
inline bool WaitUntilStill(const std::function<int()>& count, int still_ms, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int last = count();
  auto moved = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = count();
    if (now != last) {
      last = now;
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved >= std::chrono::milliseconds(still_ms)) {
      return true;
    }
  }
  return false;
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    devices.toneHz = 440;
    devices.toneLevel = 0.5;
    speaker_ = dir_.file("speaker.wav");
    devices.speakerWav = speaker_.c_str();
    ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
    ASSERT_EQ(QXMedia_init_audio(), 0);
    ASSERT_EQ(QXMedia_init_video(), 0);
  }
  void TearDown() override {
    QXEngineTest_set_drop_hook(nullptr, nullptr);
    for (auto& [id, video] : channels_) QXMedia_delete_channel(&id, video);
    QXMedia_uninit_video();
    QXMedia_uninit_audio();
  }

  // A channel bound to fresh ports; its RTP port in *port.
  int Channel(bool video, int* port) {
    int id = -1;
    EXPECT_EQ(QXMedia_audio_create_channel(&id, video), 0);
    *port = BindSomePorts(id, video);
    EXPECT_GT(*port, 0);
    channels_.push_back({id, video});
    return id;
  }

  // Two video channels, a sending to b with `codec`, both started.
  void VideoPair(const QXVideoCodec& codec, int* a, int* b) {
    int pa = 0, pb = 0;
    *a = Channel(true, &pa);
    *b = Channel(true, &pb);
    ASSERT_EQ(QXMedia_video_set_send_destination(*a, "127.0.0.1", pb, nullptr, pb + 1), 0);
    ASSERT_EQ(QXMedia_set_send_codec_video(*a, &codec), 0);
    ASSERT_EQ(QXMedia_set_receive_codec_video(*b, &codec), 0);
    ASSERT_EQ(QXMedia_video_start_receive(*b), 0);
    ASSERT_EQ(QXMedia_video_start_send(*a), 0);
  }

  // The first camera (the test camera) allocated and feeding `channel`; not started yet.
  int TestCamera(int channel) {
    char name[256], id[256];
    int capture = -1;
    EXPECT_GT(QXMdeia_num_of_capture_devices(), 0);
    EXPECT_EQ(QXMedia_get_capture_device(0, name, sizeof name, id, sizeof id), 0);
    EXPECT_EQ(QXMedia_allocate_capture_device(id, static_cast<int>(strlen(id)), &capture), 0);
    EXPECT_EQ(QXMedia_connect_capture_device(capture, channel), 0);
    return capture;
  }

  TempDir dir_;
  std::string speaker_;
  std::vector<std::pair<int, bool>> channels_;
};

inline QXAudioCodec AudioCodec(const char* name, int rate, int pt) {
  QXAudioCodec c = {};
  c.pltype = pt;
  snprintf(c.plname, sizeof c.plname, "%s", name);
  c.plfreq = rate;
  c.pacsize = rate / 50;
  c.channels = 1;
  return c;
}

}  // namespace qxtest
