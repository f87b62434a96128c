/*
 * Runs a small SOCKS5 server whose answers follow a script. Start binds a loopback port and
 * launches the accept thread, Run, which gives each client a thread of its own in Serve. Serve
 * walks through greeting, optional credentials and request, recording each in seen_ under mu_
 * before it applies the script's silence, close, answer or reset for that stage. Stop signals
 * stop_wake_, which the polls watch, and joins the threads.
 */
#include "devserver/socks5_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace qx::devserver {
namespace {

constexpr int kStepTimeoutMs = 5000;

// Reads exactly `n` bytes, or fails on time-out, end of stream or stop.
bool ReadExactly(int fd, int stop_fd, size_t n, std::vector<uint8_t>* out) {
  out->clear();
  while (out->size() < n) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // The time-out covers one wait, not the whole read: it starts afresh after each piece that
    // arrives.
    if (::poll(p, 2, kStepTimeoutMs) <= 0 || p[1].revents) return false;
    uint8_t buf[512];
    // Asks for no more than is still missing, so bytes of the client's next message stay in the
    // socket for the next stage.
    ssize_t r = platform::RecvSome(fd, buf, std::min(sizeof(buf), n - out->size()));
    if (r <= 0) {
      if (r < 0 && platform::WouldBlock(errno)) continue;
      return false;
    }
    out->insert(out->end(), buf, buf + r);
  }
  return true;
}

bool Append(int fd, int stop_fd, size_t n, std::vector<uint8_t>* into) {
  std::vector<uint8_t> more;
  if (!ReadExactly(fd, stop_fd, n, &more)) return false;
  into->insert(into->end(), more.begin(), more.end());
  return true;
}

}  // namespace

Socks5Fake::Socks5Fake(Socks5Script script) : script_(std::move(script)) {}

Socks5Fake::~Socks5Fake() { Stop(); }

bool Socks5Fake::Start() {
  listen_fd_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in `a` is still 0, so the system picks a free one and getsockname reads it back.
  // Listening starts before the return, so a client may connect at once.
  if (!listen_fd_ || ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(listen_fd_.get(), 8) != 0 ||
      ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Socks5Fake::Stop() {
  // Covers a Start that failed or was not called, and the destructor's call after an explicit
  // Stop.
  if (!thread_.joinable()) return;
  stop_ = true;
  stop_wake_.Signal();
  // The accept thread must end first because it adds to clients_. Nothing here drains stop_wake_,
  // so one signal wakes all the threads that poll it.
  thread_.join();
  for (auto& t : clients_) t.join();
  clients_.clear();
}

Socks5Fake::Seen Socks5Fake::seen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

void Socks5Fake::Reset(int fd) {
  // Linger on with zero seconds makes the close send RST. The close itself comes when Serve
  // returns and drops its descriptor.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

bool Socks5Fake::Answer(int fd, const std::vector<uint8_t>& bytes) {
  // With a gap set, the pause follows each byte, the last one too: a 10-byte reply with a 20 ms
  // gap takes about 200 ms.
  if (script_.byte_gap_ms <= 0) return platform::SendAll(fd, bytes.data(), bytes.size(), kStepTimeoutMs);
  for (uint8_t b : bytes) {
    if (!platform::SendAll(fd, &b, 1, kStepTimeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.byte_gap_ms));
  }
  return true;
}

void Socks5Fake::Run() {
  platform::BlockSigpipeInThisThread();
  // The transport opens one client at a time; the media relay keeps one per flow open.
  while (!stop_) {
    pollfd p[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_wake_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || p[1].revents) break;
    platform::UniqueFd client(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    ++connections_;
    // The descriptor changes owner here: Serve wraps it again and closes it on return. A finished
    // thread stays in clients_ until Stop joins it.
    clients_.emplace_back([this, fd = client.release()] { Serve(platform::UniqueFd(fd)); });
  }
}

void Socks5Fake::Serve(platform::UniqueFd client) {
  const int fd = client.get();
  const int stop_fd = stop_wake_.fd();
  auto hold_silent = [&] {
    // Say nothing until the client gives up or the test ends.
    std::vector<uint8_t> ignored;
    while (!stop_ && ReadExactly(fd, stop_fd, 1, &ignored)) {
    }
  };
  std::vector<uint8_t> greeting;
  // The second byte counts the methods that follow: {5, 2, 0, 2} is read as two bytes and then two
  // more.
  if (!ReadExactly(fd, stop_fd, 2, &greeting) || !Append(fd, stop_fd, greeting[1], &greeting)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Clears the auth and connect bytes of an earlier client, so they are not taken for this
    // one's.
    seen_ = Seen{};
    seen_.greeting = greeting;
  }
  // Silence and close come before the stage's answer, a reset after it; stages 2 and 3 keep the
  // same order.
  if (script_.silent_after == 1) return hold_silent();
  if (script_.close_after == 1) return;
  bool offered_password = false;
  for (size_t i = 2; i < greeting.size(); ++i) offered_password |= greeting[i] == 2;
  // With a user in the script, an offer of {5, 2, 0, 2} is answered {5, 2}; without one, {5, 0}.
  std::vector<uint8_t> method = script_.method_reply.value_or(
      std::vector<uint8_t>{5, static_cast<uint8_t>(!script_.user.empty() && offered_password ? 2 : 0)});
  if (!Answer(fd, method)) return;
  if (script_.reset_after == 1) return Reset(fd);
  // Goes by the answer really sent, so a scripted method_reply also decides whether credentials
  // are read.
  if (method.size() == 2 && method[0] == 5 && method[1] == 2) {
    std::vector<uint8_t> auth;
    // The layout is version, user length, user, password length, password. For a 2-byte user and a
    // 3-byte password this reads 2 bytes, then 3, and the last of those is the password length for
    // the next read. The user then starts at index 2 and the password at 5.
    if (!ReadExactly(fd, stop_fd, 2, &auth) || !Append(fd, stop_fd, auth[1] + 1u, &auth)) return;
    if (!Append(fd, stop_fd, auth.back(), &auth)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.auth = auth;
    }
    if (script_.silent_after == 2) return hold_silent();
    if (script_.close_after == 2) return;
    const size_t ulen = auth[1];
    const std::string user(auth.begin() + 2, auth.begin() + 2 + ulen);
    const std::string pass(auth.begin() + 3 + ulen, auth.end());
    const bool ok = user == script_.user && pass == script_.password;
    if (!Answer(fd, script_.auth_reply.value_or(std::vector<uint8_t>{1, static_cast<uint8_t>(ok ? 0 : 1)}))) {
      return;
    }
    if (script_.reset_after == 2) return Reset(fd);
  } else if (method.size() != 2 || method[1] != 0) {
    return hold_silent();  // the client must give up by itself
  }
  // CONNECT names its destination by domain name; UDP ASSOCIATE by IPv4 address.
  std::vector<uint8_t> req;
  // Five bytes reach just far enough to know the rest: byte 4 is the name's length for CONNECT, or
  // the first address byte for UDP ASSOCIATE. "localhost" has length 9, so 11 more bytes follow,
  // port included.
  if (!ReadExactly(fd, stop_fd, 5, &req)) return;
  const bool associate = req[1] == 3;
  if (associate ? req[3] != 1 || !Append(fd, stop_fd, 5, &req) : req[3] != 3 || !Append(fd, stop_fd, req[4] + 2u, &req)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.connect = req;
  }
  if (script_.silent_after == 3) return hold_silent();
  if (script_.close_after == 3) return;
  if (associate) {
    const uint16_t p = script_.relay_port;
    // The port goes out high byte first: 5000 becomes 19, 136.
    std::vector<uint8_t> reply = script_.connect_reply.value_or(
        std::vector<uint8_t>{5, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
    if (!Answer(fd, reply)) return;
    if (script_.reset_after == 3) return Reset(fd);
    return hold_silent();  // the association lives as long as this connection
  }
  const std::string host(req.begin() + 5, req.begin() + 5 + req[4]);
  // Behind the 9 bytes of "localhost" the port sits at indices 14 and 15; 31, 144 gives 8080.
  const uint16_t dest_port = static_cast<uint16_t>((req[5 + req[4]] << 8) | req[6 + req[4]]);
  std::vector<uint8_t> reply = script_.connect_reply.value_or(std::vector<uint8_t>{5, 0, 0, 1, 127, 0, 0, 1, 0, 0});
  // Judged from the reply about to be sent, so a scripted refusal opens no upstream connection. On
  // success the upstream is connected before the client hears of it; if that fails, the client
  // gets a close without an answer.
  const bool success = reply.size() >= 2 && reply[0] == 5 && reply[1] == 0;
  // Only loopback destinations: the fake never reaches beyond this machine.
  platform::UniqueFd upstream;
  if (success) {
    if (host != "127.0.0.1" && host != "localhost") return;
    upstream = platform::OpenTcpSocket(AF_INET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(dest_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = 0;
    if (!upstream || platform::ConnectTcp(upstream.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a),
                                          kStepTimeoutMs, &err) != platform::ConnectStatus::kConnected) {
      return;
    }
  }
  std::vector<uint8_t> answer = reply;
  // Joined to the reply so that, without a byte gap, both leave in one send and the client may
  // receive the extra bytes together with the reply.
  answer.insert(answer.end(), script_.after_reply.begin(), script_.after_reply.end());
  if (!Answer(fd, answer) || !success) return hold_silent();
  // Relay until either side ends.
  platform::SetNonBlocking(fd, true);
  uint8_t buf[64 * 1024];
  for (;;) {
    pollfd p[3] = {{fd, POLLIN, 0}, {upstream.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(p, 3, -1) <= 0 || p[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, so a hang-up or error also reaches the read below
      // and ends the relay.
      if (!p[i].revents) continue;
      const int from = i == 0 ? fd : upstream.get();
      const int to = i == 0 ? upstream.get() : fd;
      ssize_t n = platform::RecvSome(from, buf, sizeof(buf));
      if (n < 0 && platform::WouldBlock(errno)) continue;
      if (n <= 0 || !platform::SendAll(to, buf, static_cast<size_t>(n), kStepTimeoutMs)) return;
    }
  }
}

}  // namespace qx::devserver
