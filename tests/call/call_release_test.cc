// Calls that end on this side tell the other side, over the devserver: a scripted peer (a raw
// client logged in as bob) sends what a standards peer might, and receives the BYE, refusal or
// nothing at all that our machine sends back. The host hears of each call's end exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/call_codes.h"
#include "call_fixture.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "wire_host.h"

using namespace calltest;
using Clock = std::chrono::steady_clock;

namespace {

// bob as a raw client: every pushed signal is decoded and kept with its arrival time; signals
// are sent as a client sends them.
class ScriptedPeer {
 public:
  struct Got {
    uint32_t id = 0;
    int32_t status = 0;
    std::string callId;
    std::string sdp;
    Clock::time_point at;
  };

  ScriptedPeer(qx::devserver::DevServer& server, qx::devserver::DevCalls& calls, const std::string& account)
      : client_(server.port()) {
    const auto id = server.WaitForConnection(2000);
    server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, account); });
    reader_ = std::thread([this] { Read(); });
  }
  ~ScriptedPeer() {
    running_ = false;
    reader_.join();
  }

  void Send(const CallMsg& msg) {
    QXProtolBufCallLayer layer;
    ASSERT_EQ(0, layer.SendDataProcess(++serial_, msg));
    MsgLiteInner env;
    ASSERT_EQ(0, TProtobufCoder::DecodeMessage(&env, layer.m_Packet.data(), layer.m_Packet.dataLen()));
    ASSERT_TRUE(client_.Send(env));
  }
  // A signal of call `callId` from bob to alice.
  void Send(uint32_t id, const std::string& callId, int32_t status = 0, const std::string& sdp = std::string()) {
    CallMsg m(id, status);
    m.m_callId = callId;
    m.m_Caller = "bob";
    m.m_Called = "alice";
    if (!sdp.empty()) {
      m.m_pData = std::make_unique<qx::SdpSession>();
      m.m_pData->parse(sdp);
    }
    Send(m);
  }

  // Waits (bounded) for signal `id`; false when it did not come.
  bool WaitFor(uint32_t id, Got* out = nullptr, int seconds = 10) {
    const bool got = Within(seconds, [&] { return Find(id, out); });
    return got;
  }
  std::vector<Got> All() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

 private:
  bool Find(uint32_t id, Got* out) {
    std::lock_guard<std::mutex> g(mu_);
    for (const Got& x : got_)
      if (x.id == id) {
        if (out) *out = x;
        return true;
      }
    return false;
  }
  void Read() {
    while (running_) {
      MsgLiteInner env;
      if (!client_.Receive(&env, 50)) continue;
      if (env.type() != kCallEnvelopeType || env.has_clientno()) continue;  // replies to our own signals
      TProtobufCoder coder;
      coder.EncodeMessage(env);
      const std::string_view f = coder.Encoded();
      QXProtolBufCallLayer layer;
      bool mapped = false;
      layer.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()), &mapped);
      if (!mapped) continue;
      Got g;
      g.id = layer.m_CallMsg.id;
      g.status = layer.m_CallMsg.status;
      g.callId = layer.m_CallMsg.m_callId;
      if (layer.m_CallMsg.m_pData) g.sdp = layer.m_CallMsg.m_pData->toString();
      g.at = Clock::now();
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(std::move(g));
    }
  }

  qxtest::RawClient client_;
  uint32_t serial_ = 0;
  std::atomic<bool> running_{true};
  std::thread reader_;
  std::mutex mu_;
  std::vector<Got> got_;
};

// A 30-byte SRTP master key and salt, base64 (RFC 4568's example).
const char kKey30[] = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";

std::string Answer(const std::string& address, const std::string& port, const std::string& transport,
                   const std::string& formats, const std::string& extra) {
  std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bob\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
                     port + " " + transport + " " + formats + "\r\n";
  static const char* const kNames[] = {"PCMU", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       "PCMA", "G722"};
  text += std::string("a=rtpmap:") + formats + " " + kNames[std::stoi(formats)] + "/8000\r\n";
  text += extra;
  text += "a=sendrecv\r\n";
  return text;
}

class CallRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service refuses invites to an account it does not know (404), before any routing.
    server_.AddFrameHandler([](qx::devserver::Connection& c, const uint8_t* frame, size_t size) {
      MsgLiteInner env;
      if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
      CallEventDataInner signal;
      if (env.type() != kCallEnvelopeType || !env.has_clientno() ||
          TProtobufCoder::DecodeMessage(&signal, env.data()) != 0 || signal.callevent() != kCallEventInvite ||
          signal.called() != "nobody")
        return false;
      MsgLiteInner reply;
      reply.set_type(kCallEnvelopeType);
      reply.set_clientno(env.clientno());
      reply.set_errorcode(404);
      TProtobufCoder coder;
      coder.EncodeMessage(reply);
      c.SendRaw(std::string(coder.Encoded()));
      return true;
    });
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    calls_.reset();
    server_.Stop();
  }
  // Alice's release events once the call is over (given time to repeat itself).
  static std::vector<CallEventRecord> Releases(Side& side) {
    EXPECT_TRUE(Within(10, [&] { return side.machine->SessionCount() == 0; })) << "the call is over";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return side.host.EventsOf(kEvtHangup);
  }
  static double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  }

  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
};

// Alice calls bob, who answers with `sdp`: alice's side must refuse what it cannot talk over.
struct AnswerCase {
  const char* what;
  bool srtp;           // alice offers SRTP (suite 2)
  std::string answer;  // bob's answer
  int reason;          // alice's release reason
};

TEST_F(CallRelease, AnAnswerTheCallCannotUseEndsItWithAByeAndOneRelease) {
  const std::string cryptoOf80 = std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey30 + "\r\n";
  const std::string cryptoOf32 = std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") + kKey30 + "\r\n";
  const AnswerCase cases[] = {
      {"audio refused with port 0", false, Answer("127.0.0.1", "0", "RTP/AVP", "0", ""), ERR_CALL_SIGNAL_SDP},
      {"a port above 65535", false, Answer("127.0.0.1", "70000", "RTP/AVP", "0", ""), ERR_CALL_SIGNAL_SDP},
      {"an address that is no IP literal", false, Answer("media.example", "40000", "RTP/AVP", "0", ""),
       ERR_CALL_SIGNAL_SDP},
      {"an SRTP suite the offer never made", true, Answer("127.0.0.1", "40000", "RTP/SAVP", "0", cryptoOf80),
       ERR_CALL_SIGNAL_SDP},
      // The talk starts and fails inside: the peer still hears of it.
      {"a codec the engine lacks (171513)", false, Answer("127.0.0.1", "40000", "RTP/AVP", "8", ""),
       ERR_CALL_CODEC_MISSING},
      {"plain RTP for an SRTP offer (171505)", true, Answer("127.0.0.1", "40000", "RTP/AVP", "0", ""),
       ERR_CALL_INTERNAL},
  };
  int n = 0;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Side alice(server_, *calls_, "alice");
    ScriptedPeer bob(server_, *calls_, "bob");
    if (c.srtp) alice.machine->setSRTP(1, 2);
    const std::string id = "answer-" + std::to_string(++n);
    alice.machine->makeCall(id, 0, "bob", 0);
    ScriptedPeer::Got invite;
    ASSERT_TRUE(bob.WaitFor(CallMsg_ProtoBuf_Invite, &invite));
    if (c.srtp) {
      EXPECT_NE(std::string::npos, invite.sdp.find(cryptoOf32.substr(0, 40))) << invite.sdp;
    }
    const Clock::time_point answered = Clock::now();
    bob.Send(CallMsg_User_200OK, id, 0, c.answer);

    ScriptedPeer::Got ack, bye;
    ASSERT_TRUE(bob.WaitFor(CallMsg_ProtoBuf_ACK, &ack)) << "the answer is acknowledged";
    ASSERT_TRUE(bob.WaitFor(CallMsg_ProtoBuf_BYE, &bye)) << "bob hears the call end";
    EXPECT_LT(Seconds(answered, bye.at), 1.0);
    EXPECT_LE(ack.at, bye.at);
    const auto released = Releases(alice);
    ASSERT_EQ(1u, released.size());
    EXPECT_EQ(c.reason, released[0].param1);
    EXPECT_TRUE(alice.host.EventsOf(kEvtAnswered).empty()) << "never reported answered";
  }
}

TEST_F(CallRelease, AnIncomingCallWithoutACommonCodecIsRefusedAtOnce) {
  Side alice(server_, *calls_, "alice");
  ScriptedPeer bob(server_, *calls_, "bob");
  CallMsg invite(CallMsg_User_Invite);
  invite.m_callId = "g722-only";
  invite.m_Caller = "bob";
  invite.m_Called = "alice";
  invite.m_pData = std::make_unique<qx::SdpSession>();
  invite.m_pData->parse(Answer("127.0.0.1", "40000", "RTP/AVP", "9", ""));
  bob.Send(invite);
  ASSERT_TRUE(alice.WaitEvent(kEvtIncomingCall));
  alice.machine->alertingCall("g722-only");
  ASSERT_TRUE(bob.WaitFor(CallMsg_ProtoBuf_180Ring));
  const Clock::time_point accepted = Clock::now();
  alice.machine->acceptCall("g722-only");

  ScriptedPeer::Got refuse;
  ASSERT_TRUE(bob.WaitFor(CallMsg_ProtoBuf_Refuse, &refuse)) << "the caller does not ring on" << [&] {
    std::string t;
    for (const auto& s : alice.host.Sent()) t += " sent " + std::to_string(s.callEvent);
    for (const auto& g : bob.All()) t += " got " + std::to_string(g.id);
    return t;
  }();
  EXPECT_LT(Seconds(accepted, refuse.at), 1.0);
  EXPECT_EQ(488, refuse.status) << "not acceptable here";
  for (const auto& g : bob.All()) EXPECT_NE(CallMsg_ProtoBuf_200OK, g.id) << "no answer went out";
  const auto released = Releases(alice);
  ASSERT_EQ(1u, released.size());
  EXPECT_EQ(ERR_CALL_INTERNAL, released[0].param1);
}

TEST_F(CallRelease, AnInviteTheServiceRefusesEndsAtOnceWithTheServicesCode) {
  Side alice(server_, *calls_, "alice");
  const Clock::time_point placed = Clock::now();
  alice.machine->makeCall("to-nobody", 0, "nobody", 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  EXPECT_LT(Seconds(placed, Clock::now()), 1.0) << "not at the 90 s timer";
  const auto released = Releases(alice);
  ASSERT_EQ(1u, released.size());
  EXPECT_EQ(kPeerReasonOffset + 404, released[0].param1);
  EXPECT_EQ(static_cast<int>(CallSessionEvt_InterError), released[0].param3);
  // Nobody rang: no cancel follows the refused invite.
  for (const auto& s : alice.host.Sent()) EXPECT_NE(static_cast<uint32_t>(kCallEventCancel), s.callEvent);
}

// Two machines: an internal error on the caller's side during the talk reaches the callee as a
// BYE, and each side reports one release.
TEST_F(CallRelease, AnInternalErrorInTheTalkReleasesBothSides) {
  Side alice(server_, *calls_, "alice");
  Side bob(server_, *calls_, "bob");
  alice.machine->makeCall("talk-1", 0, "bob", 0);
  ASSERT_TRUE(bob.WaitEvent(kEvtIncomingCall));
  bob.machine->alertingCall("talk-1");
  bob.machine->acceptCall("talk-1");
  ASSERT_TRUE(alice.WaitEvent(kEvtAnswered));
  ASSERT_TRUE(bob.WaitEvent(kEvtAnswered));
  // What a failed media restart posts.
  CallMsg error(CallSessionEvt_InterError, ERR_CALL_CODEC_MISSING);
  error.m_callId = "talk-1";
  const Clock::time_point failed = Clock::now();
  alice.machine->PostCallMsg(error);
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
  EXPECT_LT(Seconds(failed, Clock::now()), 1.0);
  const auto a = Releases(alice), b = Releases(bob);
  ASSERT_EQ(1u, a.size());
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(ERR_CALL_CODEC_MISSING, a[0].param1);
  EXPECT_EQ(0, b[0].param1) << "the peer's BYE is a normal end";
}

}  // namespace
