#include "call/call_proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "http/http_client.h"
#include "media/media_layer.h"
#include "platform/socket_io.h"

#define QX_PROXY_LOG(level, fn, ...) \
  log_message("source/call/QXcallProxy", __LINE__, "QXcallProxy::" fn, (level), __VA_ARGS__)

namespace qx {
namespace socks5_relay {

int ReadMethodReply(const uint8_t* bytes, size_t length, int authType) {
  if (authType != kAuthUserPassword) {
    return length >= 2 && bytes[0] == 5 && bytes[1] == 0 ? 0 : kNoAuthRefused;
  }
  if (length < 2 || bytes[0] != 5) return kBadVersion;
  if (bytes[1] == 0 || bytes[1] == kAuthUserPassword) return bytes[1];
  return kBadMethod;
}

int ReadAuthReply(const uint8_t* bytes, size_t length) {
  // The version byte is not looked at: proxies answer 1 or 5 there.
  return length >= 2 && bytes[1] == 0 ? 0 : kAuthRefused;
}

int ReadAssociateReply(const uint8_t* bytes, size_t length, std::string* ip, int* port) {
  if (length < 10 || bytes[0] != 5 || bytes[1] != 0 || bytes[3] != 1) return kAssociateRefused;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, bytes + 4, text, sizeof text)) return kAssociateRefused;
  *ip = text;
  *port = (bytes[8] << 8) | bytes[9];
  return 0;
}

}  // namespace socks5_relay

namespace {

namespace relay = socks5_relay;

// A receive that fills `n` bytes exactly, else false; the client bounds each wait.
bool ReceiveExactly(HVK_THttpClient& client, uint8_t* buffer, int64_t n) {
  return client.recvHttpResponseData(buffer, n) == n;
}

std::string PeerAddressText(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  return platform::NumericHost(reinterpret_cast<const sockaddr*>(&peer), len);
}

const char* SlotName(QXcallProxy::Slot slot) {
  static const char* const kNames[] = {"audio rtp", "audio rtcp", "video rtp", "video rtcp"};
  return kNames[slot];
}

}  // namespace

QXcallProxy::QXcallProxy() = default;

QXcallProxy::~QXcallProxy() { closeAll(); }

void QXcallProxy::setProxy(const char* host, int port, int authType, const char* user, const char* password) {
  host_ = host ? host : "";
  port_ = port;
  authType_ = authType;
  user_ = user ? user : "";
  password_ = password ? password : "";
  QX_PROXY_LOG(TRACE_INFO, "setProxy", "host=%s,port=%d,authType=%d", host_.c_str(), port_, authType_);
}

int QXcallProxy::connectAudio(int rtpPort, int rtcpPort) {
  int r = connect(rtpPort, kAudioRtp, &relays_[kAudioRtp].ip, &relays_[kAudioRtp].port);
  return r != 0 ? r : connect(rtcpPort, kAudioRtcp, &relays_[kAudioRtcp].ip, &relays_[kAudioRtcp].port);
}

int QXcallProxy::connectVideo(int rtpPort, int rtcpPort) {
  int r = connect(rtpPort, kVideoRtp, &relays_[kVideoRtp].ip, &relays_[kVideoRtp].port);
  return r != 0 ? r : connect(rtcpPort, kVideoRtcp, &relays_[kVideoRtcp].ip, &relays_[kVideoRtcp].port);
}

int QXcallProxy::connect(int localPort, Slot slot, std::string* relayIp, int* relayPort) {
  if (slot < 0 || slot >= kSlotCount || !relayIp || !relayPort) return err::kFileInternal;
  QX_PROXY_LOG(TRACE_INFO, "connect", "host=%s,port=%d,authType=%d,localPort=%d,flow=%s", host_.c_str(), port_,
               authType_, localPort, SlotName(slot));
  // Longer credentials would not fit their length bytes; nothing reaches the proxy then.
  if (authType_ == relay::kAuthUserPassword &&
      (user_.size() > relay::kMaxCredentialLength || password_.size() > relay::kMaxCredentialLength)) {
    QX_PROXY_LOG(TRACE_ERR, "connect", "credentials longer than %zu bytes, not sent",
                 relay::kMaxCredentialLength);
    return relay::kAuthRefused;
  }
  connections_[slot] = std::make_unique<HVK_THttpClient>(host_, port_, false);
  HVK_THttpClient& client = *connections_[slot];
  if (!client.SynHttpSetup(stepTimeoutSec_, -1, true)) {
    QX_PROXY_LOG(TRACE_ERR, "connect", "connect to %s:%d failed", host_.c_str(), port_);
    return err::kFileConnect;
  }
  int r = negotiate(client, localPort, relayIp, relayPort);
  if (r == 0) {
    QX_PROXY_LOG(TRACE_INFO, "connect", "localPort=%d,relay=%s:%d", localPort, relayIp->c_str(), *relayPort);
  } else {
    QX_PROXY_LOG(TRACE_ERR, "connect", "localPort=%d,flow=%s,ret=%d", localPort, SlotName(slot), r);
  }
  return r;
}

int QXcallProxy::negotiate(HVK_THttpClient& client, int localPort, std::string* relayIp, int* relayPort) {
  uint8_t reply[10] = {};
  const bool withAuth = authType_ == relay::kAuthUserPassword;
  static const uint8_t kGreetingAuth[] = {5, 2, 0, 2};
  static const uint8_t kGreetingPlain[] = {5, 1, 0};
  if (withAuth ? client.sendHttpRequestData(kGreetingAuth, sizeof kGreetingAuth) != 0
               : client.sendHttpRequestData(kGreetingPlain, sizeof kGreetingPlain) != 0) {
    return err::kFileSend;
  }
  if (!ReceiveExactly(client, reply, 2)) return err::kFileServerClosed;
  int method = relay::ReadMethodReply(reply, 2, authType_);
  if (method < 0) return method;

  if (method == relay::kAuthUserPassword) {
    std::string auth;
    auth.reserve(3 + user_.size() + password_.size());
    auth += '\x01';
    auth += static_cast<char>(user_.size());
    auth += user_;
    auth += static_cast<char>(password_.size());
    auth += password_;
    const int sent = client.sendHttpRequestData(auth.data(), static_cast<int64_t>(auth.size()));
    // The buffer held the credentials: it is wiped before it is freed.
    OPENSSL_cleanse(auth.data(), auth.size());
    if (sent != 0) return err::kFileSend;
    if (!ReceiveExactly(client, reply, 2)) return err::kFileServerClosed;
    if (int r = relay::ReadAuthReply(reply, 2); r != 0) return r;
  }

  const uint8_t associate[10] = {5, 3, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(localPort >> 8),
                                 static_cast<uint8_t>(localPort)};
  if (client.sendHttpRequestData(associate, sizeof associate) != 0) return err::kFileSend;
  std::memset(reply, 0, sizeof reply);
  const int64_t got = client.recvHttpResponseData(reply, sizeof reply);
  if (got <= 0) return err::kFileServerClosed;
  std::string ip;
  int port = 0;
  if (int r = relay::ReadAssociateReply(reply, static_cast<size_t>(got), &ip, &port); r != 0) return r;
  // 0.0.0.0 names the proxy's own address: the one the control connection reached.
  if (ip == "0.0.0.0") {
    std::string own = PeerAddressText(client.socket());
    if (!own.empty()) ip = own;
  }
  *relayIp = ip;
  *relayPort = port;
  return 0;
}

void QXcallProxy::setData(const char* peerIp, int peerPort, uint8_t* out, int size) {
  if (!peerIp || !out || size < kHeaderSize) return;
  in_addr address{};
  if (inet_pton(AF_INET, peerIp, &address) != 1) return;
  out[0] = 0;
  out[1] = 0;
  out[2] = 0;  // no fragmentation
  out[3] = 1;  // IPv4
  std::memcpy(out + 4, &address, 4);
  out[8] = static_cast<uint8_t>(peerPort >> 8);
  out[9] = static_cast<uint8_t>(peerPort);
}

int QXcallProxy::closeAll() {
  for (auto& connection : connections_) connection.reset();
  return 0;
}

namespace {

// Sends the kind's RTP and RTCP through its relays, each datagram headed for the peer.
bool PointEngineAtRelays(QXMediaLayer& media, bool video, int channel, const QXcallProxy::Relay& rtp,
                         const QXcallProxy::Relay& rtcp, const std::string& peerIp, int peerPort) {
  int r = video ? media.QXML_video_set_send_destination(channel, rtp.ip.c_str(), rtp.port, rtcp.port,
                                                        rtcp.ip.c_str())
                : media.QXML_audio_set_send_destination(channel, rtp.port, rtp.ip.c_str(), -1, rtcp.port,
                                                        rtcp.ip.c_str());
  uint8_t rtpHeader[QXcallProxy::kHeaderSize] = {};
  uint8_t rtcpHeader[QXcallProxy::kHeaderSize] = {};
  QXcallProxy::setData(peerIp.c_str(), peerPort, rtpHeader, sizeof rtpHeader);
  QXcallProxy::setData(peerIp.c_str(), peerPort + 1, rtcpHeader, sizeof rtcpHeader);
  auto headers = [&](const uint8_t* header, bool rtcpFlow) {
    return video ? media.QXML_video_set_socks5_send_data(channel, header, QXcallProxy::kHeaderSize, rtcpFlow)
                 : media.QXML_audio_set_socks5_send_data(channel, header, QXcallProxy::kHeaderSize, rtcpFlow);
  };
  int h1 = headers(rtpHeader, false);
  int h2 = headers(rtcpHeader, true);
  QX_PROXY_LOG(TRACE_INFO, "StartCallRelays", "video=%d,channel=%d,dest=%d,rtpHeader=%d,rtcpHeader=%d", video,
               channel, r, h1, h2);
  return r == 0 && h1 == 0 && h2 == 0;
}

}  // namespace

int StartCallRelays(QXcallProxy& proxy, QXMediaLayer& media, const RelayCall& call, RelayObserver& observer) {
  for (bool video : {false, true}) {
    if (video && !call.video) break;
    const int localPort = video ? call.localVideoPort : call.localAudioPort;
    const int r = video ? proxy.connectVideo(localPort, localPort + 1) : proxy.connectAudio(localPort, localPort + 1);
    if (r != 0) {
      observer.onRelayFailed(video, r, err::kCallRelayConnect);
      return err::kCallRelayConnect;
    }
    const auto& rtp = proxy.relay(video ? QXcallProxy::kVideoRtp : QXcallProxy::kAudioRtp);
    const auto& rtcp = proxy.relay(video ? QXcallProxy::kVideoRtcp : QXcallProxy::kAudioRtcp);
    PointEngineAtRelays(media, video, video ? call.videoChannel : call.audioChannel, rtp, rtcp,
                        video ? call.peerVideoIp : call.peerAudioIp, video ? call.peerVideoPort : call.peerAudioPort);
    observer.onRelayReady(video, rtp, rtcp);
  }
  return 0;
}

}  // namespace qx
