// Whole calls through the call machine, stepped by hand on an injected clock with a recording
// media engine: each row checks the signals sent, in order, the release reported (exactly
// once, with its reason) and that nothing is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "call/call_codes.h"
#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "platform/clock.h"
#include "support/trace_capture.h"

using namespace calltest;

namespace {

// Signal codes as the Part numbers them on the wire.
constexpr uint32_t INV = 1, RING = 2, OK = 4, ACK = 6, BYE = 7, CANCEL = 8, REJECT = 10, TRY = 13;

// The machine's own builder, with the microphone refused.
class DenyMicrophone : public QXCallSdp {
 public:
  // The refusal travels in the out parameter: the 0 returned means the query itself worked.
  // Returning an error instead would exercise a different path from the one the microphone row
  // needs, which ends in ERR_CALL_MIC_NOT_ALLOWED with no signal sent.
  int checkRecordPermission(bool* enabled) override {
    *enabled = false;
    return 0;
  }
};

// The peer's description with the session lines of a peer at 10.0.0.2 before `media`.
std::unique_ptr<qx::SdpSession> SdpText(const std::string& media) {
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros need a function returning
  // void. A description that does not parse is therefore reported, and the test still goes on with
  // the session object.
  auto sdp = std::make_unique<qx::SdpSession>();
  EXPECT_TRUE(sdp->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n" + media));
  return sdp;
}

// One machine, its recording host and its recording engine on a manual clock, with call c1 as the
// default subject. Nothing moves by itself here: a test queues work or moves the clock, and Run
// carries it out, so the order of signals is the same on every run.
class Call {
 public:
  // The extra codecs are put into the engine before the machine receives it, and the user id and
  // local address are set before InitManual, so the machine starts with its whole configuration in
  // place.
  explicit Call(bool inlineEvents = true, const std::vector<AudioCodec>& extraAudio = {}) {
    auto media = std::make_unique<RecordingMedia>();
    // The raw pointer is taken before the move below hands ownership to the machine. It stays
    // usable for reading the recorded calls only as long as the machine keeps its engine, so
    // nothing may read `engine` after the machine is reset.
    engine = media.get();
    engine->extraAudio = extraAudio;
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(media));
    machine->SetInlineEvents(inlineEvents);
    machine->setLocalUserId("alice");
    machine->SetLocalIP("10.0.0.1");
    machine->InitManual();
  }
  // The machine holds a pointer to `host`, so it has to go first. The reverse order of the members
  // gives the same result today; the explicit reset keeps it if someone reorders them.
  ~Call() { machine.reset(); }

  // Timers come before the queue because an expired timer queues a message rather than acting at
  // once. In this order one Run both notices the expiry and handles it; the other way round the
  // effect would wait for the next Run.
  void Run() {
    machine->ProcessTimer();
    machine->RunQueue();
  }
  // The clock jumps in a single step and timers are looked at once, at the new time. A timer
  // started by the handling of an expiry therefore counts from the end of the jump, not from the
  // moment the first one was due.
  void Advance(uint64_t ms) {
    clock->AdvanceMs(ms);
    Run();
  }
  // A signal from the peer, as the server delivers it.
  void Peer(uint32_t userId, int32_t status = 0, std::unique_ptr<qx::SdpSession> sdp = nullptr,
            const std::string& callId = "c1") {
    // The description is consumed by the move, so a test that sends the same one twice must build
    // it again. Run follows at once, which means that the replies are already recorded when Peer
    // returns.
    FromPeer(*machine, userId, status, std::move(sdp), callId);
    Run();
  }
  // Posts the message straight into the machine's queue for c1, without a wire frame, since a
  // connector event is raised on this side and does not come from the peer.
  void Connector(uint32_t id) {
    machine->PostCallMsgById("c1", static_cast<int>(id));
    Run();
  }

  // Outgoing call c1 to bob, answered by bob.
  void OutgoingTalking() {
    // The Run after makeCall matters: the session must exist and its invite must be out before the
    // peer's ringing and answer are fed in. Afterwards the signals sent are INV and ACK, and the
    // call is in stVoipTalking.
    machine->makeCall("c1", 0, "bob", 0);
    Run();
    Peer(CallMsg_User_180Ring);
    Peer(CallMsg_User_200OK, 0, PeerSdp(20000));
  }
  // Incoming call c1 from bob, ringing here.
  void IncomingRinging() {
    // Leaves the call in stSend180WaitUserAnswer with TRY and RING sent. TRY answers the invite by
    // itself; RING goes out only after alertingCall.
    Peer(CallMsg_User_Invite, 0, PeerSdp(20000));
    machine->alertingCall("c1");
    Run();
  }
  // ... answered here, not yet acknowledged.
  void IncomingAnswered() {
    // Leaves the call in stSend200WaitACK with OK sent, where the 35 s wait for the peer's
    // acknowledgement is running.
    IncomingRinging();
    machine->acceptCall("c1");
    Run();
  }
  void IncomingTalking() {
    IncomingAnswered();
    Peer(CallMsg_User_ACK);
  }
  // Gives -1 when c1 has no session, so a state check after the call has ended fails with a
  // readable value instead of following a null pointer.
  int State() {
    QXcallsession* s = machine->FindSession("c1");
    return s ? s->currentState : -1;
  }

  // Declared first so that the manual clock is in force before the machine is built and is taken
  // away only after the machine is gone. Moving it below `machine` would let the machine start on
  // another clock.
  qx::ScopedManualClock clock;
  RecordingHost host;
  RecordingMedia* engine = nullptr;
  std::unique_ptr<QXCallStateMachine> machine;
};

// One whole call: `drive` plays both the user and the peer, and the test body then compares what
// was left behind. A row must bring its call to an end by itself, since the checks demand one
// release and no remaining session, timer or queued message.
struct Row {
  const char* name;
  std::function<void(Call&)> drive;
  // The complete list of signals from the first to the last, so an extra one fails the row as well
  // as a missing one. OK stands both for the answer to an invite and for the reply to the peer's
  // BYE or CANCEL: in {TRY, RING, OK, OK} the second one answers the BYE.
  std::vector<uint32_t> sent;
  // Expected param1 of the release event. A normal end gives 0, a status from the peer is reported
  // as 175000 plus that status, and ends decided on this side give an ERR_CALL code.
  int reason;
};

const std::vector<Row> kRows = {
    {"outgoing answered, released here",
     [](Call& c) {
       c.OutgoingTalking();
       c.machine->releaseCall("c1", 0, 0);
       c.Run();
       // This 200 answers the BYE, not the invite. Without it the session would stay until the 35
       // s timer, as the row on a hang-up without answer shows, and the check for an empty machine
       // would fail.
       c.Peer(CallMsg_User_200OK);
     },
     {INV, ACK, BYE}, 0},
    {"outgoing answered, released by the peer",
     [](Call& c) {
       c.OutgoingTalking();
       c.Peer(CallMsg_User_BYE);
     },
     {INV, ACK, OK}, 0},
    {"outgoing answered without ringing",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000));
       c.Peer(CallMsg_User_BYE);
     },
     {INV, ACK, OK}, 0},
    {"outgoing refused",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       // The refusal still has to be acknowledged, hence the ACK in the list. The status 603 is
       // reported as 175000 + 603 = 175603.
       c.Peer(CallMsg_User_Refuse, 603);
     },
     {INV, ACK}, 175603},
    {"outgoing busy",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.Peer(CallMsg_User_180Ring);
       c.Peer(CallMsg_User_Refuse, 486);
     },
     {INV, ACK}, 175486},
    {"outgoing cancelled here, cancel answered",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.machine->releaseCall("c1", 0, 0);
       c.Run();
       // Here the 200 answers the CANCEL. It must not be taken for an answer to the invite, which
       // would add an ACK and start a talk the user has already given up.
       c.Peer(CallMsg_User_200OK);
     },
     {INV, CANCEL}, 0},
    {"outgoing cancelled while ringing, no answer to the cancel (35 s)",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.Peer(CallMsg_User_180Ring);
       c.machine->releaseCall("c1", 0, 0);
       c.Run();
       // One millisecond past the 35 s wait for the reply to the CANCEL. The reason stays 0,
       // because the user ended the call and the timer merely clears it away;
       // ERR_CALL_TIMER_EXPIRED is kept for calls the timer itself ends.
       c.Advance(35001);
     },
     {INV, CANCEL}, 0},
    {"outgoing, no reaction in 90 s",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       // The limit is approached from both sides: at 89999 ms the call must still be waiting, and
       // 2 ms more make 90001, past the 90 s. A timer that is too short fails the state check, one
       // that is too long leaves no release.
       c.Advance(89999);
       ASSERT_EQ(stOutSendInviteWaitCTAlerting, c.State());
       c.Advance(2);
     },
     {INV, CANCEL}, ERR_CALL_TIMER_EXPIRED},
    {"outgoing rings, no answer in 70 s",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.Peer(CallMsg_User_180Ring);
       // After the 180 the limit is 70 s instead of 90 s, so 69999 ms must leave the call ringing
       // and 70001 ms must cancel it. If the ringing had not replaced the first timer, the call
       // would still be alive at that point.
       c.Advance(69999);
       ASSERT_EQ(stOutRecv180WaitCTAnswer, c.State());
       c.Advance(2);
     },
     {INV, CANCEL}, ERR_CALL_TIMER_EXPIRED},
    {"local hang-up of a talk without answer (35 s)",
     [](Call& c) {
       c.OutgoingTalking();
       c.machine->releaseCall("c1", 0, 0);
       c.Run();
       c.Advance(35001);
     },
     {INV, ACK, BYE}, 0},
    {"incoming answered, released by the peer",
     [](Call& c) {
       c.IncomingTalking();
       c.Peer(CallMsg_User_BYE);
     },
     {TRY, RING, OK, OK}, 0},
    {"incoming answered, released here",
     [](Call& c) {
       c.IncomingTalking();
       // The code passed in shows up in the report: 1486 becomes 175486, the same value as a
       // peer's 486. Compare the row that refuses an incoming call with 603, whose release is
       // reported as 0.
       c.machine->releaseCall("c1", 1486, 0);
       c.Run();
       c.Peer(CallMsg_User_200OK);
     },
     {TRY, RING, OK, BYE}, 175486},
    {"incoming rings, not answered in 60 s",
     [](Call& c) {
       c.IncomingRinging();
       c.Advance(59999);
       ASSERT_EQ(stSend180WaitUserAnswer, c.State());
       c.Advance(2);
     },
     {TRY, RING, REJECT}, ERR_CALL_TIMER_EXPIRED},
    {"incoming answered, no acknowledgement in 35 s",
     [](Call& c) {
       c.IncomingAnswered();
       // The answer was sent but never confirmed, so the call never reached the talk and is ended
       // with REJECT rather than BYE.
       c.Advance(35001);
     },
     {TRY, RING, OK, REJECT}, ERR_CALL_TIMER_EXPIRED},
    {"incoming refused here, no acknowledgement (35 s)",
     [](Call& c) {
       c.Peer(CallMsg_User_Invite, 0, PeerSdp(20000));
       c.machine->releaseCall("c1", 603, 0);
       c.Run();
       // The refusal waits for the peer's ACK as well; when none comes, the timer clears the
       // session. The reason is 0 since the user's refusal, not the timer, ended the call.
       c.Advance(35001);
     },
     {TRY, REJECT}, 0},
    {"incoming cancelled while ringing: one release",
     [](Call& c) {
       c.IncomingRinging();
       // Two replies follow one CANCEL: OK answers the CANCEL itself and REJECT closes the invite
       // that is still open. The peer's ACK on the next line then confirms the REJECT, and must
       // not cause a second release.
       c.Peer(CallMsg_User_Cancel);
       c.Peer(CallMsg_User_ACK);
     },
     {TRY, RING, OK, REJECT}, 0},
    {"incoming cancelled after the answer: one release",
     [](Call& c) {
       c.IncomingAnswered();
       // The first OK in the list answered the invite, the second answers this CANCEL, and REJECT
       // closes the invite because no ACK had arrived yet.
       c.Peer(CallMsg_User_Cancel);
       c.Peer(CallMsg_User_ACK);
     },
     {TRY, RING, OK, OK, REJECT}, 0},
    {"internal error: no audio channel",
     [](Call& c) {
       // Set before makeCall, since the channel is made while the invite is being prepared. With
       // no channel there is nothing to offer, so the call ends before any signal goes out and the
       // list is empty.
       c.engine->createFailures = 1;
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
     },
     {}, ERR_CALL_INTERNAL},
    {"connector error on the invite",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       // The signal could not be delivered, so the session ends on the spot: no CANCEL follows the
       // invite, and no 200 or timer is waited for.
       c.Connector(CallMsg_Connector_Err);
     },
     {INV}, ERR_CALL_NOT_DELIVERED},
    {"connector error after the answer",
     [](Call& c) {
       c.IncomingAnswered();
       c.Connector(CallMsg_Connector_Err);
     },
     {TRY, RING, OK}, ERR_CALL_NOT_DELIVERED},
    {"microphone may not record",
     [](Call& c) {
       // The builder has to be exchanged before makeCall, which asks it for the description of the
       // invite.
       c.machine->SetSdpBuilder(std::make_unique<DenyMicrophone>());
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
     },
     {}, ERR_CALL_MIC_NOT_ALLOWED},
    {"negotiated codec missing from the engine",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       auto sdp = std::make_unique<qx::SdpSession>();
       sdp->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                  "m=audio 20000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n");
       // Neither a reply to the BYE nor a step of the clock follows, yet the machine must be empty
       // afterwards. An end caused by a failure on this side therefore sends its BYE and drops the
       // session at once, unlike a hang-up by the user, which waits for the 200 or for 35 s.
       c.Peer(CallMsg_User_200OK, 0, std::move(sdp));
     },
     // An end on this side during the talk reaches the peer as a BYE.
     {INV, ACK, BYE}, ERR_CALL_CODEC_MISSING},
    {"outgoing answered without a description",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       c.Peer(CallMsg_User_200OK);
     },
     // The 200 is acknowledged before the BYE ends the call.
     {INV, ACK, BYE}, ERR_CALL_INTERNAL},
    {"an answer naming no codec of the offer",
     [](Call& c) {
       c.machine->makeCall("c1", 0, "bob", 0);
       c.Run();
       // Format 96 maps to speex, which was not offered, and 97 has no rtpmap at all, so no entry
       // of the list can be matched to a codec.
       c.Peer(CallMsg_User_200OK, 0,
              SdpText("m=audio 20000 RTP/AVP 96 97\r\na=rtpmap:96 speex/16000\r\na=sendrecv\r\n"));
     },
     {INV, ACK, BYE}, ERR_CALL_CODEC_MISSING},
    {"no media packets",
     [](Call& c) {
       c.OutgoingTalking();
       QXcallsession* s = c.machine->FindSession("c1");
       ASSERT_NE(nullptr, s);
       // The engine knows channels, not calls, so the timeout names the audio channel and the
       // machine has to find c1 from it. The event is only queued here, and the Run below ends the
       // call.
       c.machine->CallEvt_MediaPacketTimeout(s->m_audio.channel);
       c.Run();
       c.Peer(CallMsg_User_200OK);
     },
     {INV, ACK, BYE}, ERR_CALL_NO_MEDIA_PACKETS},
    {"media relay connection failed",
     [](Call& c) {
       // The proxy must be set before the call starts, as it decides whether the media goes
       // through a relay. The failure shows up only once the peer's answer is in, which is why INV
       // and ACK are sent before the BYE.
       c.host.proxy.host = "127.0.0.1";
       c.host.proxy.port = 1080;
       c.engine->relayFails = true;
       c.OutgoingTalking();
     },
     {INV, ACK, BYE}, ERR_CALL_RELAY_FAILED},
    {"SRTP offer answered with plain RTP",
     [](Call& c) {
       // This side offers SRTP while OutgoingTalking answers with a plain description. The call
       // has to end rather than carry on unencrypted.
       c.machine->settings().setSRTP(1, 0);
       c.OutgoingTalking();
     },
     {INV, ACK, BYE}, ERR_CALL_INTERNAL},
};

class Scenario : public ::testing::TestWithParam<Row> {};

// Runs one row on a fresh machine, then checks the signals, the single release and that the
// machine is empty. The last check matters because a leftover timer or session would act later on
// a call the host believes is over.
TEST_P(Scenario, SignalsTimersAndOneRelease) {
  const Row& row = GetParam();
  Call c;
  row.drive(c);
  // An ASSERT that fails inside `drive` leaves only that lambda, not this test. Without this check
  // the comparisons below would run on a half-driven call and bury the first failure under others.
  if (HasFatalFailure()) return;
  c.Run();
  EXPECT_EQ(row.sent, c.host.SentEvents());
  const auto released = c.host.EventsOf(kEvtHangup);
  ASSERT_EQ(1u, released.size()) << "exactly one release per call";
  EXPECT_EQ(row.reason, released[0].param1);
  EXPECT_STREQ("c1", released[0].callId);
  EXPECT_EQ(0u, c.machine->SessionCount());
  EXPECT_EQ(0u, c.machine->TimerCount());
  EXPECT_EQ(0u, c.machine->QueueSize());
  EXPECT_EQ("", c.machine->CurrentCallId());
  for (const auto& s : c.host.Sent()) EXPECT_TRUE(s.front) << "call signals go in the front lane";
  // Every channel that was made was deleted again.
  int created = 0, deleted = 0;
  // A create counts only when it gave a channel, so the row with a failed creation is not charged
  // for one. Deletes are counted whatever their channel, which is why the comparison allows more
  // deletes than creates.
  for (const auto& m : c.engine->calls()) {
    created += m.what == "create" && m.channel >= 0;
    deleted += m.what == "delete";
  }
  EXPECT_LE(created, deleted);
}

// gtest accepts only letters, digits and underscores in a test name, so "outgoing refused" becomes
// outgoing_refused. Names must also stay unique after this: two rows that differ only in
// punctuation would collide. The cast keeps isalnum away from negative char values, for which it
// is undefined.
INSTANTIATE_TEST_SUITE_P(Calls, Scenario, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(CallScenario, WithAProxyTheMediaGoesThroughTheRelay) {
  Call c;
  c.host.proxy.host = "127.0.0.1";
  c.host.proxy.port = 1080;
  c.OutgoingTalking();
  EXPECT_EQ(stVoipTalking, c.State());
  bool relayed = false;
  for (const auto& m : c.engine->calls()) relayed |= m.what == "relay" && m.text == "10.0.0.2" && m.a == 20000;
  EXPECT_TRUE(relayed) << "the relay carries the media to the peer's address";
  EXPECT_NE(nullptr, c.machine->FindSession("c1")->m_pCallProxy);
  c.Peer(CallMsg_User_BYE);
  EXPECT_EQ(0u, c.machine->SessionCount());
}

TEST(CallScenario, AnsweredCallStartsMediaTowardsThePeer) {
  Call c;
  c.OutgoingTalking();
  EXPECT_EQ(stVoipTalking, c.State());
  EXPECT_EQ(1u, c.host.EventsOf(kEvtAlerting).size());
  EXPECT_EQ(1u, c.host.EventsOf(kEvtAnswered).size());
  bool toPeer = false;
  for (const auto& m : c.engine->calls())
    if (m.what == "destination" && m.text == "10.0.0.2" && m.a == 20000) toPeer = true;
  EXPECT_TRUE(toPeer);
  // Exactly one start in each direction: the 180 and the 200 both pass through the session, and
  // neither may start the media a second time.
  EXPECT_EQ(1, c.engine->Count("startsend"));
  EXPECT_EQ(1, c.engine->Count("startrecv"));
  const auto sent = c.host.Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent[0].hasSdp);
  EXPECT_EQ("alice", sent[0].caller);
  EXPECT_EQ("bob", sent[0].called);
}

// The engine sends under the payload types the peer's description gave (the answerer's for an
// offer of ours, the offer's for an answer of ours) and receives under the ones this end wrote,
// for the audio codec and for telephone-event alike. The descriptions cross the signals'
// structured form, which carries no channel count.
TEST(CallScenario, TheEngineSendsUnderThePeersPayloadTypes) {
  // Hides the file's other Row inside this test. In the first case we send opus as 111, the
  // answerer's number, and receive it as 122, the number in our own offer. In the second the
  // answer has no digits, so both directions keep our 106. In the third our answer repeats the
  // offer's numbers, so both directions agree.
  struct Row {
    const char* what;
    bool outgoing;
    const char* sdp;
    int send, receive;          // the audio codec's payload types
    const char* codec;          // the engine's codec entry, "<name>/<rate>"
    int dtmfSend, dtmfReceive;  // telephone-event's
  } rows[] = {
      {"our offer, answered with opus and digits at the answerer's own types", true,
       "m=audio 20000 RTP/AVP 111 101\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n"
       "a=sendrecv\r\n",
       111, 122, "opus/16000", 101, 106},
      {"our offer, answered with PCMU by its static number and no digits", true,
       "m=audio 20000 RTP/AVP 0\r\na=sendrecv\r\n", 0, 0, "PCMU/8000", 106, 106},
      {"the peer's offer of opus and digits at its types", false,
       "m=audio 20000 RTP/AVP 111 0 101\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n"
       "a=sendrecv\r\n",
       111, 111, "opus/16000", 101, 101},
  };
  for (const Row& r : rows) {
    Call c;
    if (r.outgoing) {
      c.machine->makeCall("c1", 0, "bob", 0);
      c.Run();
      c.Peer(CallMsg_User_200OK, 0, SdpText(r.sdp));
    } else {
      c.Peer(CallMsg_User_Invite, 0, SdpText(r.sdp));
      c.machine->alertingCall("c1");
      c.Run();
      c.machine->acceptCall("c1");
      c.Run();
      c.Peer(CallMsg_User_ACK);
    }
    ASSERT_EQ(1u, c.host.EventsOf(kEvtAnswered).size()) << r.what;
    // Collects the three kinds of settings in the order the engine got them, over all channels.
    // Comparing the whole list thus also demands that the digit types come before the codecs and
    // that nothing is set twice.
    std::vector<std::string> seen;
    for (const MediaCall& m : c.engine->calls()) {
      if (m.what == "sendcodec") seen.push_back("send " + std::to_string(m.a) + " " + m.text);
      if (m.what == "recvcodec") seen.push_back("receive " + std::to_string(m.a) + " " + m.text);
      if (m.what == "dtmfpt") seen.push_back("digits " + std::to_string(m.a) + " " + m.text);
    }
    const std::vector<std::string> expected = {
        "digits " + std::to_string(r.dtmfSend) + " " + std::to_string(r.dtmfReceive),
        "send " + std::to_string(r.send) + " " + r.codec, "receive " + std::to_string(r.receive) + " " + r.codec};
    EXPECT_EQ(expected, seen) << r.what;
  }
}

TEST(CallScenario, IncomingCallNamesTheRemotePartyAndRouterGoesBack) {
  Call c;
  CallMsg inv(CallMsg_User_Invite);
  inv.m_callId = "c1";
  inv.m_Caller = "bob";
  inv.m_Called = "alice";
  inv.m_protoRouter = "route-9";
  inv.m_pData = PeerSdp(20000);
  const std::string f = PeerFrame(inv);
  c.machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  c.Run();
  const auto incoming = c.host.EventsOf(kEvtIncomingCall);
  ASSERT_EQ(1u, incoming.size());
  EXPECT_STREQ("bob", incoming[0].text1);
  // For an incoming call param1 carries the session's call type and param2 the conference type; an
  // ordinary audio invite gives 0 and 1.
  EXPECT_EQ(0, incoming[0].param1);
  EXPECT_EQ(1, incoming[0].param2);
  for (const auto& s : c.host.Sent()) EXPECT_EQ("route-9", s.router);
}

TEST(CallScenario, IncomingCallDuringACallIsRefusedBusy) {
  Call c;
  c.OutgoingTalking();
  // Forgets the signals and events of c1, so that what follows concerns c2 alone.
  c.host.Clear();
  c.Peer(CallMsg_User_Invite, 0, PeerSdp(30000), "c2");
  EXPECT_EQ((std::vector<uint32_t>{TRY, REJECT}), c.host.SentEvents());
  EXPECT_EQ("486", c.host.Sent()[1].cause);
  EXPECT_TRUE(c.host.EventsOf(kEvtIncomingCall).empty()) << "the host never hears of the refused call";
  EXPECT_TRUE(c.host.EventsOf(kEvtHangup).empty());
  // The refused call keeps a session until its REJECT is acknowledged. This ACK removes it, and
  // the count of 1 below is c1, still talking.
  c.Peer(CallMsg_User_ACK, 0, nullptr, "c2");
  EXPECT_EQ(1u, c.machine->SessionCount());
  EXPECT_EQ(stVoipTalking, c.State());
}

TEST(CallScenario, AnswerMeetingTheRingTimerDoesNotEndTheCall) {
  Call c;
  c.IncomingRinging();
  c.machine->acceptCall("c1");  // queued, not yet run
  c.clock->AdvanceMs(60001);
  c.machine->ProcessTimer();  // the ring timer fires behind the answer
  c.machine->RunQueue();
  // The queue held the acceptance first and the expiry second. When the expiry is handled the call
  // has already left the ringing state, so it must be ignored; acting on it would reject a call
  // the user has just answered.
  EXPECT_EQ(stSend200WaitACK, c.State());
  EXPECT_TRUE(c.host.EventsOf(kEvtHangup).empty());
  c.Peer(CallMsg_User_ACK);
  EXPECT_EQ(stVoipTalking, c.State());
}

TEST(CallScenario, DuplicateAndOverlongInvitesAreRefused) {
  Call c;
  c.machine->makeCall("c1", 0, "bob", 0);
  // The same id with another callee: the first call must survive unchanged. The duplicate causes
  // no release event either, since a release for c1 would tell the host that the live call had
  // ended.
  c.machine->makeCall("c1", 0, "carol", 0);
  c.Run();
  EXPECT_EQ(1u, c.machine->SessionCount());
  EXPECT_EQ((std::vector<uint32_t>{INV}), c.host.SentEvents());
  // An id of 128 characters is already too long. Unlike the duplicate it is reported to the host,
  // because no live call bears that id and the caller would otherwise wait for an end that never
  // comes.
  c.machine->makeCall(std::string(128, 'x'), 0, "bob", 0);
  c.Run();
  EXPECT_EQ(1u, c.machine->SessionCount());
  const auto released = c.host.EventsOf(kEvtHangup);
  ASSERT_EQ(1u, released.size());
  EXPECT_EQ(ERR_CALL_BAD_ARGUMENT, released[0].param1);
  // From the network: a call id past the bound starts nothing.
  c.Peer(CallMsg_User_Invite, 0, PeerSdp(1), std::string(128, 'y'));
  EXPECT_EQ(1u, c.machine->SessionCount());
}

TEST(CallScenario, ReleaseForAnEndedCallIsNotReportedAgain) {
  Call c;
  c.OutgoingTalking();
  c.Peer(CallMsg_User_BYE);
  // The host may hang up just as the peer does. The machine has to remember ended ids to tell this
  // late request, which stays silent, from the one for an id it never saw, which is reported so
  // that the host can clear its own record.
  c.machine->releaseCall("c1", 0, 0);
  c.Run();
  EXPECT_EQ(1u, c.host.EventsOf(kEvtHangup).size());
  c.machine->releaseCall("never-seen", 0, 0);
  c.Run();
  EXPECT_EQ(2u, c.host.EventsOf(kEvtHangup).size()) << "a call the machine never knew is reported as released";
}

// The answer's ACK is written once the talk has started and the host has heard of the answer,
// and still before every later signal: a video call's key-frame requests follow it.
TEST(CallScenario, TheAnswersAckGoesBeforeTheTalksFirstSignals) {
  Call c;
  c.machine->settings().setRequestKeyFrameMode(1);
  c.machine->makeCall("c1", 1, "bob", 0);
  c.Run();
  c.Peer(CallMsg_User_180Ring);
  c.Peer(CallMsg_User_200OK, 0,
         SdpText("m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"
                 "m=video 20002 RTP/AVP 100\r\na=rtpmap:100 H264/90000\r\na=sendrecv\r\n"));
  ASSERT_EQ(1u, c.host.EventsOf(kEvtAnswered).size());
  const std::vector<uint32_t> sent = c.host.SentEvents();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(INV, sent[0]);
  EXPECT_EQ(ACK, sent[1]);
  // At least three signals are required above, so this loop always sees one or more of the
  // key-frame requests.
  for (size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(kCallEventInfo, sent[i]) << "signal " << i;
}

TEST(CallScenario, HoldAndResumeByEitherSide) {
  Call c;
  c.OutgoingTalking();
  c.host.Clear();
  c.machine->pauseCall("c1");
  c.Run();
  c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000));
  c.machine->resumeCall("c1");
  c.Run();
  c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000));
  // The list was cleared after the call was set up, so both INV entries are re-invites inside c1:
  // one for the hold, one for the resume. Each is acknowledged after the peer's 200.
  EXPECT_EQ((std::vector<uint32_t>{INV, ACK, INV, ACK}), c.host.SentEvents());
  ASSERT_EQ(1u, c.host.EventsOf(kEvtPaused).size());
  EXPECT_EQ(0, c.host.EventsOf(kEvtPaused)[0].param2) << "held by the local user";
  EXPECT_EQ(1u, c.host.EventsOf(kEvtResumed).size());
  EXPECT_EQ(Renegotiation::kNone, c.machine->FindSession("c1")->m_renegotiation);
  // A host switch while held is refused.
  c.machine->pauseCall("c1");
  c.Run();
  // No 200 has been fed in this time: the hold is already marked while the re-offer is still
  // waiting for its answer.
  EXPECT_EQ(Renegotiation::kHold, c.machine->FindSession("c1")->m_renegotiation);
}

TEST(CallScenario, PeerPingIsAnsweredInAndOutsideACall) {
  Call c;
  c.OutgoingTalking();
  c.host.Clear();
  CallEventDataInner e;
  for (const char* id : {"c1", "unknown"}) {
    e.set_callevent(kCallEventPing);
    e.set_callid(id);
    const std::string f = FrameOf(e);
    c.machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    c.Run();
  }
  EXPECT_EQ((std::vector<uint32_t>{kCallEventPingAck, kCallEventPingAck}), c.host.SentEvents());
  // The ping for the unknown id is answered without opening a session for it.
  EXPECT_EQ(1u, c.machine->SessionCount());
}

TEST(CallScenario, SrtpKeysTravelAndAreNeverLogged) {
  qxtest::TraceCapture trace;
  Call c;
  // The suite the peer's answer picks (an answer may only pick an offered one).
  c.machine->settings().setSRTP(1, 1);
  c.machine->settings().setUserData(2, "confpwd=hunter2;");
  c.machine->makeCall("c1", 0, "bob", 0);
  c.Run();
  const auto sent = c.host.Sent();
  ASSERT_EQ(1u, sent.size());
  std::string offeredKey;
  for (const auto& a : sent[0].data.sdp().audioattrs())
    if (a.name() == "crypto") offeredKey = a.value().substr(a.value().find("inline:") + 7);
  // 30 bytes of key and salt make 40 base64 characters without padding. As everything after
  // "inline:" was taken, the length also shows that our own line carries no lifetime or other
  // parameter behind the key.
  ASSERT_EQ(40u, offeredKey.size());
  EXPECT_EQ("confpwd=hunter2;rtpprofile=1;", sent[0].userData);
  std::string peerKey;
  ASSERT_TRUE(QXCallStateMachine::CryptokeyGenerate(&peerKey, 30, true));
  // The lifetime suffix is part of the attribute but not of the key, so the engine must receive
  // the key with "|2^31" cut off; the comparison with the bare peerKey below checks that.
  c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000, true, peerKey + "|2^31"));
  EXPECT_EQ(stVoipTalking, c.State());
  int send = 0, recv = 0;
  for (const auto& m : c.engine->calls()) {
    if (m.what == "srtpsend") send += m.text == offeredKey;
    if (m.what == "srtprecv") recv += m.text == peerKey;
  }
  // Each side encrypts with the key it announced: the engine sends with the offered key and
  // receives with the peer's. Swapping the two would leave both streams undecodable.
  EXPECT_EQ(1, send);
  EXPECT_EQ(1, recv);
  const std::string logged = trace.All();
  // Shows that the SDP did reach the log. Without it, the searches for the keys below would also
  // pass if nothing had been logged at all.
  EXPECT_NE(std::string::npos, logged.find("AES_CM_128_HMAC_SHA1_80")) << "the SDP lines were logged";
  EXPECT_EQ(std::string::npos, logged.find(offeredKey));
  EXPECT_EQ(std::string::npos, logged.find(peerKey));
  EXPECT_EQ(std::string::npos, logged.find("hunter2"));

  // The hold and resume re-offers write the call's crypto lines again, and the release tears
  // SRTP down: the keys stay out of the log through the whole talk.
  c.host.Clear();
  c.machine->pauseCall("c1");
  c.Run();
  const auto reoffer = c.host.Sent();
  ASSERT_EQ(1u, reoffer.size());
  bool crypto = false;
  for (const auto& a : reoffer[0].data.sdp().audioattrs()) crypto |= a.name() == "crypto";
  EXPECT_TRUE(crypto) << "a re-offer keeps SRTP only by offering it again (RFC 4568)";
  c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000, true, peerKey + "|2^31"));
  c.machine->resumeCall("c1");
  c.Run();
  c.Peer(CallMsg_User_200OK, 0, PeerSdp(20000, true, peerKey + "|2^31"));
  c.machine->releaseCall("c1", 0, 0);
  c.Run();
  EXPECT_EQ(1u, c.host.EventsOf(kEvtHangup).size());
  const std::string whole = trace.All();
  EXPECT_NE(std::string::npos, whole.find("CallSecondTalk")) << "the re-offers were logged";
  EXPECT_EQ(std::string::npos, whole.find(offeredKey));
  EXPECT_EQ(std::string::npos, whole.find(peerKey));
}

// The threads for real: many calls from several threads with a ReleaseAllCalls in the middle.
TEST(CallMachineThreads, ManyCallsEndWithOneReleaseEach) {
  RecordingHost host;
  auto m = std::make_unique<QXCallStateMachine>(&host, std::make_unique<RecordingMedia>());
  m->setLocalUserId("alice");
  m->Init();
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes every fifth number starting at t, so the five threads cover 0 to 49 without
      // sharing an id. Those divisible by 3, 17 of the 50, are also released by the thread that
      // made them.
      for (int i = t; i < kCalls; i += 5) {
        const std::string id = "call" + std::to_string(i);
        m->makeCall(id, 0, "bob", 0);
        if (i % 3 == 0) m->releaseCall(id, 0, 0);
      }
    });
  // Joined before ReleaseAllCalls so that no makeCall can slip in behind it and leave a call that
  // nobody ends.
  for (auto& t : threads) t.join();
  m->ReleaseAllCalls();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (host.EventsOf(kEvtHangup).size() < kCalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0u, m->SessionCount());
  EXPECT_EQ(0u, m->TimerCount());
  std::map<std::string, int> releases;
  // Counted by id, because a total of 50 could also come from one call reported twice and another
  // not at all.
  for (const auto& e : host.EventsOf(kEvtHangup)) ++releases[e.callId];
  EXPECT_EQ(static_cast<size_t>(kCalls), releases.size());
  for (const auto& [id, n] : releases) EXPECT_EQ(1, n) << id;
  const auto start = std::chrono::steady_clock::now();
  m->StopThreads();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  m.reset();
}

}  // namespace

namespace {

TEST(CallScenario, ServerMediaCommandSendsTheShareOfAConferenceCall) {
  Call c;
  // The room is taken from the called number: "nconfROOM7" is what the commands below address as
  // ROOM7. Call type 5 gives the session the share channel the data is sent on.
  c.machine->makeCall("c1", 5, "nconfROOM7", 0);
  c.Run();
  QXcallsession* s = c.machine->FindSession("c1");
  ASSERT_NE(nullptr, s);
  const int share = s->m_share.channel;
  ASSERT_GE(share, 0);
  // Refused: a host name, a port out of range, a room no call has.
  c.machine->SipMessageCmdDataProcess(-1, R"({"roomid":"ROOM7","datasource":"evil.example:5000","who":"alice"})");
  // 65535 is a valid port, but the registration goes to the port after the named one, as 5001 for
  // 5000 below, and 65536 does not exist.
  c.machine->SipMessageCmdDataProcess(-1, R"({"roomid":"ROOM7","datasource":"10.1.1.1:65535","who":"alice"})");
  c.machine->SipMessageCmdDataProcess(-1, R"({"roomid":"OTHER","datasource":"10.1.1.1:5000","who":"alice"})");
  EXPECT_EQ(0, c.engine->Count("udp"));
  // The field names are written in another case than above and must still be recognised.
  c.machine->SipMessageCmdDataProcess(-1, R"({"RoomId":"ROOM7","DataSource":"10.1.1.1:5000","who":"alice"})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits on the real clock, since no Run is called after the command and the manual clock does
  // not pace these packets.
  while (c.engine->Count("udp") < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int toData = 0, destination = 0;
  for (const auto& m : c.engine->calls()) {
    if (m.what == "udp" && m.channel == share && m.a == 5001 &&
        m.text == "quorvellanzq[client_id:alice,conf_id:ROOM7,member_id:alice,conf_pass:,req_type:3]")
      ++toData;
    if (m.what == "destination" && m.channel == share && m.text == "10.1.1.1" && m.a == 5000) ++destination;
  }
  EXPECT_EQ(10, toData);
  EXPECT_EQ(1, destination);
  // With a share SSRC no registration is sent.
  c.machine->SipMessageCmdDataProcess(-1, R"({"roomid":"ROOM7","datasource":"10.1.1.1:5000","shareSSRC":"0x10"})");
  // The SSRC is marked as share video (type 2 in bits 4 and 5) of class 7 (640 x 480, the size
  // without a desktop, at 15 frames or fewer).
  EXPECT_EQ(0x20 | 7, s->m_ShareSsrc);
  EXPECT_EQ(10, c.engine->Count("udp"));
}

}  // namespace

namespace {

std::unique_ptr<qx::SdpSession> PeerHoldSdp(const char* direction) {
  auto s = std::make_unique<qx::SdpSession>();
  s->parse(std::string("v=0\r\no=- 1 2 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                       "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=") + direction + "\r\n");
  return s;
}

TEST(CallScenario, PeerHoldsAndResumesWithReInvites) {
  Call c;
  c.IncomingTalking();
  c.host.Clear();
  // The invite bears the id of the running call, so it renegotiates c1. It gets a single OK,
  // without the TRY that a new call receives first.
  c.Peer(CallMsg_User_Invite, 0, PeerHoldSdp("sendonly"));
  ASSERT_EQ(1u, c.host.EventsOf(kEvtPaused).size());
  EXPECT_EQ(1, c.host.EventsOf(kEvtPaused)[0].param2) << "held by the peer";
  QXcallsession* s = c.machine->FindSession("c1");
  EXPECT_EQ(Renegotiation::kHold, s->m_renegotiation);
  // A first audio section that only sends puts the call on hold: the answer is inactive.
  const auto sent = c.host.Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(OK, sent[0].callEvent);
  bool inactive = false;
  for (const auto& a : sent[0].data.sdp().audioattrs()) inactive |= a.name() == "inactive";
  EXPECT_TRUE(inactive);
  // No media while held by the peer is no reason to end the call.
  c.machine->CallEvt_MediaPacketTimeout(s->m_audio.channel);
  c.Run();
  EXPECT_EQ(stVoipTalking, c.State());
  c.Peer(CallMsg_User_Invite, 0, PeerHoldSdp("sendrecv"));
  EXPECT_EQ(1u, c.host.EventsOf(kEvtResumed).size());
  EXPECT_EQ(Renegotiation::kNone, s->m_renegotiation);
  EXPECT_EQ(0, c.engine->Count("stopsend")) << "a re-invite tears no media down";
}

TEST(CallScenario, PictureFastUpdateInfoSendsKeyFrames) {
  Call c;
  c.OutgoingTalking();
  const int before = c.engine->Count("keyframe");
  CallMsg info(CallMsg_User_Info);
  info.m_callId = "c1";
  info.m_Cause = "1";
  info.m_VoqCustomData = "<?xml version=\"1.0\"?><media_control><vc_primitive><to_encoder><picture_fast_update/>"
                         "</to_encoder></vc_primitive></media_control>";
  const std::string f = PeerFrame(info);
  c.machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  c.Run();
  // One request makes the engine send two key frames. The count from before is added because the
  // start of the talk may have asked for some already.
  EXPECT_EQ(before + 2, c.engine->Count("keyframe"));
  EXPECT_EQ(stVoipTalking, c.State());
}

}  // namespace

namespace {

TEST(CallMachineThreads, ASignalAfterTheEventLoopEndedStartsItAgain) {
  RecordingHost host;
  QXCallStateMachine m(&host, std::make_unique<RecordingMedia>());
  m.Init();
  m.StopThreads();
  CallEventDataInner ping;
  ping.set_callevent(kCallEventPing);
  ping.set_callid("c9");
  const std::string f = FrameOf(ping);
  // The loop is no longer running when the frame arrives. The report has to start it again, or the
  // ping would sit in the queue unanswered until the deadline below.
  m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.SentEvents().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ((std::vector<uint32_t>{kCallEventPingAck}), host.SentEvents());
  m.StopThreads();
}

}  // namespace

namespace {

TEST(CallScenario, InviteWithoutSdpIsAnsweredWithTheOfferAndTheAckCarriesTheAnswer) {
  Call c;
  c.Peer(CallMsg_User_Invite, 0, nullptr);  // no SDP: the session offers in its 200 OK
  // The server gave no call type either: a video call of type 7.
  CallMsg noType(CallMsg_User_Invite);
  noType.m_callId = "c2";
  noType.m_Caller = "bob";
  noType.m_Called = "alice";
  const std::string f = PeerFrame(noType, false);
  c.machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  c.Run();
  const auto incoming = c.host.EventsOf(kEvtIncomingCall);
  // Both calls are reported although c1 came first: it has not been answered, and the busy refusal
  // applies once a call is in progress.
  ASSERT_EQ(2u, incoming.size());
  EXPECT_EQ(0, incoming[0].param1);
  EXPECT_EQ(1, incoming[0].param2);
  EXPECT_EQ(7, incoming[1].param1);
  EXPECT_EQ(-1, incoming[1].param2);

  c.machine->alertingCall("c2");
  c.Run();
  c.machine->acceptCall("c2");
  c.Run();
  const auto sent = c.host.Sent();
  ASSERT_FALSE(sent.empty());
  // Refers into the local copy `sent`, so it stays valid when the host records further signals.
  const SentSignal& ok = sent.back();
  EXPECT_EQ(OK, ok.callEvent);
  EXPECT_TRUE(ok.hasSdp);
  EXPECT_TRUE(ok.data.sdp().has_videomedia()) << "a video offer";
  EXPECT_EQ(1u, ok.data.isbfcp());

  auto answer = std::make_unique<qx::SdpSession>();
  answer->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                "m=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  c.Peer(CallMsg_User_ACK, 0, std::move(answer), "c2");
  QXcallsession* s = c.machine->FindSession("c2");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(stVoipTalking, s->currentState);
  EXPECT_TRUE(s->m_bCaller) << "this side made the offer";
  // The call came in as type 7 and this side offered video accordingly. The answer has just one
  // video section, so the type drops to 1, plain video.
  EXPECT_EQ(1, s->m_CallType) << "no second video stream was answered";
  EXPECT_EQ(1u, c.host.EventsOf(kEvtAnswered).size());
  bool videoToPeer = false;
  for (const auto& m : c.engine->calls())
    videoToPeer |= m.what == "destination" && m.channel == s->m_video.channel && m.a == 20002;
  EXPECT_TRUE(videoToPeer);
}

}  // namespace

namespace {

// A peer's PCMU audio on port 20000 and H264 video on 20002, with `videoExtra` after its rtpmap.
std::unique_ptr<qx::SdpSession> PeerVideoSdp(const std::string& videoExtra = "") {
  // `videoExtra` lands in the video section because that comes last. It must consist of whole
  // lines, each ending in \r\n.
  auto answer = std::make_unique<qx::SdpSession>();
  answer->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                "m=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + videoExtra);
  return answer;
}

TEST(CallScenario, KeyFrameRequestsSendAnInfoAtMostOnceASecond) {
  Call c;
  c.machine->makeCall("c1", 1, "bob", 0);
  c.Run();
  c.Peer(CallMsg_User_200OK, 0, PeerVideoSdp());
  ASSERT_EQ(stVoipTalking, c.State());
  const int video = c.machine->FindSession("c1")->m_video.channel;
  ASSERT_GE(video, 0);
  // Counts only INFO signals outside the front lane, which is where key-frame requests go; they
  // may wait behind the signals that set up or end a call.
  auto infos = [&] {
    int n = 0;
    for (const auto& s : c.host.Sent()) n += s.callEvent == kCallEventInfo && !s.front;
    return n;
  };
  // Moves well away from the start of the call, so the one-second limit cannot swallow the first
  // request.
  c.clock->AdvanceMs(5000);
  c.machine->CallEvt_MediaRequestKeyFrame(video);
  c.machine->CallEvt_MediaRequestKeyFrame(video);
  c.Run();
  EXPECT_EQ(1, infos()) << "a second request within the second sends nothing";
  // Exactly 1000 ms after the last INFO is already enough for the next one.
  c.clock->AdvanceMs(1000);
  c.machine->CallEvt_MediaRequestKeyFrame(video);
  c.Run();
  EXPECT_EQ(2, infos());
}

}  // namespace

namespace {

TEST(CallScenario, NetworkTypeChangesReachTheCallsChannels) {
  Call c;
  c.OutgoingTalking();
  EXPECT_EQ(1, c.engine->Count("network")) << "the talk starts with the network type in force";
  // No Run follows: the change reaches the channels within the call itself. The count goes from 1
  // to 2 here, stays at 2 for type 5, which belongs to the same kind of network, and reaches 3
  // with type 2.
  c.machine->setNetworkType(1);
  c.machine->setNetworkType(5);  // still Wi-Fi or LAN: nothing changes
  EXPECT_EQ(2, c.engine->Count("network"));
  c.machine->setNetworkType(2);
  EXPECT_EQ(3, c.engine->Count("network"));
}

}  // namespace

namespace {

TEST(CallScenario, ASoundCardComingBackRestartsTalkingCalls) {
  Call c;
  c.OutgoingTalking();
  const int playout = c.engine->Count("startplayout"), record = c.engine->Count("startrecord");
  c.machine->CallEvt_SoundCardOn(0);
  c.machine->CallEvt_SoundCardOn(1);
  c.machine->CallEvt_SoundCardOn(7);
  c.Run();
  // Three reports, with the values 0, 1 and 7, must together cause exactly one restart of playout
  // and one of recording.
  EXPECT_EQ(playout + 1, c.engine->Count("startplayout"));
  EXPECT_EQ(record + 1, c.engine->Count("startrecord"));
}

}  // namespace

namespace {

TEST(CallScenario, IncomingCallTypesAndConferenceNumbers) {
  // Maps the invite's call type to the two values reported to the host. An invite of 3 gives
  // session type 1 and conference type 2. The unlisted 9 falls back to session type 0, while its
  // conference type is passed on as it came.
  struct {
    int invite;
    int session, confType;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {3, 1, 2}, {4, 3, 4}, {5, 4, 5}, {6, 5, 6}, {9, 0, 9}};
  int n = 0;
  for (const auto& k : cases) {
    Call c;
    CallMsg inv(CallMsg_User_Invite);
    inv.m_callId = "c" + std::to_string(++n);
    inv.m_Caller = "bob";
    inv.m_Called = "alice";
    inv.m_CallType = k.invite;
    // The conference number sits between two other entries, so the parser must find it by its name
    // and stop at the semicolon.
    inv.m_UserDataForInvite = "a=1;confid=R" + std::to_string(n) + ";b=2";
    inv.m_pData = PeerSdp(20000);
    const std::string f = PeerFrame(inv);
    c.machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    c.Run();
    const auto incoming = c.host.EventsOf(kEvtIncomingCall);
    ASSERT_EQ(1u, incoming.size()) << k.invite;
    EXPECT_EQ(k.session, incoming[0].param1) << k.invite;
    EXPECT_EQ(k.confType, incoming[0].param2) << k.invite;
    EXPECT_EQ("R" + std::to_string(n), c.machine->FindSession(inv.m_callId)->m_ConfNumber);
  }
}

}  // namespace

namespace {

// Looks for one recorded engine call with this name, channel and number. An empty `text` matches
// whatever text was recorded, so leaving it out means "not checked", not "must be empty".
bool Has(RecordingMedia& e, const std::string& what, int channel, int a, const std::string& text = "") {
  for (const auto& m : e.calls())
    if (m.what == what && m.channel == channel && m.a == a && (text.empty() || m.text == text)) return true;
  return false;
}

// Every sending stream of a talk keeps its path alive with an empty packet after 10 s of
// silence, in the payload type it sends; the voice engine's failures are watched from the
// talk's start; the source asked of a conference is given up when the talk ends.
TEST(CallScenario, TalkingStreamsKeepAliveAndTheirEndCancelsTheRemoteSource) {
  Call c;
  c.machine->makeCall("c1", 1, "bob", 0);
  c.Run();
  c.Peer(CallMsg_User_200OK, 0, PeerVideoSdp("a=ssrc:123 self=1\r\na=ssrc:456 partner=1\r\n"));
  ASSERT_EQ(stVoipTalking, c.State());
  QXcallsession* s = c.machine->FindSession("c1");
  // The channel numbers are copied because the BYE below removes the session and `s` must not be
  // followed after that.
  const int audio = s->m_audio.channel, video = s->m_video.channel;
  // Of the two ssrc lines the one marked partner is the remote source; 123, marked self, must not
  // be taken.
  ASSERT_EQ(456u, s->m_RemoteSsrc);
  EXPECT_TRUE(Has(*c.engine, "keepalive", audio, 0, "audio,10")) << "the peer's PCMU";
  EXPECT_TRUE(Has(*c.engine, "keepalive", video, 96, "video,10")) << "the camera stream's H264";
  EXPECT_TRUE(Has(*c.engine, "voe", audio, 0));
  // Checked before the BYE, so that the cancel found afterwards can only come from the end of the
  // talk.
  EXPECT_EQ(0, c.engine->Count("cancelssrc"));
  c.Peer(CallMsg_User_BYE);
  EXPECT_TRUE(Has(*c.engine, "cancelssrc", video, 0));
}

TEST(CallScenario, ASecondVideoChannelScalesItsFramesToTheCodec) {
  Call c;
  c.machine->makeCall("c1", 5, "nconfROOM7", 0);
  c.Run();
  QXcallsession* s = c.machine->FindSession("c1");
  ASSERT_NE(nullptr, s);
  ASSERT_GE(s->m_share.channel, 0);
  EXPECT_TRUE(Has(*c.engine, "framescale", s->m_share.channel, 1));
  EXPECT_EQ(1, c.engine->Count("framescale")) << "the camera channel keeps its frames";
}

TEST(CallScenario, ServerMediaCommandKeepsTheShareStreamAlive) {
  Call c;
  c.machine->makeCall("c1", 5, "nconfROOM7", 0);
  c.Run();
  QXcallsession* s = c.machine->FindSession("c1");
  ASSERT_NE(nullptr, s);
  c.machine->SipMessageCmdDataProcess(-1, R"({"roomid":"ROOM7","datasource":"10.1.1.1:5000","shareSSRC":"0x10"})");
  bool kept = false;
  for (const auto& m : c.engine->calls())
    kept |= m.what == "keepalive" && m.channel == s->m_share.channel && m.text == "video,10";
  EXPECT_TRUE(kept);
}

// RED goes on only with both sides' RED payload types and lists; the engine is told the peer's
// RED type, then gets the real codec after it.
TEST(CallScenario, RedNegotiatedOnBothSidesIsSwitchedOn) {
  // Each case changes one condition: the second keeps the answer but limits RED to incoming calls,
  // while this call is outgoing; the third keeps the setting but drops RED from the answer.
  struct Case {
    const char* name;
    int setting;        // the machine's RED setting
    std::string audio;  // the answer's audio section
    bool red;
  };
  const std::string redAnswer =
      "m=audio 20000 RTP/AVP 121 116\r\na=rtpmap:121 opus/8000\r\na=rtpmap:116 red/8000\r\na=fmtp:116 121/121\r\n";
  const Case cases[] = {
      {"answered with RED", 1, redAnswer, true},
      {"RED kept to incoming calls", 2, redAnswer, false},
      {"no RED in the answer", 1, "m=audio 20000 RTP/AVP 121\r\na=rtpmap:121 opus/8000\r\n", false},
  };
  for (const Case& k : cases) {
    // The engine must list both opus as 121 and red as 116, otherwise RED could not be offered and
    // the first case would fail for want of a codec.
    Call c(true, {{121, "opus", 8000, 160, 1, 16000}, {116, "red", 8000, 0, 1, 0}});
    c.machine->settings().setCodecRed(k.setting);
    c.machine->makeCall("c1", 0, "bob", 0);
    c.Run();
    auto answer = std::make_unique<qx::SdpSession>();
    answer->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n" + k.audio);
    c.Peer(CallMsg_User_200OK, 0, std::move(answer));
    ASSERT_EQ(stVoipTalking, c.State()) << k.name;
    const int audio = c.machine->FindSession("c1")->m_audio.channel;
    EXPECT_EQ(k.red, Has(*c.engine, "redon", audio, 116)) << k.name;
    EXPECT_EQ(k.red ? 1 : 0, c.engine->Count("redon")) << k.name;
    // Whatever RED did, the last send codec is the negotiated opus.
    int last = -1;
    // Walks the entire record and keeps the latest value, because switching RED on may set a send
    // codec of its own before the real one is put back.
    for (const auto& m : c.engine->calls())
      if (m.what == "sendcodec" && m.channel == audio) last = m.a;
    EXPECT_EQ(121, last) << k.name;
  }
}

}  // namespace
