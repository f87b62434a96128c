// A channel's tick on a clock moved by hand: the packet time-out, the RTCP reports and the DTMF
// events, with the party at the far end of two loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/engine_internal.h"
#include "engine/rtp_packet.h"
#include "platform/clock.h"

namespace {

using qx::engine::Channel;

std::atomic<int> g_fired{0};
int OnTimeout(int) { return ++g_fired; }

TEST(ChannelTick, APacketStampedAfterTheTicksClockReadingIsNoTimeOut) {
  struct Row {
    const char* what;
    uint64_t last_rx_offset_us;  // past the tick's reading
    uint64_t tick_at_us;         // relative to the tick's reading
    int fired;
  };
  const Row rows[] = {
      {"a packet a moment after the reading", 500, 0, 0},
      {"a receive start long after the reading", 3'000'000, 0, 0},
      {"silence just short of the time-out", 0, 1'999'999, 0},
      {"silence of the whole time-out", 0, 2'000'000, 1},
  };
  for (const Row& r : rows) {
    g_fired = 0;
    qx::engine::Channel c(1, false);
    const uint64_t reading = c.created_us + 10'000'000;
    {
      std::lock_guard<std::mutex> lock(c.mu);
      c.receiving = true;
      c.timeout_s = 2;
      c.on_timeout = OnTimeout;
      c.last_rx_us = reading + r.last_rx_offset_us;
    }
    c.OnTick(reading + r.tick_at_us);
    EXPECT_EQ(r.fired, g_fired.load()) << r.what;
  }
}

sockaddr_storage Loopback(int port) {
  sockaddr_storage a = {};
  auto* in = reinterpret_cast<sockaddr_in*>(&a);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A UDP socket on loopback at a port the kernel chose.
qx::platform::UniqueFd BoundSocket(sockaddr_storage* at) {
  qx::platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
  *at = Loopback(0);
  socklen_t len = sizeof(sockaddr_in);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(at), len), 0);
  EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(at), &len), 0);
  return fd;
}

struct Received {
  uint64_t at_us;  // the clock when the tick that sent it returned
  std::vector<uint8_t> data;
};

// An audio channel sending PCMU to a party on loopback, ticked by hand. The manual clock is in
// place before the channel is made, so that the channel's own stamps are on it too.
class Ticked : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fired = 0;
    channel_ = std::make_unique<Channel>(1, false);
    Channel& c = *channel_;
    std::lock_guard<std::mutex> lock(c.mu);
    for (int flow = 0; flow < 2; ++flow) {
      sockaddr_storage local;
      c.fd[flow] = BoundSocket(&local);
      party_fd_[flow] = BoundSocket(&party_[flow]);
      c.dest[flow] = party_[flow];
      c.dest_len[flow] = sizeof(sockaddr_in);
    }
    c.party.Negotiated(qx::engine::Endpoint::Of(party_[0], sizeof(sockaddr_in)),
                       qx::engine::Endpoint::Of(party_[1], sizeof(sockaddr_in)));
    c.send_codec = c.recv_codec = qxtest::AudioCodec("PCMU", 8000, 0);
    c.have_send_codec = c.have_recv_codec = true;
    c.receiving = true;
    c.on_timeout = OnTimeout;
  }

  Channel& c() { return *channel_; }
  uint64_t Now() const { return qx::MonotonicUs(); }

  // Moves the clock on by `step_ms` and ticks, `steps` times; `each` runs before each tick.
  template <typename Each>
  void Run(int steps, uint64_t step_ms, Each each) {
    for (int i = 0; i < steps; ++i) {
      clock_->AdvanceMs(step_ms);
      each();
      c().OnTick(Now());
      Take();
    }
  }
  void Run(int steps, uint64_t step_ms) {
    Run(steps, step_ms, [] {});
  }

  // 20 ms of PCMU from the party, or from a stranger with a stream of its own. Packets handed
  // over at one reading of the clock are stamped 20 ms apart from it, as a real stream's are.
  void FromParty(bool stranger = false) {
    std::vector<uint8_t> packet;
    uint16_t& seq = stranger ? stranger_seq_ : party_seq_;
    qx::engine::WriteRtpHeader(&packet, 0, false, seq, seq * 160u, stranger ? 0x0BAD : 0x5157);
    ++seq;
    packet.resize(packet.size() + 160, 0xFF);
    sockaddr_storage from = stranger ? Loopback(9) : party_[0];
    if (Now() != batch_at_) {
      batch_at_ = Now();
      batch_ = 0;
    }
    const uint64_t arrival = batch_at_ + 20000 * batch_++;
    c().OnDatagram(false, packet.data(), packet.size(), from, sizeof(sockaddr_in), arrival);
  }

  // 20 ms of our own voice, as the encoder hands it to the channel.
  void Voice() {
    std::vector<uint8_t> packet;
    qx::engine::WriteRtpHeader(&packet, 0, false, 0, 0, 0);
    packet.resize(packet.size() + 160, 0xFF);
    c().SendMedia(packet.data(), packet.size());
  }

  // What reached the party so far, per flow (0 RTP, 1 RTCP).
  void Take() {
    for (int flow = 0; flow < 2; ++flow) {
      uint8_t buffer[2048];
      for (;;) {
        ssize_t n = recv(party_fd_[flow].get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        received_[flow].push_back({Now(), std::vector<uint8_t>(buffer, buffer + n)});
      }
    }
  }

  qx::ScopedManualClock clock_;
  std::unique_ptr<Channel> channel_;
  qx::platform::UniqueFd party_fd_[2];
  sockaddr_storage party_[2] = {};
  uint16_t party_seq_ = 1, stranger_seq_ = 7000;
  uint64_t batch_at_ = 0;
  uint64_t batch_ = 0;
  std::vector<Received> received_[2];
};

// The time-out of the call's media settings: 20 s without media from the party by default.
TEST_F(Ticked, PacketTimeOutTable) {
  enum Kind { kMedia, kSilence, kStrangers, kSetAnew };
  struct Phase {
    Kind kind;
    int ms;
  };
  struct Row {
    const char* what;
    int timeout_s;
    bool receiving;
    std::vector<Phase> phases;
    int fired;
  };
  const Row rows[] = {
      {"media for longer than the time-out", 20, true, {{kMedia, 30000}}, 0},
      {"silence just short of the time-out", 20, true, {{kMedia, 1000}, {kSilence, 19980}}, 0},
      {"silence of the whole time-out", 20, true, {{kMedia, 1000}, {kSilence, 20000}}, 1},
      {"silence three times as long fires once", 20, true, {{kMedia, 1000}, {kSilence, 60000}}, 1},
      {"no media ever: counted from the start", 20, true, {{kSilence, 20000}}, 1},
      {"media again, then silence again: a second time-out", 20, true,
       {{kMedia, 1000}, {kSilence, 20000}, {kMedia, 1000}, {kSilence, 20000}}, 2},
      {"a stranger's packets never hold it off", 20, true, {{kMedia, 1000}, {kStrangers, 20000}}, 1},
      {"a channel that does not receive never times out", 20, false, {{kSilence, 60000}}, 0},
      {"a time-out set anew during a silence counts from then", 20, true,
       {{kMedia, 1000}, {kSilence, 15000}, {kSetAnew, 0}, {kSilence, 19980}}, 0},
      {"a time-out set anew fires a whole time-out later", 20, true,
       {{kMedia, 1000}, {kSilence, 15000}, {kSetAnew, 0}, {kSilence, 20000}}, 1},
      {"2 s: media for 2.5 s, silence for 2 s and then 2.5 s more", 2, true,
       {{kMedia, 2500}, {kSilence, 2000}, {kSilence, 2500}}, 1},
  };
  for (const Row& r : rows) {
    SetUp();
    {
      std::lock_guard<std::mutex> lock(c().mu);
      c().timeout_s = r.timeout_s;
      c().receiving = r.receiving;
      c().last_rx_us = Now();  // the receive start
    }
    for (const Phase& p : r.phases) {
      if (p.kind == kSetAnew) {
        // As QXMedia_set_packet_timeout_noti does.
        std::lock_guard<std::mutex> lock(c().mu);
        c().timeout_set_us = Now();
        c().timeout_fired = false;
      }
      Run(p.ms / 20, 20, [&] {
        if (p.kind == kMedia || p.kind == kStrangers) FromParty(p.kind == kStrangers);
      });
    }
    EXPECT_EQ(g_fired.load(), r.fired) << r.what;
  }
}

// Receiver and sender reports go to the party's RTCP port once a second while the channel sends
// or receives (the I/O thread ticks at least every 100 ms).
TEST_F(Ticked, RtcpReportTable) {
  struct Row {
    const char* what;
    bool sending, receiving, media_in, destination;
    int rtcp_mode;
    size_t reports;  // in 10 s
  };
  const Row rows[] = {
      {"a receiving channel", false, true, true, true, 1, 10},
      {"a sending channel", true, false, false, true, 1, 10},
      {"a channel that both sends and receives", true, true, true, true, 2, 10},
      {"RTCP switched off", true, true, true, true, 0, 0},
      {"no destination", true, true, true, false, 1, 0},
      {"neither sending nor receiving", false, false, false, true, 1, 0},
  };
  for (const Row& r : rows) {
    SetUp();
    received_[0].clear();
    received_[1].clear();
    {
      std::lock_guard<std::mutex> lock(c().mu);
      c().sending = r.sending;
      c().receiving = r.receiving;
      c().rtcp_mode = r.rtcp_mode;
      if (!r.destination) c().dest_len[0] = c().dest_len[1] = 0;
    }
    Run(100, 100, [&] {
      // 20 ms packets, five of them every 100 ms.
      for (int i = 0; i < 5; ++i) {
        if (r.media_in) FromParty();
        if (r.sending) Voice();
      }
    });
    const std::vector<Received>& rtcp = received_[1];
    ASSERT_EQ(rtcp.size(), r.reports) << r.what;
    for (size_t i = 0; i < rtcp.size(); ++i) {
      qx::engine::RtcpInfo info;
      ASSERT_TRUE(qx::engine::ParseRtcp(rtcp[i].data.data(), rtcp[i].data.size(), &info)) << r.what;
      EXPECT_EQ(info.has_sr, r.sending) << r.what << ", report " << i;
      EXPECT_EQ(info.reports.size(), r.media_in ? 1u : 0u) << r.what << ", report " << i;
      if (r.media_in) {
        EXPECT_EQ(info.reports[0].ssrc, 0x5157u) << r.what;
      }
      if (r.sending) {
        // What left before the report, five packets every 100 ms of the clock.
        const uint32_t sent = static_cast<uint32_t>(
            std::count_if(received_[0].begin(), received_[0].end(), [&](const Received& p) { return p.at_us <= rtcp[i].at_us; }));
        EXPECT_EQ(info.sr_packets, sent) << r.what << ", report " << i;
        EXPECT_EQ(info.sr_octets, sent * 160) << r.what << ", report " << i;
      }
      if (i > 0) {
        EXPECT_EQ(rtcp[i].at_us - rtcp[i - 1].at_us, 1'000'000u) << r.what << ", report " << i;
      }
    }
    for (const Received& p : received_[0]) {
      qx::engine::RtpHeader h;
      EXPECT_TRUE(qx::engine::ParseRtpHeader(p.data.data(), p.data.size(), &h)) << "no RTCP on the RTP port";
    }
  }
}

// DTMF events as RFC 4733 sends them: each digit one event of its own timestamp, its first
// packet marked, a packet at least every 50 ms whose duration is the time since the event
// began, and three end packets; the next digit only after them.
TEST_F(Ticked, DtmfEventTable) {
  struct Row {
    const char* digits;
    std::vector<int> events;  // RFC 4733 section 3.2
  };
  const Row rows[] = {
      {"1", {1}},
      {"#", {11}},
      {"*0A", {10, 0, 12}},
      {"0123456789*#", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Row& r : rows) {
    SetUp();
    received_[0].clear();
    {
      std::lock_guard<std::mutex> lock(c().mu);
      c().sending = true;
      c().te_send_pt = 101;
      for (char d : std::string(r.digits)) c().dtmf_queue.push_back(qx::engine::DtmfEventOf(d));
    }
    Run(600, 10);  // 6 s: the I/O thread ticks every 10 ms while events go out
    struct Event {
      uint32_t timestamp;
      int code;
      std::vector<Received> packets;
      std::vector<qx::engine::TelephoneEvent> payloads;
    };
    std::vector<Event> events;
    uint16_t expected_seq = 0;
    for (size_t i = 0; i < received_[0].size(); ++i) {
      const Received& p = received_[0][i];
      qx::engine::RtpHeader h;
      ASSERT_TRUE(qx::engine::ParseRtpHeader(p.data.data(), p.data.size(), &h));
      ASSERT_EQ(h.payload_type, 101) << r.digits;
      qx::engine::TelephoneEvent e;
      ASSERT_TRUE(qx::engine::ParseTelephoneEvent(p.data.data() + h.header_length, h.payload_length, &e));
      if (i > 0) {
        EXPECT_EQ(h.seq, expected_seq) << r.digits << ": one numbering, no gaps";
      }
      expected_seq = static_cast<uint16_t>(h.seq + 1);
      if (events.empty() || events.back().timestamp != h.timestamp) {
        EXPECT_TRUE(h.marker) << r.digits << ": an event's first packet is marked";
        events.push_back({h.timestamp, e.event, {}, {}});
      } else {
        EXPECT_FALSE(h.marker) << r.digits;
        EXPECT_EQ(e.event, events.back().code) << r.digits;
      }
      events.back().packets.push_back(p);
      events.back().payloads.push_back(e);
    }
    ASSERT_EQ(events.size(), r.events.size()) << r.digits;
    for (size_t k = 0; k < events.size(); ++k) {
      const Event& ev = events[k];
      EXPECT_EQ(ev.code, r.events[k]) << r.digits << ", event " << k;
      const uint64_t began = ev.packets.front().at_us;
      size_t ends = 0;
      for (size_t i = 0; i < ev.payloads.size(); ++i) {
        const qx::engine::TelephoneEvent& e = ev.payloads[i];
        if (e.end) {
          ++ends;
          EXPECT_EQ(e.duration, ev.payloads.back().duration) << r.digits << ": every end packet tells the whole length";
          continue;
        }
        EXPECT_EQ(ends, 0u) << r.digits << ": nothing but end packets after the first";
        EXPECT_EQ(e.duration, (ev.packets[i].at_us - began) * 8000 / 1'000'000) << r.digits << ", event " << k;
        if (i > 0) {
          EXPECT_LE(ev.packets[i].at_us - ev.packets[i - 1].at_us, 50'000u) << r.digits << ", event " << k;
        }
      }
      EXPECT_EQ(ends, 3u) << r.digits << ", event " << k;
      EXPECT_GE(ev.payloads.back().duration, ev.payloads[ev.payloads.size() - 4].duration) << r.digits;
      if (k > 0) {
        EXPECT_NE(ev.timestamp, events[k - 1].timestamp);
        EXPECT_GT(began, events[k - 1].packets.back().at_us) << r.digits << ": digits never overlap";
      }
    }
  }
}

}  // namespace
