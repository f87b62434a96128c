// The machine's recordings, snapshots, RTP dumps and ring player against the recording engine:
// which engine function each operation calls on which of the call's channels, the cases that
// give 171500 without the engine being called, the ring that a new one replaces, and the
// recordings a call's end finishes, also while host threads start them as calls come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "../media/recording_engine.h"
#include "call/call_session.h"
#include "call_fixture.h"

using namespace calltest;
using qxtest::Call;

namespace {

// The fixture's media, with the recording engine behind it.
std::unique_ptr<RecordingMedia> LayeredMedia() { return std::make_unique<RecordingMedia>(true); }

// The engine's calls with every pointer written as "@".
std::vector<std::string> EngineCalls() {
  std::vector<std::string> out;
  // Addresses differ from run to run, so "QXMedia_ring_stop(@7ffe12)" becomes
  // "QXMedia_ring_stop(@)" and can be compared as text. The qxtest:: prefix is needed: without it
  // this function would call itself.
  for (const std::string& c : qxtest::EngineCalls()) out.push_back(std::regex_replace(c, std::regex("@[0-9a-fx]+"), "@"));
  return out;
}

// Gives each test a machine without threads of its own, one placed call "c1" whose three channel
// ids are known, and an empty engine log.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    m.setLocalUserId("alice");
    m.SetLocalIP("10.0.0.1");
    m.InitManual();
    // A video call with a share stream: audio, video and share channels of its own.
    m.makeCall("c1", 5, "bob", 0);
    // makeCall only queues the request; the session looked up next exists once the queue has run.
    m.RunQueue();
    QXcallsession* s = m.FindSession("c1");
    ASSERT_NE(s, nullptr);
    audio = s->m_audio.channel;
    video = s->m_video.channel;
    share = s->m_share.channel;
    // Local snapshots are addressed by capture device and not by channel, so the device gets a
    // number that the expected lines can name.
    s->m_deviceidCapture = 7;
    ASSERT_GE(audio, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(share, 0);
    // With equal ids, an operation that picked the wrong channel would still produce the expected
    // line.
    ASSERT_TRUE(audio != video && video != share && audio != share);
    // Drops the engine calls made while placing the call, so a test that expects an empty log or a
    // single line sees its own calls only.
    qxtest::ResetEngine();
  }

  // Declared before the machine, which keeps a pointer to it: members are destroyed in reverse
  // order, so the host outlives the machine.
  RecordingHost host;
  QXCallStateMachine m{&host, LayeredMedia()};
  int audio = -1, video = -1, share = -1;
  uint8_t* data = nullptr;
  unsigned size = 0, width = 0, height = 0;
};

TEST_F(Recording, BadIdsFilesAndMediaTypesGive171500WithoutTheEngine) {
  struct Row {
    const char* what;
    std::function<int(QXCallStateMachine&, const char* id)> op;
  };
  // stopRecordScreen is left out on purpose of the rule: it accepts a null or empty id and passes
  // channel -1 to the engine, as the next test shows.
  const std::vector<Row> perCall = {
      {"startRecordPlayout", [](QXCallStateMachine& m, const char* id) { return m.recordings().startRecordPlayout(id, "p.wav"); }},
      {"stopRecordPlayout", [](QXCallStateMachine& m, const char* id) { return m.recordings().stopRecordPlayout(id); }},
      {"startRecordRemoteVideo",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().startRecordRemoteVideo(id, "r.webm"); }},
      {"stopRecordRemoteVideo", [](QXCallStateMachine& m, const char* id) { return m.recordings().stopRecordRemoteVideo(id); }},
      {"startRecordLocalVideo",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().startRecordLocalVideo(id, "l.webm"); }},
      {"stopRecordLocalVideo", [](QXCallStateMachine& m, const char* id) { return m.recordings().stopRecordLocalVideo(id); }},
      {"startRecordScreen",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().startRecordScreen(id, "s.webm", 500, 10, 0); }},
      {"startRecordScreenEx",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().startRecordScreenEx(id, "s.webm", 500, 10, 0, 1, 2, 3, 4); }},
      {"getLocalVideoSnapshot",
       [this](QXCallStateMachine& m, const char* id) { return m.recordings().getLocalVideoSnapshot(id, &data, &size, &width, &height); }},
      {"saveLocalVideoSnapshot",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().saveLocalVideoSnapshot(id, "l.png"); }},
      {"getRemoteVideoSnapshot",
       [this](QXCallStateMachine& m, const char* id) { return m.recordings().getRemoteVideoSnapshot(id, &data, &size, &width, &height); }},
      {"saveRemoteVideoSnapshot",
       [](QXCallStateMachine& m, const char* id) { return m.recordings().saveRemoteVideoSnapshot(id, "r.png"); }},
      {"startRtpDump", [](QXCallStateMachine& m, const char* id) { return m.recordings().startRtpDump(id, 0, "d.rtp", 0); }},
      {"stopRtpDump", [](QXCallStateMachine& m, const char* id) { return m.recordings().stopRtpDump(id, 0, 0); }},
  };
  for (const Row& row : perCall) {
    // A missing, an empty and an unknown id must be told apart from a real call before any channel
    // is read. The cast gives the list a single element type.
    for (const char* id : {static_cast<const char*>(nullptr), "", "no-such-call"}) {
      EXPECT_EQ(171500, row.op(m, id)) << row.what << " id=" << (id ? id : "null");
    }
  }
  // The file is required where the recording or dump writes one.
  for (const char* file : {static_cast<const char*>(nullptr), ""}) {
    const std::string shown = file ? "empty" : "null";
    // The call id is valid here, so the file name alone must cause the refusal. The microphone,
    // send-voice and ring operations below take no call at all.
    EXPECT_EQ(171500, m.recordings().startRecordPlayout("c1", file)) << shown;
    EXPECT_EQ(171500, m.recordings().startRecordRemoteVideo("c1", file)) << shown;
    EXPECT_EQ(171500, m.recordings().startRecordLocalVideo("c1", file)) << shown;
    EXPECT_EQ(171500, m.recordings().startRtpDump("c1", 1, file, 0)) << shown;
    EXPECT_EQ(171500, m.recordings().startRecordMicrophone(file)) << shown;
    EXPECT_EQ(171500, m.recordings().startRecordSendVoice(file)) << shown;
    EXPECT_EQ(171500, m.recordings().startPlayWaveFile(file, true)) << shown;
  }
  // Media types other than 0 audio, 1 video and 2 share.
  for (int type : {3, -1}) {
    // Id and file are both good, which leaves the media type as the one reason to refuse. The two
    // values lie just outside the accepted range of 0 to 2.
    EXPECT_EQ(171500, m.recordings().startRtpDump("c1", type, "d.rtp", 0)) << type;
    EXPECT_EQ(171500, m.recordings().stopRtpDump("c1", type, 0)) << type;
  }
  // One check at the end covers the whole test, as the log has not been cleared since SetUp: not
  // one of the refused operations reached the engine.
  EXPECT_EQ(EngineCalls(), std::vector<std::string>{});
}

TEST_F(Recording, EachOperationCallsItsEngineFunctionOnTheCallsChannelAndAnswersItsResult) {
  struct Row {
    std::function<int()> op;
    // Names the engine function whose result is replaced for this row; the next field is the
    // complete log line expected, arguments included.
    std::string function;
    std::string line;
  };
  // Video recordings pass the audio and the video channel, screen recordings the audio channel
  // alone. In RTP dumps the flag is false for audio and true for both video and share, so share
  // differs from video only in its channel.
  const std::vector<Row> rows = {
      {[&] { return m.recordings().startRecordPlayout("c1", "p.wav"); }, "QXMedia_start_record_playout",
       Call("QXMedia_start_record_playout", audio, "p.wav")},
      {[&] { return m.recordings().stopRecordPlayout("c1"); }, "QXMedia_stop_record_playout",
       Call("QXMedia_stop_record_playout", audio)},
      {[&] { return m.recordings().startRecordRemoteVideo("c1", "r.webm"); }, "QXMedia_start_record_remote_video",
       Call("QXMedia_start_record_remote_video", audio, video, "r.webm")},
      {[&] { return m.recordings().stopRecordRemoteVideo("c1"); }, "QXMedia_stop_record_remote_video",
       Call("QXMedia_stop_record_remote_video", audio, video)},
      {[&] { return m.recordings().startRecordLocalVideo("c1", "l.webm"); }, "QXMedia_start_record_local_video",
       Call("QXMedia_start_record_local_video", audio, video, "l.webm")},
      {[&] { return m.recordings().stopRecordLocalVideo("c1"); }, "QXMedia_stop_record_local_video",
       Call("QXMedia_stop_record_local_video", audio, video)},
      // Any file name goes on to the engine, an empty one too.
      {[&] { return m.recordings().startRecordScreen("c1", "", 500, 10, 1); }, "QXMedia_start_record_screen",
       Call("QXMedia_start_record_screen", audio, "", 500, 10, 1)},
      {[&] { return m.recordings().startRecordScreenEx("c1", "s.webm", 500, 10, 1, 5, 6, 320, 240); },
       "QXMedia_start_record_screen_ex",
       Call("QXMedia_start_record_screen_ex", audio, "s.webm", 500, 10, 1, 5, 6, 320, 240)},
      {[&] { return m.recordings().stopRecordScreen("c1"); }, "QXMedia_stop_record_screen",
       Call("QXMedia_stop_record_screen", audio)},
      {[&] { return m.recordings().stopRecordScreen(nullptr); }, "QXMedia_stop_record_screen",
       Call("QXMedia_stop_record_screen", -1)},
      {[&] { return m.recordings().stopRecordScreen(""); }, "QXMedia_stop_record_screen", Call("QXMedia_stop_record_screen", -1)},
      {[&] { return m.recordings().getLocalVideoSnapshot("c1", &data, &size, &width, &height); }, "QXMedia_get_local_video_snapshot",
       "QXMedia_get_local_video_snapshot(7,@,@,@,@)"},
      {[&] { return m.recordings().saveLocalVideoSnapshot("c1", "l.png"); }, "QXMedia_save_local_video_snapshot",
       Call("QXMedia_save_local_video_snapshot", 7, "l.png")},
      {[&] { return m.recordings().getRemoteVideoSnapshot("c1", &data, &size, &width, &height); },
       "QXMedia_get_remote_video_snapshot", "QXMedia_get_remote_video_snapshot(" + std::to_string(video) + ",@,@,@,@)"},
      {[&] { return m.recordings().saveRemoteVideoSnapshot("c1", ""); }, "QXMedia_save_remote_video_snapshot",
       Call("QXMedia_save_remote_video_snapshot", video, "")},
      {[&] { return m.recordings().startRtpDump("c1", 0, "a.rtp", 2); }, "QXMedia_start_rtp_dump",
       Call("QXMedia_start_rtp_dump", audio, false, "a.rtp", 2)},
      {[&] { return m.recordings().startRtpDump("c1", 1, "v.rtp", 1); }, "QXMedia_start_rtp_dump",
       Call("QXMedia_start_rtp_dump", video, true, "v.rtp", 1)},
      {[&] { return m.recordings().startRtpDump("c1", 2, "s.rtp", 0); }, "QXMedia_start_rtp_dump",
       Call("QXMedia_start_rtp_dump", share, true, "s.rtp", 0)},
      {[&] { return m.recordings().stopRtpDump("c1", 0, 2); }, "QXMedia_stop_rtp_dump", Call("QXMedia_stop_rtp_dump", audio, false, 2)},
      {[&] { return m.recordings().stopRtpDump("c1", 1, 1); }, "QXMedia_stop_rtp_dump", Call("QXMedia_stop_rtp_dump", video, true, 1)},
      {[&] { return m.recordings().stopRtpDump("c1", 2, 0); }, "QXMedia_stop_rtp_dump", Call("QXMedia_stop_rtp_dump", share, true, 0)},
      {[&] { return m.recordings().startRecordMicrophone("m.wav"); }, "QXMedia_start_record_microphone",
       Call("QXMedia_start_record_microphone", "m.wav")},
      {[&] { return m.recordings().stopRecordMicrophone(); }, "QXMedia_stop_record_microphone", Call("QXMedia_stop_record_microphone")},
      {[&] { return m.recordings().startRecordSendVoice("v.wav"); }, "QXMedia_start_record_send_voice",
       Call("QXMedia_start_record_send_voice", "v.wav")},
      {[&] { return m.recordings().stopRecordSendVoice(); }, "QXMedia_stop_record_send_voice", Call("QXMedia_stop_record_send_voice")},
  };
  for (const Row& row : rows) {
    // Each row starts from an empty log, which lets the check below demand exactly one engine
    // call.
    qxtest::ResetEngine();
    // An unusual value, neither 0 nor 171500, so an operation that returns it must have passed on
    // the engine's own answer.
    qxtest::SetEngineResult(row.function, -171602);
    EXPECT_EQ(-171602, row.op()) << row.line;
    // The stop rows reach the engine as well, although the starts before them answered a failure:
    // a stop does not depend on a recording known to be running.
    EXPECT_EQ(EngineCalls(), std::vector<std::string>{row.line});
  }
}

TEST_F(Recording, APlayWhileARingPlaysStopsItAndTheHandleNamesTheNewRing) {
  EXPECT_EQ(0, m.recordings().startPlayWaveFile("ring.wav", true));
  // The log shows the bool as a number, true as 1 and false as 0.
  EXPECT_EQ(EngineCalls(), std::vector<std::string>{"QXMedia_ring_start(@,\"ring.wav\",1)"});
  qxtest::ResetEngine();
  EXPECT_EQ(0, m.recordings().startPlayWaveFile("ringback.wav", false));
  // The order matters: the old ring is stopped before the new one starts.
  EXPECT_EQ(EngineCalls(), (std::vector<std::string>{"QXMedia_ring_stop(@)", "QXMedia_ring_start(@,\"ringback.wav\",0)"}));
  qxtest::ResetEngine();
  // Only the second ring is left to stop, since the first one was already stopped by the start
  // that replaced it.
  EXPECT_EQ(0, m.recordings().stopPlayWaveFile());
  EXPECT_EQ(EngineCalls(), std::vector<std::string>{"QXMedia_ring_stop(@)"});
  // Nothing plays now: the next file starts without a stop; a failed start leaves none either.
  qxtest::ResetEngine();
  qxtest::SetEngineResult("QXMedia_ring_start", -171604);
  // The engine's failure is passed on, and the handle must not count as a playing ring afterwards.
  // If it did, the next start would log a QXMedia_ring_stop first.
  EXPECT_EQ(-171604, m.recordings().startPlayWaveFile("missing.wav", true));
  qxtest::SetEngineResult("QXMedia_ring_start", 0);
  EXPECT_EQ(0, m.recordings().startPlayWaveFile("again.wav", true));
  // Two starts in a row with no stop before or between them: the earlier stop and the failed start
  // both left nothing to end.
  EXPECT_EQ(EngineCalls(), (std::vector<std::string>{"QXMedia_ring_start(@,\"missing.wav\",1)",
                                                      "QXMedia_ring_start(@,\"again.wav\",1)"}));
  // The stop answers the engine's result.
  qxtest::ResetEngine();
  qxtest::SetEngineResult("QXMedia_ring_stop", -171604);
  // "again.wav" is still playing at this point, so the stop does reach the engine and has a result
  // to return.
  EXPECT_EQ(-171604, m.recordings().stopPlayWaveFile());
}

TEST(RecordingEnd, ACallThePeerEndsFinishesTheScreenAndVideoRecordingsStillRunning) {
  RecordingHost host;
  QXCallStateMachine m{&host, LayeredMedia()};
  m.SetInlineEvents(true);
  m.setLocalUserId("alice");
  m.SetLocalIP("10.0.0.1");
  m.InitManual();
  // Plays the remote side: builds a message from bob to alice, turns it into the bytes of a frame,
  // feeds them in as if received from the network and runs the queue. The SDP is null for messages
  // that carry none.
  auto peer = [&](const char* callId, uint32_t userId, std::unique_ptr<qx::SdpSession> sdp) {
    CallMsg msg(userId, 0);
    msg.m_callId = callId;
    msg.m_Caller = "bob";
    msg.m_Called = "alice";
    msg.m_pData = std::move(sdp);
    const std::string f = PeerFrame(msg);
    m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    m.RunQueue();
  };
  // Takes a call from placing through ringing to answered. An ASSERT in a lambda leaves only the
  // lambda, so the test body checks the session again before using it.
  auto talking = [&](const char* callId) {
    m.makeCall(callId, 0, "bob", 0);
    m.RunQueue();
    peer(callId, CallMsg_User_180Ring, nullptr);
    peer(callId, CallMsg_User_200OK, PeerSdp(20000));
    // Expects one answer per use, which holds for the second call only because the events are
    // cleared on the next line.
    ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
    host.Clear();
  };

  talking("c1");
  QXcallsession* s = m.FindSession("c1");
  ASSERT_NE(s, nullptr);
  // Read now because the session is gone once the peer has hung up, while the expected log line
  // still needs the channel.
  const int audio = s->m_audio.channel;
  ASSERT_GE(audio, 0);
  ASSERT_EQ(0, m.recordings().startRecordScreen("c1", "s.webm", 500, 10, 0));
  // A second recording on the same call, to show which of the two the call's end takes care of.
  ASSERT_EQ(0, m.recordings().startRecordPlayout("c1", "p.wav"));
  qxtest::ResetEngine();
  peer("c1", CallMsg_User_BYE, nullptr);
  EXPECT_FALSE(m.HasSession("c1"));
  // The log must hold this single line. The screen recording is finished by the end of the call,
  // while the playout recording started above gets no stop from it.
  EXPECT_EQ(EngineCalls(), std::vector<std::string>{Call("QXMedia_stop_record_screen", audio)});

  // A recording the host stopped is not stopped again when its call ends.
  talking("c2");
  ASSERT_EQ(0, m.recordings().startRecordScreen("c2", "s.webm", 500, 10, 0));
  // The explicit stop has to clear the call's note of a running recording; otherwise the BYE below
  // would log a second stop.
  ASSERT_EQ(0, m.recordings().stopRecordScreen("c2"));
  qxtest::ResetEngine();
  peer("c2", CallMsg_User_BYE, nullptr);
  EXPECT_FALSE(m.HasSession("c2"));
  // An empty log proves that the end of the call did not stop the recording again.
  EXPECT_EQ(EngineCalls(), std::vector<std::string>{});
}

// Host threads record, dump and ring while the call-event thread places and ends calls: every
// screen recording the engine started is stopped, by the host or by its call's end.
TEST(RecordingThreads, RecordingsStartedWhileCallsEndAreAllStopped) {
  // The log is shared by the tests, and this one counts starts and stops over its whole length, so
  // it must begin empty.
  qxtest::ResetEngine();
  RecordingHost host;
  QXCallStateMachine m{&host, LayeredMedia()};
  m.setLocalUserId("alice");
  m.SetLocalIP("10.0.0.1");
  // Unlike the tests above, the machine runs its own threads here, so placing and ending calls
  // really overlaps with the recording threads.
  m.Init();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop variable changes as further threads are made. The
    // machine and the flag go by reference and are still alive when the threads are joined.
    threads.emplace_back([&m, &stop, t] {
      while (!stop) {
        // A copy of the id, so its text stays valid, but the call it names may end before any of
        // the lines below. Their results are therefore ignored: a refusal is normal here.
        const std::string id = m.CurrentCallId();
        m.recordings().startRecordScreen(id.c_str(), "s.webm", 0, 10, 0);
        m.recordings().startRecordRemoteVideo(id.c_str(), "r.webm");
        // Only the first thread stops screen recordings. Those started by the other two have to be
        // ended by that thread or by the end of the call, which is the case under test.
        if (t == 0) m.recordings().stopRecordScreen(id.c_str());
        m.recordings().startRtpDump(id.c_str(), 0, "d.rtp", 0);
        m.recordings().startPlayWaveFile(t == 1 ? "ring.wav" : "ringback.wav", true);
        // This stop competes with ring starts from all three threads, so the single ring handle is
        // replaced and released under contention.
        if (t == 2) m.recordings().stopPlayWaveFile();
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    const std::string id = "call-" + std::to_string(i);
    // Alternates between call types 0 and 1.
    m.makeCall(id, i % 2, "bob", 0);
    // The call is placed on another thread, so its session appears a little later. The limit keeps
    // a call that never shows up from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m.HasSession(id) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Leaves the recording threads a moment to start something on the new call before it can be
    // released.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Releases after calls 3, 7, 11 and so on up to 39, ten times in all, so calls end both alone
    // and with others placed shortly before.
    if (i % 4 == 3) m.ReleaseAllCalls();
  }
  // Comes before the flag is set, so the last release also runs against threads that are still
  // starting recordings.
  m.ReleaseAllCalls();
  stop = true;
  for (auto& t : threads) t.join();
  // After the joins and this call nobody adds to the engine log, so the scan below reads a
  // finished list.
  m.StopThreads();

  // Per audio channel: whether a screen recording runs (a start replaces the one that runs).
  std::map<std::string, int> open;
  // The parenthesis right after the name keeps the "_ex" variant out. The stop pattern accepts
  // digits only, which passes over the channel -1 that a stop with an empty call id produces.
  const std::regex start(R"(QXMedia_start_record_screen\((\d+),)"), end(R"(QXMedia_stop_record_screen\((\d+)\))");
  int started = 0;
  for (const std::string& c : qxtest::EngineCalls()) {
    std::smatch g;
    if (std::regex_search(c, g, start)) {
      // The last entry for a channel decides: start, start, stop leaves 0, while start, stop,
      // start leaves 1 and fails the check at the end.
      open[g[1]] = 1;
      ++started;
    } else if (std::regex_search(c, g, end)) {
      open[g[1]] = 0;
    }
  }
  // Without a single start the loop below would have nothing to check and the test would pass
  // without proving anything.
  EXPECT_GT(started, 0);
  for (const auto& [channel, left] : open) EXPECT_EQ(left, 0) << "a screen recording left running on " << channel;
}

}  // namespace
