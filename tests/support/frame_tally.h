// Decoded frames counted per channel and picture size, for the engine's I420 frame callback.
// The callback is a plain function, so a test keeps one tally in a global and forwards to Add.
#pragma once

#include <map>
#include <mutex>
#include <utility>

namespace qxtest {

class FrameTally {
 public:
  void Add(int channel, int width, int height) {
    std::lock_guard<std::mutex> lock(mu_);
    ++frames_[channel][{width, height}];
  }
  // Frames of this size on the channel.
  int Of(int channel, int width, int height) {
    return Count(channel, [&](int w, int h) { return w == width && h == height; });
  }
  // Frames of every size but this one on the channel.
  int OtherThan(int channel, int width, int height) {
    return Count(channel, [&](int w, int h) { return w != width || h != height; });
  }
  int All(int channel) { return Count(channel, [](int, int) { return true; }); }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.clear();
  }

 private:
  template <typename Fits>
  int Count(int channel, Fits fits) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& [size, count] : frames_[channel])
      if (fits(size.first, size.second)) n += count;
    return n;
  }

  std::mutex mu_;
  std::map<int, std::map<std::pair<int, int>, int>> frames_;
};

}  // namespace qxtest
