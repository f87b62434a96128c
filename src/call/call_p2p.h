// The peer-to-peer agent of one call: learns the public address of each media port from a STUN
// server, exchanges host and reflexive candidates with the peer through signalling, runs
// connectivity checks on the media sockets themselves and, once every needed flow works on one
// kind of path (host first, then reflexive), has the call switch to it.
//
// Four threads reach an agent: the call-event thread (init, gathering, uninit, setState,
// reconnect), the call-timer thread (OnTimer, about every 100 ms), the engine's STUN callback
// (processReceiveStun) and the signalling response thread (candidate acknowledgements and the
// peer's candidates). Every public operation takes the agent's lock; datagrams, call commands
// and the session hook run after it is released, so no engine or session lock is ever taken
// under it.
//
// Only responses to requests we sent are believed: a response must carry a transaction id this
// agent sent on that flow (and a gathering answer must come from the STUN server), so a sender
// off the path cannot teach us addresses or move the call's media.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/qxmedia.h"

namespace qx::call {
class EnginePaths;
}

namespace qx {

class MediaSettings;

// Media flows ("types"), 1-based as the candidate messages number them.
enum P2PFlow { kP2PAudioRtp = 1, kP2PAudioRtcp = 2, kP2PVideoRtp = 3, kP2PVideoRtcp = 4 };
// Kinds of path ("network").
enum P2PNetwork { kP2PHost = 1, kP2PReflexive = 2 };

// Agent states.
enum P2PState {
  kP2PIdle = 0,
  kP2PGathering = 1,
  kP2PCandidatesSent = 2,
  kP2PChecking = 3,
  kP2PChosen = 4,
  kP2PStopped = 5,
  kP2PTimedOut = 6,
};

struct P2PCandidate {
  int type = 0;  // 1..4; 0 for an empty entry
  int network = 0;
  int port = 0;
  char ip[128] = {};
  bool confirmed = false;      // our check came back echoing this address
  bool checkedByPeer = false;  // the peer's check for this flow and kind arrived
};

struct P2PAddress {
  std::string ip;
  int port = 0;
  bool known() const { return !ip.empty() && port > 0; }
};

// What the agent takes from its call when it starts.
struct P2PCallInfo {
  bool video = false;
  bool audioRtcp = false;  // audio NACK negotiated and no conference: offer an audio RTCP candidate
  bool videoRtcp = false;  // video NACK negotiated: offer a video RTCP candidate
  bool offering = true;    // this side made the SDP offer
  int localAudioPort = -1;
  int localVideoPort = -1;
  int audioChannel = -1;
  int videoChannel = -1;
  std::string caller;
  std::string called;  // the recipient of our candidate messages
  std::string callId;
  std::string localHostIp;  // the host candidates' address
  // Registered on the channels for received STUN (null: the caller routes STUN itself).
  QXMediaStunCallback stunCallback = nullptr;
};

// What the agent needs of its call session. None of these may call back into the agent on the
// calling thread except onP2PPathChosen, which runs with the agent unlocked.
class P2PSessionLink {
 public:
  // The next serial of the signalling request manager (0 never).
  virtual uint32_t nextSerial() = 0;
  // Hands a call command to signalling; 0 when queued.
  virtual int sendCallCommand(uint32_t serial, const std::string& json, const std::string& recipient) = 0;
  // A path was chosen (kind 1 host, 2 reflexive) and the peer addresses are in the agent. The
  // offering side sends its P2P re-offer; the answering side, unless its session holds P2P
  // candidates of a re-offer already, switches its send destinations (SendMediaToPeers).
  virtual void onP2PPathChosen(int kind, bool offering) = 0;

 protected:
  ~P2PSessionLink() = default;
};

class QXcallP2P {
 public:
  static constexpr int kGatherGapSec = 3;
  static constexpr int kCheckGapSec = 2;
  static constexpr int kIndicationGapSec = 9;
  static constexpr int kTimerMs = 60000;  // the session's call timer that bounds the search
  static constexpr int kListSize = 4;

  QXcallP2P(call::EnginePaths& media, P2PSessionLink& link);
  QXcallP2P(const QXcallP2P&) = delete;
  QXcallP2P& operator=(const QXcallP2P&) = delete;

  // Whether a call starts an agent in the talking state: NAT traversal on, call type 0 or 1, no
  // conference, on Wi-Fi.
  static bool ShouldStart(const MediaSettings& settings, int callType, bool hasConference, bool wifi);
  static bool ShouldStart(bool natP2P, int callType, bool hasConference, bool wifi);

  // Takes the call's fields and the STUN server (resolved to numeric IPv4 when possible) and
  // registers the STUN callbacks. 0.
  int init(const P2PCallInfo& call, const MediaSettings& settings);
  int init(const P2PCallInfo& call, const std::string& stunHost, int stunPort);
  // The same with a STUN server text taken as it stands (no lookup on the calling thread).
  int initWithServer(const P2PCallInfo& call, const std::string& stunServer, int stunPort);
  // The first IPv4 address of a STUN host as numeric text; the host text when it has none.
  static std::string ResolveStunServer(const std::string& host, int port);
  // Back to the initial values; the engine is not touched. 0.
  int uninit();
  int start_gather_candidate();
  int send_local_candidate();
  int send_local_candidate_reconnect();
  int onSend_local_candidate(int result);
  // The signalling answer to a call command: 0 when `serial` is one of ours (the candidate
  // message's answer is applied), else -1.
  int onCallCommandAnswer(uint32_t serial, int result);
  // The peer's candidate message; always -1 (nothing is answered).
  int received_remote_candidate(const char* json);
  int start_connectivity();
  int send_reinvite();
  int send_indication_stunserver();
  int send_indication(int network);
  int processReceiveStun(int channel, const uint8_t* data, int length, const char* ip, int port, bool rtcp,
                         bool video);
  int OnTimer();
  int setState(int state);

  // What the session reads.
  int state() const;
  int succeedType() const;
  P2PAddress peerAddress(int type) const;
  P2PAddress ownReflexive(int type) const;
  std::string localHostIp() const;
  std::vector<P2PCandidate> candidates(int network) const;
  int timerId() const;
  void setTimerId(int id);
  uint32_t candidateSerial() const;

 private:
  struct Datagram {
    int type;
    int channel;
    std::vector<uint8_t> bytes;
    std::string ip;
    int port;
  };
  // What a locked step leaves to do once the lock is released.
  struct Outbox {
    std::vector<Datagram> datagrams;
    bool sendCandidates = false;
    int chosenKind = 0;
  };
  static constexpr size_t kRememberedIds = 16;
  struct SentIds {
    uint8_t ids[kRememberedIds][12] = {};
    size_t next = 0;
    size_t count = 0;
    void add(const uint8_t* id);
    bool has(const uint8_t* id) const;
  };

  void resetLocked();
  void gatherLocked(Outbox* out);
  void serverIndicationLocked(Outbox* out);
  void peerIndicationLocked(int network, Outbox* out);
  void connectivityLocked(Outbox* out);
  void reinviteLocked(Outbox* out);
  bool listReadyLocked(const P2PCandidate* list) const;
  bool ownReadyLocked() const;
  void requestLocked(int type, const struct StunMessageRecord& msg, const char* ip, int port, Outbox* out);
  void responseLocked(int type, const struct StunMessageRecord& msg, const std::string& ip, int port);
  void queue(Outbox* out, int type, const struct StunMessageRecord& msg, const std::string& ip, int port);
  std::string candidateJsonLocked(int callEvent) const;
  // Sends the datagrams, the call commands and the hook, with the lock released.
  void deliver(Outbox& out);
  // The candidate message (callEvent 1 offering, 2 answering) or the reconnect message (3).
  int sendCommand(bool reconnect);
  P2PCandidate* listLocked(int network);
  const P2PCandidate* listLocked(int network) const;
  bool flowUsedLocked(int type) const;

  call::EnginePaths& media_;
  P2PSessionLink& link_;
  mutable std::mutex mu_;

  P2PCallInfo call_;
  P2PAddress reflexive_[4];
  P2PAddress peer_[4];
  std::string stunServer_;
  int stunPort_ = 0;
  int state_ = kP2PIdle;
  int succeedType_ = -1;
  bool remoteReceived_ = false;
  P2PCandidate host_[kListSize];
  P2PCandidate reflexiveList_[kListSize];
  int64_t lastGather_;
  int64_t lastCheck_;
  int64_t lastServerIndication_;
  int64_t lastPeerIndication_;
  int64_t candidateAcked_;
  uint32_t candidateSerial_ = 0;
  uint32_t reconnectSerial_ = 0;
  int timerId_ = 0;
  SentIds gatherIds_[4];
  SentIds checkIds_[4];
};

// Points the call's send destinations at the agent's peer addresses (RTCP at the RTCP peer when
// one was chosen, else the RTP port + 1); 0 when every destination was taken.
int SendMediaToPeers(call::EnginePaths& media, const QXcallP2P& agent, int audioChannel, int videoChannel, bool video);

}  // namespace qx
