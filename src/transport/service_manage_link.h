// The transport entry points the request manager drives, gathered in one table so the
// request manager names each of them in one place.
#pragma once

#include <cstdint>

struct ServiceManageLink {
  int (*send)(const uint8_t* data, int length, const char* host, int port, int isInitSocket, int socketFlag,
              const char* proxyHost, int proxyPort, int authType, const char* userName, const char* userPass);
  void (*closeAll)();
  void (*setSelectTimeout)(int ms);
  int (*wakeTransport)();
  int (*waitRequest)(long seconds, long microseconds);
  int (*wakeRequest)();
  int (*waitResponse)(long seconds, long microseconds);
  int (*wakeResponse)();
  // Whether a connection is up; null counts as up.
  int (*connected)();
  // Hands a frame to the connection standing to host:port without waiting or connecting: 0
  // handed over, else it was not. Null: every request goes through the request thread.
  int (*sendIfReady)(const uint8_t* data, int length, const char* host, int port);
};

// The table bound to the signalling transport.
const ServiceManageLink& TransportServiceLink();
