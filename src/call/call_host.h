// What the call machine needs of the world around it: serial numbers and the request queue of
// the request manager, the delivery of call events to the core callback table, and a few facts
// of the service core. The core's adapter implements it; tests record through it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

class ProtoMessageItem;
class ServiceCore;
struct ServiceCoreCallbacks;

namespace qx::call {

struct CallEventRecord;

class CallMachineHost {
 public:
  virtual ~CallMachineHost() = default;

  // Next request serial number; 0 when there is no request manager.
  virtual uint32_t NextSerial() = 0;
  // Hands an encoded call signal to the request queue: the front lane (first in, first out,
  // ahead of the requests queued at the back), or the back.
  virtual void PutCallPacket(const ProtoMessageItem& packet, bool front) = 0;
  // The signals one run of the call-event thread's queue wrote, in the order written: by
  // default each is handed over as by PutCallPacket; a host writing to the wire itself may
  // write them in one go.
  struct HeldPacket {
    const ProtoMessageItem* packet;
    bool front;
  };
  virtual void PutCallPackets(const HeldPacket* packets, size_t count) {
    for (size_t i = 0; i < count; ++i) PutCallPacket(*packets[i].packet, packets[i].front);
  }
  // Sends a peer-to-peer negotiation text as a message; its result, -1 without a request manager.
  virtual int SendP2PMessage(uint32_t* serial, const std::string& receiver, const std::string& text) = 0;
  // One call event (codes 31 to 43, 80 to 82) for the core callback table, on a notifier thread.
  virtual void DeliverCallEvent(const CallEventRecord& record) = 0;
  virtual void DtmfReceived(const std::string& callId, int8_t digit) = 0;
  // Media data of a call for the core's slots 87 to 90, on the engine's thread and without a
  // log: the engine's values as words (five; six for captured video).
  enum class MediaData { kAudio, kVideo, kCaptureAudio, kCaptureVideo };
  virtual void DeliverMediaData(MediaData /*kind*/, const std::string& /*callId*/, const intptr_t* /*values*/) {}

  // A live stream's network state and played picture size for the core's slots 96 and 97, on
  // the engine's thread.
  virtual void LiveStreamNetworkStatus(int /*handle*/, int /*status*/) {}
  virtual void LiveStreamVideoResolution(int /*handle*/, int /*width*/, int /*height*/) {}

  // Whether the host has logged in and not out.
  virtual bool WantConnected() = 0;
  // The device identifier given at login (part of every call id).
  virtual std::string DeviceId() = 0;
  // The SOCKS5 proxy that media must go through; an empty host for none.
  struct Proxy {
    std::string host;
    int port = 0;
    int authType = 0;
    std::string user, password;
  };
  virtual Proxy NetworkProxy() { return Proxy(); }
  // Sends an engine statistics report to the server unchanged (envelope type 128); the
  // request's result (171130 for no data, -1 without a request manager).
  virtual int ReportMediaStatistics(uint32_t* /*serial*/, const uint8_t* /*data*/, int /*length*/) { return -1; }
  // The shared area of the current call changed size; the host may change the send scale.
  virtual void ShareWindowSizeChanged(const std::string& /*callId*/, const std::string& /*confId*/, int /*width*/,
                                      int /*height*/, float* /*scale*/) {}
};

// Calls the core callback slot of a call event record (codes 31 to 43, 80 to 82), with the record's
// fields in the slot's order.
void DeliverToCore(const ServiceCoreCallbacks& table, ServiceCore* core, const CallEventRecord& record);

}  // namespace qx::call
