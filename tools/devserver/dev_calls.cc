#include "devserver/dev_calls.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "call/CallEventData.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qx::devserver {

namespace {

constexpr uint32_t kCallSignal = 127;
constexpr uint32_t kInvite = 1;
constexpr uint32_t kReject = 10;
constexpr size_t kMaxCalls = 10000;

std::string Frame(const MsgLiteInner& env) {
  TProtobufCoder coder;
  coder.EncodeMessage(env);
  return std::string(coder.Encoded());
}

}  // namespace

struct DevCalls::State {
  struct Call {
    std::string caller, called;
  };
  std::mutex mu;
  std::map<ConnectionId, std::string> sessions;
  std::map<std::string, Call> calls;
  std::atomic<uint64_t> routed{0};
  bool attached = true;  // server thread only

  std::vector<ConnectionId> SessionsOf(const std::string& account) {
    std::vector<ConnectionId> out;
    for (const auto& [id, a] : sessions)
      if (a == account) out.push_back(id);
    return out;
  }
};

DevCalls::DevCalls(DevServer* server) : server_(server), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  server->AddFrameHandler([state, server](Connection& c, const uint8_t* frame, size_t size) {
    if (!state->attached) return false;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
    if (env.type() != kCallSignal || !env.has_clientno()) return false;
    std::string account;
    {
      std::lock_guard<std::mutex> g(state->mu);
      auto it = state->sessions.find(c.id());
      if (it == state->sessions.end()) return false;  // not logged in: the server's own rules apply
      account = it->second;
    }
    CallEventDataInner signal;
    MsgLiteInner reply;
    reply.set_type(kCallSignal);
    reply.set_clientno(env.clientno());
    const bool readable = TProtobufCoder::DecodeMessage(&signal, env.data()) == 0;
    reply.set_errorcode(readable ? 200 : 400);
    c.SendRaw(Frame(reply));
    if (!readable) return true;

    std::vector<ConnectionId> targets;
    std::string called;
    {
      std::lock_guard<std::mutex> g(state->mu);
      if (signal.callevent() == kInvite && !state->calls.count(signal.callid())) {
        if (state->calls.size() >= kMaxCalls) state->calls.erase(state->calls.begin());
        state->calls[signal.callid()] = {account, signal.called()};
      }
      auto it = state->calls.find(signal.callid());
      if (it != state->calls.end()) {
        called = it->second.called;
        const std::string& peer = account == it->second.caller ? it->second.called : it->second.caller;
        targets = state->SessionsOf(peer);
      }
    }
    MsgLiteInner push;
    push.set_type(kCallSignal);
    push.set_errorcode(200);
    if (targets.empty()) {
      if (signal.callevent() != kInvite) return true;
      // Nobody to ring: the caller hears a refusal.
      CallEventDataInner reject;
      reject.set_callevent(kReject);
      reject.set_callid(signal.callid());
      reject.set_cause("480");
      TProtobufCoder coder;
      coder.EncodeMessage(reject);
      push.set_data(std::string(coder.Encoded()));
      c.SendRaw(Frame(push));
      return true;
    }
    // A call between two accounts travels without a call type: the server sets one only on the
    // invitations of its conferences, and the callee would take a typed invite for one.
    TProtobufCoder coder;
    coder.EncodeMessage(signal);
    push.set_data(std::string(coder.Encoded()));
    push.set_protorouter(env.has_protorouter() ? env.protorouter() : "dev:" + signal.callid());
    const std::string bytes = Frame(push);
    for (ConnectionId id : targets) server->WithConnection(id, [&](Connection& t) { t.SendRaw(bytes); });
    ++state->routed;
    return true;
  });
  server->OnDisconnect([state](Connection& c) {
    if (!state->attached) return;
    std::lock_guard<std::mutex> g(state->mu);
    state->sessions.erase(c.id());
  });
}

DevCalls::~DevCalls() {
  std::shared_ptr<State> state = state_;
  server_->RunOnServerThread([state] { state->attached = false; });
}

void DevCalls::SessionOnline(Connection& c, const std::string& account) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->sessions[c.id()] = account;
}

void DevCalls::FollowLogins(LoginService* login) {
  std::shared_ptr<State> state = state_;
  login->OnLoginAccepted([state](Connection& c, const LoginRecord& r) {
    if (!state->attached) return;
    std::lock_guard<std::mutex> g(state->mu);
    state->sessions[c.id()] = r.userName;
  });
}

uint64_t DevCalls::routed() const { return state_->routed; }

}  // namespace qx::devserver
