/*
 * Turns raw datagram bytes into the structs of the header and appends outgoing packets to byte
 * vectors, all in network byte order. Classification looks only at leading bytes and lengths; the
 * parsers then check each length before reading the fields behind it. The writers append without
 * clearing the vector, so packets can be built up one after another in the same buffer. No state
 * is kept between calls.
 */
#include "engine/rtp_packet.h"

namespace qx::engine {

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

constexpr uint32_t kStunMagicCookie = 0x2112A442;

}  // namespace

// The address type in the fourth byte sets the length: a domain name of 11 bytes gives 4 + 1 + 11
// + 2 = 18. A header cut short by the end of the datagram also gives 0.
size_t Socks5HeaderLength(const uint8_t* data, size_t len) {
  if (len < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0) return 0;
  size_t n = 0;
  switch (data[3]) {
    case 1: n = 4 + 4 + 2; break;
    case 4: n = 4 + 16 + 2; break;
    case 3:
      if (len < 5) return 0;
      n = 4 + 1 + data[4] + 2;
      break;
    default: return 0;
  }
  return n <= len ? n : 0;
}

bool IsStun(const uint8_t* data, size_t len) {
  if (len < 20 || (data[0] & 0xC0) != 0) return false;
  size_t body = Get16(data + 2);
  // The length field leaves out the 20-byte header and must account for the whole datagram, so
  // trailing bytes make it fail.
  return (body & 3) == 0 && body + 20 == len && ReadBe32(data + 4) == kStunMagicCookie;
}

DatagramKind ClassifyDatagram(const uint8_t* data, size_t len) {
  if (IsStun(data, len)) return DatagramKind::kStun;
  if (len < 4 || (data[0] >> 6) != 2) return DatagramKind::kUnknown;
  // The second byte of RTP holds the marker bit and payload type, so a marked RTP packet of
  // payload type 64..95 would read as 192..223 and be taken for RTCP.
  if (data[1] >= 192 && data[1] <= 223) return len >= 8 ? DatagramKind::kRtcp : DatagramKind::kUnknown;
  return len >= 12 ? DatagramKind::kRtp : DatagramKind::kUnknown;
}

bool ParseRtpHeader(const uint8_t* data, size_t len, RtpHeader* out) {
  if (len < 12 || (data[0] >> 6) != 2) return false;
  size_t header = 12 + 4u * (data[0] & 0x0F);
  if (header > len) return false;
  if (data[0] & 0x10) {  // extension
    if (header + 4 > len) return false;
    // The extension's length field counts 32-bit words after its own 4-byte header, so a value of
    // 2 adds 12 bytes.
    header += 4 + 4u * Get16(data + header + 2);
    if (header > len) return false;
  }
  size_t padding = 0;
  if (data[0] & 0x20) {
    padding = data[len - 1];
    // The last byte counts the padding including itself, hence 0 is invalid. The bound also keeps
    // the payload_length subtraction below from wrapping.
    if (padding == 0 || header + padding > len) return false;
  }
  out->payload_type = data[1] & 0x7F;
  out->marker = (data[1] & 0x80) != 0;
  out->seq = Get16(data + 2);
  out->timestamp = ReadBe32(data + 4);
  out->ssrc = ReadBe32(data + 8);
  out->header_length = header;
  out->payload_length = len - header - padding;
  return true;
}

void WriteRtpHeader(std::vector<uint8_t>* out, uint8_t payload_type, bool marker, uint16_t seq,
                    uint32_t timestamp, uint32_t ssrc) {
  out->push_back(0x80);
  out->push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F)));
  Put16(out, seq);
  Put32(out, timestamp);
  Put32(out, ssrc);
}

// Walks the packets of the compound one by one, skipping types it doesn't use. Figures from
// earlier packets may already be in out when a later one turns out malformed, so out counts only
// when the result is true.
bool ParseRtcp(const uint8_t* data, size_t len, RtcpInfo* out) {
  *out = RtcpInfo();
  if (len < 8) return false;
  size_t pos = 0;
  while (pos < len) {
    if (len - pos < 4) return false;
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) return false;
    // The length field is in 32-bit words minus one: 7 means 32 bytes. The result is at least 4,
    // so the loop always moves on.
    size_t size = 4u * (Get16(p + 2) + 1u);
    if (size > len - pos) return false;
    int count = p[0] & 0x1F;
    uint8_t type = p[1];
    size_t blocks_at = 0;
    if (type == 200 && size >= 28) {  // SR
      out->has_sr = true;
      out->sender_ssrc = ReadBe32(p + 4);
      out->sr_ntp_middle = ReadBe32(p + 10);
      out->sr_packets = ReadBe32(p + 20);
      out->sr_octets = ReadBe32(p + 24);
      blocks_at = 28;
    } else if (type == 201 && size >= 8) {  // RR
      out->sender_ssrc = ReadBe32(p + 4);
      blocks_at = 8;
    } else if ((type == 205 || type == 206) && size >= 12) {  // RTPFB, PSFB
      if (type == 206 && (count == 1 || count == 4)) out->pli = true;  // PLI, FIR
      if (type == 205 && count == 1) {
        for (size_t at = 12; at + 4 <= size; at += 4) {
          uint16_t pid = Get16(p + at);
          uint16_t blp = Get16(p + at + 2);
          out->nack.push_back(pid);
          // Bit 0 stands for the number after pid: pid 100 with blp 0x0005 asks for 100, 101 and
          // 103. The cast wraps past 65535 to 0.
          for (int bit = 0; bit < 16; ++bit)
            if (blp & (1u << bit)) out->nack.push_back(static_cast<uint16_t>(pid + bit + 1));
        }
      }
    }
    if (blocks_at) {
      for (int i = 0; i < count && blocks_at + 24 <= size; ++i, blocks_at += 24) {
        const uint8_t* b = p + blocks_at;
        RtcpReportBlock r;
        r.ssrc = ReadBe32(b);
        r.fraction_lost = b[4];
        // The word read here starts with the fraction_lost byte, which the mask removes.
        r.cumulative_lost = ReadBe32(b + 4) & 0xFFFFFF;
        r.extended_max = ReadBe32(b + 8);
        r.jitter = ReadBe32(b + 12);
        r.last_sr = ReadBe32(b + 16);
        r.delay_since_last_sr = ReadBe32(b + 20);
        out->reports.push_back(r);
      }
    }
    pos += size;
  }
  return true;
}

void WriteRtcpReport(std::vector<uint8_t>* out, uint32_t ssrc, const SenderInfo* sender,
                     const RtcpReportBlock* block) {
  // The packet's length in words without its first, as RTCP wants it: a sender report with a block
  // gives 1 + 5 + 6 = 12, or 52 bytes in all.
  size_t words = 1 + (sender ? 5 : 0) + (block ? 6 : 0);
  out->push_back(static_cast<uint8_t>(0x80 | (block ? 1 : 0)));
  out->push_back(sender ? 200 : 201);
  Put16(out, static_cast<uint16_t>(words));
  Put32(out, ssrc);
  if (sender) {
    Put32(out, static_cast<uint32_t>(sender->ntp >> 32));
    Put32(out, static_cast<uint32_t>(sender->ntp));
    Put32(out, sender->rtp_timestamp);
    Put32(out, sender->packets);
    Put32(out, sender->octets);
  }
  if (block) {
    Put32(out, block->ssrc);
    Put32(out, static_cast<uint32_t>(block->fraction_lost) << 24 | (block->cumulative_lost & 0xFFFFFF));
    Put32(out, block->extended_max);
    Put32(out, block->jitter);
    Put32(out, block->last_sr);
    Put32(out, block->delay_since_last_sr);
  }
}

void WriteRtcpPli(std::vector<uint8_t>* out, uint32_t sender_ssrc, uint32_t media_ssrc) {
  out->push_back(0x81);
  out->push_back(206);
  Put16(out, 2);
  Put32(out, sender_ssrc);
  Put32(out, media_ssrc);
}

// Each number is tried only against the last pair, so ascending input packs best: 10, 12, 30
// become (10, 0x0002) and (30, 0). The 16-bit offset carries over the wrap, so 1 after 65535 is
// offset 2. An empty list writes nothing.
void WriteRtcpNack(std::vector<uint8_t>* out, uint32_t sender_ssrc, uint32_t media_ssrc,
                   const std::vector<uint16_t>& seqs) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  for (uint16_t seq : seqs) {
    if (!pairs.empty()) {
      uint16_t offset = static_cast<uint16_t>(seq - pairs.back().first);
      if (offset == 0) continue;
      if (offset <= 16) {
        pairs.back().second |= static_cast<uint16_t>(1u << (offset - 1));
        continue;
      }
    }
    pairs.emplace_back(seq, 0);
  }
  if (pairs.empty()) return;
  out->push_back(0x81);
  out->push_back(205);
  Put16(out, static_cast<uint16_t>(2 + pairs.size()));
  Put32(out, sender_ssrc);
  Put32(out, media_ssrc);
  for (auto& [pid, blp] : pairs) {
    Put16(out, pid);
    Put16(out, blp);
  }
}

bool ParseTelephoneEvent(const uint8_t* payload, size_t len, TelephoneEvent* out) {
  if (len < 4 || payload[0] > 15) return false;
  out->event = payload[0];
  out->end = (payload[1] & 0x80) != 0;
  out->volume = payload[1] & 0x3F;
  out->duration = Get16(payload + 2);
  return true;
}

void WriteTelephoneEvent(std::vector<uint8_t>* out, const TelephoneEvent& event) {
  out->push_back(event.event);
  out->push_back(static_cast<uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3F)));
  Put16(out, event.duration);
}

int DtmfEventOf(char digit) {
  // Raw event numbers can be tested first because the characters accepted below all have codes
  // above 15.
  if (digit >= 0 && digit <= 15) return digit;
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit == '*') return 10;
  if (digit == '#') return 11;
  if (digit >= 'A' && digit <= 'D') return 12 + digit - 'A';
  if (digit >= 'a' && digit <= 'd') return 12 + digit - 'a';
  return -1;
}

char DtmfDigitOf(int event) {
  static const char kDigits[] = "0123456789*#ABCD";
  // The table order mirrors DtmfEventOf, so 10 gives '*' and 12 gives 'A'.
  return event >= 0 && event <= 15 ? kDigits[event] : '?';
}

}  // namespace qx::engine
