// A logged-in session of the devserver speaking its wire over a real loopback connection, for
// the tests of the devserver's call side: call signals out, pushes and replies in.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "call/CallEventData.pb.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "support/udp_end.h"

namespace qxtest {

inline std::string Encode(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  coder.EncodeMessage(m);
  return std::string(coder.Encoded());
}

// A logged-in session speaking call signals over a real loopback connection.
class WireSession {
 public:
  WireSession(qx::devserver::DevServer& server, qx::devserver::DevCalls& calls, const std::string& account) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = qxtest::UdpEnd::Loopback(server.port());
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const auto id = server.WaitForConnection(5000);
    server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, account); });
  }
  ~WireSession() { close(fd_); }
  void Send(const CallEventDataInner& signal) { Request(127, Encode(signal)); }
  // A request of another type; its serial.
  uint32_t Request(uint32_t type, const std::string& body) {
    MsgLiteInner env;
    env.set_type(type);
    env.set_clientno(++clientno_);
    env.set_data(body);
    const std::string bytes = Encode(env);
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return clientno_;
  }
  // The next envelope that `wanted` takes within the time; the others are dropped.
  bool Next(const std::function<bool(const MsgLiteInner&)>& wanted, MsgLiteInner* out, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (Frame(&frame_)) {
        out->Clear();
        if (TProtobufCoder::DecodeMessage(out, frame_) == 0 && wanted(*out)) return true;
      }
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      in_.append(buf, static_cast<size_t>(n));
    }
  }
  // The next pushed call signal (replies to our requests are skipped) within the time.
  bool NextSignal(CallEventDataInner* out, int timeout_ms = 20000) {
    MsgLiteInner env;
    auto pushed = [](const MsgLiteInner& e) { return e.type() == 127 && !e.has_clientno(); };
    while (Next(pushed, &env, timeout_ms)) {
      out->Clear();
      if (TProtobufCoder::DecodeMessage(out, env.data()) == 0) return true;
    }
    return false;
  }
  // A signal with this event, skipping others.
  bool Expect(uint32_t event, CallEventDataInner* out) {
    while (NextSignal(out))
      if (out->callevent() == event) return true;
    return false;
  }

 private:
  // Takes one whole frame (its varint head included) off the input; heartbeats are dropped.
  bool Frame(std::string* frame) {
    for (;;) {
      uint32_t len = 0;
      size_t at = 0;
      int shift = 0;
      while (at < in_.size() && at < 5) {
        const uint8_t b = static_cast<uint8_t>(in_[at++]);
        len |= static_cast<uint32_t>(b & 0x7f) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
        if (at == in_.size()) return false;
      }
      if (at == 0 || in_.size() < at + len) return false;
      if (len == 0) {
        in_.erase(0, at);
        continue;
      }
      *frame = in_.substr(0, at + len);
      in_.erase(0, at + len);
      return true;
    }
  }

  int fd_ = -1;
  uint32_t clientno_ = 0;
  std::string in_, frame_;
};

inline void PcmuOffer(uint16_t port, SessionDesProtocolInner* sdp) {
  auto* owner = sdp->mutable_ownercreator();
  owner->set_sessionid(7);
  owner->set_sessionversion(7);
  owner->set_address("127.0.0.1");
  auto* conn = sdp->mutable_conninfo();
  conn->set_nettype("IN");
  conn->set_addrtype("IP4");
  conn->set_address("127.0.0.1");
  auto* audio = sdp->mutable_audiomedia();
  audio->set_media("audio");
  audio->set_port(std::to_string(port));
  audio->set_proto("RTP/AVP");
  audio->add_formats()->set_format("0");
}

}  // namespace qxtest
