// A host around the inner interface and devservers on loopback: records what the host hears
// (connection results, logouts, trace lines) and every reply the request manager dispatches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/no_call_machine.h"
#include "core/service_core.h"
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "support/pki.h"
#include "support/testsupport.h"

class SipMessageCmdDataInner;

namespace coretest {

struct HostEvent {
  // kCall: json holds "<event>:<call id>"; serial the request's serial where there is one.
  enum Kind { kConnect, kLogout, kCall } kind;
  uint32_t serial;
  int reason;
  std::string json;
  int autoReconnect;
};

struct ReplySeen {
  int type;
  uint32_t serial;
  int errorCode;
};

struct TraceOrderSeen {
  int enable;
  int level;
  int policy;
  int64_t deadline;
};

// Everything the host and the request manager report; one per process (the callbacks are
// plain functions).
class Recorder {
 public:
  static Recorder& Get();
  void Reset();
  void AddEvent(const HostEvent& e);
  void AddLine(const std::string& line);
  // Called with every trace line on the thread that logs it, outside the recorder's lock (a
  // test holds a thread there to order it against another); empty: none.
  void SetLineTap(std::function<void(const std::string&)> tap);
  void AddReply(const ReplySeen& r);
  void AddTraceOrder(const TraceOrderSeen& t);
  std::vector<TraceOrderSeen> traceOrders();
  std::vector<HostEvent> events();
  std::vector<std::string> lines();
  std::vector<ReplySeen> replies();
  std::vector<ReplySeen> repliesFor(uint32_t serial);
  // Waits until pred holds over the recorded state (re-checked on every new record).
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
  // Waits for a connection result with this reason.
  bool WaitConnect(int reason, int timeoutMs = 5000, HostEvent* out = nullptr);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HostEvent> events_;
  std::vector<std::string> lines_;
  std::vector<ReplySeen> replies_;
  std::vector<TraceOrderSeen> traceOrders_;
  std::function<void(const std::string&)> tap_;
};

inline std::vector<TraceOrderSeen> TraceOrders() { return Recorder::Get().traceOrders(); }

// The call machine's stand-in: records what the core asks of it.
class RecordingCallMachine : public NoCallMachine {
 public:
  struct Call {
    std::string what;
    std::string text;
    int value;
  };
  void TcpProtolBufEventReport(const uint8_t* bytes, int length) override;
  void PostCallMsgById(const char* callId, int msgId, int status = 0) override;
  void setLocalUserId(const char* user) override;
  void SetLocalIP(const char* ip) override;
  void setNetworkType(int type) override;
  void ReleaseAllCalls() override;
  void SipMessageCmdData(int var, const char* json) override;
  int SetMediaTrace(int on, const char* path, void (*sink)(int, const char*), int level, int cap) override;
  // The media settings the inner interface hands on: recorded under their own names.
  int getNatTraversal(bool* on) override;
  int setStunServer(const char* host, int port) override;
  int setCodecEnabledPolicy(int policy) override;
  int setCodecRed(int value) override;
  int getCodecRed(int* value) override;
  int setRequestKeyFrameMode(int mode) override;
  int setProtoRouter(bool on) override;
  void setAudioCodecPacsizeScale(float scale) override;
  void setMediaPacketTimeout(int seconds) override;
  int setAndroidObjects(void* vm, void* env, void* context) override;
  int setRemoteShow(const char* callId, int camera, int share) override;
  // A member-video request: recorded as "member video" with "<conference>|<password>|<member>|
  // <view>|<ip>|<port>|<internalUsed>" and the media source type.
  int requestMemberVideo(const MemberVideoAsk& ask) override;
  // Every call so far, across the machines of all cores (one core lives at a time).
  static std::vector<Call> calls();
  static void Clear();
  static bool WaitFor(const std::string& what, int timeoutMs = 3000, Call* out = nullptr);
  // Makes every new core use a recording call machine.
  static void Install();
};

ClientCallBackInterface RecordingClient();
// Adds members to every RecordingClient() from now on (null: none).
void SetClientExtension(void (*extend)(ClientCallBackInterface*));

// Queues a call signal of the call layer (an empty type-127 envelope) for `callId` in the
// call-signal lane.
void QueueCallSignal(ServiceCore* core, const char* callId);
// A framed envelope as the server would send it (no serial when withSerial is false).
std::string EnvelopeBytes(uint32_t type, bool withSerial, uint32_t serial, uint32_t errorCode);
void ObserveReplies(ServiceCore* core);
// The framed push 129 (a server command) that carries m.
std::string CommandPushBytes(const SipMessageCmdDataInner& m);

// One devserver with its login behaviour and a known account.
struct Connector {
  // port 0 takes an ephemeral one; a given port lets a test start a server again where it was.
  explicit Connector(bool tls = false, uint16_t port = 0);
  ~Connector();
  std::unique_ptr<qxtest::TempDir> dir;
  std::unique_ptr<qxtest::TestPki> pki;
  std::unique_ptr<qx::devserver::DevServer> server;
  std::unique_ptr<qx::devserver::LoginService> login;
  int port() const;
  int tlsPort() const;
  // Makes the client trust this connector's test CA.
  void TrustCa();
};

extern const char* const kAppId;
extern const char* const kUser;
extern const char* const kToken;

// The inner interface set up with the recording client; torn down on destruction.
class SdkSession {
 public:
  SdkSession();
  ~SdkSession();
  std::shared_ptr<ServiceCore> core() { return CurrentCore(); }
  // Logs in with auth type 3 (token) to whatever connector is set; returns the serial.
  uint32_t Login(int authType = 3, int mode = 1, const char* token = nullptr);
};

}  // namespace coretest
