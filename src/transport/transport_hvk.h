// The signalling transport as the rest of the SDK calls it: one long-lived TCP connection to the
// signalling server, optionally through a SOCKS5 proxy and optionally in TLS, carrying frames
// of a varint length and one encoded envelope, with heartbeats of zero bytes. A transport
// thread owns the sockets and TLS sessions; the functions below hand it work and wait for the
// outcome. Also here: the wake-up channels of the long-lived SDK threads and name resolution.
#pragma once

#include <netdb.h>

#include <cstdarg>

// Hooks the service core hands in at start-up; a null member is left unused.
struct TransportCallbacks {
  // A transport failure (a 1713xx code) on the connection to host:port; the last argument is 0.
  void (*on_server_core_ConnectErr)(int code, const char* host, int port, int authType);
  // One complete received frame, head included; the bytes are valid during the call only.
  void (*read_message)(const char* frame, int frameLength, const char* host, int port);
  // Every trace line of the transport (levels 0 fatal .. 7 least important information).
  void (*tolvane_core_trace)(const char* file, int line, int level, const char* format,
                             va_list args);
  // After each heartbeat pass that found no failure.
  void (*on_server_core_keep_alive_relogin)();
  // A connection was established.
  void (*on_server_core_ConnectOK)(const char* remoteHost, int remotePort, const char* localIp,
                                   const char* ipv6Prefix);
  // Whether tolvane_core_trace keeps a line of the level; null: every line is formatted for it.
  bool (*tolvane_core_trace_wanted)(int level);
};

// Starts the transport thread and the wake-up channels. 0; -1 when a channel or the thread
// cannot be made.
int init_transport_hvk(const TransportCallbacks* callbacks);
// Stops and joins the transport thread, closes the connection, frees everything. A second
// call only traces.
void quit_transport_hvk();

// Sends one complete frame to host:port. A positive isInitSocket allows opening a new connection
// (closing any other first) and makes socketFlag the flag word: 4 TLS, 8 through the SOCKS5
// proxy proxyHost:proxyPort (authType 2: user name and password), 2 discover an IPv6 prefix,
// 1 with 2: synthesise an IPv6 address from a dotted IPv4 host.
// Results: 0 written; 1 not ready (connect, proxy or TLS handshake not done in time, or the
// socket accepted nothing in time), try again; -1 no connection and none could be opened, or
// the TLS handshake failed; -30/-31 a write failed (connection closed, 171306 reported);
// -32/-33 a TLS write failed (likewise).
int send_message_hvk(const void* data, int length, const char* host, int port, int isInitSocket,
                     int socketFlag, const char* proxyHost, int proxyPort, int authType,
                     const char* userName, const char* userPass);
// The frame goes to the connection that stands to host:port, without waiting for room or
// opening one: 0 handed over, -1 it was not (send_message_hvk would wait or connect).
int send_message_if_ready_hvk(const void* data, int length, const char* host, int port);
// Closes every connection (no report).
void transport_hvk_closeAll();
// 1 while the signalling connection stands, else 0.
int transport_hvk_connected();
// How long a connect, a proxy step's socket wait and a stalled write may take (3000 ms at start).
void transport_hvk_setSelectTimeout(int ms);
// The network type last given by the service core (kept, not consulted).
void transport_hvk_setOption(int networkType);
// The heartbeat interval (15000 ms by default); kept across restarts of the transport.
void transport_hvk_setKeepAliveInterval(int ms);
// The keep-alive clock: runs a heartbeat pass when one is due (or when forced, force 0), and
// returns the seconds until the next one.
int eXosip_keepalive(int force);

// Wake-ups: the transport thread, the request and response threads of the request manager,
// and the call-event and call-timer threads. Each returns > 0 when written, -2 without channel.
int _eXosip_wakeup();
int tool_wakeup();
int tool_1_wakeup();
int tool_call_wakeup();
int tool_call_wakeup_timer();
// Waits on the channel: > 0 woken, 0 time-out, -1 failure, -2 no channel. A time-out part of
// -1 waits without time-out.
int tool_select(long seconds, long microseconds);
int tool_1_select(long seconds, long microseconds);
int tool_call_select(long seconds, long microseconds);
int tool_call_timer_select(long seconds, long microseconds);

// Resolves host:port (for TCP, or UDP with protocol 17) under the current socket flags; 0 with
// a list the caller frees with freeaddrinfo, -2 empty host, -1 port -1, -12 failure.
int eXosip_get_addrinfo(addrinfo** result, const char* host, int port, int protocol);
// Writes the text before "::" of the first IPv6 address of dnsHost into out; 0, -2 (no output
// or empty name), -1 (port below 1), -12 (resolution failed).
int get_ipv6_pref_from_dns(char* out, int outLen, const char* dnsHost, int port);
// The system's text for a socket error code, for trace lines (one static buffer).
const char* ConvertErrorCodeToString(int code);

namespace qx::transport {
// The flag word of the last send that was allowed to open a connection.
int CurrentSocketFlag();
}  // namespace qx::transport
