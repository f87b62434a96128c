// A call machine whose signals travel over a raw loopback connection to the devserver; what
// the server sends back is fed to the machine as the request manager would: pushes as received
// signals, replies as connector results. For tests and the call set-up benchmark.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call_fixture.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "messages/raw_client.h"
#include "schema/body.h"
#include "schema/envelope_types.h"
#include "schema/instant_message.h"

namespace calltest {

// A host whose signals travel over a raw connection; what the server sends back is fed to the
// machine as the request manager would: pushes as received signals, replies as connector results.
class WireHost : public RecordingHost {
 public:
  explicit WireHost(uint16_t port) : client_(port) {}
  ~WireHost() override { Stop(); }

  void Start(QXCallStateMachine* machine) {
    machine_ = machine;
    reader_ = std::thread([this] { Read(); });
  }
  void Stop() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
  }
  // The frame goes out as the machine encoded it, as the request manager writes it.
  void PutCallPacket(const ProtoMessageItem& packet, bool front) override {
    const HeldPacket one{&packet, front};
    PutCallPackets(&one, 1);
  }
  // A run's signals leave in one write, as a transport writes what its queue holds.
  void PutCallPackets(const HeldPacket* packets, size_t count) override {
    std::string frames;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = 0; i < count; ++i) {
        const ProtoMessageItem& p = *packets[i].packet;
        if (keepRecords) RecordingHost::PutCallPacket(p, packets[i].front);
        pending_[static_cast<uint32_t>(p.clientNo)] = p.callId() ? p.callId() : "";
        frames.append(reinterpret_cast<const char*>(p.data()), p.dataLen());
      }
      if (keepRecords) writeSizes_.push_back(count);
    }
    std::lock_guard<std::mutex> g(sendLock_);
    client_.SendFrame(frames);
  }
  // Peer-to-peer candidates travel as messages of type 13 marked "P2P", as the request manager
  // sends them; the answer goes to the machine, and only the current call's peer's reach it.
  int SendP2PMessage(uint32_t* serial, const std::string& receiver, const std::string& text) override {
    qx::SendMessageArgs args;
    args.has_text = true;
    args.receiver = receiver;
    args.msg_type = qx::envelope::kCandidate;
    args.domain = text;
    args.options = "P2P";
    qx::OutgoingBody body;
    std::string frame;
    if (*serial == 0) *serial = NextSerial();
    if (qx::BuildSendMessage(args, 0, false, &body) != 0 || qx::EncodeEnvelope(body, *serial, &frame) != 0) return -1;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame.data(), static_cast<int>(frame.size())) != 0) return -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      p2pPending_[*serial] = true;
      ++p2pSent;
    }
    std::lock_guard<std::mutex> g(sendLock_);
    return client_.Send(env) ? 0 : -1;
  }
  std::atomic<int> p2pSent{0};

  bool ok() const { return client_.ok(); }
  // The call events of the signals sent, a list per write to the wire.
  std::vector<std::vector<uint32_t>> Writes() {
    std::vector<SentSignal> sent = Sent();
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::vector<uint32_t>> out;
    size_t next = 0;
    for (size_t size : writeSizes_) {
      out.emplace_back();
      for (size_t i = 0; i < size && next < sent.size(); ++i) out.back().push_back(sent[next++].callEvent);
    }
    return out;
  }
  // Sees every call event after it was recorded (set before calls start).
  std::function<void(const CallEventRecord&)> onEvent;
  void DeliverCallEvent(const CallEventRecord& record) override {
    if (keepRecords) RecordingHost::DeliverCallEvent(record);
    if (onEvent) onEvent(record);
  }
  // Whether signals and events are kept for Sent and Events (set before calls start); the
  // benchmark times the machine without the bookkeeping.
  bool keepRecords = true;

 private:
  void Read() {
    std::string frame;
    while (running_) {
      MsgLiteInner env;
      if (!client_.ReceiveFrame(&frame, 50) || TProtobufCoder::DecodeMessage(&env, frame) != 0) continue;
      if (env.type() != 127) {
        ReadP2P(env);
        continue;
      }
      if (env.has_clientno()) {
        std::string callId;
        {
          std::lock_guard<std::mutex> g(mu_);
          callId = pending_[env.clientno()];
          pending_.erase(env.clientno());
        }
        if (env.errorcode() == 200)
          machine_->PostCallMsgById(callId.c_str(), CallMsg_Connector_Resp200);
        else
          machine_->PostCallMsgById(callId.c_str(), CallMsg_Connector_Reject, static_cast<int>(env.errorcode()));
        continue;
      }
      // The push goes to the machine as it came, as the transport hands it over.
      machine_->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()));
    }
  }

  void ReadP2P(const MsgLiteInner& env) {
    if (env.has_clientno()) {
      bool ours = false;
      {
        std::lock_guard<std::mutex> g(mu_);
        ours = p2pPending_.erase(env.clientno()) > 0;
      }
      if (ours) machine_->OnP2PCandidateAnswer(env.clientno(), static_cast<int>(env.errorcode()));
      return;
    }
    if (env.type() != qx::envelope::kMessagePush) return;
    const qx::MessagePushOutcome r = qx::ReadMessagePush(env);
    if (r.has_candidate && machine_->IsCurrentCallPeer(r.candidate_sender))
      machine_->PushRemoteCandidate(r.candidate.c_str());
  }

  qxtest::RawClient client_;
  QXCallStateMachine* machine_ = nullptr;
  std::atomic<bool> running_{true};
  std::thread reader_;
  std::mutex mu_, sendLock_;
  std::map<uint32_t, std::string> pending_;
  std::map<uint32_t, bool> p2pPending_;
  std::vector<size_t> writeSizes_;
};

struct Side {
  Side(qx::devserver::DevServer& server, qx::devserver::DevCalls& calls, const std::string& account)
      : host(server.port()) {
    const auto id = server.WaitForConnection(2000);
    server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, account); });
    auto recording = std::make_unique<RecordingMedia>();
    media = recording.get();
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(recording));
    machine->setLocalUserId(account.c_str());
    machine->SetLocalIP("127.0.0.1");
    machine->Init();
    host.Start(machine.get());
  }
  ~Side() {
    host.Stop();
    machine.reset();
  }
  bool WaitEvent(int code, size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.EventsOf(code).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  WireHost host;
  RecordingMedia* media = nullptr;  // the machine's
  std::unique_ptr<QXCallStateMachine> machine;
};

}  // namespace calltest
