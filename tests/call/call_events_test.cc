// Call events from their posters to the core callback slots: each slot gets the values in the
// order the poster gave them; a peer's reason from 1 to 999 arrives plus 175000.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "call/call_notifier.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "platform/thread.h"
#include "transport/service_core_callbacks.h"

using namespace calltest;

namespace {

// The slot lambdas capture nothing, so they leave their results in this global; a test clears it
// before it delivers.
std::vector<std::string> g_slots;

// The comma depends on the text so far being empty, so the first part must not be empty: {"", "a"}
// would give "a". The callers start with the slot's name.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}
// Building a std::string from a null pointer is undefined, so a null argument is shown as "null".
std::string S(const char* s) { return s ? s : "null"; }
std::string N(int v) { return std::to_string(v); }

// Each slot writes its own name and then its arguments in parameter order, so two swapped values
// change the text. The table is value-initialised: the slots not set here stay null, and a test
// must deliver only events that map to the ones set.
ServiceCoreCallbacks Table() {
  ServiceCoreCallbacks t{};
  t.incoming_call = [](CoreCb, int32_t type, int32_t conf, const char* id, const char* caller) {
    g_slots.push_back(Join({"incoming", N(type), N(conf), S(id), S(caller)}));
    return 0;
  };
  t.call_released = [](CoreCb, const char* id, int32_t reason, int32_t state, int32_t event, int32_t internal) {
    g_slots.push_back(Join({"released", S(id), N(reason), N(state), N(event), N(internal)}));
    return 0;
  };
  t.call_Paused = [](CoreCb, const char* id, int32_t type, int32_t reason) {
    g_slots.push_back(Join({"paused", S(id), N(type), N(reason)}));
    return 0;
  };
  t.call_switchMediaTypeRequest = [](CoreCb, const char* id, int32_t video, int32_t reason) {
    g_slots.push_back(Join({"switch", S(id), N(video), N(reason)}));
    return 0;
  };
  t.call_MediaDestinationChanged = [](CoreCb, const char* id, int32_t media, const char* ip, int32_t port,
                                      int32_t path) {
    g_slots.push_back(Join({"destination", S(id), N(media), S(ip), N(port), N(path)}));
    return 0;
  };
  t.call_answered = [](CoreCb, const char* id, int32_t internal) {
    g_slots.push_back(Join({"answered", S(id), N(internal)}));
    return 0;
  };
  return t;
}

TEST(CallEvents, SlotsGetThePostersValuesInOrder) {
  RecordingHost host;
  QXCallStateMachine m(&host);
  // Inline events are delivered on the posting thread, so host.Events() is complete below without
  // any waiting.
  m.SetInlineEvents(true);
  m.CallEvt_IncomingCall(1, 2, "c1", "bob");
  // 486 lies within 1 to 999 and arrives as 486 + 175000 = 175486; the 171504 and -1 of the next
  // two posts lie outside that range and arrive unchanged.
  m.CallEvt_Hangup("c1", 486, 8, 10, 0);
  m.CallEvt_Hangup("c1", 171504, 3, 301, 1);
  m.CallEvt_Hangup("c1", -1, 3, 301, 0);
  m.CallEvt_Paused("c1", 1, 0);
  m.CallEvt_SwitchCallMediaRequest("c1", 0, 171508);
  m.CallEvt_MediaDestinationChanged("c1", 1, "10.0.0.9", 4000, 1);
  m.CallEvt_Answered(std::string(100, 'x'), 0);
  g_slots.clear();
  const ServiceCoreCallbacks t = Table();
  for (const auto& e : host.Events()) DeliverToCore(t, nullptr, e);
  const std::vector<std::string> expected = {
      "incoming,1,2,c1,bob",
      "released,c1,175486,8,10,0",
      "released,c1,171504,3,301,1",
      "released,c1,-1,3,301,0",
      "paused,c1,1,0",
      "switch,c1,0,171508",
      "destination,c1,1,10.0.0.9,4000,1",
      "answered," + std::string(63, 'x') + ",0",  // call ids are cut to 63 characters
  };
  EXPECT_EQ(expected, g_slots);
}

// RecordingMedia numbers its channels upward from 0 and only one call is made, so a number 100
// above the call's audio channel belongs to no call.
TEST(CallEvents, EngineReportsReachTheCallOfTheirChannel) {
  RecordingHost host;
  auto media = std::make_unique<RecordingMedia>();
  QXCallStateMachine m(&host, std::move(media));
  m.SetInlineEvents(true);
  m.InitManual();
  m.makeCall("c1", 0, "bob", 0);
  // Running the queue here empties it of the call's set-up, so the sizes checked below count only
  // what the time-outs post.
  m.RunQueue();
  const int channel = m.FindSession("c1")->m_audio.channel;
  m.CallEvt_DtmfReceived(channel, '5');
  m.CallEvt_DtmfReceived(channel + 100, '6');  // no call has it: dropped
  ASSERT_EQ(1u, host.dtmf.size());
  EXPECT_EQ("c1", host.dtmf[0].first);
  EXPECT_EQ('5', host.dtmf[0].second);
  // A packet time-out on a call the peer holds ends nothing.
  m.FindSession("c1")->AudioInactive = 1;
  m.CallEvt_MediaPacketTimeout(channel);
  EXPECT_EQ(0u, m.QueueSize());
  // With the hold flag cleared, the same report posts one item, which stays countable because
  // nothing runs the queue afterwards.
  m.FindSession("c1")->AudioInactive = 0;
  m.CallEvt_MediaPacketTimeout(channel);
  EXPECT_EQ(1u, m.QueueSize());
}

// A well-formed push for an unknown call, text that is not JSON and a null pointer must each
// return without posting; the queue is never run here, so a posted item would still be counted.
TEST(CallEvents, CandidatePushForAnUnknownCallDoesNothing) {
  RecordingHost host;
  QXCallStateMachine m(&host);
  m.InitManual();
  m.PushRemoteCandidate(R"({"callEvent":3,"callid":"nobody"})");
  m.PushRemoteCandidate("not json");
  m.PushRemoteCandidate(nullptr);
  EXPECT_EQ(0u, m.QueueSize());
}

// A post the system refused a thread for runs on the posting thread and gets no number; the
// next post's number is still reached once its work has run (the set-up waits on it).
TEST(CallEvents, APostAfterARefusedNotifierThreadIsCountedAsDelivered) {
  qx::call::CallNotifier notifier;
  // The one refusal is used up by the first Post, which leaves the second free to get its thread.
  qx::FailThreadStartsForTesting(1);
  // A plain bool is enough because the refused post runs on this thread before Post returns; the
  // flag of the second post is atomic because another thread may set it.
  bool ranHere = false;
  EXPECT_EQ(0u, notifier.Post([&] { ranHere = true; }));
  EXPECT_TRUE(ranHere);
  std::atomic<bool> ran{false};
  const uint64_t n = notifier.Post([&] { ran = true; });
  ASSERT_NE(0u, n);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The wait is bounded, so a number that is never reached fails the check below instead of
  // hanging the test.
  while (!notifier.Delivered(n) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(notifier.Delivered(n));
  EXPECT_TRUE(ran);
  // The posted work refers to `ran`, which is declared after the notifier and so destroyed before
  // it; stopping here happens while that reference is still valid.
  notifier.Stop();
}

}  // namespace
