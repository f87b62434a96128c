// Whole sessions: secrets never reach a trace line, the trace file or the host's log member;
// many login/logout and initialise/uninitialise cycles leave nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "foundation/trace.h"
#include "platform/clock.h"

using namespace coretest;

namespace {

// Counts directory entries, which is how the cycle tests see leaks: one entry per open descriptor
// or per thread. The total includes "." and "..", and for /proc/self/fd also the descriptor
// opendir holds, so a count means something only against another from the same call. A directory
// that can't be opened counts as 0.
int Entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
int OpenFds() { return Entries("/proc/self/fd"); }
int Threads() { return Entries("/proc/self/task"); }

// Accepts any logout event on record, so a test with several logouts must reset the recorder
// between them.
bool LoggedOut() {
  for (const auto& e : Recorder::Get().events())
    if (e.kind == HostEvent::kLogout) return true;
  return false;
}

TEST(SessionTest, SecretsStayOutOfEveryTraceLine) {
  const char* kSecretToken = "TOKEN-8f3a91c2";
  const char* kSimpleToken = "LINK-5a2c77e0";
  const char* kProxyPassword = "PROXYPW-11d4";
  qxtest::TempDir dir;
  Connector connector;
  connector.login->AddAccount(kAppId, kUser, kSecretToken);
  connector.login->SetIssuedToken(kSimpleToken);
  const std::string traceFile = dir.file("trace.log");
  std::string sig;
  {
    // The inner scope destroys the session before the trace is read, so lines written during
    // teardown are searched too.
    SdkSession session;
    ASSERT_EQ(0, setTraceFlag(true, traceFile.c_str(), 13, "", "", -1, -1, 0, 0));
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector.port(), "127.0.0.1", 1, nullptr, 0));
    // A proxy is configured and then removed again, so its password passes through the core.
    ASSERT_EQ(0, setNetworkProxy("127.0.0.1", 1080, 2, "proxyuser", kProxyPassword));
    ASSERT_EQ(171030, setNetworkProxy("127.0.0.1", 0, 0, nullptr, nullptr));
    for (int authType : {1, 3}) {
      Recorder::Get().Reset();
      session.Login(authType, 1, kSecretToken);
      ASSERT_TRUE(Recorder::Get().WaitConnect(200));
    }
    sig = connector.login->logins()[0].sig;
    // Besides its length, this rules out an empty sig: find("") returns 0, not npos, so the search
    // below would fail on every line.
    ASSERT_EQ(32u, sig.size());
    // The server closes; the relogin carries the simple-login token.
    ASSERT_TRUE(connector.server->Close(connector.login->lastConnection()));
    // Two logins come from the loop above and the third is the relogin, hence index 2 below.
    ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector.login->logins().size() == 3; }));
    EXPECT_EQ(kSimpleToken, connector.login->logins()[2].envelopeToken);
    ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session.core()->getConnectState() == 2; }));
    uint32_t serial = 0;
    ASSERT_EQ(0, disConnectToVOQ(&serial));
    ASSERT_TRUE(Recorder::Get().WaitFor(LoggedOut));
  }
  const std::vector<std::string> secrets = {kSecretToken, kSimpleToken, kProxyPassword, sig};
  const std::string file = qxtest::ReadFile(traceFile);
  // An empty trace would pass every "secret not found" check, so both the file and the host's
  // lines must have content first.
  ASSERT_FALSE(file.empty());
  const auto lines = Recorder::Get().lines();
  ASSERT_GT(lines.size(), 20u);
  for (const auto& secret : secrets) {
    EXPECT_EQ(std::string::npos, file.find(secret)) << secret;
    for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
  }
  // The host still got the token-bearing JSON it needs.
  bool jsonHasToken = false;
  for (const auto& e : Recorder::Get().events()) jsonHasToken |= e.json.find(kSimpleToken) != std::string::npos;
  EXPECT_TRUE(jsonHasToken);
}

TEST(SessionTest, ManyLoginLogoutCyclesLeaveNothingBehind) {
  // Two requests per cycle: time moves on so that the flood guard's window never fills.
  struct InstalledClock {
    // Declared ahead of the connector and the session, so it is destroyed after them and they
    // never outlive the installed clock. The destructor body uninstalls the clock before the
    // member itself goes.
    qx::ManualClock clock;
    InstalledClock() {
      clock.AdvanceMs(1000000);
      qx::InstallClock(&clock);
    }
    ~InstalledClock() { qx::InstallClock(nullptr); }
  } installed;
  qx::ManualClock& clock = installed.clock;
  Connector connector;
  SdkSession session;
  ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector.port(), "127.0.0.1", 1, nullptr, 0));
  g_traceLevel = 10;
  int fdsAfterFirst = 0;
  for (int i = 0; i < 1000; ++i) {
    Recorder::Get().Reset();
    session.Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200)) << "cycle " << i;
    uint32_t serial = 0;
    ASSERT_EQ(0, disConnectToVOQ(&serial));
    ASSERT_TRUE(Recorder::Get().WaitFor(LoggedOut)) << "cycle " << i;
    // The baseline is taken after one full cycle, so descriptors that the first login opens once
    // and keeps don't count as growth.
    if (i == 0) fdsAfterFirst = OpenFds();
    // Steps at i = 399 and i = 799, so at most 400 cycles, or 800 requests, fall between two
    // steps.
    if (i % 400 == 399) clock.AdvanceMs(61000);
  }
  EXPECT_LE(OpenFds(), fdsAfterFirst + 2);
  EXPECT_EQ(1000, connector.login->logouts());
}

TEST(SessionTest, InitialiseAndUninitialiseCyclesLeaveNothingBehind) {
  // Both baselines precede the first initialise, so whatever a cycle fails to give back shows up
  // in the final counts.
  const int fds = OpenFds();
  const int threads = Threads();
  ClientCallBackInterface client = RecordingClient();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, servicecoreInitialize(&client));
    EXPECT_EQ(171000, servicecoreInitialize(&client));
    EXPECT_NE(0u, getSerialNumber());
    ASSERT_EQ(0, unInitialize());
    EXPECT_EQ(171003, unInitialize());
    EXPECT_EQ(0u, getSerialNumber());
  }
  EXPECT_EQ(fds, OpenFds());
  // A joined thread may linger in /proc/self/task a moment while the kernel reaps it.
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return Threads() <= threads; })) << Threads() << " > " << threads;
  // The wait above accepts fewer threads than at the start; this asks for exactly the same number.
  EXPECT_EQ(threads, Threads());
  EXPECT_EQ(171002, servicecoreInitialize(nullptr));
  uint32_t serial = 0;
  EXPECT_EQ(171003, connectToVOQ(&serial, kUser, kToken, kAppId, 20, "imei", 5, 1, 3, "", "", "", "", ""));
}

}  // namespace
