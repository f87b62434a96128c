// Two call ends of the peer-to-peer agent on the engine's real sockets: each side's session link
// queues its call commands, the pump hands them to the other side as signalling would (and
// acknowledges them with 200), and the engine's STUN callback reaches the agent of the channel.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "call/call_p2p.h"
#include "engine/qxmedia.h"
#include "call/call_media_layer.h"
#include "media/media_layer.h"
#include "engine/engine_fixture.h"
#include "media/media_settings.h"

namespace qxtest {

// Channel -> agent, for the engine's STUN callback.
class StunRoutes {
 public:
  static StunRoutes& Get() {
    static StunRoutes routes;
    return routes;
  }
  void Add(int channel, qx::QXcallP2P* agent) {
    std::lock_guard<std::mutex> lock(mu_);
    agents_[channel] = agent;
  }
  void Remove(int channel) {
    std::lock_guard<std::mutex> lock(mu_);
    agents_.erase(channel);
  }
  static int OnStun(int channel, const uint8_t* data, int length, const char* ip, int port, bool rtcp, bool video) {
    // Held across the call, so an agent is never destroyed under its own callback.
    std::lock_guard<std::mutex> lock(Get().mu_);
    auto it = Get().agents_.find(channel);
    if (it != Get().agents_.end()) it->second->processReceiveStun(channel, data, length, ip, port, rtcp, video);
    return 0;
  }

 private:
  std::mutex mu_;
  std::map<int, qx::QXcallP2P*> agents_;
};

class CallEnd : public qx::P2PSessionLink {
 public:
  explicit CallEnd(qx::call::LayerCallMedia& media) : media_(media), agent(media, *this) {}
  ~CallEnd() { Close(); }

  // Creates the channels and binds them (in the calling thread's network namespace).
  bool Open(bool withVideo) {
    video = withVideo;
    if (media_.layer().QXML_audio_create_channel(&audioChannel, false) != 0) return false;
    audioPort = BindSomePorts(audioChannel, false);
    if (video) {
      if (media_.layer().QXML_audio_create_channel(&videoChannel, true) != 0) return false;
      videoPort = BindSomePorts(videoChannel, true);
    }
    StunRoutes::Get().Add(audioChannel, &agent);
    if (video) StunRoutes::Get().Add(videoChannel, &agent);
    return audioPort > 0 && (!video || videoPort > 0);
  }
  void Close() {
    if (audioChannel >= 0) {
      StunRoutes::Get().Remove(audioChannel);
      media_.layer().QXML_set_stun_cb(audioChannel, nullptr);
      media_.layer().QXML_audio_stop_send(audioChannel);
      media_.layer().QXML_delete_channel(&audioChannel, false);
    }
    if (videoChannel >= 0) {
      StunRoutes::Get().Remove(videoChannel);
      media_.layer().QXML_set_stun_cb_video(videoChannel, nullptr);
      media_.layer().QXML_delete_channel(&videoChannel, true);
    }
  }
  qx::P2PCallInfo Info(bool offering, const std::string& hostIp) const {
    qx::P2PCallInfo info;
    info.video = video;
    info.offering = offering;
    info.localAudioPort = audioPort;
    info.localVideoPort = videoPort;
    info.audioChannel = audioChannel;
    info.videoChannel = videoChannel;
    info.caller = "1001";
    info.called = "1002";
    info.callId = "call-p2prelay";
    info.localHostIp = hostIp;
    info.stunCallback = &StunRoutes::OnStun;
    return info;
  }

  uint32_t nextSerial() override { return ++serial_; }
  int sendCallCommand(uint32_t serial, const std::string& json, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu_);
    outgoing_.push_back({serial, json});
    sent.push_back(json);
    return sendResult;
  }
  void onP2PPathChosen(int kind, bool) override {
    chosen = kind;
    if (onChosen) onChosen();
  }
  // The commands sent since the last call.
  std::vector<std::pair<uint32_t, std::string>> TakeOutgoing() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<uint32_t, std::string>> out(outgoing_.begin(), outgoing_.end());
    outgoing_.clear();
    return out;
  }

  qx::call::LayerCallMedia& media_;
  qx::QXcallP2P agent;
  bool video = false;
  int audioChannel = -1, videoChannel = -1, audioPort = 0, videoPort = 0;
  std::atomic<int> chosen{0};
  std::function<void()> onChosen;
  int sendResult = 0;
  std::vector<std::string> sent;

 private:
  std::atomic<uint32_t> serial_{0};
  std::mutex mu_;
  std::deque<std::pair<uint32_t, std::string>> outgoing_;
};

// One round of signalling and of the call-timer thread for both ends.
inline void Pump(CallEnd& a, CallEnd& b) {
  for (auto [from, to] : {std::pair<CallEnd*, CallEnd*>{&a, &b}, {&b, &a}}) {
    for (auto& [serial, json] : from->TakeOutgoing()) {
      to->agent.received_remote_candidate(json.c_str());
      from->agent.onCallCommandAnswer(serial, 200);
    }
  }
  a.agent.OnTimer();
  b.agent.OnTimer();
}

// Runs the call-timer rounds every 100 ms until both ends chose a path or the time is up.
inline bool RunUntilChosen(CallEnd& a, CallEnd& b, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    Pump(a, b);
    if (a.agent.state() == qx::kP2PChosen && b.agent.state() == qx::kP2PChosen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace qxtest
