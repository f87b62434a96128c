/*
 * Moves RTP, RTCP and STUN datagrams between the sockets and the channels' pipelines, and runs the
 * timers that go with them. One thread runs IoLoop, which ticks the channels, polls their sockets
 * and passes arrivals through OnDatagram to Receive, where they are filtered, decrypted and handed
 * on. Outgoing media comes from a pipeline's sample callback through SendMedia. The engine's lock
 * guards the tables of channels and captures and is taken before a channel's own lock; a channel's
 * callbacks to the host run with its lock released. After a change of sockets SocketsChanged must
 * be called, or the loop goes on polling its old list.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/rtp_packet.h"
#include "foundation/trace.h"
#include "platform/clock.h"

namespace qx::engine {

namespace {

// Sent video packets kept for retransmission, indexed by sequence number. It divides 65536, so the
// slots run on evenly over the wrap: 65535 falls in slot 1023 and 0 in slot 0.
constexpr size_t kHistory = 1024;
// Spaces the periodic reports and also the repeated requests for a stream wanted by its SSRC.
constexpr uint64_t kRtcpIntervalUs = 1000000;
constexpr uint64_t kDtmfPacketUs = 50000;
constexpr uint64_t kDtmfToneUs = 120000;  // tone length of one digit
constexpr uint64_t kDtmfGapUs = 60000;    // silence before the next digit

uint32_t RandomU32() {
  // One generator serves all channels, and drawing from it changes its state, hence the lock.
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return rng();
}

// NTP time of the wall clock (RFC 3550 section 4).
uint64_t NtpNow() {
  qx::WallTime now = qx::WallNow();
  // NTP counts seconds from 1900, the wall clock from 1970; the constant is the difference.
  uint64_t seconds = static_cast<uint64_t>(now.seconds) + 2208988800ULL;
  // Microseconds become 1/2^32 second units: 500000 gives 2^31, half a second.
  uint64_t fraction = (static_cast<uint64_t>(now.micros) << 32) / 1000000;
  return seconds << 32 | fraction;
}

// Opus runs its RTP clock at 48000 whatever rate the codec entry names (RFC 7587). Without a send
// codec 8000 is assumed.
int ClockRateOf(const Channel& c) {
  if (c.video) return 90000;
  if (c.have_send_codec && strcasecmp(c.send_codec.plname, "opus") == 0) return 48000;
  if (c.have_send_codec && c.send_codec.plfreq > 0) return c.send_codec.plfreq;
  return 8000;
}

// The RTP timestamp the channel's media would carry at `now`: the last packet's, moved on by
// the time since. Before the first packet (an encoder still starting on a busy machine) the
// time counts from the channel's creation, so that each DTMF digit dialled then is still an
// event of its own timestamp, not a repeat of the first.
uint32_t RtpTimestampAt(const Channel& c, uint64_t now) {
  const uint64_t since = c.last_rtp_ts_us ? c.last_rtp_ts_us : c.created_us;
  const uint64_t elapsed = UsSince(now, since);
  // 20000 us at 8000 Hz move the timestamp on by 160. The cast to 32 bits lets it wrap as RTP
  // timestamps do.
  return c.last_rtp_ts + static_cast<uint32_t>(elapsed * static_cast<uint64_t>(ClockRateOf(c)) / 1000000);
}

// Until a receive codec is set, the peer is taken to send in the codec this side sends.
int RecvClockRate(const Channel& c) {
  if (c.video) return 90000;
  const QXAudioCodec& codec = c.have_recv_codec ? c.recv_codec : c.send_codec;
  if (strcasecmp(codec.plname, "opus") == 0) return 48000;
  return codec.plfreq > 0 ? codec.plfreq : 8000;
}

// Datagrams taken off a socket in one call, each with when the kernel took it in, on NowUs's
// clock: the socket's receive stamp (SO_TIMESTAMPNS, the wall clock) tells how long it waited in
// the queue. A datagram without one, or a wall clock that was set meanwhile, counts as arriving
// now. A batch that comes back short has emptied the queue: no further call finds it empty.
class ReceiveBatch {
 public:
  static constexpr unsigned kMax = 8;

  // Each slot as large as any datagram; the pages stay untouched, so not resident, until a
  // datagram that long lands in them.
  ReceiveBatch() : buffers_(new uint8_t[kMax * kSlot]) {}

  // The count taken, 0 when none was queued.
  unsigned Take(int fd) {
    // The headers are filled afresh for each call, because recvmmsg overwrites the address and
    // control lengths with what it received.
    for (unsigned i = 0; i < kMax; ++i) {
      iov_[i] = {buffers_.get() + i * kSlot, kSlot};
      msgs_[i] = {};
      msgs_[i].msg_hdr.msg_name = &from_[i];
      msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
      msgs_[i].msg_hdr.msg_control = control_[i];
      msgs_[i].msg_hdr.msg_controllen = sizeof control_[i];
    }
    // Does not block; an error and an empty queue both count as nothing taken.
    const int got = recvmmsg(fd, msgs_, kMax, MSG_DONTWAIT, nullptr);
    if (got <= 0) return 0;
    // Both clocks are read together, once for the batch: the wall clock only measures the time
    // spent in the queue, which is then taken off the monotonic one.
    const uint64_t now = NowUs();
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    for (int i = 0; i < got; ++i) {
      arrival_us_[i] = now;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msgs_[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs_[i].msg_hdr, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        // With the wall clock at 100.000200 s and a stamp of 99.999900 s this is 1000000 - 999700
        // = 300 us; the negative nanosecond part is made up by the whole second.
        const int64_t queued_us = (static_cast<int64_t>(wall.tv_sec) - stamp.tv_sec) * 1000000 +
                                  (wall.tv_nsec - stamp.tv_nsec) / 1000;
        // A wait below zero or of ten seconds and more is put down to a clock that was set, and
        // ignored. The last test keeps the unsigned subtraction from wrapping.
        if (queued_us > 0 && queued_us < 10000000 && static_cast<uint64_t>(queued_us) < now)
          arrival_us_[i] -= static_cast<uint64_t>(queued_us);
      }
    }
    return static_cast<unsigned>(got);
  }

  // Valid until the next Take, which reuses the slots. It is writable because SRTP is removed in
  // place.
  uint8_t* data(unsigned i) { return buffers_.get() + i * kSlot; }
  size_t size(unsigned i) const { return msgs_[i].msg_len; }
  const sockaddr_storage& from(unsigned i) const { return from_[i]; }
  socklen_t from_len(unsigned i) const { return msgs_[i].msg_hdr.msg_namelen; }
  uint64_t arrival_us(unsigned i) const { return arrival_us_[i]; }

 private:
  static constexpr size_t kSlot = 65536;
  std::unique_ptr<uint8_t[]> buffers_;
  mmsghdr msgs_[kMax];
  iovec iov_[kMax];
  sockaddr_storage from_[kMax];
  // Aligned because the CMSG macros read the kernel's headers directly in this memory.
  alignas(cmsghdr) uint8_t control_[kMax][CMSG_SPACE(sizeof(timespec))];
  uint64_t arrival_us_[kMax];
};

}  // namespace

uint64_t NowUs() { return MonotonicUs(); }

// Keeps the counts behind the receiver's part of an RTCP report. Packets of another SSRC than the
// current one start the statistics anew.
void ReceiveStats::Add(uint16_t seq, uint32_t rtp_ts, uint32_t packet_ssrc, size_t payload,
                       int clock_rate, uint64_t arrival_us) {
  if (!started || packet_ssrc != ssrc) {
    *this = ReceiveStats();
    started = true;
    ssrc = packet_ssrc;
    base_seq = max_seq = seq;
  } else {
    // The 16-bit difference tells forward from late across the wrap: from 65534 to 2 it is 4, so
    // forward, and since 2 is below 65534 a cycle is added. From 3 to 1 it is 65534, a late
    // packet, which is counted but leaves max_seq alone.
    uint16_t delta = static_cast<uint16_t>(seq - max_seq);
    if (delta != 0 && delta < 0x8000) {
      if (seq < max_seq) cycles += 0x10000;
      max_seq = seq;
    } else if (delta == 0) {
      // Only a repeat of the highest number is recognised; a repeat of an older one counts as
      // received.
      return;  // duplicate
    }
  }
  ++received;
  bytes += static_cast<uint32_t>(payload);
  // Interarrival jitter in RTP units.
  int64_t arrival = static_cast<int64_t>(arrival_us * static_cast<uint64_t>(clock_rate) / 1000000);
  // The two clocks have no common start, so the value itself means nothing; only its change from
  // packet to packet is used.
  int64_t transit = arrival - static_cast<int64_t>(rtp_ts);
  if (have_transit) {
    // The running average of RFC 3550: starting from 0, a change of 160 units raises the jitter by
    // 160 / 16 = 10.
    double d = std::fabs(static_cast<double>(transit - last_transit));
    jitter += (d - jitter) / 16.0;
  }
  last_transit = transit;
  have_transit = true;
}

// SSRC and first sequence number are random, as RTP asks. The creation time stands in for the last
// packet's in the time-out and in RtpTimestampAt until there is one.
Channel::Channel(int channel_id, bool is_video) : id(channel_id), video(is_video) {
  local_ssrc = RandomU32();
  out_seq = static_cast<uint16_t>(RandomU32());
  created_us = NowUs();
  party.FollowOneStream(!video);
  // An audio channel's history stays empty, so code that indexes it must check `video` first, as
  // SendMedia and the retransmission loop do.
  if (video) history.resize(kHistory);
}

Channel::~Channel() = default;

// The caller holds the channel's lock and hands over a finished packet, encrypted if it is to be:
// the SOCKS5 header is put in front of the caller's own vector and must stay outside the SRTP
// part.
int Channel::SendDatagramLocked(bool rtcp, std::vector<uint8_t>* packet, const sockaddr* to,
                                socklen_t to_len) {
  int flow = rtcp ? 1 : 0;
  if (!fd[flow].valid() || to_len == 0) return kEngineNoDestination;
  const std::vector<uint8_t>& header = socks5[flow];
  if (!header.empty()) packet->insert(packet->begin(), header.begin(), header.end());
  return SendOn(fd[flow].get(), *packet, to, to_len);
}

int Channel::SendOn(int socket, const std::vector<uint8_t>& packet, const sockaddr* to, socklen_t to_len) {
  ssize_t n = sendto(socket, packet.data(), packet.size(), MSG_NOSIGNAL, to, to_len);
  if (n < 0) return kEngineNoDestination;
  // Counts bytes as they go to the socket, so SRTP and SOCKS5 overhead are included, unlike
  // bytes_sent.
  wire_sent += static_cast<uint64_t>(n);
  return kEngineOk;
}

void Channel::DumpLocked(int direction, const uint8_t* data, size_t len) {
  FILE* f = dump[direction].get();
  if (!f) return;
  // rtpdump (rtptools): length, packet length, offset in ms, packet.
  uint32_t offset = static_cast<uint32_t>((NowUs() - dump_start_us) / 1000);
  // The first length includes these 8 bytes: a 172-byte packet is written as 180, then 172, both
  // high byte first.
  uint8_t head[8] = {static_cast<uint8_t>((len + 8) >> 8), static_cast<uint8_t>(len + 8),
                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                     static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                     static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  fwrite(head, 1, sizeof head, f);
  fwrite(data, 1, len, f);
}

// The callback holds the channel weakly, so a pipeline does not keep its channel alive and a
// sample that comes after the channel has gone is dropped. SendMedia copies the bytes, so the
// buffer can be unmapped straight after it.
GstLine::SampleFn SendEachSample(std::weak_ptr<Channel> channel) {
  return [weak = std::move(channel)](GstSample* sample) {
    auto c = weak.lock();
    if (!c) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    c->SendMedia(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
  };
}

void Channel::SendMedia(const uint8_t* data, size_t len) {
  RtpHeader h;
  if (!ParseRtpHeader(data, len, &h)) return;
  std::unique_lock<std::mutex> lock(mu);
  if (!sending) return;
  // Taken under the channel's lock and held past its release: `outgoing` is one buffer reused for
  // each packet, and the next sender must not refill it while sendto still reads it.
  std::lock_guard<std::mutex> out(send_mu);
  std::vector<uint8_t>& packet = outgoing;
  packet.assign(data, data + len);
  uint16_t seq = h.seq;
  if (!video) {
    // Audio is renumbered from the counter that DTMF packets also draw on, so the two share one
    // unbroken sequence. Video keeps the numbers its pipeline gave, and the history is filed under
    // those.
    seq = out_seq++;
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
  }
  // Bytes 8 to 11 of the header are the SSRC; writing the channel's own makes media, DTMF and RTCP
  // name the same source.
  packet[8] = static_cast<uint8_t>(local_ssrc >> 24);
  packet[9] = static_cast<uint8_t>(local_ssrc >> 16);
  packet[10] = static_cast<uint8_t>(local_ssrc >> 8);
  packet[11] = static_cast<uint8_t>(local_ssrc);
  // RtpTimestampAt extrapolates from this pair for DTMF events and sender reports.
  last_rtp_ts = h.timestamp;
  last_rtp_ts_us = NowUs();
  last_send_us = last_rtp_ts_us;
  ++packets_sent;
  // Payload only, without headers, as the octet count of a sender report is defined.
  bytes_sent += static_cast<uint32_t>(h.payload_length);
  // Dump and history both take the packet before SRTP changes it: the dump is in the clear, and a
  // retransmission encrypts its own copy of the stored one.
  DumpLocked(1, packet.data(), packet.size());
  if (video) history[seq % kHistory] = packet;
  if (srtp_send.active() && !srtp_send.ProtectRtp(&packet)) return;
  if (!fd[0].valid() || dest_len[0] == 0) return;
  if (!socks5[0].empty()) packet.insert(packet.begin(), socks5[0].begin(), socks5[0].end());
  const int socket = fd[0].get();
  // Copied because `dest` may change as soon as the lock is released, which happens before the
  // send so that a system call does not hold up the channel.
  const sockaddr_storage to = dest[0];
  const socklen_t to_len = dest_len[0];
  lock.unlock();
  SendOn(socket, packet, reinterpret_cast<const sockaddr*>(&to), to_len);
}

// Without an RTCP socket the packet goes from the RTP socket to the RTP destination, so both kinds
// share one port. The caller holds the channel's lock.
void Channel::SendRtcpLocked(std::vector<uint8_t>* packet) {
  if (srtp_send.active() && !srtp_send.ProtectRtcp(packet)) return;
  int flow = fd[1].valid() ? 1 : 0;
  SendDatagramLocked(flow == 1, packet, reinterpret_cast<const sockaddr*>(&dest[flow]),
                     dest_len[flow]);
}

// Audio also admits telephone events and the redundancy type beside the codec. The send codec's
// type counts even when a separate receive codec is set.
bool Channel::NegotiatedPayloadTypeLocked(int pt) const {
  if (video) return (have_vrecv && pt == vrecv.pltype) || pt == vsend.pltype;
  return (have_recv_codec && pt == recv_codec.pltype) || pt == send_codec.pltype || pt == te_recv_pt ||
         pt == red_pt;
}

void Channel::OnDatagram(bool rtcp_socket, uint8_t* data, size_t len, const sockaddr_storage& from,
                         socklen_t from_len, uint64_t arrival_us) {
  {
    // The hook sees the datagram as it came off the socket, before any header is skipped or a
    // counter moves.
    std::lock_guard<std::mutex> lock(Engine::Get().hooks.mu);
    if (Engine::Get().hooks.drop &&
        Engine::Get().hooks.drop(Engine::Get().hooks.drop_context, id, rtcp_socket, data, len))
      return;
  }
  size_t skip = Socks5HeaderLength(data, len);
  data += skip;
  len -= skip;
  DatagramKind kind = ClassifyDatagram(data, len);
  if (video) {
    // Guests are video channels that share this channel's sockets and are not polled themselves,
    // so this is where their datagrams reach them. Null leaves the datagram with this channel.
    if (auto guest = GuestFor(kind, data, len, Endpoint::Of(from, from_len), arrival_us)) {
      guest->Receive(kind, rtcp_socket, data, len, from, from_len, arrival_us);
      return;
    }
  }
  Receive(kind, rtcp_socket, data, len, from, from_len, arrival_us);
}

// Each kind takes the lock for the state it touches, copies out the callbacks and pipelines it
// needs, and uses them after the release, so a host that calls back into the channel does not meet
// a held lock.
void Channel::Receive(DatagramKind kind, bool rtcp_socket, uint8_t* data, size_t len,
                      const sockaddr_storage& from, socklen_t from_len, uint64_t arrival_us) {
  if (kind == DatagramKind::kStun) {
    // STUN passes without the party filter and does not touch last_rx_us, so it does not put off
    // the packet time-out.
    QXMediaStunCallback cb;
    {
      std::lock_guard<std::mutex> lock(mu);
      wire_received += len;
      cb = on_stun;
    }
    if (cb) {
      std::string ip = platform::NumericHost(reinterpret_cast<const sockaddr*>(&from), from_len);
      cb(id, data, static_cast<int>(len), ip.c_str(),
         platform::SockaddrPort(reinterpret_cast<const sockaddr*>(&from)), rtcp_socket, video);
    }
    return;
  }
  if (kind == DatagramKind::kRtcp) {
    RtcpInfo info;
    bool pli = false;
    QXMediaKeyFrameRequestCallback key_cb = nullptr;
    std::shared_ptr<GstLine> encoder;
    {
      std::lock_guard<std::mutex> lock(mu);
      wire_received += len;
      // The sender's SSRC is in the clear in SRTCP too.
      if (len < 8 || !party.AcceptRtcp(Endpoint::Of(from, from_len), ReadBe32(data + 4))) {
        ++dropped;
        return;
      }
      if (srtp_recv.active()) {
        int n = srtp_recv.UnprotectRtcp(data, len);
        if (n < 0) {
          ++srtp_failures;
          return;
        }
        len = static_cast<size_t>(n);
      }
      if (!ParseRtcp(data, len, &info)) return;
      if (info.has_sr) {
        // Sent back in the next report together with the delay since, from which the sender works
        // out its round trip.
        last_sr_middle = info.sr_ntp_middle;
        last_sr_us = NowUs();
      }
      for (const RtcpReportBlock& block : info.reports) {
        // A report on another source, or from a peer that has had no sender report yet, says
        // nothing about this round trip.
        if (block.ssrc != local_ssrc || block.last_sr == 0) continue;
        uint32_t now_middle = static_cast<uint32_t>(NtpNow() >> 16);
        uint32_t rtt = now_middle - block.last_sr - block.delay_since_last_sr;
        // The unit is 1/65536 second: 6554 gives 100 ms. Values from 16 s up are dropped, which
        // also catches a difference that went below zero and wrapped.
        if (rtt < 0x100000) rtt_ms = static_cast<int>((static_cast<uint64_t>(rtt) * 1000) >> 16);
      }
      for (uint16_t seq : info.nack) {
        if (!video) break;
        std::vector<uint8_t> copy = history[seq % kHistory];
        RtpHeader h;
        // Numbers 1024 apart share a slot: 5 and 1029 both use slot 5. The number is therefore
        // compared, so that a newer packet is not sent in place of the one asked for.
        if (copy.empty() || !ParseRtpHeader(copy.data(), copy.size(), &h) || h.seq != seq) continue;
        if (srtp_send.active() && !srtp_send.ProtectRtp(&copy)) continue;
        SendDatagramLocked(false, &copy, reinterpret_cast<const sockaddr*>(&dest[0]), dest_len[0]);
      }
      if (info.pli && sending) {
        pli = true;
        key_cb = on_key_frame;
        // The shared pointer keeps the encoder's pipeline alive after the lock is released.
        encoder = send_line;
      }
    }
    if (pli) {
      if (encoder) ForceKeyFrame(encoder);
      if (key_cb) key_cb(id);
    }
    return;
  }
  if (kind != DatagramKind::kRtp) {
    // The conference media server's answer to this channel's member-video request, once.
    QXMediaVideoConferenceCallback conf_cb = nullptr;
    MemberVideoAnswer answer;
    {
      std::lock_guard<std::mutex> lock(mu);
      wire_received += len;
      if (!ReadMemberVideoAnswer(data, len, &answer) || !member_wait.Matches(Endpoint::Of(from, from_len), answer)) {
        ++dropped;
        return;
      }
      member_wait.armed = false;
      conf_cb = on_conf;
    }
    if (conf_cb) conf_cb(id, answer.result, answer.payload_type);
    return;
  }

  RtpHeader h;
  Taken taken[2];  // the stream's held first packet, when this one makes it the followed one
  // Owns the held packet's bytes while taken[0] points at them, so it must live until the delivery
  // loop at the end.
  std::vector<uint8_t> first;
  {
    std::lock_guard<std::mutex> lock(mu);
    wire_received += len;
    // Counts a refused packet and returns true for it. One from another stream goes into both
    // counters.
    auto turned_away = [this](PartyFilter::Verdict verdict) {
      if (verdict == PartyFilter::Verdict::kAccept) return false;
      ++dropped;
      if (verdict == PartyFilter::Verdict::kOtherStream) ++other_stream;
      return true;
    };
    // Strangers, and other streams while the followed one talks, are turned away before SRTP,
    // the time-out or any decoder sees them (the SSRC and number are in the clear in SRTP too).
    const Endpoint source = Endpoint::Of(from, from_len);
    // Classified as RTP: 12 bytes at least.
    if (turned_away(party.Screen(source, ReadBe32(data + 8), static_cast<uint16_t>(data[2] << 8 | data[3]), arrival_us)))
      return;
    if (srtp_recv.active()) {
      int n = srtp_recv.UnprotectRtp(data, len);
      if (n < 0) {
        ++srtp_failures;
        return;
      }
      len = static_cast<size_t>(n);
    }
    if (!ParseRtpHeader(data, len, &h)) {
      ++dropped;
      return;
    }
    // Keep-alives carry no payload, in whatever payload type the peer chose.
    const bool keepalive = h.payload_length == 0;
    const bool negotiated = NegotiatedPayloadTypeLocked(h.payload_type);
    // Runs after SRTP has accepted the packet, so one that fails there cannot move the filter on.
    // Keep-alives and payload types that were not agreed are passed as not counting toward a
    // stream.
    const PartyFilter::Verdict verdict = party.AcceptRtp(source, h.ssrc, h.seq, negotiated && !keepalive, arrival_us);
    if (verdict != PartyFilter::Verdict::kAccept && party.began_run()) {
      // A new stream's first packet (RFC 3550 A.1's probation), or the party's first at a new
      // address, held until the next shows it real: neither the start of a stream nor a move
      // loses a frame. A run begun by another SSRC does not take the place of one held a moment
      // ago: a flood's packets between the stream's first two would.
      if (held.valid && held.header.ssrc != h.ssrc && arrival_us < held.arrival_us + Held::kKeepUs) {
        turned_away(verdict);
        return;
      }
      // A held packet is not counted when it is put aside, so its refusal is counted here when
      // another replaces it, or below when the run completes without it.
      if (held.valid) turned_away(held.verdict);
      held.data.assign(data, data + len);
      held.header = h;
      held.arrival_us = arrival_us;
      held.verdict = verdict;
      held.valid = true;
      return;
    }
    if (turned_away(verdict)) return;
    if (!negotiated && !keepalive) {
      ++dropped;
      return;
    }
    // Reached by keep-alives too: they restart the packet time-out and arm its callback again,
    // though they carry nothing to play.
    last_rx_us = arrival_us;
    timeout_fired = false;
    if (keepalive) return;
    if (party.completed_run() && held.valid) {
      // The held packet is used only if it comes directly before this one. The cast carries the
      // test over the wrap: after 65535 comes 0.
      if (held.header.ssrc == h.ssrc && static_cast<uint16_t>(held.header.seq + 1) == h.seq) {
        first.swap(held.data);
        TakeRtpLocked(first.data(), first.size(), held.header, held.arrival_us, &taken[0]);
      } else {
        turned_away(held.verdict);
      }
      held.valid = false;
    }
    TakeRtpLocked(data, len, h, arrival_us, &taken[1]);
  }
  // Outside the lock, and in order, so the held packet reaches the receiver before the one that
  // confirmed it. An entry that TakeRtpLocked left unfilled does nothing.
  for (Taken& t : taken) {
    if (t.dtmf_cb) t.dtmf_cb(id, t.digit);
    if (t.voice) t.voice->Insert(t.header, t.data, t.arrival_us, NowUs());
    if (t.line) t.line->Push(t.data, t.len);
  }
}

// Counts and dumps the packet and notes in `out` where it is to go; Receive delivers it once the
// lock is released. `out` only points at the bytes, so they must stay in place until then.
void Channel::TakeRtpLocked(const uint8_t* data, size_t len, const RtpHeader& h, uint64_t arrival_us, Taken* out) {
  // Noted even while the channel is not receiving, since this is what ends the repeated requests
  // in OnTick.
  if (wanted_ssrc != 0 && SameStream(wanted_ssrc, h.ssrc)) wanted_heard = true;
  if (!receiving || (wanted_ssrc != 0 && !SameStream(wanted_ssrc, h.ssrc))) return;
  rx.Add(h.seq, h.timestamp, h.ssrc, h.payload_length, RecvClockRate(*this), arrival_us);
  DumpLocked(0, data, len);
  out->data = data;
  out->len = len;
  out->header = h;
  out->arrival_us = arrival_us;
  if (!video && h.payload_type == te_recv_pt) {
    // One digit per event (RFC 4733 2.5: its packets share a timestamp).
    TelephoneEvent event;
    // The digit is reported on the first packet of the event that arrives, whichever that is, so
    // losing the opening packet does not lose the digit. Later packets with the same timestamp and
    // SSRC are passed over.
    if (ParseTelephoneEvent(data + h.header_length, h.payload_length, &event) &&
        (!have_rx_event || rx_event_ts != h.timestamp || rx_event_ssrc != h.ssrc)) {
      have_rx_event = true;
      rx_event_ssrc = h.ssrc;
      rx_event_ts = h.timestamp;
      out->dtmf_cb = on_dtmf;
      out->digit = DtmfDigitOf(event.event);
    }
    return;
  }
  int want = video ? (have_vrecv ? vrecv.pltype : vsend.pltype)
                   : (have_recv_codec ? recv_codec.pltype : send_codec.pltype);
  if (h.payload_type == want || (!video && h.payload_type == red_pt)) {
    // The voice receiver is preferred; the pipeline gets the packet only when there is none.
    out->voice = voice_rx;
    if (!out->voice) out->line = recv_line;
  }
}

// Does whatever is due at `now` and returns how many microseconds the loop may wait before the
// next call: 100 ms at rest, 10 ms while digits are being sent, or less when the voice receiver
// asks for it.
uint64_t Channel::OnTick(uint64_t now) {
  uint64_t next = 100000;
  QXMediaPacketTimeoutCallback timeout_cb = nullptr;
  std::shared_ptr<VoiceReceiver> voice;
  {
    std::lock_guard<std::mutex> lock(mu);
    voice = voice_rx;
  }
  if (voice) {
    // Playout runs outside the channel's lock: it calls the host and the speaker.
    uint32_t decoded = 0;
    next = std::min(next, voice->Pull(now, &decoded));
    if (decoded) {
      std::lock_guard<std::mutex> lock(mu);
      decoder_packets += decoded;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    bool have_dest = dest_len[0] != 0;
    // Packet time-out.
    if (receiving && timeout_s > 0 && !timeout_fired) {
      // Counts from the latest of the last packet, or the creation if there was none, and the
      // moment the time-out was set, so setting one on a channel long silent does not fire at
      // once. After firing it stays quiet until a packet is accepted.
      const uint64_t since = std::max(last_rx_us ? last_rx_us : created_us, timeout_set_us);
      if (UsSince(now, since) >= static_cast<uint64_t>(timeout_s) * 1000000) {
        timeout_fired = true;
        timeout_cb = on_timeout;
      }
    }
    // DTMF events (RFC 4733 section 2.5): a packet every 50 ms, three end packets.
    if (have_dest && (dtmf_event >= 0 || !dtmf_queue.empty())) {
      next = 10000;
      // The next digit waits for dtmf_next_us, which the previous one set past its closing gap.
      if (dtmf_event < 0 && now >= dtmf_next_us) {
        dtmf_event = dtmf_queue.front();
        dtmf_queue.pop_front();
        dtmf_started_us = now;
        dtmf_next_us = now;
        dtmf_end_sent = 0;
        // Fixed for the whole digit: a receiver tells one event from the next by the timestamp.
        dtmf_ts = RtpTimestampAt(*this, now);
      }
      if (dtmf_event >= 0 && now >= dtmf_next_us) {
        // With ticks on time, packets go out at 0, 50 and 100 ms; the one at 150 is past the 120
        // ms tone and is the first end packet. The others follow at 170 and 190, and the next
        // digit may start at 250.
        uint64_t elapsed = now - dtmf_started_us;
        bool end = elapsed >= kDtmfToneUs;
        TelephoneEvent event;
        event.event = static_cast<uint8_t>(dtmf_event);
        event.end = end;
        event.volume = 10;
        // End packets all state the nominal length, not the time passed: 120 ms at 8000 Hz is 960.
        uint64_t duration = (end ? kDtmfToneUs : elapsed) * ClockRateOf(*this) / 1000000;
        event.duration = static_cast<uint16_t>(duration > 0xFFFF ? 0xFFFF : duration);
        std::vector<uint8_t> packet;
        // The first packet is built in the same tick that starts the digit, so elapsed is 0 for it
        // alone and only it carries the marker bit.
        WriteRtpHeader(&packet, static_cast<uint8_t>(te_send_pt), elapsed == 0, out_seq++,
                       dtmf_ts, local_ssrc);
        WriteTelephoneEvent(&packet, event);
        DumpLocked(1, packet.data(), packet.size());
        ++packets_sent;
        bytes_sent += 4;
        if (!srtp_send.active() || srtp_send.ProtectRtp(&packet))
          SendDatagramLocked(false, &packet, reinterpret_cast<const sockaddr*>(&dest[0]), dest_len[0]);
        if (end && ++dtmf_end_sent >= 3) {
          dtmf_event = -1;
          dtmf_next_us = now + kDtmfGapUs;
        } else {
          dtmf_next_us = end ? now + 20000 : now + kDtmfPacketUs;
        }
      }
    }
    // Keep-alive: an empty packet of the payload type when nothing went out for a while.
    if (have_dest && keepalive && keepalive_interval_s > 0 &&
        UsSince(now, last_send_us) >= static_cast<uint64_t>(keepalive_interval_s) * 1000000) {
      // For audio this repeats the last sequence number used rather than taking a new one, so the
      // media that follows shows no gap.
      std::vector<uint8_t> packet;
      WriteRtpHeader(&packet, static_cast<uint8_t>(keepalive_pt), false,
                     static_cast<uint16_t>(out_seq - 1), last_rtp_ts, local_ssrc);
      last_send_us = now;
      if (!srtp_send.active() || srtp_send.ProtectRtp(&packet))
        SendDatagramLocked(false, &packet, reinterpret_cast<const sockaddr*>(&dest[0]), dest_len[0]);
    }
    // A stream asked for by its SSRC is asked for again until it comes (the media server
    // starts forwarding it, its sender makes a key frame).
    if (have_dest && video && wanted_ssrc != 0 && !wanted_heard &&
        (wanted_asked_us == 0 || UsSince(now, wanted_asked_us) >= kRtcpIntervalUs)) {
      // A zero time means not asked yet and asks at once; after that the request is repeated once
      // a second.
      wanted_asked_us = now;
      std::vector<uint8_t> packet;
      // A compound RTCP packet has to begin with a report, so one without sender data or block
      // goes ahead of the request.
      WriteRtcpReport(&packet, local_ssrc, nullptr, nullptr);
      WriteRtcpPli(&packet, local_ssrc, wanted_ssrc);
      SendRtcpLocked(&packet);
    }
    // Retransmission requests gathered from the jitter buffer.
    if (have_dest && !pending_nack.empty() && rx.started) {
      std::vector<uint8_t> packet;
      WriteRtcpReport(&packet, local_ssrc, nullptr, nullptr);
      WriteRtcpNack(&packet, local_ssrc, rx.ssrc, pending_nack);
      // Cleared once written, so a number is requested again only if it is gathered again.
      pending_nack.clear();
      SendRtcpLocked(&packet);
    }
    // RTCP reports.
    if (have_dest && (sending || receiving) && rtcp_mode != 0 &&
        UsSince(now, last_rtcp_us) >= kRtcpIntervalUs) {
      // Set whether or not the send succeeds, so a failing destination is not retried on each
      // tick.
      last_rtcp_us = now;
      SenderInfo sender;
      sender.ntp = NtpNow();
      sender.rtp_timestamp = RtpTimestampAt(*this, now);
      sender.packets = packets_sent;
      sender.octets = bytes_sent;
      RtcpReportBlock block;
      if (rx.started) {
        // The fraction covers only the time since the last report: 50 expected and 45 received
        // give (5 << 8) / 50 = 25, in units of 1/256. Late packets and repeats can make the loss
        // negative, hence the signed type, and that counts as 0.
        uint32_t expected = rx.Expected();
        uint32_t expected_interval = expected - rx.expected_prior;
        uint32_t received_interval = rx.received - rx.received_prior;
        rx.expected_prior = expected;
        rx.received_prior = rx.received;
        int32_t lost_interval = static_cast<int32_t>(expected_interval - received_interval);
        rx.fraction_lost = expected_interval == 0 || lost_interval <= 0
                               ? 0
                               : static_cast<uint8_t>((lost_interval << 8) / expected_interval);
        block.ssrc = rx.ssrc;
        block.fraction_lost = rx.fraction_lost;
        block.cumulative_lost = rx.Lost();
        block.extended_max = rx.ExtendedMax();
        block.jitter = static_cast<uint32_t>(rx.jitter);
        block.last_sr = last_sr_middle;
        // In units of 1/65536 second: 500 ms gives 32768. It stays 0 until a sender report has
        // come.
        block.delay_since_last_sr =
            last_sr_us ? static_cast<uint32_t>((UsSince(now, last_sr_us) << 16) / 1000000) : 0;
      }
      std::vector<uint8_t> packet;
      // Until something has been sent there is no sender part, and until something has been
      // received no block.
      WriteRtcpReport(&packet, local_ssrc, packets_sent ? &sender : nullptr,
                      rx.started ? &block : nullptr);
      SendRtcpLocked(&packet);
    }
  }
  if (timeout_cb) timeout_cb(id);
  return next;
}

Engine& Engine::Get() {
  static Engine* engine = new Engine();  // lives until exit: GStreamer threads may outlast statics
  return *engine;
}

// The other settings are read only when the first is set and is neither empty nor "0". A tone that
// is not a positive number becomes 440.
Engine::Engine() {
  if (const char* on = getenv("QX_MEDIA_TEST_DEVICES"); on && *on && strcmp(on, "0") != 0) {
    test_enabled_ = true;
    if (const char* hz = getenv("QX_MEDIA_TEST_TONE_HZ")) tone_hz_ = atoi(hz) > 0 ? atoi(hz) : 440;
    if (const char* wav = getenv("QX_MEDIA_TEST_MIC_WAV")) mic_wav_ = wav;
    if (const char* wav = getenv("QX_MEDIA_TEST_SPEAKER_WAV")) speaker_wav_ = wav;
  }
}

QXMediaTestDevices Engine::TestDevices() {
  // The texts stay valid while the settings do not change; callers copy what they keep.
  std::lock_guard<std::mutex> lock(mu);
  QXMediaTestDevices d = {};
  d.enabled = test_enabled_;
  d.toneHz = tone_hz_;
  d.toneLevel = tone_level_;
  d.micWav = mic_wav_.c_str();
  d.speakerWav = speaker_wav_.c_str();
  d.cameraPattern = camera_pattern_;
  return d;
}

// Out-of-range values are replaced, not refused: a level has to lie above 0 and not above 1,
// otherwise it is 0.5. The paths are copied, so the caller's strings need not outlive the call.
void Engine::SetTestDevices(const QXMediaTestDevices& d) {
  std::lock_guard<std::mutex> lock(mu);
  test_enabled_ = d.enabled;
  tone_hz_ = d.toneHz > 0 ? d.toneHz : 440;
  tone_level_ = d.toneLevel > 0 && d.toneLevel <= 1 ? d.toneLevel : 0.5;
  mic_wav_ = d.micWav ? d.micWav : "";
  speaker_wav_ = d.speakerWav ? d.speakerWav : "";
  camera_pattern_ = d.cameraPattern;
}

std::shared_ptr<Channel> Engine::FindChannel(int id) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second;
}

// An id of the other kind is treated as unknown, so an audio call cannot reach a video channel.
std::shared_ptr<Channel> Engine::FindChannel(int id, bool video) {
  auto channel = FindChannel(id);
  return channel && channel->video == video ? channel : nullptr;
}

int Engine::CreateChannel(bool video) {
  std::lock_guard<std::mutex> lock(mu);
  // Ids only count up, so one kept after its channel was deleted does not find a newer channel.
  int id = next_channel_++;
  channels_[id] = std::make_shared<Channel>(id, video);
  return id;
}

void Engine::DeleteChannel(int id) {
  // Keeps the channel alive past its removal from the table, so that ReleaseSharing, and its
  // destruction if this is the last reference, run without the engine's lock.
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    channel = it->second;
    channels_.erase(it);
  }
  ReleaseSharing(channel);
  SocketsChanged();
}

// A copy, so callers can lock each channel in turn without holding the engine's lock.
std::vector<std::shared_ptr<Channel>> Engine::AllChannels() {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::shared_ptr<Channel>> all;
  for (auto& [id, channel] : channels_) all.push_back(channel);
  return all;
}

std::vector<std::shared_ptr<Capture>> Engine::AllCaptures() {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::shared_ptr<Capture>> all;
  for (auto& [id, capture] : captures_) all.push_back(capture);
  return all;
}

std::shared_ptr<Capture> Engine::FindCapture(int id) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = captures_.find(id);
  return it == captures_.end() ? nullptr : it->second;
}

int Engine::AddCapture(std::shared_ptr<Capture> capture) {
  std::lock_guard<std::mutex> lock(mu);
  capture->id = next_capture_++;
  captures_[capture->id] = capture;
  return capture->id;
}

void Engine::RemoveCapture(int id) {
  std::shared_ptr<Capture> capture;  // released after the lock: its pipelines may still stop
  std::lock_guard<std::mutex> lock(mu);
  auto it = captures_.find(id);
  if (it == captures_.end()) return;
  capture = std::move(it->second);
  captures_.erase(it);
}

void Engine::SocketsChanged() {
  // Raised before the signal, so the woken loop finds the new number and rebuilds its list.
  generation_.fetch_add(1);
  StartIo();
  wake_.Signal();
}

// Ends the current wait so that the channels are ticked at once; the list of sockets is kept.
void Engine::Wake() {
  StartIo();
  wake_.Signal();
}

void Engine::StartIo() {
  std::lock_guard<std::mutex> lock(mu);
  if (io_.joinable()) return;
  // Each thread gets a stop flag of its own, held by its closure, so starting a new thread cannot
  // revive one that was told to stop.
  io_stop_ = std::make_shared<std::atomic<bool>>(false);
  io_.Start("qx-media-io", [this, stop = io_stop_] { IoLoop(stop); });
}

void Engine::StopIo() {
  Thread io;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Does nothing while channels exist. DeleteChannel itself starts the thread if needed, so this
    // belongs after the last deletion.
    if (!channels_.empty() || !io_.joinable()) return;
    io_stop_->store(true);
    // Moved out so that the join happens without the engine's lock: the loop takes that lock to
    // rebuild its list, and joining under it could wait for ever.
    io = std::move(io_);
  }
  wake_.Signal();
  io.Join();
}

void Engine::IoLoop(const std::shared_ptr<std::atomic<bool>>& stop) {
  struct Entry {
    std::weak_ptr<Channel> channel;
    bool rtcp;
  };
  std::vector<pollfd> fds;
  std::vector<Entry> entries;
  // A value the counter does not start from, so the first pass builds the list.
  uint64_t built = ~0ULL;
  auto batch = std::make_unique<ReceiveBatch>();
  std::vector<std::weak_ptr<Channel>> all;
  while (!stop->load()) {
    if (built != generation_.load()) {
      // Read before the table is walked: a change made during the walk leaves the numbers
      // different and causes another rebuild.
      built = generation_.load();
      // Slot 0 is the wake descriptor. The empty entry beside it keeps both vectors on the same
      // index.
      fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
      entries.assign(1, Entry{});
      all.clear();
      std::lock_guard<std::mutex> lock(mu);
      for (auto& [id, channel] : channels_) {
        // Guests are listed for ticking before they are left out of the polling, as their timers
        // still have to run.
        all.push_back(channel);
        std::lock_guard<std::mutex> channel_lock(channel->mu);
        if (channel->guest) continue;  // its host reads the shared sockets
        for (int flow = 0; flow < 2; ++flow) {
          if (!channel->fd[flow].valid()) continue;
          fds.push_back(pollfd{channel->fd[flow].get(), POLLIN, 0});
          entries.push_back(Entry{channel, flow == 1});
        }
      }
    }
    uint64_t wait_us = 100000;
    uint64_t now = NowUs();
    for (auto& weak : all)
      if (auto channel = weak.lock()) wait_us = std::min(wait_us, channel->OnTick(now));
    // Rounded up: a frame due in half a millisecond is not a reason to spin.
    int n = poll(fds.data(), fds.size(), static_cast<int>((wait_us + 999) / 1000));
    // A time-out or an interrupted poll goes round again, which ticks the channels.
    if (n <= 0) continue;
    if (fds[0].revents) wake_.Drain();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // The channel may have been deleted since the list was built; the weak pointer shows that,
      // and its events are passed over.
      auto channel = entries[i].channel.lock();
      if (!channel) continue;
      // Drain what is queued, a bounded number at a time so no channel starves the others.
      for (int k = 0; k < 8; ++k) {
        // Eight batches of eight: one socket yields at most 64 datagrams before the next has its
        // turn.
        const unsigned got = batch->Take(fds[i].fd);
        for (unsigned m = 0; m < got; ++m)
          channel->OnDatagram(entries[i].rtcp, batch->data(m), batch->size(m), batch->from(m), batch->from_len(m),
                              batch->arrival_us(m));
        if (got < ReceiveBatch::kMax) break;
      }
    }
  }
}

// One figure of a channel for the tests, read under its lock; -1 for no channel.
template <typename Figure>
int ChannelFigure(int channel, Figure figure) {
  auto c = Engine::Get().FindChannel(channel);
  if (!c) return -1;
  std::lock_guard<std::mutex> lock(c->mu);
  return static_cast<int>(figure(*c));
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_start_rtp_dump(int channel, bool video, const char* file, int direction) {
  if (!file || !*file || direction < 0 || direction > 2) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(channel, video);
  if (!c) return kEngineBadChannel;
  FILE* f = fopen(file, "wb");
  if (!f) return kEngineFileFailed;
  // When both directions are recorded they share this handle, and the file closes when the last of
  // them lets go of it.
  std::shared_ptr<FILE> out(f, fclose);
  // rtptools' rtpdump: a text line, then start time, source and port in network order.
  qx::WallTime now = qx::WallNow();
  std::lock_guard<std::mutex> lock(c->mu);
  fprintf(f, "#!rtpplay1.0 0.0.0.0/%d\n", c->local_port[0]);
  // The source address in bytes 8 to 11 and the last two bytes stay zero.
  uint8_t head[16] = {};
  uint32_t sec = static_cast<uint32_t>(now.seconds), usec = static_cast<uint32_t>(now.micros);
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<uint8_t>(sec >> (24 - 8 * i));
    head[4 + i] = static_cast<uint8_t>(usec >> (24 - 8 * i));
  }
  head[12] = static_cast<uint8_t>(c->local_port[0] >> 8);
  head[13] = static_cast<uint8_t>(c->local_port[0]);
  fwrite(head, 1, sizeof head, f);
  c->dump_start_us = NowUs();
  // Direction 0 records both ways, 1 only what is received and 2 only what is sent.
  if (direction != 2) c->dump[0] = out;
  if (direction != 1) c->dump[1] = out;
  return kEngineOk;
}

int QXMedia_stop_rtp_dump(int channel, bool video, int direction) {
  if (direction < 0 || direction > 2) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(channel, video);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  if (direction != 2) c->dump[0].reset();
  if (direction != 1) c->dump[1].reset();
  return kEngineOk;
}

void QXEngineTest_set_drop_hook(QXEngineDropHook hook, void* context) {
  // OnDatagram calls the hook under this same lock, so once this returns the old hook is no longer
  // running. A hook must not call this function itself, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(Engine::Get().hooks.mu);
  Engine::Get().hooks.drop = hook;
  Engine::Get().hooks.drop_context = context;
}

int QXEngineTest_decoder_packets(int channel) {
  return ChannelFigure(channel, [](const Channel& c) { return c.decoder_packets; });
}

int QXEngineTest_voice_counters(int channel, QXVoiceReceiveCounters* out) {
  if (!out) return kEngineBadArgument;
  *out = {};
  auto c = Engine::Get().FindChannel(channel);
  if (!c) return kEngineBadArgument;
  std::shared_ptr<VoiceReceiver> voice;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    voice = c->voice_rx;
  }
  // A channel without a voice receiver is no error: its counters are all zero.
  if (!voice) return kEngineOk;
  // Counters are read after the channel's lock is released, and copied below by position, so the
  // order there has to follow the fields of QXVoiceReceiveCounters.
  const VoiceReceiver::Counters v = voice->counters();
  *out = {v.decoded,   v.concealed,  v.silence_filled, v.late_dropped, v.new_source,   v.resumed,
          v.carried_on, v.jumped,    v.stopped,        v.catch_ups,    v.stretched,    v.compressed,
          v.played_us,  v.stretched_us, v.compressed_us, v.latency_us};
  return kEngineOk;
}

int QXEngineTest_other_stream_packets(int channel) {
  return ChannelFigure(channel, [](const Channel& c) { return c.other_stream; });
}

int QXEngineTest_stream_changes(int channel) {
  return ChannelFigure(channel, [](const Channel& c) {
    // The first stream taken is not a change: three streams make two changes, and none makes 0
    // instead of wrapping.
    const uint32_t taken = c.party.streams_taken();
    return taken > 0 ? taken - 1 : 0;
  });
}

int QXEngineTest_rendered_frames(int channel) {
  return ChannelFigure(channel, [](const Channel& c) { return c.rendered_frames; });
}

int QXEngineTest_srtp_failures(int channel) {
  return ChannelFigure(channel, [](const Channel& c) { return c.srtp_failures; });
}

}  // extern "C"
