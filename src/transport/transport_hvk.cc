// The transport's life cycle, its wake-up channels and the keep-alive clock, behind the
// function names the request manager and the service core call.
#include "transport/transport_hvk.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/socket_wake.h"
#include "transport/name_resolution.h"
#include "transport/tcp_transport.h"
#include "platform/clock.h"
#include "transport/transport_trace.h"

namespace qx::transport {
namespace {

constexpr int kDefaultKeepAliveMs = 15000;
constexpr int kMinKeepAliveMs = 1000;

// The enumerators index Channels::ch, so kChannels must stay last: it sizes the array.
enum Channel { kRequest, kResponse, kCall, kCallTimer, kChannels };

// Read and written under life_mu only. quit_transport_hvk sets kStopping and kStopped within one
// hold of that lock, so another init or quit never sees kStopping.
enum class RunState { kStopped, kRunning, kStopping };

struct Channels {
  std::shared_ptr<platform::WakeEvent> ch[kChannels];
};

// life_mu is held for the whole of init and quit and guards run_state and callbacks; channels_mu
// and clock_mu are taken briefly, inside it or alone. The atomics are read by calls that take no
// lock, such as the heartbeat and resolver entry points.
struct TransportState {
  std::mutex life_mu;  // init and quit
  RunState run_state = RunState::kStopped;
  TransportCallbacks callbacks{};
  TcpTransport tcp;

  std::mutex channels_mu;
  Channels channels;

  std::atomic<int> socket_flag{0};
  std::atomic<int> network_type{1};
  std::atomic<int> keepalive_interval_ms{kDefaultKeepAliveMs};
  std::atomic<void (*)()> keepalive_relogin{nullptr};
  std::mutex clock_mu;
  // Monotonic seconds of the last heartbeat pass, guarded by clock_mu. eXosip_keepalive sets it to
  // 0 to make a pass due.
  int64_t keepalive_last_s = 0;
};

TransportState& State() {
  static TransportState* state = new TransportState;  // outlives every thread that may call in
  return *state;
}

// Returns a reference of its own, so a caller can signal or wait without channels_mu while
// quit_transport_hvk takes the channel out of the state. Null before the first init and after a
// quit.
std::shared_ptr<platform::WakeEvent> ChannelOf(Channel which) {
  TransportState& st = State();
  std::lock_guard<std::mutex> lock(st.channels_mu);
  return st.channels.ch[which];
}

// `bytes` is just the positive result handed back on success; it does not affect what is
// signalled.
int Wakeup(Channel which, const char* name, int bytes) {
  std::shared_ptr<platform::WakeEvent> ch = ChannelOf(which);
  if (!ch) return -2;
  QX_TRACE(7, "%s \n", name);
  return ch->Signal() ? bytes : -1;
}

int Select(Channel which, const char* name, long seconds, long microseconds) {
  std::shared_ptr<platform::WakeEvent> ch = ChannelOf(which);
  if (!ch) return -2;
  int timeout_ms = -1;
  if (seconds != -1 && microseconds != -1) {
    // Microseconds round up, so a short wait does not turn into a poll that returns at once: 2 s
    // and 1500 us give 2000 + 2499 / 1000 = 2002 ms, and 1 us gives 1 ms. A negative total becomes
    // 0, because -1 stands for waiting without time-out.
    const long long ms = static_cast<long long>(seconds) * 1000 + (microseconds + 999) / 1000;
    timeout_ms = ms < 0 ? 0 : (ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
  }
  QX_TRACE(7, "%s  max=%d,wakeup_socket=%d, sec=%ld,usec=%ld,listenPort=%d\n", name, ch->fd(),
           ch->fd(), seconds, microseconds, 0);
  int r = ch->Wait(timeout_ms);
  if (r < 0) {
    QX_TRACE(kTraceError, "%s,%s error, continue to select \n", name, name);
  } else {
    QX_TRACE(7, "%s  ret=%d \n", name, r);
  }
  return r;
}

// Merges member by member, so a restart may pass a partly filled table and keep the hooks of the
// run before.
void InstallCallbacks(TransportCallbacks* into, const TransportCallbacks& from) {
  // A null hook leaves the one installed before.
  if (from.on_server_core_ConnectErr) into->on_server_core_ConnectErr = from.on_server_core_ConnectErr;
  if (from.read_message) into->read_message = from.read_message;
  if (from.tolvane_core_trace) into->tolvane_core_trace = from.tolvane_core_trace;
  if (from.on_server_core_keep_alive_relogin) {
    into->on_server_core_keep_alive_relogin = from.on_server_core_keep_alive_relogin;
  }
  if (from.on_server_core_ConnectOK) into->on_server_core_ConnectOK = from.on_server_core_ConnectOK;
  if (from.tolvane_core_trace_wanted) into->tolvane_core_trace_wanted = from.tolvane_core_trace_wanted;
}

}  // namespace

int CurrentSocketFlag() { return State().socket_flag.load(); }

}  // namespace qx::transport

using qx::transport::State;
using qx::transport::TransportState;

int init_transport_hvk(const TransportCallbacks* callbacks) {
  TransportState& st = State();
  std::lock_guard<std::mutex> life(st.life_mu);
  // Done before the running check: on a running transport the trace hooks change at once, while
  // the other hooks are only stored here and take effect at the next start, where they are copied
  // out below.
  if (callbacks) qx::transport::InstallCallbacks(&st.callbacks, *callbacks);
  qx::transport::SetTraceHook(st.callbacks.tolvane_core_trace, st.callbacks.tolvane_core_trace_wanted);
  QX_TRACE(qx::transport::kTraceInfo, "init_transport_hvk");
  if (st.run_state == qx::transport::RunState::kRunning) return 0;

  // Built completely before being published, so a channel that cannot be made leaves the state's
  // channels as they were.
  qx::transport::Channels fresh;
  for (auto& ch : fresh.ch) {
    ch = std::make_shared<qx::platform::WakeEvent>();
    if (!ch->ok()) {
      QX_TRACE(qx::transport::kTraceError, "%s,cannot make a wake-up channel\n", "init_transport_hvk");
      return -1;
    }
  }
  {
    // Published before the transport thread starts, so a hook running on that thread already finds
    // the channels.
    std::lock_guard<std::mutex> lock(st.channels_mu);
    st.channels = fresh;
  }
  {
    std::lock_guard<std::mutex> lock(st.clock_mu);
    // Counts the interval from now: with 15000 ms, an unforced eXosip_keepalive first runs a pass
    // 15 s after the start.
    st.keepalive_last_s = static_cast<int64_t>(qx::MonotonicMs() / 1000);
  }
  st.keepalive_relogin = st.callbacks.on_server_core_keep_alive_relogin;
  QX_TRACE(qx::transport::kTraceInfo, "%s,eXtl_tcp.tl_init()\n", "init_transport_hvk");
  // No flags hold until a send that may open a connection sets them; name resolution before that
  // runs with 0.
  st.socket_flag = 0;
  QX_TRACE(qx::transport::kTraceInfo, "tcp_tl_init");

  qx::transport::TransportHooks hooks;
  hooks.on_error = st.callbacks.on_server_core_ConnectErr;
  hooks.on_message = st.callbacks.read_message;
  hooks.on_connected = st.callbacks.on_server_core_ConnectOK;
  if (!st.tcp.Start(hooks)) {
    QX_TRACE(qx::transport::kTraceError, "%s,eXosip: Cannot start thread!\n", "init_transport_hvk");
    // run_state is still kStopped here, so a later init goes through the whole start again.
    return -1;
  }
  st.run_state = qx::transport::RunState::kRunning;
  QX_TRACE(qx::transport::kTraceInfo, "%s,ok,osip_thread_create\n", "init_transport_hvk");
  return 0;
}

// Stop joins the transport thread while life_mu is held, so a hook running on that thread must
// call neither this nor init_transport_hvk: each would wait for the other.
void quit_transport_hvk() {
  TransportState& st = State();
  std::lock_guard<std::mutex> life(st.life_mu);
  if (st.run_state != qx::transport::RunState::kRunning) {
    QX_TRACE(qx::transport::kTraceInfo, "eXosip: already stopped!\n");
    return;
  }
  st.run_state = qx::transport::RunState::kStopping;
  qx::transport::Channels old;
  {
    std::lock_guard<std::mutex> lock(st.channels_mu);
    // Emptying the state first makes later wake-ups and selects return -2; only then are the
    // threads already waiting on the old channels woken, so they cannot come back to wait on them.
    old = st.channels;
    st.channels = qx::transport::Channels{};
  }
  // Waiters keep their own reference to a channel: wake them so they return and let go of it.
  for (auto& ch : old.ch) ch->Signal();
  QX_TRACE(qx::transport::kTraceInfo, "%s,osip_thread_join begin!\n", "quit_transport_hvk");
  st.tcp.Stop();
  QX_TRACE(qx::transport::kTraceInfo, "eXosip: terminate thread!\n");
  // Atomic, because eXosip_keepalive reads it without life_mu; a heartbeat call that loads it
  // after this point finds no hook to run.
  st.keepalive_relogin = nullptr;
  st.run_state = qx::transport::RunState::kStopped;
}

int send_message_hvk(const void* data, int length, const char* host, int port, int isInitSocket,
                     int socketFlag, const char* proxyHost, int proxyPort, int authType,
                     const char* userName, const char* userPass) {
  // The length is checked before the cast to size_t, where a negative value would become a huge
  // one.
  if (!data || length <= 0 || !host) return qx::transport::kSendNoConnection;
  TransportState& st = State();
  qx::transport::SendArgs args;
  args.data = static_cast<const uint8_t*>(data);
  args.len = static_cast<size_t>(length);
  args.host = host;
  args.port = port;
  args.is_init = isInitSocket;
  args.flags = socketFlag;
  // Only a send that may open a connection changes the flag word the resolver entry point uses;
  // ordinary frames leave it alone. Proxy settings are taken only with the SOCKS5 flag, and null
  // strings become empty because std::string cannot be built from null.
  if (isInitSocket > 0) {
    st.socket_flag = socketFlag;
    if (socketFlag & qx::transport::kFlagSocks5) {
      args.proxy_host = proxyHost ? proxyHost : "";
      args.proxy_port = proxyPort;
      args.auth_type = authType;
      args.user = userName ? userName : "";
      args.password = userPass ? userPass : "";
    }
  }
  return st.tcp.Send(args);
}

// is_init stays 0 and no flags or proxy are filled in, as this road never opens a connection.
int send_message_if_ready_hvk(const void* data, int length, const char* host, int port) {
  if (!data || length <= 0 || !host) return qx::transport::kSendNoConnection;
  qx::transport::SendArgs args;
  args.data = static_cast<const uint8_t*>(data);
  args.len = static_cast<size_t>(length);
  args.host = host;
  args.port = port;
  return State().tcp.SendIfReady(args);
}

void transport_hvk_closeAll() { State().tcp.CloseAll(); }

int transport_hvk_connected() { return State().tcp.connected() ? 1 : 0; }

void transport_hvk_setSelectTimeout(int ms) { State().tcp.set_wait_timeout(ms); }

void transport_hvk_setOption(int networkType) { State().network_type = networkType; }

void transport_hvk_setKeepAliveInterval(int ms) {
  State().keepalive_interval_ms = ms;
}

int eXosip_keepalive(int force) {
  TransportState& st = State();
  // Read once, so the due time and the pass below work with the same interval even if it is
  // changed meanwhile.
  const int raw_ms = st.keepalive_interval_ms;
  // A tick more often than once a second would flood the server with heartbeats.
  const int64_t interval = (raw_ms < qx::transport::kMinKeepAliveMs ? qx::transport::kMinKeepAliveMs : raw_ms) / 1000;
  {
    std::lock_guard<std::mutex> lock(st.clock_mu);
    const int64_t now = static_cast<int64_t>(qx::MonotonicMs() / 1000);
    // An asked-for heartbeat ticks at once, unless the last pass was within the second.
    if (force == 0 && st.keepalive_last_s > 0 && now - st.keepalive_last_s > 1) {
      st.keepalive_last_s = 0;
    }
    const int64_t remaining = interval + st.keepalive_last_s - now;
    // A remainder above the interval means the stored time lies ahead of now; the pass then runs
    // instead of waiting longer than one interval.
    if (remaining > 0 && remaining <= interval) return static_cast<int>(remaining);
    // Stamped before the pass and under the lock, so a second thread calling meanwhile sees a
    // fresh time and does not repeat it. The pass itself waits for the transport thread and
    // therefore runs outside the lock.
    st.keepalive_last_s = now;
  }
  QX_TRACE(qx::transport::kTraceDetail, "keep alive:\n");
  // Gets the raw interval, not the one raised to a second: a value of 0 or below must reach
  // Keepalive as it is, since that makes it send nothing.
  const int failures = st.tcp.Keepalive(raw_ms);
  _eXosip_wakeup();
  void (*relogin)() = st.keepalive_relogin.load();
  // Runs on the calling thread with clock_mu released, so the hook may call back into the
  // keep-alive clock.
  if (failures == 0 && relogin) relogin();
  return static_cast<int>(interval);
}

// Signals the transport's own loop, not one of the four channels above; the 1 and -1 match the
// sign convention of the other wake-ups.
int _eXosip_wakeup() {
  TransportState& st = State();
  if (!st.tcp.running()) return -2;
  return st.tcp.Wake() ? 1 : -1;
}

// Each wake-up ends the wait of the select that names the same enumerator; the last pair differs
// in word order, tool_call_wakeup_timer and tool_call_timer_select.
int tool_wakeup() { return qx::transport::Wakeup(qx::transport::kRequest, "tool_wakeup", 4); }
int tool_1_wakeup() { return qx::transport::Wakeup(qx::transport::kResponse, "tool_1_wakeup", 6); }
int tool_call_wakeup() { return qx::transport::Wakeup(qx::transport::kCall, "tool_call_wakeup", 9); }
int tool_call_wakeup_timer() {
  return qx::transport::Wakeup(qx::transport::kCallTimer, "tool_call_wakeup_timer", 15);
}

int tool_select(long seconds, long microseconds) {
  return qx::transport::Select(qx::transport::kRequest, "tool_select", seconds, microseconds);
}
int tool_1_select(long seconds, long microseconds) {
  return qx::transport::Select(qx::transport::kResponse, "tool_1_select", seconds, microseconds);
}
int tool_call_select(long seconds, long microseconds) {
  return qx::transport::Select(qx::transport::kCall, "tool_call_select", seconds, microseconds);
}
int tool_call_timer_select(long seconds, long microseconds) {
  return qx::transport::Select(qx::transport::kCallTimer, "tool_call_timer_select", seconds,
                               microseconds);
}

const char* ConvertErrorCodeToString(int code) {
  // One buffer per thread: the text holds until the same thread calls again, so two calls in one
  // trace line would show the same text. Longer texts are cut to 255 characters.
  thread_local char text[256];
  const std::string s = qx::platform::ErrorText(code);
  std::snprintf(text, sizeof(text), "%s", s.c_str());
  return text;
}

// The resolver's entry points under the names the rest of the SDK uses.
int eXosip_get_addrinfo(addrinfo** result, const char* host, int port, int protocol) {
  if (!result) return -2;
  *result = nullptr;
  qx::platform::AddrInfoList list;
  int r = qx::transport::ResolveList(host ? host : "", port, protocol,
                                     qx::transport::CurrentSocketFlag(), &list, nullptr);
  // Released only on success, so after a failure *result stays null whatever the resolver left in
  // the list.
  if (r == 0) *result = list.release();
  return r;
}

int get_ipv6_pref_from_dns(char* out, int outLen, const char* dnsHost, int port) {
  if (!out || !dnsHost) return -2;
  std::string prefix;
  int r = qx::transport::DiscoverIpv6Prefix(dnsHost, port, outLen > 0 ? outLen : 0, &prefix);
  // An empty prefix can come with result 0 and leaves `out` untouched, so a caller should set it
  // to an empty string beforehand.
  if (r == 0 && !prefix.empty()) {
    std::memcpy(out, prefix.c_str(), prefix.size() + 1);
  }
  return r;
}
