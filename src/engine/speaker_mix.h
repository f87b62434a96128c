// The speaker's mix: every writer (a playing channel, the ring, a PCM playback) is a source that
// writes at its own pace; its samples land at its own position in the mix, and the mix goes out
// as far as every live source has filled it. One source alone goes out as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace qx::engine {

// Not locked: its owner serialises the writes. Times are the platform clock's.
class SpeakerMix {
 public:
  // Receives what leaves the mix, in order, before Write returns.
  using Out = std::function<void(const int16_t* samples, size_t frames)>;

  // A source quiet this long holds nobody back; when it writes again it joins at the mix's end.
  static constexpr uint64_t kQuietUs = 100'000;
  // A source far behind the others (a stalled decoder) holds the speaker back at most this long.
  static constexpr uint64_t kMaxLagUs = 250'000;

  explicit SpeakerMix(int rate) : max_backlog_(static_cast<int64_t>(rate * kMaxLagUs / 1'000'000)) {}

  void Write(uintptr_t source, const int16_t* samples, size_t frames, const Out& out);
  // Forgets every source and what is waiting in the mix.
  void Clear();

 private:
  struct Source {
    int64_t pos;  // the frame of the mix its next sample lands on
    uint64_t last_us;
  };

  const int64_t max_backlog_;  // frames
  std::map<uintptr_t, Source> sources_;
  std::deque<int32_t> mix_;  // from frame emitted_ on
  int64_t emitted_ = 0;
  std::vector<int16_t> mixed_;
};

}  // namespace qx::engine
