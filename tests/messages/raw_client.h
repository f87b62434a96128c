// A blocking loopback client that speaks the framed protocol by hand (varint length, then the
// envelope): the plain way to talk to the devserver, for tests and the benchmark baseline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qxtest {

// An envelope of type and serial carrying `inner` in its data field, framed as clients write it.
inline MsgLiteInner InnerEnvelope(uint32_t type, uint32_t serial, const google::protobuf::MessageLite& inner) {
  TProtobufCoder coder;
  coder.EncodeMessage(inner);
  MsgLiteInner env;
  env.set_type(type);
  env.set_clientno(serial);
  env.set_data(std::string(coder.Encoded()));
  return env;
}

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool Send(const MsgLiteInner& env) {
    TProtobufCoder coder;
    if (coder.EncodeMessage(env) != 0) return false;
    return SendFrame(coder.Encoded());
  }
  // A frame already encoded (varint length and envelope), written as it is.
  bool SendFrame(std::string_view frame) {
    size_t done = 0;
    while (done < frame.size()) {
      ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next envelope (heartbeat answers skipped); false on time-out, close or garbage.
  bool Receive(MsgLiteInner* env, int timeout_ms = 5000) {
    std::string frame;
    return ReceiveFrame(&frame, timeout_ms) && TProtobufCoder::DecodeMessage(env, frame) == 0;
  }
  // The next frame as it came (varint length and envelope), heartbeat answers skipped; false
  // on time-out or close.
  bool ReceiveFrame(std::string* frame, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (;;) {
        size_t len = 0, head = 0;
        bool complete = false;
        for (int shift = 0; head < in_.size() && head < 5; shift += 7) {
          const uint8_t b = static_cast<uint8_t>(in_[head++]);
          len |= static_cast<size_t>(b & 0x7f) << shift;
          if (!(b & 0x80)) {
            complete = true;
            break;
          }
        }
        if (!complete || in_.size() - head < len) break;
        if (len == 0) {  // a heartbeat answer
          in_.erase(0, head);
          continue;
        }
        frame->assign(in_, 0, head + len);
        in_.erase(0, head + len);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string in_;
};

}  // namespace qxtest
