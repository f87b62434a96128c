// Two channels of one engine talking over loopback, for the in-process engine tests.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
