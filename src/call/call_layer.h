// Call messages to and from the call-signalling envelopes (type 127) on the signalling link.
// A layer object is made for one signal, used once and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "call/call_msg.h"
#include "transport/proto_message_item.h"

class CallEventDataInner;
class MsgLiteInner;

namespace qx::call {

// callEvent codes of the signals.
enum CallEventValue : uint32_t {
  kCallEventInvite = 1,
  kCallEventAlerting = 2,
  kCallEventProgress = 3,
  kCallEventOk = 4,
  kCallEventAck = 6,
  kCallEventRelease = 7,
  kCallEventCancel = 8,
  kCallEventReject = 10,
  kCallEventInfo = 11,
  kCallEventTrying = 13,
  kCallEventPing = 15,
  kCallEventPingAck = 16,
  kCallEventFloorRequest = 17,
  kCallEventFloorRelease = 18,
  kCallEventFloorStatus = 19,
  kCallEventNewSwitch = 20,
};

constexpr uint32_t kCallEnvelopeType = 127;

class QXProtolBufCallLayer {
 public:
  QXProtolBufCallLayer() = default;

  // Builds the frame of `msg` into m_Packet; 0, or 171502 (SDP), 171501 (encoding), 171132
  // (envelope). A message id without a signal builds nothing and returns 0.
  int SendDataProcess(uint32_t clientNo, const CallMsg& msg);
  // Reads one frame (varint length and envelope) into m_CallMsg; 0, 171501, or 171502 when the
  // SDP did not convert (the message is complete, its SDP partly filled). `mapped` tells
  // whether the frame carried a signal that became a message.
  int ReceiveDataProcess(const uint8_t* data, int length, bool* mapped = nullptr);

  CallMsg m_CallMsg;
  ProtoMessageItem m_Packet;
  uint32_t m_ClientNo = 0;
  std::string m_Router;

 private:
  int BuildEnvelope(uint32_t clientNo, uint32_t type, std::string_view bytes, const std::string& callId);
  int ReceiveSignal(const MsgLiteInner& env, const CallEventDataInner& data, bool* mapped);
};

}  // namespace qx::call
