/*
 * Finds a direct path for a call's audio and video between its two sides, using STUN. A timer
 * drives one state: own public addresses are asked of a STUN server, sent to the peer as JSON
 * candidates, the peer's candidates are checked, and the first kind that works in both directions
 * is reported to the session link. Commands, answers and received packets feed the same state
 * under one mutex. Methods ending in Locked need that mutex held and only fill an Outbox; deliver
 * sends it after the mutex is released. SendMediaToPeers then points the engine at the chosen
 * addresses.
 */
#include "call/call_p2p.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <cstring>
#include <limits>
#include <memory>

#include "foundation/trace.h"
#include "call/call_media.h"
#include "media/media_settings.h"
#include "media/stun.h"
#include "platform/clock.h"
#include "platform/socket_resolve.h"

// The prefix and fn are joined as adjacent literals, so fn must be a string literal. A name chosen
// at run time has to call log_message directly, as sendCommand does.
#define QX_P2P_LOG(level, fn, ...) \
  log_message("source/call/QXcallP2P", __LINE__, "QXcallP2P::" fn, (level), __VA_ARGS__)

namespace qx {
namespace {

// A stamp that lets every gate pass.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;

int64_t NowSeconds() { return static_cast<int64_t>(MonotonicMs() / 1000); }

// Stamps and gaps are in seconds. With kNever as the stamp the difference is huge but still fits
// int64_t, because kNever is only half of the minimum.
bool Passed(int64_t stamp, int64_t now, int gap) { return now - stamp >= gap; }

// The engine may name IPv4 sources in their IPv6-mapped form.
std::string PlainIpv4(const char* ip) {
  std::string text = ip ? ip : "";
  constexpr const char kMapped[] = "::ffff:";
  if (text.compare(0, sizeof kMapped - 1, kMapped) == 0) text.erase(0, sizeof kMapped - 1);
  return text;
}

std::string AddressText(const StunAddress& a) {
  in_addr in{};
  in.s_addr = htonl(a.address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// Types run from 1 to 4, so a valid type minus one indexes the per-flow arrays. Test a type that
// came from outside before using it that way.
bool ValidType(int type) { return type >= kP2PAudioRtp && type <= kP2PVideoRtcp; }
bool ValidPort(int port) { return port > 0 && port <= 65535; }

// The message every outgoing STUN starts from: a binding request with a fresh transaction id.
StunMessageRecord FreshMessage(uint16_t type) {
  StunMessageRecord m;
  stunBuildBindingRequest(&m, {}, false, false, 0);
  m.messageType = type;
  return m;
}

// The offering side claims the controlling role and the other side the controlled one, each with a
// new random tie breaker per message.
void SetRole(StunMessageRecord* m, bool offering) {
  if (offering) {
    m->hasIceControlling = true;
    m->iceControlling = stunRandomTieBreaker();
  } else {
    m->hasIceControlled = true;
    m->iceControlled = stunRandomTieBreaker();
  }
}

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

}  // namespace

// A ring of 12-byte transaction ids. Once it is full, each new id overwrites the oldest, so an
// answer to a request that old is no longer recognised.
void QXcallP2P::SentIds::add(const uint8_t* id) {
  std::memcpy(ids[next], id, 12);
  next = (next + 1) % kRememberedIds;
  if (count < kRememberedIds) ++count;
}

// Until the ring has filled, only the first count slots hold ids; the empty ones must not be
// compared, or an id of zeros would match.
bool QXcallP2P::SentIds::has(const uint8_t* id) const {
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(ids[i], id, 12) == 0) return true;
  }
  return false;
}

// No lock is needed for the reset here, since no other thread can hold the object yet.
QXcallP2P::QXcallP2P(call::EnginePaths& media, P2PSessionLink& link) : media_(media), link_(link) { resetLocked(); }

bool QXcallP2P::ShouldStart(const MediaSettings& settings, int callType, bool hasConference, bool wifi) {
  return ShouldStart(settings.natP2P(), callType, hasConference, wifi);
}

bool QXcallP2P::ShouldStart(bool natP2P, int callType, bool hasConference, bool wifi) {
  return natP2P && (callType == 0 || callType == 1) && !hasConference && wifi;
}

// Dropping the remembered ids keeps late answers of an earlier call from matching. The kNever
// stamps let the first gather and indication go out at once, while in candidateAcked_ the same
// value means that the peer's side has not yet acknowledged our candidates.
void QXcallP2P::resetLocked() {
  call_ = P2PCallInfo{};
  for (auto& a : reflexive_) a = P2PAddress{};
  for (auto& a : peer_) a = P2PAddress{};
  stunServer_.clear();
  stunPort_ = 0;
  state_ = kP2PIdle;
  succeedType_ = -1;
  remoteReceived_ = false;
  for (auto& c : host_) c = P2PCandidate{};
  for (auto& c : reflexiveList_) c = P2PCandidate{};
  lastGather_ = lastCheck_ = lastServerIndication_ = lastPeerIndication_ = candidateAcked_ = kNever;
  candidateSerial_ = reconnectSerial_ = 0;
  timerId_ = 0;
  for (auto& s : gatherIds_) s = SentIds{};
  for (auto& s : checkIds_) s = SentIds{};
}

int QXcallP2P::init(const P2PCallInfo& call, const MediaSettings& settings) {
  return init(call, settings.stunServer(), settings.stunPort());
}

// The server is resolved before the agent's lock is taken, so a slow lookup doesn't block packets
// or the timer. Only IPv4 UDP results are asked for, as the addresses here are IPv4. If the lookup
// fails or gives unusable text, the host is kept as configured.
std::string QXcallP2P::ResolveStunServer(const std::string& host, int port) {
  if (host.empty()) return host;
  platform::ResolveHints hints;
  hints.family = AF_INET;
  hints.socktype = SOCK_DGRAM;
  hints.protocol = IPPROTO_UDP;
  hints.flags = 0;
  std::vector<platform::Endpoint> found;
  if (platform::Resolve(host, port, hints, &found) == 0 && !found.empty()) {
    std::string numeric = found.front().host();
    if (!numeric.empty() && numeric.size() <= 1024) return numeric;
  }
  return host;
}

int QXcallP2P::init(const P2PCallInfo& call, const std::string& configured, int port) {
  return initWithServer(call, ResolveStunServer(configured, port), port);
}

// Stores the call and the server but starts nothing: the state stays as it was, and
// start_gather_candidate sets the agent going.
int QXcallP2P::initWithServer(const P2PCallInfo& call, const std::string& server, int port) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    call_ = call;
    stunServer_ = server;
    stunPort_ = port;
  }
  QX_P2P_LOG(TRACE_INFO, "init", "callid=%s,video=%d,offer=%d,audioPort=%d,videoPort=%d,stun=%s:%d",
             call.callId.c_str(), call.video, call.offering, call.localAudioPort, call.localVideoPort,
             server.c_str(), port);
  if (call.stunCallback) {
    media_.WatchStun(call.audioChannel, call::kMediaAudio, call.stunCallback);
    if (call.video) media_.WatchStun(call.videoChannel, call::kMediaVideo, call.stunCallback);
  }
  return 0;
}

// This clears the timer id as well, so a caller that still has to cancel the timer must read
// timerId() first.
int QXcallP2P::uninit() {
  std::lock_guard<std::mutex> lock(mu_);
  resetLocked();
  return 0;
}

// Audio RTP and RTCP count as used in any call, the two video flows only in a video call. An audio
// call thus accepts types 1 and 2 and refuses 3 and 4.
bool QXcallP2P::flowUsedLocked(int type) const {
  return type == kP2PAudioRtp || type == kP2PAudioRtcp || (call_.video && ValidType(type));
}

// Only serialises and queues. A message that doesn't fit the buffer, a port of 0 or an empty
// address is dropped silently, so callers may pass candidate entries that were only partly filled
// in.
void QXcallP2P::queue(Outbox* out, int type, const StunMessageRecord& msg, const std::string& ip, int port) {
  uint8_t bytes[2048];
  const size_t n = stunWriteMessage(msg, bytes, sizeof bytes, stunText(""));
  if (n == 0 || !ValidType(type) || !ValidPort(port) || ip.empty()) return;
  const int channel = type <= kP2PAudioRtcp ? call_.audioChannel : call_.videoChannel;
  out->datagrams.push_back(Datagram{type, channel, std::vector<uint8_t>(bytes, bytes + n), ip, port});
}

// Call it without mu_: sendCommand and the block below take that mutex, which isn't recursive, and
// would deadlock. The engine and the link are also called unlocked.
void QXcallP2P::deliver(Outbox& out) {
  for (const Datagram& d : out.datagrams) {
    const bool rtcp = d.type == kP2PAudioRtcp || d.type == kP2PVideoRtcp;
    const int r = media_.SendDatagram(d.channel, d.type <= kP2PAudioRtcp ? call::kMediaAudio : call::kMediaVideo, rtcp,
                                      d.bytes.data(), static_cast<int>(d.bytes.size()), d.port, d.ip);
    if (r != 0) QX_P2P_LOG(TRACE_WARNING, "send", "type=%d,to=%s:%d,ret=%d", d.type, d.ip.c_str(), d.port, r);
  }
  // OnTimer has already moved the state to kP2PCandidatesSent. Going through send_local_candidate
  // would find the state no longer gathering and return -1 without sending.
  if (out.sendCandidates) sendCommand(false);
  if (out.chosenKind != 0) {
    bool offering;
    {
      std::lock_guard<std::mutex> lock(mu_);
      offering = call_.offering;
    }
    QX_P2P_LOG(TRACE_INFO, "send_reinvite", "succeedType=%d,offer=%d", out.chosenKind, offering);
    link_.onP2PPathChosen(out.chosenKind, offering);
  }
}

int QXcallP2P::start_gather_candidate() {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gatherLocked(&out);
  }
  deliver(out);
  return 0;
}

// Asks the server for the public address of each used flow that doesn't know its own yet. Repeated
// calls are cheap, as the gap gate lets through one round per kGatherGapSec; lost requests are
// made good by the next round.
void QXcallP2P::gatherLocked(Outbox* out) {
  const int64_t now = NowSeconds();
  if (!Passed(lastGather_, now, kGatherGapSec)) return;
  lastGather_ = now;
  // One request serves the whole round, so the flows share its transaction id. It is still
  // remembered per flow, because the answer is looked up under the flow it arrives on.
  StunMessageRecord request = FreshMessage(kStunBindingRequest);
  if (state_ == kP2PIdle) state_ = kP2PGathering;
  // RTCP flows ask too, even when no RTCP candidate will be offered.
  for (int type = kP2PAudioRtp; type <= kP2PVideoRtcp; ++type) {
    if (!flowUsedLocked(type) || reflexive_[type - 1].known()) continue;
    gatherIds_[type - 1].add(request.transactionId);
    queue(out, type, request, stunServer_, stunPort_);
  }
}

// Candidates wait for the flows that will be offered. Without audioRtcp, an audio call is ready as
// soon as the audio RTP address is known, even if the RTCP answer is outstanding.
bool QXcallP2P::ownReadyLocked() const {
  if (!reflexive_[0].known()) return false;
  if (call_.audioRtcp && !reflexive_[1].known()) return false;
  if (call_.video && !reflexive_[2].known()) return false;
  if (call_.video && call_.videoRtcp && !reflexive_[3].known()) return false;
  return true;
}

// callEvent is 1 from the offering side, 2 from the other and 3 for a reconnect, which carries no
// candidates. Host entries come before reflexive ones. A video call with both RTCP flags set lists
// eight candidates, an audio call without RTCP two.
std::string QXcallP2P::candidateJsonLocked(int callEvent) const {
  Json root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "callEvent", callEvent);
  cJSON_AddStringToObject(root.get(), "caller", call_.caller.c_str());
  cJSON_AddStringToObject(root.get(), "called", call_.called.c_str());
  cJSON_AddStringToObject(root.get(), "callid", call_.callId.c_str());
  if (callEvent != 3) {
    cJSON* list = cJSON_AddArrayToObject(root.get(), "candidates");
    const bool offered[4] = {true, call_.audioRtcp, call_.video, call_.video && call_.videoRtcp};
    for (int network : {kP2PHost, kP2PReflexive}) {
      for (int type = kP2PAudioRtp; type <= kP2PVideoRtcp; ++type) {
        if (!offered[type - 1]) continue;
        const int localBase = type <= kP2PAudioRtcp ? call_.localAudioPort : call_.localVideoPort;
        const bool rtcp = type == kP2PAudioRtcp || type == kP2PVideoRtcp;
        cJSON* c = cJSON_CreateObject();
        cJSON_AddNumberToObject(c, "network", network);
        cJSON_AddNumberToObject(c, "type", type);
        if (network == kP2PHost) {
          // Local RTCP sits one port above RTP: a local audio port of 4000 is offered as 4000 for
          // RTP and 4001 for RTCP.
          cJSON_AddNumberToObject(c, "port", localBase + (rtcp ? 1 : 0));
          cJSON_AddStringToObject(c, "ip", call_.localHostIp.c_str());
        } else {
          cJSON_AddNumberToObject(c, "port", reflexive_[type - 1].port);
          cJSON_AddStringToObject(c, "ip", reflexive_[type - 1].ip.c_str());
        }
        // The list takes ownership of the entry and the root owns the list, so deleting the root
        // frees them all.
        cJSON_AddItemToArray(list, c);
      }
    }
  }
  // cJSON_Print returns a buffer of its own, or null on failure, which becomes empty text here.
  char* text = cJSON_Print(root.get());
  std::string json = text ? text : "";
  cJSON_free(text);
  return json;
}

int QXcallP2P::sendCommand(bool reconnect) {
  std::string json, recipient;
  uint32_t serial;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int callEvent = reconnect ? 3 : call_.offering ? 1 : 2;
    json = candidateJsonLocked(callEvent);
    recipient = call_.called;
    // The serial is stored before the command is sent, so an answer that arrives while
    // sendCallCommand is still running already finds its match in onCallCommandAnswer.
    serial = link_.nextSerial();
    (reconnect ? reconnectSerial_ : candidateSerial_) = serial;
  }
  const int r = link_.sendCallCommand(serial, json, recipient);
  log_message("source/call/QXcallP2P", __LINE__, reconnect ? "QXcallP2P::send_local_candidate_reconnect" : "QXcallP2P::send_local_candidate", TRACE_INFO,
             "serial=%u,to=%s,ret=%d", serial, recipient.c_str(), r);
  // A command that can't be sent ends the attempt: the timer does nothing in kP2PStopped. This
  // holds for a reconnect command too.
  if (r != 0) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = kP2PStopped;
  }
  return r;
}

int QXcallP2P::send_local_candidate() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != kP2PGathering) return -1;
    // The state moves in the same locked section as the test, so of two concurrent callers only
    // one sends and the other gets -1.
    state_ = kP2PCandidatesSent;
  }
  return sendCommand(false);
}

int QXcallP2P::send_local_candidate_reconnect() { return sendCommand(true); }

int QXcallP2P::onSend_local_candidate(int result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (result == 200) {
    // This stamp opens the way for connectivity checks, which start kCheckGapSec after the
    // acknowledgement. A result other than 200 stops the agent.
    candidateAcked_ = NowSeconds();
  } else {
    state_ = kP2PStopped;
  }
  QX_P2P_LOG(TRACE_INFO, "onSend_local_candidate", "result=%d,state=%d", result, state_);
  return 0;
}

// Routes an answer by its serial. Zero means that no such command was sent, so it never matches.
// An answer to the reconnect command is accepted whatever its result, and -1 tells the caller that
// the serial belongs to neither command.
int QXcallP2P::onCallCommandAnswer(uint32_t serial, int result) {
  uint32_t candidate, reconnect;
  {
    std::lock_guard<std::mutex> lock(mu_);
    candidate = candidateSerial_;
    reconnect = reconnectSerial_;
  }
  if (serial != 0 && serial == candidate) return onSend_local_candidate(result);
  return serial != 0 && serial == reconnect ? 0 : -1;
}

int QXcallP2P::received_remote_candidate(const char* json) {
  if (!json) return -1;
  Json root(cJSON_Parse(json));
  std::lock_guard<std::mutex> lock(mu_);
  const cJSON* list = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "candidates") : nullptr;
  int counts[2] = {0, 0};
  int taken = 0;
  const cJSON* item = nullptr;
  if (cJSON_IsArray(list)) {
    cJSON_ArrayForEach(item, list) {
      const cJSON* network = cJSON_GetObjectItemCaseSensitive(item, "network");
      if (!cJSON_IsNumber(network)) continue;
      const double n = network->valuedouble;
      // Comparing as doubles refuses fractions such as 1.5 before the cast, and leaves only 1 and
      // 2, which keeps counts[kind - 1] inside its two slots.
      if (n != kP2PHost && n != kP2PReflexive) continue;
      const int kind = static_cast<int>(n);
      int& count = counts[kind - 1];
      // Each kind has its own list and its own limit; candidates beyond kListSize are skipped
      // while the other kind can still be filled.
      if (count >= kListSize) continue;
      P2PCandidate& entry = listLocked(kind)[count++];
      entry.network = kind;
      const cJSON* type = cJSON_GetObjectItemCaseSensitive(item, "type");
      const cJSON* port = cJSON_GetObjectItemCaseSensitive(item, "port");
      const cJSON* ip = cJSON_GetObjectItemCaseSensitive(item, "ip");
      // Numbers outside int are kept out rather than converted.
      if (cJSON_IsNumber(type) && type->valuedouble >= 0 && type->valuedouble <= 4) entry.type = type->valueint;
      if (cJSON_IsNumber(port) && port->valuedouble >= 0 && port->valuedouble <= 65535) entry.port = port->valueint;
      if (cJSON_IsString(ip) && ip->valuestring) {
        // strncpy writes no terminator when the text fills the space, so the last byte is set
        // explicitly. Longer text is cut.
        std::strncpy(entry.ip, ip->valuestring, sizeof entry.ip - 1);
        entry.ip[sizeof entry.ip - 1] = '\0';
      }
      ++taken;
    }
  }
  remoteReceived_ = true;
  QX_P2P_LOG(TRACE_INFO, "received_remote_candidate", "parsed=%d,candidates=%d,state=%d", root != nullptr, taken,
             state_);
  return -1;
}

// Gives null for anything but the two kinds, including the -1 that succeedType_ holds before a
// choice. Test for null where the kind isn't known to be one of them.
P2PCandidate* QXcallP2P::listLocked(int network) {
  return network == kP2PHost ? host_ : network == kP2PReflexive ? reflexiveList_ : nullptr;
}

const P2PCandidate* QXcallP2P::listLocked(int network) const {
  return const_cast<QXcallP2P*>(this)->listLocked(network);
}

int QXcallP2P::start_connectivity() {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connectivityLocked(&out);
  }
  deliver(out);
  return 0;
}

// Sends a check to each usable candidate that hasn't answered yet, both kinds in one round.
// Confirmed entries drop out, so later rounds shrink to the addresses still silent.
void QXcallP2P::connectivityLocked(Outbox* out) {
  const int64_t now = NowSeconds();
  // kNever needs its own test: Passed alone would take a missing acknowledgement for a very old
  // one and let the checks start at once.
  if (!Passed(lastCheck_, now, kCheckGapSec) || candidateAcked_ == kNever ||
      !Passed(candidateAcked_, now, kCheckGapSec)) {
    return;
  }
  lastCheck_ = now;
  if (state_ == kP2PCandidatesSent) state_ = kP2PChecking;
  for (int network : {kP2PHost, kP2PReflexive}) {
    for (int i = 0; i < kListSize; ++i) {
      const P2PCandidate& entry = listLocked(network)[i];
      if (entry.confirmed || !ValidType(entry.type) || !flowUsedLocked(entry.type)) continue;
      StunMessageRecord check = FreshMessage(kStunBindingRequest);
      // The check carries the candidate's own address. The peer echoes it as reflectedFrom, and
      // responseLocked uses the echo to find the entry that was checked.
      check.hasResponseAddress = true;
      check.responseAddress.family = 1;
      uint32_t address = 0;
      uint16_t port = 0;
      if (stunReadHostText(entry.ip, &address, &port, entry.port)) {
        check.responseAddress.address = address;
        check.responseAddress.port = port;
      }
      check.hasPriority = true;
      // The priority field carries the kind of candidate, 1 or 2, and not a rank. Both ends read
      // it to pick the list.
      check.priority = static_cast<uint32_t>(network);
      SetRole(&check, call_.offering);
      check.hasFingerprint = true;
      checkIds_[entry.type - 1].add(check.transactionId);
      queue(out, entry.type, check, entry.ip, entry.port);
    }
  }
}

// An entry counts only when the path works both ways: confirmed means the peer answered our check,
// checkedByPeer that its own check reached us. RTP and RTCP may be satisfied by different entries.
// Audio RTCP isn't waited for.
bool QXcallP2P::listReadyLocked(const P2PCandidate* list) const {
  auto ready = [&](int type) {
    for (int i = 0; i < kListSize; ++i) {
      if (list[i].type == type && list[i].confirmed && list[i].checkedByPeer) return true;
    }
    return false;
  };
  if (!ready(kP2PAudioRtp)) return false;
  if (call_.video && !ready(kP2PVideoRtp)) return false;
  if (call_.video && call_.videoRtcp && !ready(kP2PVideoRtcp)) return false;
  return true;
}

int QXcallP2P::send_reinvite() {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reinviteLocked(&out);
  }
  deliver(out);
  return 0;
}

// Only kP2PChecking gets past the guard, so the choice is made and reported once. Set succeedType_
// first, as it selects the list whose addresses become the peer's.
void QXcallP2P::reinviteLocked(Outbox* out) {
  if (state_ != kP2PChecking) return;
  state_ = kP2PChosen;
  const P2PCandidate* list = listLocked(succeedType_);
  if (!list) return;
  for (int i = 0; i < kListSize; ++i) {
    if (!ValidType(list[i].type)) continue;
    peer_[list[i].type - 1] = P2PAddress{list[i].ip, list[i].port};
  }
  out->chosenKind = succeedType_;
}

int QXcallP2P::send_indication_stunserver() {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverIndicationLocked(&out);
  }
  deliver(out);
  return 0;
}

// Indications keep the NAT mapping towards the server open while the offered public addresses are
// in use. They get no answer, so their transaction ids aren't remembered.
void QXcallP2P::serverIndicationLocked(Outbox* out) {
  const int64_t now = NowSeconds();
  if (!Passed(lastServerIndication_, now, kIndicationGapSec)) return;
  lastServerIndication_ = now;
  for (int type = kP2PAudioRtp; type <= kP2PVideoRtcp; ++type) {
    if (!flowUsedLocked(type) || !reflexive_[type - 1].known()) continue;
    StunMessageRecord indication = FreshMessage(kStunBindingIndication);
    indication.hasFingerprint = true;
    queue(out, type, indication, stunServer_, stunPort_);
  }
}

int QXcallP2P::send_indication(int network) {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    peerIndicationLocked(network, &out);
  }
  deliver(out);
  return 0;
}

void QXcallP2P::peerIndicationLocked(int network, Outbox* out) {
  const P2PCandidate* list = listLocked(network);
  const int64_t now = NowSeconds();
  // One stamp for both lists: the list asked first takes the pass.
  if (!list || !Passed(lastPeerIndication_, now, kIndicationGapSec)) return;
  lastPeerIndication_ = now;
  for (int i = 0; i < kListSize; ++i) {
    if (!ValidType(list[i].type) || !flowUsedLocked(list[i].type)) continue;
    StunMessageRecord indication = FreshMessage(kStunBindingIndication);
    indication.hasFingerprint = true;
    queue(out, list[i].type, indication, list[i].ip, list[i].port);
  }
}

int QXcallP2P::processReceiveStun(int channel, const uint8_t* data, int length, const char* ip, int port, bool rtcp,
                                  bool video) {
  StunMessageRecord msg;
  if (!data || length <= 0 || !stunParseMessage_P2P(data, static_cast<size_t>(length), &msg)) {
    QX_P2P_LOG(TRACE_WARNING, "processReceiveStun", "channel=%d,len=%d: not STUN, dropped", channel, length);
    return -1;
  }
  const int type = video ? (rtcp ? kP2PVideoRtcp : kP2PVideoRtp) : (rtcp ? kP2PAudioRtcp : kP2PAudioRtp);
  const std::string source = PlainIpv4(ip);
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // These two bits hold the STUN message class. A binding response, 0x0101, masks to 0x0100, and
    // a binding request, 0x0001, to 0x0000.
    switch (msg.messageType & 0x0110) {
      case 0x0000: requestLocked(type, msg, source.c_str(), port, &out); break;
      case 0x0100: responseLocked(type, msg, source, port); break;
      default: break;  // indications and error responses
    }
  }
  deliver(out);
  return 0;
}

// Requests are ignored until our candidates are out. They are still answered after a path was
// chosen, because the peer may not have finished its own checks.
void QXcallP2P::requestLocked(int type, const StunMessageRecord& msg, const char* ip, int port, Outbox* out) {
  if (state_ != kP2PCandidatesSent && state_ != kP2PChecking && state_ != kP2PChosen) return;
  if (!msg.hasResponseAddress) return;
  const std::string target = AddressText(msg.responseAddress);
  if (target == ip && msg.responseAddress.port == port) {
    QX_P2P_LOG(TRACE_WARNING, "processRequst", "self-loop ,send to myself,ip_response==ip,port_response=port");
    return;
  }
  if (!msg.hasPriority || (msg.priority != kP2PHost && msg.priority != kP2PReflexive)) return;
  const int network = static_cast<int>(msg.priority);
  P2PCandidate* list = listLocked(network);
  // Entries are matched by flow and kind, not by the sender's address; a differing source is only
  // logged. If several entries match, each is marked and gets its own answer.
  for (int i = 0; i < kListSize; ++i) {
    P2PCandidate& entry = list[i];
    if (entry.type != type || entry.network != network) continue;
    entry.checkedByPeer = true;
    if (std::strcmp(entry.ip, ip) != 0 || entry.port != port) {
      QX_P2P_LOG(TRACE_INFO, "processRequst", "type=%d,check from %s:%d, candidate %s:%d", type, ip, port, entry.ip,
                 entry.port);
    }
    StunMessageRecord answer = FreshMessage(kStunBindingResponse);
    answer.magicCookie = msg.magicCookie;
    // The fresh id is replaced by the one from the request, since the peer accepts an answer only
    // if it remembers sending that id.
    std::memcpy(answer.transactionId, msg.transactionId, sizeof answer.transactionId);
    answer.hasReflectedFrom = true;
    answer.reflectedFrom = msg.responseAddress;
    answer.hasPriority = true;
    answer.priority = msg.priority;
    SetRole(&answer, call_.offering);
    answer.hasFingerprint = true;
    // To the candidate we were told of, not to the packet's source.
    queue(out, type, answer, entry.ip, entry.port);
  }
}

// The state decides which answers count: mapped addresses from the server while gathering, echoed
// checks from the peer while checking. Others are dropped.
void QXcallP2P::responseLocked(int type, const StunMessageRecord& msg, const std::string& ip, int port) {
  if (state_ == kP2PGathering && msg.hasMappedAddress) {
    // The sender must be the configured server, compared as text and port, and the id must be one
    // sent on this flow. Otherwise a stray packet could replace our public address.
    if (ip != stunServer_ || port != stunPort_ || !gatherIds_[type - 1].has(msg.transactionId)) {
      QX_P2P_LOG(TRACE_WARNING, "processResponse", "type=%d,from %s:%d: not an answer to our request", type,
                 ip.c_str(), port);
      return;
    }
    reflexive_[type - 1] = P2PAddress{AddressText(msg.mappedAddress), msg.mappedAddress.port};
    QX_P2P_LOG(TRACE_INFO, "processResponse", "type=%d,reflexive=%s:%d", type, reflexive_[type - 1].ip.c_str(),
               reflexive_[type - 1].port);
    return;
  }
  if (state_ == kP2PChecking && msg.hasReflectedFrom) {
    if (!checkIds_[type - 1].has(msg.transactionId)) {
      QX_P2P_LOG(TRACE_WARNING, "processResponse", "type=%d,from %s:%d: not an answer to our check", type,
                 ip.c_str(), port);
      return;
    }
    if (!msg.hasPriority || (msg.priority != kP2PHost && msg.priority != kP2PReflexive)) return;
    const int network = static_cast<int>(msg.priority);
    const std::string reflected = AddressText(msg.reflectedFrom);
    if (reflected != ip || msg.reflectedFrom.port != port) {
      QX_P2P_LOG(TRACE_INFO, "processResponse", "type=%d,answer from %s:%d for %s:%d", type, ip.c_str(), port,
                 reflected.c_str(), msg.reflectedFrom.port);
    }
    P2PCandidate* list = listLocked(network);
    for (int i = 0; i < kListSize; ++i) {
      P2PCandidate& entry = list[i];
      if (entry.type == type && entry.network == network && entry.port == msg.reflectedFrom.port &&
          reflected == entry.ip) {
        entry.confirmed = true;
      }
    }
  }
}

// Each tick performs the step of the current state. Idle and stopped do nothing, so the timer may
// run before gathering has begun or after a failure.
int QXcallP2P::OnTimer() {
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    switch (state_) {
      case kP2PGathering:
        if (ownReadyLocked()) {
          state_ = kP2PCandidatesSent;
          out.sendCandidates = true;
        } else {
          gatherLocked(&out);
          serverIndicationLocked(&out);
        }
        break;
      case kP2PCandidatesSent:
        // Checks need the peer's candidates, which may arrive before or after our own are
        // acknowledged; connectivityLocked waits for the acknowledgement.
        if (remoteReceived_) connectivityLocked(&out);
        serverIndicationLocked(&out);
        break;
      case kP2PChecking:
        // The host list is tested first, so the local path wins when both kinds are ready on the
        // same tick.
        if (listReadyLocked(host_)) {
          succeedType_ = kP2PHost;
          reinviteLocked(&out);
        } else if (listReadyLocked(reflexiveList_)) {
          succeedType_ = kP2PReflexive;
          reinviteLocked(&out);
        } else {
          connectivityLocked(&out);
          serverIndicationLocked(&out);
          peerIndicationLocked(kP2PHost, &out);
          peerIndicationLocked(kP2PReflexive, &out);
        }
        break;
      case kP2PChosen:
        // After the choice only the chosen path is kept open.
        if (succeedType_ == kP2PHost || succeedType_ == kP2PReflexive) peerIndicationLocked(succeedType_, &out);
        break;
      default: break;
    }
  }
  deliver(out);
  return 0;
}

// Takes any value without checking the transition; the next timer tick acts on whatever is set
// here.
int QXcallP2P::setState(int state) {
  std::lock_guard<std::mutex> lock(mu_);
  QX_P2P_LOG(TRACE_INFO, "setState", "%d -> %d", state_, state);
  state_ = state;
  return 0;
}

int QXcallP2P::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

int QXcallP2P::succeedType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return succeedType_;
}

// Stays unknown until a path is chosen. An invalid type yields an empty address rather than an
// error.
P2PAddress QXcallP2P::peerAddress(int type) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ValidType(type) ? peer_[type - 1] : P2PAddress{};
}

P2PAddress QXcallP2P::ownReflexive(int type) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ValidType(type) ? reflexive_[type - 1] : P2PAddress{};
}

std::string QXcallP2P::localHostIp() const {
  std::lock_guard<std::mutex> lock(mu_);
  return call_.localHostIp;
}

// Returns a copy of all kListSize slots, unused ones included, so callers must tell filled entries
// by their fields.
std::vector<P2PCandidate> QXcallP2P::candidates(int network) const {
  std::lock_guard<std::mutex> lock(mu_);
  const P2PCandidate* list = listLocked(network);
  return list ? std::vector<P2PCandidate>(list, list + kListSize) : std::vector<P2PCandidate>{};
}

int QXcallP2P::timerId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timerId_;
}

void QXcallP2P::setTimerId(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  timerId_ = id;
}

uint32_t QXcallP2P::candidateSerial() const {
  std::lock_guard<std::mutex> lock(mu_);
  return candidateSerial_;
}

// Call it after a path was chosen. Without a peer address for audio it returns -1 and leaves the
// engine's destinations alone.
int SendMediaToPeers(call::EnginePaths& media, const QXcallP2P& agent, int audioChannel, int videoChannel, bool video) {
  const P2PAddress audio = agent.peerAddress(kP2PAudioRtp);
  if (!audio.known()) return -1;
  P2PAddress audioRtcp = agent.peerAddress(kP2PAudioRtcp);
  if (!audioRtcp.known()) audioRtcp = P2PAddress{audio.ip, audio.port + 1};
  int r = media.SetSendDestinations(audioChannel, call::kMediaAudio, audio.ip, audio.port, audioRtcp.ip, audioRtcp.port);
  if (video) {
    const P2PAddress v = agent.peerAddress(kP2PVideoRtp);
    P2PAddress vRtcp = agent.peerAddress(kP2PVideoRtcp);
    if (!vRtcp.known()) vRtcp = P2PAddress{v.ip, v.port + 1};
    int rv = v.known() ? media.SetSendDestinations(videoChannel, call::kMediaVideo, v.ip, v.port, vRtcp.ip, vRtcp.port)
                       : -1;
    // Video is set even if audio failed, and the audio error is the one returned when both fail.
    if (r == 0) r = rv;
  }
  QX_P2P_LOG(TRACE_INFO, "alterUdpSendP2P", "audio=%s:%d,rtcp=%s:%d,ret=%d", audio.ip.c_str(), audio.port,
             audioRtcp.ip.c_str(), audioRtcp.port, r);
  return r;
}

}  // namespace qx
