/*
 * Carries a call's RTP and RTCP through a SOCKS5 proxy by opening one UDP association per flow.
 * StartCallRelays drives the work, audio before video: it associates a local port pair, hands the
 * engine the resulting relay addresses with headers naming the peer, then reports to the observer.
 * The proxy settings must be stored before that, since each association reads them when it opens.
 * Relay addresses are written on success and read back by slot.
 */
#include "call/call_proxy.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "call/call_media.h"
#include "transport/socks5_udp.h"

// `fn` must be a string literal, because it is joined to the class prefix by literal
// concatenation.
#define QX_PROXY_LOG(level, fn, ...) \
  log_message("source/call/QXcallProxy", __LINE__, "QXcallProxy::" fn, (level), __VA_ARGS__)

namespace qx {
namespace {

namespace relay = socks5_relay;
using transport::Socks5Result;

// The relay's codes for the transport client's results, as the call has always reported them.
int RelayCode(Socks5Result r) {
  // Several results share a code, for instance a closed and a silent proxy; connect logs the
  // result's own text, which keeps them apart.
  switch (r) {
    case Socks5Result::kOk: return 0;
    case Socks5Result::kTooLong:
    case Socks5Result::kAuthRefused: return relay::kAuthRefused;
    case Socks5Result::kConnectFailed: return err::kFileConnect;
    case Socks5Result::kSendFailed: return err::kFileSend;
    case Socks5Result::kClosed:
    case Socks5Result::kSilent: return err::kFileServerClosed;
    case Socks5Result::kNoneRefused: return relay::kNoAuthRefused;
    case Socks5Result::kMethodVersion: return relay::kBadVersion;
    case Socks5Result::kMethodUnknown: return relay::kBadMethod;
    case Socks5Result::kRequestRefused:
    case Socks5Result::kAddressType:
    case Socks5Result::kBoundNotIpv4: return relay::kAssociateRefused;
  }
  // Reached only by a value without a case above; it must be nonzero, or connect would take it for
  // success.
  return relay::kAssociateRefused;
}

const char* SlotName(QXcallProxy::Slot slot) {
  static const char* const kNames[] = {"audio rtp", "audio rtcp", "video rtp", "video rtcp"};
  // The index is not checked here: connect validates the slot first, and the names must stay in
  // the order of Slot.
  return kNames[slot];
}

}  // namespace

// Defined here, as is the destructor, because the header only forward-declares the association
// type that the unique_ptr members must be able to delete.
QXcallProxy::QXcallProxy() = default;

QXcallProxy::~QXcallProxy() { closeAll(); }

void QXcallProxy::setProxy(const char* host, int port, int authType, const char* user, const char* password) {
  host_ = host ? host : "";
  port_ = port;
  authType_ = authType;
  user_ = user ? user : "";
  password_ = password ? password : "";
  // The user name and password are kept out of the log.
  QX_PROXY_LOG(TRACE_INFO, "setProxy", "host=%s,port=%d,authType=%d", host_.c_str(), port_, authType_);
}

int QXcallProxy::connectAudio(int rtpPort, int rtcpPort) {
  // If RTP fails, RTCP is not tried; if RTCP fails, the RTP association stays open in its slot.
  int r = connect(rtpPort, kAudioRtp, &relays_[kAudioRtp].ip, &relays_[kAudioRtp].port);
  return r != 0 ? r : connect(rtcpPort, kAudioRtcp, &relays_[kAudioRtcp].ip, &relays_[kAudioRtcp].port);
}

int QXcallProxy::connectVideo(int rtpPort, int rtcpPort) {
  int r = connect(rtpPort, kVideoRtp, &relays_[kVideoRtp].ip, &relays_[kVideoRtp].port);
  return r != 0 ? r : connect(rtcpPort, kVideoRtcp, &relays_[kVideoRtcp].ip, &relays_[kVideoRtcp].port);
}

int QXcallProxy::connect(int localPort, Slot slot, std::string* relayIp, int* relayPort) {
  // Must precede the log line, which already indexes the name table with the slot.
  if (slot < 0 || slot >= kSlotCount || !relayIp || !relayPort) return err::kFileInternal;
  QX_PROXY_LOG(TRACE_INFO, "connect", "host=%s,port=%d,authType=%d,localPort=%d,flow=%s", host_.c_str(), port_,
               authType_, localPort, SlotName(slot));
  const bool withAuth = authType_ == relay::kAuthUserPassword;
  // Longer credentials would not fit their length bytes; nothing reaches the proxy then.
  if (withAuth && (user_.size() > relay::kMaxCredentialLength || password_.size() > relay::kMaxCredentialLength)) {
    QX_PROXY_LOG(TRACE_ERR, "connect", "credentials longer than %zu bytes, not sent",
                 relay::kMaxCredentialLength);
    return relay::kAuthRefused;
  }
  transport::Socks5Proxy proxy;
  proxy.host = host_;
  proxy.port = port_;
  proxy.auth_type = authType_;
  if (withAuth) {
    proxy.user = user_;
    proxy.password = password_;
  }
  transport::Socks5Bounds bounds;
  // A timeout of zero or less counts as 1 s. The default 10 s gives 10000 ms of silence and 30000
  // ms in total per association, so four flows in a row can take up to about 120 s.
  bounds.silence_ms = std::max(1, stepTimeoutSec_) * 1000;
  bounds.total_ms = 3 * bounds.silence_ms;
  // Drops an earlier association of this slot before the new one opens.
  connections_[slot] = std::make_unique<transport::Socks5UdpAssociation>();
  transport::Socks5UdpAssociation& association = *connections_[slot];
  const Socks5Result result = association.Open(proxy, localPort, bounds);
  // Wipes only this local copy, with a call the optimizer does not remove; password_ stays for the
  // next flow's connect.
  OPENSSL_cleanse(proxy.password.data(), proxy.password.size());
  const int r = RelayCode(result);
  // On failure the outputs are untouched, so a slot's relay keeps the address of its last success.
  if (r == 0) {
    *relayIp = association.relay_host();
    *relayPort = association.relay_port();
    QX_PROXY_LOG(TRACE_INFO, "connect", "localPort=%d,relay=%s:%d", localPort, relayIp->c_str(), *relayPort);
  } else {
    QX_PROXY_LOG(TRACE_ERR, "connect", "localPort=%d,flow=%s,ret=%d (%s)", localPort, SlotName(slot), r,
                 transport::Socks5ResultText(result));
  }
  return r;
}

void QXcallProxy::setData(const char* peerIp, int peerPort, uint8_t* out, int size) {
  // The engine's relay headers are IPv4, 10 bytes: an IPv6 header does not fit them.
  if (size < kHeaderSize) return;
  transport::WriteSocks5UdpHeader(peerIp, peerPort, out, kHeaderSize);
}

int QXcallProxy::closeAll() {
  // Only the connections go; the addresses in relays_ remain, and a repeated call finds empty
  // slots.
  for (auto& connection : connections_) connection.reset();
  return 0;
}

namespace {

// Sends the kind's RTP and RTCP through its relays, each datagram headed for the peer.
bool PointEngineAtRelays(call::EnginePaths& media, bool video, int channel, const QXcallProxy::Relay& rtp,
                         const QXcallProxy::Relay& rtcp, const std::string& peerIp, int peerPort) {
  const call::MediaKind kind = video ? call::kMediaVideo : call::kMediaAudio;
  int r = media.SetSendDestinations(channel, kind, rtp.ip, rtp.port, rtcp.ip, rtcp.port);
  // Zeroed because setData leaves the buffer as it is when the peer address is not IPv4.
  uint8_t rtpHeader[QXcallProxy::kHeaderSize] = {};
  uint8_t rtcpHeader[QXcallProxy::kHeaderSize] = {};
  QXcallProxy::setData(peerIp.c_str(), peerPort, rtpHeader, sizeof rtpHeader);
  // The peer's RTCP port is taken as RTP + 1, so 40000 gives 40001, whereas the relay's RTCP port
  // comes from its own association.
  QXcallProxy::setData(peerIp.c_str(), peerPort + 1, rtcpHeader, sizeof rtcpHeader);
  auto headers = [&](const uint8_t* header, bool rtcpFlow) {
    return media.SetRelayHeader(channel, kind, header, QXcallProxy::kHeaderSize, rtcpFlow);
  };
  // Both headers are set even if the first call fails, so the log shows each result.
  int h1 = headers(rtpHeader, false);
  int h2 = headers(rtcpHeader, true);
  QX_PROXY_LOG(TRACE_INFO, "StartCallRelays", "video=%d,channel=%d,dest=%d,rtpHeader=%d,rtcpHeader=%d", video,
               channel, r, h1, h2);
  return r == 0 && h1 == 0 && h2 == 0;
}

}  // namespace

int StartCallRelays(QXcallProxy& proxy, call::EnginePaths& media, const RelayCall& call, RelayObserver& observer) {
  for (bool video : {false, true}) {
    if (video && !call.video) break;
    const int localPort = video ? call.localVideoPort : call.localAudioPort;
    // The local RTCP port is likewise RTP + 1: 5000 associates 5000 and 5001.
    const int r = video ? proxy.connectVideo(localPort, localPort + 1) : proxy.connectAudio(localPort, localPort + 1);
    if (r != 0) {
      // The observer gets the detailed code, the caller only the general one. When video fails,
      // audio has already been reported ready and its associations stay open until closeAll or the
      // proxy's destruction.
      observer.onRelayFailed(video, r, err::kCallRelayConnect);
      return err::kCallRelayConnect;
    }
    // References into the proxy's own slots: a later connect on the same slot changes what they
    // show.
    const auto& rtp = proxy.relay(video ? QXcallProxy::kVideoRtp : QXcallProxy::kAudioRtp);
    const auto& rtcp = proxy.relay(video ? QXcallProxy::kVideoRtcp : QXcallProxy::kAudioRtcp);
    PointEngineAtRelays(media, video, video ? call.videoChannel : call.audioChannel, rtp, rtcp,
                        video ? call.peerVideoIp : call.peerAudioIp, video ? call.peerVideoPort : call.peerAudioPort);
    observer.onRelayReady(video, rtp, rtcp);
  }
  return 0;
}

}  // namespace qx
