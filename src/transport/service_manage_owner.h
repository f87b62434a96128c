// What the request manager needs of the object that owns it (the service core). Kept as an
// interface so the request manager stays below the core in the build.
#pragma once

#include <cstdint>
#include <string>

#include "schema/instant_message.h"
#include "transport/service_core_callbacks.h"

struct ServiceConnectSettings {
  int internalDnsMode = 0;   // 2: a load balancer is configured and asked for servers before a login
  int connectorTlsPort = 0;  // a connector on this port is reached with TLS
  bool connectorTls = false; // always TLS
  std::string proxyHost;     // SOCKS5 proxy; empty for none
  int proxyPort = 0;
  int proxyAuthType = 0;
  std::string proxyUser;
  std::string proxyPassword;
};

class ServiceManageOwner {
 public:
  virtual ~ServiceManageOwner() = default;

  // The core pointer handed to every callback slot, and the table itself.
  virtual ServiceCore* callbackCore() = 0;
  virtual const ServiceCoreCallbacks& callbacks() const = 0;

  virtual ServiceConnectSettings connectSettings() = 0;
  virtual bool cycleKeepAlive() = 0;
  virtual int keepAliveIntervalMs() = 0;
  virtual int connectTimeoutMs() = 0;
  virtual bool wantConnected() = 0;
  virtual bool serverManageTrace() = 0;

  // Keep-alive tick (type 1 idle, 0 forced); returns seconds until the next tick.
  virtual int keepAliveTick(int type) = 0;
  virtual int reinitNetwork(int minSeconds, bool force) = 0;
  // Synchronous server-list fetch from the load balancer before a login; 0 when the list
  // arrived and a connector was chosen.
  virtual int fetchServerBalance(const std::string& appId, const std::string& userName) = 0;

  // Hand-ons of the login reply.
  virtual void changeAuthIp(const char* ip, int port, int type) = 0;
  virtual void saveServerXml() = 0;
  virtual void pingServer(int policy, int uploadPolicy, const char* clientIp, const char* address, int port,
                          int type, int count, int timeOutMs, int sendIntervalMs) = 0;
  virtual void setReportMediaStatisticsPolicy(int summaryRule, int summaryTime, int detailRule,
                                              int detailTime) = 0;
  virtual void setConfirmPushFrequency(int count) = 0;

  // Server orders: move to another server (push 3), fetch a new server-address file (push 8).
  virtual void transferServer(const char* /*ip*/, int /*port*/, int /*policy*/, int /*kind*/) {}
  virtual void downloadServerFile(uint32_t /*version*/, const char* /*url*/, int /*policy*/) {}

  // The call machine.
  virtual void callSignalReport(const uint8_t* frame, int len) = 0;
  // `status`: the service's code of a refused call signal (0 for the others).
  virtual void callPostMsgById(const char* callId, int msgId, int status = 0) = 0;
  virtual void callSetLocalUserId(const char* userName) = 0;
  // A server media command (push 129, var 601) for the client's own data sharing.
  virtual void callSipMessageCmd(int /*var*/, const char* /*json*/) {}

  // Message sending: whether bodies are scrambled, and the zlib level of long texts.
  virtual bool messageEncryption() { return false; }
  virtual int textCompressLevel() { return 6; }
  // A pushed message with a version, decoded once, for a receiver that takes it so in place of
  // slot 59 and its JSON text; false when none does (the slot then gets the text).
  virtual bool takePushedMessage(qx::MessagePushOutcome* /*push*/) { return false; }
  // Whether a peer-to-peer candidate from this account is for the current call.
  virtual bool acceptsCandidateFrom(const std::string& /*sender*/) { return false; }
};
