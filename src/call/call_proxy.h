// The SOCKS5 UDP relay of one call's media (RFC 1928 UDP ASSOCIATE, RFC 1929 user name and
// password). One TCP control connection per media flow, kept open for the whole talk because
// the proxy ties each UDP association to its control connection; every datagram sent through
// the relay carries the 10-byte UDP request header that setData writes.
//
// Used from the call-event thread only. connect blocks that thread while it talks to the proxy:
// at most kStepTimeoutSec of silence at any step (connect, send, each reply byte), and three
// times that for the whole association.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qx::call {
class EnginePaths;
}

namespace qx {

namespace transport {
class Socks5UdpAssociation;
}

// The relay's settings and codes; the negotiation itself is the transport's SOCKS5 client.
namespace socks5_relay {

constexpr int kAuthUserPassword = 2;  // the authentication type that sends credentials
// RFC 1929 carries each credential behind one length byte.
constexpr size_t kMaxCredentialLength = 255;

// Results of QXcallProxy::connect.
constexpr int kNoAuthRefused = -1;      // no-auth greeting answered other than 05 00
constexpr int kBadVersion = -2;         // auth greeting answered with a version other than 5
constexpr int kBadMethod = -3;          // auth greeting answered with a method other than 0 or 2
constexpr int kAuthRefused = -4;        // credentials refused, or too long to send
constexpr int kAssociateRefused = -5;   // ASSOCIATE reply: not version 5, reply 0, IPv4

}  // namespace socks5_relay

class QXcallProxy {
 public:
  static constexpr int kStepTimeoutSec = 10;
  static constexpr int kHeaderSize = 10;

  // Control connection slots, in the order the flows are associated.
  enum Slot { kAudioRtp = 0, kAudioRtcp = 1, kVideoRtp = 2, kVideoRtcp = 3, kSlotCount = 4 };

  struct Relay {
    std::string ip;
    int port = 0;
  };

  QXcallProxy();
  ~QXcallProxy();
  QXcallProxy(const QXcallProxy&) = delete;
  QXcallProxy& operator=(const QXcallProxy&) = delete;

  // Null texts are stored as empty. Authentication type 2 offers user name and password.
  void setProxy(const char* host, int port, int authType, const char* user, const char* password);

  // Associates the RTP and then the RTCP port of the flow; 0 when both are, else the first
  // failure's code (socks5_relay codes, kFileConnect, kFileSend, kFileServerClosed for a
  // proxy that closed the connection or fell silent).
  int connectAudio(int rtpPort, int rtcpPort);
  int connectVideo(int rtpPort, int rtcpPort);
  // One association of `localPort` on the control connection of `slot`; the connection stays
  // in the slot also when a step fails, until closeAll.
  int connect(int localPort, Slot slot, std::string* relayIp, int* relayPort);

  // The UDP request header for datagrams to the peer; writes nothing for a null IP text, a
  // null buffer, a size below 10 or an IP text that is no IPv4 address.
  static void setData(const char* peerIp, int peerPort, uint8_t* out, int size);

  // The bound of each step; tests shorten it.
  void setStepTimeout(int seconds) { stepTimeoutSec_ = seconds; }

  // Closes every control connection; 0.
  int closeAll();

  const Relay& relay(Slot slot) const { return relays_[slot]; }
  bool hasConnection(Slot slot) const { return connections_[slot] != nullptr; }

 private:
  Relay relays_[kSlotCount];
  std::string host_;
  int port_ = 0;
  int authType_ = 0;
  int stepTimeoutSec_ = kStepTimeoutSec;
  std::string user_;
  std::string password_;
  std::unique_ptr<transport::Socks5UdpAssociation> connections_[kSlotCount];
};

// What the call session hands over to run one call's media through the relay, and hears back.
struct RelayCall {
  int audioChannel = -1;
  int localAudioPort = 0;
  bool video = false;
  int videoChannel = -1;
  int localVideoPort = 0;
  // Where the media goes beyond the relay (the peer's SDP addresses).
  std::string peerAudioIp;
  int peerAudioPort = 0;
  std::string peerVideoIp;
  int peerVideoPort = 0;
};

class RelayObserver {
 public:
  // Both flows of one kind of media are associated and the engine sends through them.
  virtual void onRelayReady(bool video, const QXcallProxy::Relay& rtp, const QXcallProxy::Relay& rtcp) = 0;
  // An association failed with `code`; the call ends with `endReason` (kCallRelayConnect).
  virtual void onRelayFailed(bool video, int code, int endReason) = 0;

 protected:
  ~RelayObserver() = default;
};

// Associates the call's audio (and video) flows and points the engine's send destinations and
// SOCKS5 headers at the relays. 0, or kCallRelayConnect after onRelayFailed.
int StartCallRelays(QXcallProxy& proxy, call::EnginePaths& media, const RelayCall& call, RelayObserver& observer);

}  // namespace qx
