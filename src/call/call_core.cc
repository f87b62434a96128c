// The call machine inside the service core: signals go to the request manager's call-signal
// lane, events to the core callback table. Loading the library registers it as the core's call
// machine (a factory set by a test still takes precedence).
#include "call/call_events.h"
#include "call/call_host.h"
#include "call/call_media_layer.h"
#include "call/call_state_machine.h"
#include "core/service_core.h"
#include "transport/service_manage.h"

namespace qx::call {

namespace {

// Lets the call state machine run on top of a ServiceCore. Requests leave through the core's
// service manager and results come back to the application through callback slots. The manager,
// the table and the settings are fetched anew on each use, so the adapter keeps no state but the
// core pointer. A static initializer registers a factory; that factory later builds one object
// holding both the adapter and the machine that uses it.
class CoreCallHost : public CallMachineHost {
 public:
  // The pointer is borrowed: nothing here deletes it, so the core has to live at least as long as
  // this host.
  explicit CoreCallHost(ServiceCore* core) : core_(core) {}

  // Returns 0 when there is no core or no service manager to draw a number from.
  uint32_t NextSerial() override {
    QXserviceManage* m = core_ ? core_->serviceManage() : nullptr;
    return m ? m->GetNextClientNo() : 0;
  }
  // Without a service manager the packet is dropped, and the void result tells the caller nothing
  // of it.
  void PutCallPacket(const ProtoMessageItem& packet, bool front) override {
    QXserviceManage* m = core_ ? core_->serviceManage() : nullptr;
    if (!m) return;
    if (front)
      m->PutReqMessageFront(packet);
    else
      m->PutReqMessage(packet);
  }
  // The manager is looked for before the arguments are checked, so -1 can also come back for an
  // empty receiver or text.
  int SendP2PMessage(uint32_t* serial, const std::string& receiver, const std::string& text) override {
    QXserviceManage* m = core_ ? core_->serviceManage() : nullptr;
    if (!m) return -1;
    if (receiver.empty() || text.empty()) return 171130;
    return m->AsyncSendMessage(serial, 13, "", receiver.c_str(), text.c_str(), false, "P2P");
  }
  void DeliverCallEvent(const CallEventRecord& r) override { DeliverToCore(core_->callbackTable(), core_, r); }
  void DtmfReceived(const std::string& callId, int8_t digit) override {
    const ServiceCoreCallbacks& cb = core_->callbackTable();
    if (cb.call_dtmfReceived) cb.call_dtmfReceived(core_, callId.c_str(), digit);
  }
  // How many slots of `v` are read depends on the kind: six for kCaptureVideo, five for the
  // others, so the sender must fill at least that many. For kAudio and kVideo the fifth is
  // narrowed to a byte: 255 arrives intact, 256 would arrive as 0.
  void DeliverMediaData(MediaData kind, const std::string& callId, const intptr_t* v) override {
    const ServiceCoreCallbacks& cb = core_->callbackTable();
    const char* id = callId.c_str();
    switch (kind) {
      case MediaData::kAudio:
        if (cb.call_audioData) cb.call_audioData(core_, id, v[0], v[1], v[2], v[3], static_cast<uint8_t>(v[4]));
        break;
      case MediaData::kVideo:
        if (cb.call_videoData) cb.call_videoData(core_, id, v[0], v[1], v[2], v[3], static_cast<uint8_t>(v[4]));
        break;
      case MediaData::kCaptureAudio:
        if (cb.call_audioCaptureData) cb.call_audioCaptureData(core_, id, v[0], v[1], v[2], v[3], v[4]);
        break;
      case MediaData::kCaptureVideo:
        if (cb.call_videoCaptureData) cb.call_videoCaptureData(core_, id, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
    }
  }
  void LiveStreamNetworkStatus(int handle, int status) override {
    const ServiceCoreCallbacks& cb = core_->callbackTable();
    if (cb.LiveStream_NetworkStatus) cb.LiveStream_NetworkStatus(core_, handle, status);
  }
  void LiveStreamVideoResolution(int handle, int width, int height) override {
    const ServiceCoreCallbacks& cb = core_->callbackTable();
    if (cb.LiveStream_VideoResolution) cb.LiveStream_VideoResolution(core_, handle, width, height);
  }
  bool WantConnected() override { return core_ && core_->wantConnected(); }
  Proxy NetworkProxy() override {
    // One local copy feeds all five proxy fields, so host, port and login belong to the same
    // settings.
    const ServiceConnectSettings s = core_->connectSettings();
    Proxy p;
    p.host = s.proxyHost;
    p.port = s.proxyPort;
    p.authType = s.proxyAuthType;
    p.user = s.proxyUser;
    p.password = s.proxyPassword;
    return p;
  }
  int ReportMediaStatistics(uint32_t* serial, const uint8_t* data, int length) override {
    return core_ ? core_->tolvane_reportMediaStatistics(serial, data, length) : -1;
  }
  // `scale` is handed on as a pointer for the callback to write. With an empty slot it keeps the
  // caller's value, so the caller should set it beforehand.
  void ShareWindowSizeChanged(const std::string& callId, const std::string& confId, int width, int height,
                              float* scale) override {
    const ServiceCoreCallbacks& cb = core_->callbackTable();
    if (cb.call_conference_ShareWindowSizeChange)
      cb.call_conference_ShareWindowSizeChange(core_, callId.c_str(), confId.c_str(), width, height, scale);
  }
  std::string DeviceId() override {
    QXserviceManage* m = core_ ? core_->serviceManage() : nullptr;
    return m ? m->deviceId() : std::string();
  }

 private:
  ServiceCore* core_;
};

// The host is a member so it is made before the machine that points at it.
struct HostHolder {
  explicit HostHolder(ServiceCore* core) : host(core) {}
  CoreCallHost host;
};

// Bases are built in the order listed and destroyed in reverse, so HostHolder has to stay first.
class CoreCallMachine : private HostHolder, public QXCallStateMachine {
 public:
  explicit CoreCallMachine(ServiceCore* core)
      : HostHolder(core), QXCallStateMachine(&host, std::make_unique<LayerCallMedia>()) {
    // Set before the factory hands the machine out, so no user of it meets the other setting.
    SetLazyMediaInit(true);
  }
  // Shutdown runs here while the host base still exists, so the machine can go on using its host
  // as it stops.
  ~CoreCallMachine() override { Shutdown(); }
};

// Ownership passes to the receiver with the raw pointer; nothing here keeps or frees the machine.
QXCallMachine* MakeCoreCallMachine(ServiceCore* core) { return new CoreCallMachine(core); }

// The flag exists for its initializer, which runs during static initialization. In a static
// library the linker has to pull this object in, or the registration does not happen.
const bool g_registered = [] {
  SetDefaultCallMachineFactory(&MakeCoreCallMachine);
  return true;
}();

}  // namespace

}  // namespace qx::call
