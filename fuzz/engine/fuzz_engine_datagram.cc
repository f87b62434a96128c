// Every received datagram's road through the engine's parsers: SOCKS5 header, demux, RTP,
// RTCP, telephone events, and SRTP/SRTCP unprotect with a fixed key.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/srtp_context.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SrtpContext* in = [] {
    auto* c = new SrtpContext();
    c->Start(1, "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk", false);
    return c;
  }();
  std::vector<uint8_t> buf(data, data + size);
  size_t skip = Socks5HeaderLength(buf.data(), buf.size());
  uint8_t* p = buf.data() + skip;
  size_t len = buf.size() - skip;
  switch (ClassifyDatagram(p, len)) {
    case DatagramKind::kRtp: {
      RtpHeader h;
      if (ParseRtpHeader(p, len, &h)) {
        TelephoneEvent e;
        ParseTelephoneEvent(p + h.header_length, h.payload_length, &e);
      }
      in->UnprotectRtp(p, len);
      break;
    }
    case DatagramKind::kRtcp: {
      RtcpInfo info;
      ParseRtcp(p, len, &info);
      int n = in->UnprotectRtcp(p, len);
      if (n > 0) ParseRtcp(p, static_cast<size_t>(n), &info);
      break;
    }
    default:
      break;
  }
  return 0;
}
