// Wire formats the engine reads and writes itself on its sockets: the datagram demux (STUN,
// SOCKS5 UDP header, RTP, RTCP), RTP headers, the RTCP packets we send and act on (SR, RR,
// PLI, generic NACK) and RFC 4733 telephone events. Plain functions over bytes; every parser
// checks lengths and refuses what does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::engine {

// A 32-bit field in network byte order; the caller has checked that four bytes are there.
inline uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

enum class DatagramKind { kStun, kRtp, kRtcp, kUnknown };

// Length of a SOCKS5 UDP request header (RFC 1928 section 7) at the start of the datagram, or 0
// when it does not start with one. Fragments (FRAG != 0) are not supported and give 0.
size_t Socks5HeaderLength(const uint8_t* data, size_t len);
// STUN (RFC 5389): the two leading zero bits, a length that fits, the magic cookie.
bool IsStun(const uint8_t* data, size_t len);
// What a datagram is, after any SOCKS5 header was taken off. RTP and RTCP share a socket when
// the peer multiplexes them (RFC 5761: RTCP packet types 192..223).
DatagramKind ClassifyDatagram(const uint8_t* data, size_t len);

struct RtpHeader {
  uint8_t payload_type = 0;
  bool marker = false;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t header_length = 0;   // fixed header, CSRCs and extension
  size_t payload_length = 0;  // without padding
};
bool ParseRtpHeader(const uint8_t* data, size_t len, RtpHeader* out);
// Writes a 12-byte RTP header in front of nothing; the caller appends the payload.
void WriteRtpHeader(std::vector<uint8_t>* out, uint8_t payload_type, bool marker, uint16_t seq,
                    uint32_t timestamp, uint32_t ssrc);

// The figures of one RTCP compound packet that the engine acts on.
struct RtcpReportBlock {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;  // 24 bits
  uint32_t extended_max = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;  // 1/65536 s
};
struct RtcpInfo {
  bool has_sr = false;
  uint32_t sender_ssrc = 0;
  uint32_t sr_ntp_middle = 0;  // middle 32 bits of the SR's NTP time stamp
  uint32_t sr_packets = 0;
  uint32_t sr_octets = 0;
  std::vector<RtcpReportBlock> reports;
  bool pli = false;           // picture loss indication (or full intra request)
  std::vector<uint16_t> nack;  // sequence numbers asked for again
};
// False when the packet is not a well-formed RTCP compound (nothing is then acted on).
bool ParseRtcp(const uint8_t* data, size_t len, RtcpInfo* out);

struct SenderInfo {
  uint64_t ntp = 0;  // NTP time stamp of now
  uint32_t rtp_timestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;
};
// An SR (when `sender` is set) or an RR from `ssrc`, with at most one report block.
void WriteRtcpReport(std::vector<uint8_t>* out, uint32_t ssrc, const SenderInfo* sender,
                     const RtcpReportBlock* block);
void WriteRtcpPli(std::vector<uint8_t>* out, uint32_t sender_ssrc, uint32_t media_ssrc);
// Generic NACK (RFC 4585) for the sequence numbers given, packed into PID/BLP pairs.
void WriteRtcpNack(std::vector<uint8_t>* out, uint32_t sender_ssrc, uint32_t media_ssrc,
                   const std::vector<uint16_t>& seqs);

// RFC 4733 event payload.
struct TelephoneEvent {
  uint8_t event = 0;  // 0..9 digits, 10 '*', 11 '#', 12..15 'A'..'D'
  bool end = false;
  uint8_t volume = 0;
  uint16_t duration = 0;
};
bool ParseTelephoneEvent(const uint8_t* payload, size_t len, TelephoneEvent* out);
void WriteTelephoneEvent(std::vector<uint8_t>* out, const TelephoneEvent& event);
// '0'..'9', '*', '#', 'A'..'D' (either case) or 0..15 to the event number; -1 for anything else.
int DtmfEventOf(char digit);
char DtmfDigitOf(int event);

}  // namespace qx::engine
