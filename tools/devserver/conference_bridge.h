// The devserver's conference bridge: each member's call audio comes in on a UDP port of its
// own (RTP through a GStreamer jitter buffer and decoder), and every 20 ms each member who may
// listen is sent the mix of the others who may speak, never its own voice. Who may speak and
// listen, and an interphone's floor, come from the MeetingRoster; the bridge only reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devserver/meeting_roster.h"

namespace qx::devserver {

// One negotiated voice codec: the payload type the member's call uses for it.
struct BridgeCodec {
  int payload_type = 0;
  std::string encoding = "PCMU";  // as in SDP's rtpmap, any case
  int clock_rate = 8000;
  int channels = 1;
};

// Whether the bridge decodes and encodes this codec (PCMU, PCMA, opus).
bool BridgeSupports(const std::string& encoding, int clock_rate);

// Keeps one listener's mix inside full scale without clipping: its gain drops within a few
// milliseconds to what a frame's peak needs, and climbs back slowly (6 dB a second) once the
// mix is quieter, so that steady voices meet a steady gain and no distortion. A mix whose
// peaks stay under -3 dBFS passes unchanged.
class MixLimiter {
 public:
  // -3 dBFS: what a G.711 leg's resampler makes of a limited mix may peak a little above it.
  static constexpr int32_t kCeiling = 23198;
  static constexpr size_t kAttackSamples = 120;  // 2.5 ms at the mix's rate
  static constexpr double kReleasePerFrame = 1.0139;  // 10^(6 dB / 20 / 50 frames)

  void Apply(const int32_t* sum, int16_t* out, size_t n);
  double gain() const { return gain_; }

 private:
  double gain_ = 1;
};

class ConferenceBridge {
 public:
  explicit ConferenceBridge(MeetingRoster* roster);
  ~ConferenceBridge();
  ConferenceBridge(const ConferenceBridge&) = delete;
  ConferenceBridge& operator=(const ConferenceBridge&) = delete;

  // Starts the mixer thread and the lines thread. GStreamer starts with the first leg; a leg
  // whose codec's elements are missing is refused.
  bool Start();
  void Stop();

  // A member's leg: a UDP port of 127.0.0.1 that takes the member's RTP (only from
  // `peer_host`), and the mix of the others sent to peer_host:peer_port from that same port.
  // Returns the port at once, 0 when the codec is not supported, the socket cannot be had or
  // the bridge is not started; the leg's lines start after, on the lines thread (a leg whose
  // lines fail goes, told of by the gone function). Joining again replaces the member's leg.
  uint16_t Join(const std::string& meeting_id, const std::string& account, const BridgeCodec& codec,
                const std::string& peer_host, uint16_t peer_port);
  void Leave(const std::string& meeting_id, const std::string& account);
  // Where the member's mix goes, once its answer says (a leg joined with port 0 sends nothing).
  void SetPeer(const std::string& meeting_id, const std::string& account, const std::string& peer_host,
               uint16_t peer_port);
  // Reads the meeting from the roster again; the roster's change function lands here.
  void Refresh(const std::string& meeting_id);
  // Told (on the refreshing thread, no lock held) of each leg whose member the meeting no
  // longer has, or whose meeting is gone; the leg stays until Leave.
  using GoneFn = std::function<void(const std::string& meeting_id, const std::string& account)>;
  void OnGone(GoneFn fn);

  // Counters for tests: RTP packets sent to and taken from a member, and mixer ticks.
  uint64_t PacketsSent(const std::string& meeting_id, const std::string& account) const;
  uint64_t PacketsReceived(const std::string& meeting_id, const std::string& account) const;
  uint64_t ticks() const;
  // The member's codec ("PCMU", "PCMA", "OPUS"); empty without a leg.
  std::string Encoding(const std::string& meeting_id, const std::string& account) const;
  size_t legs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
