// The SDK's start and stop against a host that calls any export from any thread or callback.
// Each scenario runs in a child process of its own (this binary again, with the scenario in
// its environment) under a bounded wait, so that an abort, a sanitizer report, a deadlock or a
// process that cannot exit fails its row instead of hanging the run. The children log in to
// one devserver program; calls go to a qxchat host that answers them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr char kApp[] = "qxchat";
constexpr char kToken[] = "qxchat-token";
constexpr int kNoCore = 171003;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string Binary(const std::string& relative) { return Env("QX_BINARY_DIR", ".") + "/" + relative; }

// ---- what the process holds ------------------------------------------------------------

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm = qxtest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    names.push_back(comm);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Show(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The SDK's threads are all named "qx-..."; the engine's GStreamer and GLib threads are not,
// and are counted with the rest.
std::vector<std::string> SdkThreads() {
  std::vector<std::string> out;
  for (const auto& n : ThreadNames())
    if (n.rfind("qx-", 0) == 0) out.push_back(n);
  return out;
}

// Threads the process holds beyond `before`, but those GLib keeps for the process's life once
// GStreamer ran (the header names them).
std::vector<std::string> ThreadsBeyond(const std::vector<std::string>& before) {
  std::multiset<std::string> left;
  for (const auto& n : ThreadNames())
    if (n != "gmain" && n != "dconf worker" && n != "pool-spawner") left.insert(n);
  for (const auto& n : before) {
    auto it = left.find(n);
    if (it != left.end()) left.erase(it);
  }
  return {left.begin(), left.end()};
}

// Whether a descriptor of the process names a file whose path holds `part`.
bool HoldsFile(const std::string& part) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).find(part) != std::string::npos) found = true;
  }
  closedir(d);
  return found;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the listing's own
}

bool WaitFor(const std::function<bool()>& done, seconds patience = seconds(30)) {
  return qxtest::WaitUntil(done, patience, std::chrono::milliseconds(10));
}

// ---- the child's host --------------------------------------------------------------------

// The kinds of callback the table below re-enters from.
enum class Kind {
  kConnect, kVersion, kLogout, kLogInfo, kSent, kReceived, kPresence, kGroup, kProceeding,
  kAlerting, kAnswered, kReleased, kIncoming, kMeeting, kLiveStatus, kRecorder, kPlayer,
};

const std::map<std::string, Kind>& Kinds() {
  static const std::map<std::string, Kind> kinds = {
      {"connect", Kind::kConnect},       {"version", Kind::kVersion},     {"logout", Kind::kLogout},
      {"loginfo", Kind::kLogInfo},       {"sent", Kind::kSent},           {"received", Kind::kReceived},
      {"presence", Kind::kPresence},     {"group", Kind::kGroup},         {"proceeding", Kind::kProceeding},
      {"alerting", Kind::kAlerting},     {"answered", Kind::kAnswered},   {"released", Kind::kReleased},
      {"incoming", Kind::kIncoming},     {"meeting", Kind::kMeeting},     {"livestatus", Kind::kLiveStatus},
      {"recorder", Kind::kRecorder},     {"player", Kind::kPlayer},
  };
  return kinds;
}

bool NeedsPeer(Kind k) {
  return k == Kind::kReceived || k == Kind::kProceeding || k == Kind::kAlerting || k == Kind::kAnswered ||
         k == Kind::kReleased || k == Kind::kIncoming;
}

struct Host {
  std::string user, peer;
  LoginInfo login{};

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::string callId;  // the last call an event named

  // The re-entry: which callback, and whether it shuts the SDK down or calls the others.
  Kind target = Kind::kConnect;
  bool shutdown = false;
  std::atomic<bool> fired{false};
  std::atomic<bool> acted{false};
  std::string acts;  // what the exports answered inside the callback
  int connectsBefore = 0;  // connections the host had seen when the callback acted

  // Results by serial, and release events by call id (the race below).
  std::map<unsigned, int> answers;
  std::map<std::string, int> releases;
  void Answered(unsigned serial) {
    std::lock_guard<std::mutex> g(mu);
    ++answers[serial];
  }

  void Line(std::string s) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(std::move(s));
    cv.notify_all();
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool Await(const std::string& prefix, int count = 1, seconds patience = seconds(30)) {
    return WaitFor([&] { return Count(prefix) >= count; }, patience);
  }
  std::string All() {
    std::lock_guard<std::mutex> g(mu);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  std::string CurrentCallId() {
    std::lock_guard<std::mutex> g(mu);
    return callId;
  }
};

Host g_host;

// Runs the re-entry when `kind` is the one asked for, once, on the callback's own thread.
void Reached(Kind kind) {
  if (kind != g_host.target || g_host.fired.exchange(true)) return;
  g_host.connectsBefore = g_host.Count("connect 0,200");
  std::string acts;
  auto note = [&](const char* what, int ret) { acts += std::string(what) + "=" + std::to_string(ret) + " "; };
  if (g_host.shutdown) {
    note("UnInitialize", QXSDK_UnInitialize());
    // The SDK is stopping or stopped: every export is refused and touches nothing.
    int serial = 0;
    note("Login", Login(&g_host.login));
    note("Send", SendTextMessage(&serial, g_host.peer.c_str(), "after the stop", 1, "", nullptr));
    note("ReleaseCall", ReleaseCall("", 0));
    note("Logout", Logout());
    note("UnInitializeAgain", QXSDK_UnInitialize());
  } else {
    int serial = 0;
    char msgId[QXSDK_MSGID_SIZE] = {};
    note("Send", SendTextMessage(&serial, g_host.peer.c_str(), "from a callback", 1, "", msgId));
    note("ReleaseCall", ReleaseCall(g_host.CurrentCallId().c_str(), 0));
    note("Logout", Logout());
    note("Login", Login(&g_host.login));
  }
  {
    std::lock_guard<std::mutex> g(g_host.mu);
    g_host.acts = acts;
  }
  g_host.Line("acted " + acts);
  g_host.acted = true;
}

std::string N(long v) { return std::to_string(v); }

void Register() {
  GeneralCallBackInterface g{};
  g.pfonLogInfo = [](const char*) { Reached(Kind::kLogInfo); };
  g.pfonConnectState = [](int state, int reason) {
    g_host.Line("connect " + N(state) + "," + N(reason));
    if (state == 0) Reached(Kind::kConnect);
  };
  g.pfonSoftVersion = [](const char*, int, const char*) {
    g_host.Line("version");
    Reached(Kind::kVersion);
  };
  g.pfonLogOut = [](int reason) {
    g_host.Line("logout " + N(reason));
    Reached(Kind::kLogout);
  };
  g.pfonPublishPresence = [](unsigned serial, int reason) {
    g_host.Answered(serial);
    g_host.Line("presence " + N(serial) + "," + N(reason));
    Reached(Kind::kPresence);
  };
  g.pfonGetPersonInfo = [](unsigned serial, int, PersonInfoRecord*) { g_host.Answered(serial); };
  SetGeneralCallBackFuction(&g);

  MessageCallBackInterface m{};
  m.pfonSendTextMessage = [](unsigned serial, int reason, MessageRecord*) {
    g_host.Answered(serial);
    g_host.Line("sent " + N(serial) + "," + N(reason));
    Reached(Kind::kSent);
  };
  m.pfonReceiveMessage = [](MessageRecord* r) {
    g_host.Line(std::string("received ") + (r ? r->content : ""));
    Reached(Kind::kReceived);
  };
  m.pfonCreateGroup = [](unsigned serial, int reason, const char*) {
    g_host.Answered(serial);
    g_host.Line("group " + N(serial) + "," + N(reason));
    Reached(Kind::kGroup);
  };
  m.pfonRecordingTimeOut = [](int ms, const char*) {
    g_host.Line("recorded " + N(ms));
    Reached(Kind::kRecorder);
  };
  m.pfonFinishedPlaying = [](const char*, int reason) {
    g_host.Line("played " + N(reason));
    Reached(Kind::kPlayer);
  };
  SetMessageCallBackFunction(&m);

  VoIPCallBackInterface v{};
  v.pfnonCallEvents = [](int reason, VoIPCallEventRecord* e) {
    if (!e) return;
    {
      std::lock_guard<std::mutex> g(g_host.mu);
      g_host.callId = e->callId;
      if (e->event == 4) ++g_host.releases[e->callId];
    }
    g_host.Line("call " + N(e->event) + "," + N(reason));
    switch (e->event) {
      case 0: Reached(Kind::kProceeding); break;
      case 1: Reached(Kind::kAlerting); break;
      case 3: Reached(Kind::kAnswered); break;
      case 4: Reached(Kind::kReleased); break;
      default: break;
    }
  };
  v.pfonCallIncoming = [](IncomingCallRecord* in) {
    {
      std::lock_guard<std::mutex> g(g_host.mu);
      g_host.callId = in->callId;
    }
    g_host.Line("incoming");
    Reached(Kind::kIncoming);
  };
  v.pfonLiveStreamNetworkStatus = [](int, int status) {
    g_host.Line("live " + N(status));
    Reached(Kind::kLiveStatus);
  };
  SetVoIPCallBackFuction(&v);

  MeetingCallBackInterface t{};
  t.pfonQueryMultiMediaMeetings = [](unsigned serial, int, int, MeetingResultRecord*) { g_host.Answered(serial); };
  t.pfonCreateMultimediaMeeting = [](unsigned serial, int reason, MeetingResultRecord*) {
    g_host.Line("meeting " + N(serial) + "," + N(reason));
    Reached(Kind::kMeeting);
  };
  SetMeetingCallBackFuction(&t);
}

// A qxchat host of the peer account that answers every call, and calls when told to.
class Peer {
 public:
  Peer(const qxtest::TempDir& dir, const std::string& server, const std::string& user) : dir_(dir), user_(user) {
    const std::string in = dir.file(user + ".in");
    mkfifo(in.c_str(), 0600);
    script_ = open(in.c_str(), O_RDWR | O_CLOEXEC);
    mkdir(dir.file(user).c_str(), 0700);
    const std::string command = "exec '" + Binary("examples/qxchat") + "' --server " + server + " --user " + user +
                                " --data '" + dir.file(user) + "' --timeout 120 --auto-answer 1 --mic-tone 440 <'" +
                                in + "'";
    process_ = std::make_unique<qxtest::Process>(std::vector<std::string>{"/bin/sh", "-c", command}, Output());
  }
  ~Peer() {
    Say("quit");
    WaitFor([&] { return !process_->running(); }, seconds(10));
    close(script_);
  }
  bool LoggedIn() {
    return WaitFor([&] { return qxtest::ReadFile(Output()).find("pfonConnectState(state=0") != std::string::npos; },
                   seconds(60));
  }
  void Say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(script_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("peer script");
  }
  std::string Output() const { return dir_.file(user_ + ".out"); }

 private:
  const qxtest::TempDir& dir_;
  std::string user_;
  int script_ = -1;
  std::unique_ptr<qxtest::Process> process_;
};

// The settings are not checked here: a trace line's callback may stop the SDK at any moment
// after the start. The login that follows shows whether they took.
void StartSdk(const qxtest::TempDir& dir, const std::string& server) {
  const size_t colon = server.find(':');
  ASSERT_EQ(QXSDK_Initialize(), 0);
  Register();
  // The local database goes beside the (missing) server file, in the child's own folder.
  SetServerEnvType(0, dir.file("sdk_server_config.xml").c_str());
  SetServerAddress(server.substr(0, colon).c_str(), std::atoi(server.c_str() + colon + 1), "127.0.0.1", 1);
}

void LogIn() {
  const int before = g_host.Count("connect 0,200");
  ASSERT_EQ(Login(&g_host.login), 0);
  ASSERT_TRUE(g_host.Await("connect 0,200", before + 1)) << g_host.All();
}

// Brings the callback of `kind` about.
void Provoke(Kind kind, Peer* peer, const qxtest::TempDir& dir) {
  int serial = 0;
  switch (kind) {
    case Kind::kConnect:
    case Kind::kVersion:
    case Kind::kLogInfo:
      Login(&g_host.login);
      break;
    case Kind::kLogout:
      Logout();
      break;
    case Kind::kSent:
      SendTextMessage(&serial, g_host.peer.c_str(), "hello", 1, "", nullptr);
      break;
    case Kind::kReceived:
      peer->Say("send " + g_host.user + " hello from the peer");
      break;
    case Kind::kPresence:
      PublishPresence(&serial, 1, 0, "here");
      break;
    case Kind::kGroup:
      CreateGroup(&serial, "re-entry", 0, "", "", 1, "", 0, 0, "", false);
      break;
    case Kind::kProceeding:
    case Kind::kAlerting:
    case Kind::kAnswered:
    case Kind::kReleased: {
      const char* id = nullptr;
      ASSERT_EQ(MakeCall(&id, 0, g_host.peer.c_str()), 0);
      if (kind == Kind::kReleased) {
        ASSERT_TRUE(g_host.Await("call 3,")) << g_host.All();
        ReleaseCall(g_host.CurrentCallId().c_str(), 0);
      }
      break;
    }
    case Kind::kIncoming:
      peer->Say("call " + g_host.user);
      break;
    case Kind::kMeeting:
      CreateMultimediaMeeting(&serial, 2, "re-entry", "", "", 0, 0, false, false, false);
      break;
    case Kind::kLiveStatus: {
      // Nothing listens there: the stream reports its connecting, then its failure.
      int handle = 0;
      ASSERT_EQ(CreateLiveStream(0, &handle), 0);
      const uint16_t closed = qxtest::FreeTcpPort();
      ASSERT_EQ(PlayLiveStream(handle, ("rtmp://127.0.0.1:" + std::to_string(closed) + "/live/none").c_str(), 0), 0);
      break;
    }
    case Kind::kRecorder:
      ASSERT_EQ(StartVoiceRecording(dir.file("voice.amr").c_str(), "re-entry"), 0);
      StopVoiceRecording();
      break;
    case Kind::kPlayer:
      ASSERT_EQ(StartVoiceRecording(dir.file("voice.amr").c_str(), "re-entry"), 0);
      StopVoiceRecording();
      ASSERT_TRUE(g_host.Await("recorded")) << g_host.All();
      ASSERT_EQ(PlayVoiceMsg(dir.file("voice.amr").c_str(), "re-entry"), 0);
      break;
  }
}

void SetUpHost(const std::string& user, const std::string& peer) {
  // QX_LIFE_TRACE names a folder for the service trace of a run by hand.
  const std::string trace = Env("QX_LIFE_TRACE");
  if (!trace.empty()) SetTraceFlag(13, (trace + "/" + user + ".log").c_str());
  g_host.user = user;
  g_host.peer = peer;
  g_host.login = {};
  g_host.login.authType = 1;
  g_host.login.userName = g_host.user.c_str();
  g_host.login.appId = kApp;
  g_host.login.token = kToken;
  g_host.login.timestamp = "20261227120000";
}

// One row of the table, in this child: the callback of `kind` re-enters the SDK; then the SDK
// must still stop (and, after a stop from the callback, start again), and the process exit.
void RunReentry(Kind kind, bool shutdown) {
  qxtest::TempDir dir;
  const std::string server = "127.0.0.1:" + Env("QX_LIFE_PORT");
  SetUpHost(Env("QX_LIFE_USER"), Env("QX_LIFE_PEER"));
  g_host.target = kind;
  g_host.shutdown = shutdown;

  std::unique_ptr<Peer> peer;
  if (NeedsPeer(kind)) {
    peer = std::make_unique<Peer>(dir, server, g_host.peer);
    ASSERT_TRUE(peer->LoggedIn()) << qxtest::ReadFile(peer->Output());
  }
  // ThreadSanitizer starts a thread of its own with the process's first other one.
  std::thread([] {}).join();
  const std::vector<std::string> before = ThreadNames();
  setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
  setenv("QX_MEDIA_TEST_SPEAKER_WAV", dir.file("speaker.wav").c_str(), 1);
  if (kind == Kind::kLogInfo) SetTraceFlag(12, dir.file("trace.log").c_str());
  ASSERT_NO_FATAL_FAILURE(StartSdk(dir, server));
  const bool atLogin = kind == Kind::kConnect || kind == Kind::kVersion || kind == Kind::kLogInfo;
  if (!atLogin) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
  }
  ASSERT_NO_FATAL_FAILURE(Provoke(kind, peer.get(), dir));
  ASSERT_TRUE(WaitFor([] { return g_host.acted.load(); }, seconds(60))) << "the callback never came\n" << g_host.All();
  std::string acts;
  {
    std::lock_guard<std::mutex> g(g_host.mu);
    acts = g_host.acts;
  }
  if (shutdown) {
    EXPECT_EQ(acts.rfind("UnInitialize=0 ", 0), 0u) << acts;
    for (const char* refused : {"Login=", "Send=", "ReleaseCall=", "Logout=", "UnInitializeAgain="})
      EXPECT_NE(acts.find(std::string(refused) + std::to_string(kNoCore)), std::string::npos) << refused << " in " << acts;
    // A host thread's stop waits for the one the callback began, which ends once the callback
    // has returned: then no SDK thread stays.
    EXPECT_EQ(QXSDK_UnInitialize(), kNoCore);
    EXPECT_TRUE(SdkThreads().empty()) << Show(SdkThreads());
  } else {
    // Logging out and in again from a callback reconnects (a trace line's callback may meet
    // the login the test itself began, which is another story).
    if (kind != Kind::kLogInfo) {
      EXPECT_TRUE(g_host.Await("connect 0,200", g_host.connectsBefore + 1)) << g_host.All();
    }
    EXPECT_EQ(QXSDK_UnInitialize(), 0);
    EXPECT_TRUE(SdkThreads().empty()) << Show(SdkThreads());
  }
  // And the SDK starts again.
  g_host.fired = true;  // no second re-entry
  ASSERT_NO_FATAL_FAILURE(StartSdk(dir, server));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(QXSDK_UnInitialize(), 0);
  EXPECT_TRUE(SdkThreads().empty()) << Show(SdkThreads());
  // GLib's idle pool threads end with the stop too, a moment after it.
  EXPECT_TRUE(WaitFor([&] { return ThreadsBeyond(before).empty(); }, seconds(10)))
      << Show(ThreadsBeyond(before)) << "\nbefore the start: " << Show(before);
  EXPECT_FALSE(HoldsFile("speaker.wav")) << "the test speaker's file is still open";
  if (!Env("QX_LIFE_SHOW").empty()) std::fprintf(stderr, "%s\nthreads: %s\n", g_host.All().c_str(), Show(ThreadNames()).c_str());
}

// Logout on one thread and UnInitialize on another, each round after a login: every round
// stops clean, and the last leaves the process holding what the first did.
void RunLogoutRace(int rounds) {
  qxtest::TempDir dir;
  const std::string server = "127.0.0.1:" + Env("QX_LIFE_PORT");
  SetUpHost(Env("QX_LIFE_USER"), Env("QX_LIFE_PEER"));
  g_host.fired = true;  // no re-entry here
  int fds_after_first = -1;
  size_t threads_after_first = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(StartSdk(dir, server));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    std::atomic<int> ready{0};
    int stopped = -1;
    auto together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread logout([&] {
      together();
      Logout();
    });
    std::thread stop([&] {
      together();
      stopped = QXSDK_UnInitialize();
    });
    logout.join();
    stop.join();
    ASSERT_EQ(stopped, 0);
    ASSERT_TRUE(SdkThreads().empty()) << Show(SdkThreads());
    if (round == 0) {
      fds_after_first = OpenDescriptors();
      threads_after_first = ThreadNames().size();
    }
  }
  EXPECT_LE(OpenDescriptors(), fds_after_first);
  EXPECT_LE(ThreadNames().size(), threads_after_first) << Show(ThreadNames());
}

// Eight threads place requests and calls while UnInitialize runs: every request an export
// accepted is answered exactly once (and none it refused), every call it placed is released
// exactly once, and no call is left in progress for the next start.
void RunExportsDuringStop() {
  qxtest::TempDir dir;
  const std::string server = "127.0.0.1:" + Env("QX_LIFE_PORT");
  SetUpHost(Env("QX_LIFE_USER"), Env("QX_LIFE_PEER"));
  g_host.fired = true;
  ASSERT_NO_FATAL_FAILURE(StartSdk(dir, server));
  ASSERT_NO_FATAL_FAILURE(LogIn());

  constexpr int kThreads = 8, kBeforeStop = 15;
  std::mutex mu;
  std::set<unsigned> accepted, refused;
  std::set<std::string> calls;
  std::atomic<int> made{0};
  std::atomic<bool> stopped{false};
  auto one = [&](int thread, int i) {
    int serial = 0, ret = 0;
    const char* id = nullptr;
    switch ((thread + i) % 6) {
      case 0: ret = SendTextMessage(&serial, "nobody", "amid the stop", 1, "", nullptr); break;
      case 1: ret = PublishPresence(&serial, 1, 0, "here"); break;
      case 2: ret = CreateGroup(&serial, "amid the stop", 0, "", "", 1, "", 0, 0, "", false); break;
      case 3: ret = GetPersonInfo(&serial, g_host.user.c_str()); break;
      case 4: ret = QueryMultiMediaMeetings(&serial, 2, ""); break;
      case 5:
        // Nobody of that name is online: the server refuses the call, which is released.
        if (MakeCall(&id, 0, "nobody") == 0 && id != nullptr) {
          std::lock_guard<std::mutex> g(mu);
          calls.insert(id);
        }
        return;
    }
    std::lock_guard<std::mutex> g(mu);
    (ret == 0 ? accepted : refused).insert(static_cast<unsigned>(serial));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stopped.load(); ++i) {
        one(t, i);
        made.fetch_add(1);
        if (i > 4 * kBeforeStop) std::this_thread::yield();
      }
      for (int i = 0; i < 6; ++i) one(t, i);  // after the stop: all refused
    });
  }
  ASSERT_TRUE(WaitFor([&] { return made.load() >= kThreads * kBeforeStop; }));
  EXPECT_EQ(QXSDK_UnInitialize(), 0);
  stopped = true;
  for (auto& t : threads) t.join();

  std::lock_guard<std::mutex> g(g_host.mu);
  std::lock_guard<std::mutex> h(mu);
  EXPECT_FALSE(accepted.empty());
  for (unsigned serial : accepted) EXPECT_EQ(g_host.answers[serial], 1) << "request " << serial;
  for (unsigned serial : refused) EXPECT_EQ(g_host.answers.count(serial), 0u) << "refused request " << serial;
  for (const std::string& id : calls) EXPECT_EQ(g_host.releases[id], 1) << "call " << id;
  EXPECT_TRUE(SdkThreads().empty()) << Show(SdkThreads());
}

// After a stop amid calls the next start places a call again.
void ExpectCallsAgain(const qxtest::TempDir& dir) {
  const std::string server = "127.0.0.1:" + Env("QX_LIFE_PORT");
  ASSERT_NO_FATAL_FAILURE(StartSdk(dir, server));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const char* id = nullptr;
  EXPECT_EQ(MakeCall(&id, 0, "nobody"), 0) << "a call survived the stop";
  EXPECT_EQ(QXSDK_UnInitialize(), 0);
}

// ---- the parent: children under a bounded wait ------------------------------------------

struct Child {
  std::string name;
  std::vector<std::string> env;
  std::unique_ptr<qxtest::Process> process;
  std::string log;
  Clock::time_point started;
};

// Runs the children, `parallel` at a time; each must exit 0 within `limit`.
void RunChildren(std::vector<Child> children, size_t parallel, seconds limit, const qxtest::TempDir& dir) {
  size_t next = 0, done = 0;
  std::vector<Child*> running;
  while (done < children.size()) {
    while (running.size() < parallel && next < children.size()) {
      Child& c = children[next++];
      std::vector<std::string> argv = {"/usr/bin/env"};
      argv.insert(argv.end(), c.env.begin(), c.env.end());
      argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
      argv.push_back("--gtest_filter=LifeChild.Run");
      c.log = dir.file("child-" + c.name + ".out");
      c.process = std::make_unique<qxtest::Process>(argv, c.log);
      c.started = Clock::now();
      running.push_back(&c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto it = running.begin(); it != running.end();) {
      Child& c = **it;
      const bool over = Clock::now() - c.started > limit;
      if (c.process->running() && !over) {
        ++it;
        continue;
      }
      const bool hung = c.process->running();
      const int status = hung ? c.process->kill_now() : c.process->stop();
      const std::string out = qxtest::ReadFile(c.log);
      EXPECT_FALSE(hung) << c.name << ": still running after " << limit.count() << " s\n" << out;
      EXPECT_TRUE(!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << c.name << ": status " << status << "\n" << out;
      EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << c.name << "\n" << out;
      it = running.erase(it);
      ++done;
    }
  }
}

// The devserver program all children log in to, with one account per child and one peer each.
class Devserver {
 public:
  Devserver(const qxtest::TempDir& dir, int accounts) {
    std::vector<std::string> argv = {Binary("tools/devserver/devserver"), "--port", "0"};
    for (int i = 0; i < accounts; ++i) {
      for (const char* who : {"host", "peer"}) {
        argv.push_back("--account");
        argv.push_back(std::string(kApp) + "/" + who + std::to_string(i) + "/" + kToken);
      }
    }
    out_ = dir.file("devserver.out");
    process_ = std::make_unique<qxtest::Process>(argv, out_);
    WaitFor([&] { return qxtest::ReadFile(out_).find("devserver port=") != std::string::npos; });
    const std::string text = qxtest::ReadFile(out_);
    const size_t at = text.find("devserver port=");
    if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 15);
  }
  int port() const { return port_; }

 private:
  std::string out_;
  int port_ = 0;
  std::unique_ptr<qxtest::Process> process_;
};

size_t Parallel() { return std::max(2u, std::min(6u, std::thread::hardware_concurrency() / 2)); }

TEST(LifeChild, Run) {
  const std::string scenario = Env("QX_LIFE_CHILD");
  if (scenario.empty()) GTEST_SKIP() << "runs as a child of the other tests";
  const std::string mode = Env("QX_LIFE_MODE");
  if (scenario == "reentry") {
    const auto it = Kinds().find(Env("QX_LIFE_KIND"));
    ASSERT_NE(it, Kinds().end());
    RunReentry(it->second, mode == "shutdown");
  } else if (scenario == "logout-race") {
    RunLogoutRace(std::atoi(Env("QX_LIFE_ROUNDS", "200").c_str()));
  } else if (scenario == "exports-during-stop") {
    ASSERT_NO_FATAL_FAILURE(RunExportsDuringStop());
    qxtest::TempDir dir;
    ExpectCallsAgain(dir);
  } else {
    FAIL() << "unknown scenario " << scenario;
  }
}

TEST(Lifecycle, EveryKindOfCallbackMayStopTheSdkOrCallItsExports) {
  qxtest::TempDir dir;
  const std::string only = Env("QX_LIFE_ONLY");  // one kind, for a run by hand
  std::vector<Child> children;
  int account = 0;
  for (const auto& [name, kind] : Kinds()) {
    if (!only.empty() && name != only) continue;
    for (const char* mode : {"exports", "shutdown"}) {
      Child c;
      c.name = name + "-" + mode;
      c.env = {"QX_LIFE_CHILD=reentry", "QX_LIFE_KIND=" + name, std::string("QX_LIFE_MODE=") + mode,
               "QX_LIFE_USER=host" + std::to_string(account), "QX_LIFE_PEER=peer" + std::to_string(account)};
      ++account;
      children.push_back(std::move(c));
    }
  }
  Devserver server(dir, account);
  ASSERT_NE(server.port(), 0);
  for (auto& c : children) c.env.push_back("QX_LIFE_PORT=" + std::to_string(server.port()));
  RunChildren(std::move(children), Parallel(), seconds(120), dir);
}

TEST(Lifecycle, LogoutRacesTheStopAndTheStopsLeaveNothingBehind) {
  qxtest::TempDir dir;
  Devserver server(dir, 2);
  ASSERT_NE(server.port(), 0);
  const std::string port = "QX_LIFE_PORT=" + std::to_string(server.port());
  std::vector<Child> children(2);
  children[0].name = "logout-race";
  children[0].env = {"QX_LIFE_CHILD=logout-race", "QX_LIFE_USER=host0", "QX_LIFE_PEER=peer0", port};
  children[1].name = "exports-during-stop";
  children[1].env = {"QX_LIFE_CHILD=exports-during-stop", "QX_LIFE_USER=host1", "QX_LIFE_PEER=peer1", port};
  RunChildren(std::move(children), 2, seconds(400), dir);
}

}  // namespace
