// Argument checks of the exports, without a running core, and what the library exports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/log_housekeeping.h"
#include "api/log_settings.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "events/register/sn_mgr.h"
#include "platform/fs.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace {

using qxsdk::CSnMgr;

// Runs exports against no core. Each test starts with an empty request table and its own serial
// counter. TearDown then checks that the table is empty again, so a refused call that leaves its
// record behind fails even when its return code was right.
class ExportChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    CSnMgr::GetInstance().ClearForTest();
    // serial_ is raised before it is returned, so the first serial is 1 and 0 is never handed out.
    // That lets a test set its output to 0 and read any other value as a written serial.
    CSnMgr::GetInstance().SetSerialSource([this] { return ++serial_; });
  }
  void TearDown() override {
    EXPECT_EQ(CSnMgr::GetInstance().RequestCount(), 0u) << "a record outlived its request";
    // The source captures this fixture, while the manager lives on after the test. Leaving it set
    // would make a later serial read a destroyed object.
    CSnMgr::GetInstance().SetSerialSource(nullptr);
  }
  int serial_ = 0;
};

// Each row pins one step in the order of the checks: text length (170001), then receiver (170002),
// then the serial is written, and only then does the missing core answer 171003. The row with both
// a long text and a null receiver shows that length wins.
TEST_F(ExportChecks, TextMessages) {
  // The limit counts bytes: 4095 pass and 4096 is the first refused size. The table below keeps
  // pointers into these strings, so they must outlive the loop.
  const std::string ok(4095, 'a'), too_long(4096, 'a');
  struct Case {
    const char* name;
    const char* receiver;
    const char* text;
    int type;
    int want;
    bool serial_written;
  } cases[] = {
      {"4095 bytes", "bob", ok.c_str(), 1, 171003, true},
      {"4096 bytes", "bob", too_long.c_str(), 1, 170001, false},
      {"too long before null receiver", nullptr, too_long.c_str(), 1, 170001, false},
      {"null receiver", nullptr, "hi", 1, 170002, false},
      {"null text", "bob", nullptr, 1, 171003, true},
      {"type 12", "bob", "hi", 12, 171003, true},
  };
  for (const auto& c : cases) {
    // The serial source counts up from 1, so -7 can only mean that the export did not write the
    // serial.
    int out = -7;
    char id[QXSDK_MSGID_SIZE];
    // With a known fill, the first byte alone tells whether the export wrote an id.
    memset(id, '#', sizeof id);
    EXPECT_EQ(SendTextMessage(&out, c.receiver, c.text, c.type, nullptr, id), c.want) << c.name;
    EXPECT_EQ(out != -7, c.serial_written) << c.name;
    // Without a core the id is a bar followed by the serial, so serial 1 gives "|1". Type 12 also
    // takes a serial but writes no id, which is why it belongs to the other branch.
    if (c.want == 171003 && c.type != 12) {
      EXPECT_EQ(std::string(id), "|" + std::to_string(out)) << c.name;
    } else {
      EXPECT_EQ(id[0], '#') << c.name << ": the id buffer stays untouched";
    }
    // The EX form must refuse in the same way. Only its return code is compared, so out is not
    // reset before this call.
    EXPECT_EQ(SendTextMessageEX(&out, c.receiver, c.text, c.type, "", nullptr, "{}"), c.want) << c.name;
  }
}

// The two exports take type and id in opposite order, and they accept different types: 0 passes
// for a delete and 1 for a withdrawal, while the reverse is refused with 170003. A null id is
// refused with 170002.
TEST_F(ExportChecks, DeleteAndWithdraw) {
  int out = 0;
  EXPECT_EQ(DeleteMessage(&out, 0, nullptr), 170002);
  EXPECT_EQ(WithDrawMessage(&out, nullptr, 1), 170002);
  // Earlier calls may have written out, so it goes back to 0, a value no serial has here, before
  // the check that follows.
  out = 0;
  EXPECT_EQ(DeleteMessage(&out, 1, "L7|42"), 170003);
  EXPECT_NE(out, 0) << "the serial is taken before the type is refused";
  out = 0;
  EXPECT_EQ(WithDrawMessage(&out, "L7|42", 0), 170003);
  EXPECT_NE(out, 0);
  EXPECT_EQ(DeleteMessage(&out, 0, "L7|42"), 171003);
  EXPECT_EQ(WithDrawMessage(&out, "L7|42", 1), 171003);
  // The serial pointer may be null, and an id without a bar is not refused as an argument: the
  // call gets as far as the missing core.
  EXPECT_EQ(DeleteMessage(nullptr, 0, "42"), 171003);
}

TEST_F(ExportChecks, LoginProfileAndSettings) {
  EXPECT_EQ(Login(nullptr), 170002);
  LoginInfo info{};
  EXPECT_EQ(Login(&info), 170002);
  // 65 bytes is the longest user name accepted and 66 is refused with 170001. LoginInfo holds only
  // pointers, so both strings must stay alive through the calls.
  std::string u65(65, 'u'), u66(66, 'u');
  info.userName = u66.c_str();
  EXPECT_EQ(Login(&info), 170001);
  info.userName = u65.c_str();  // accepted; the missing core answers
  EXPECT_EQ(Login(&info), 171003);
  int out = -1;
  EXPECT_EQ(SetPersonInfo(&out, nullptr), 170002);
  // Whether a null user is allowed depends on the last argument: with 2 it is refused, with 0 the
  // call goes on to the missing core.
  EXPECT_EQ(GetUserState(&out, nullptr, 2), 170002);
  EXPECT_EQ(GetUserState(&out, nullptr, 0), 171003);
  EXPECT_EQ(PublishPresence(nullptr, 1, 0, nullptr), 171003);
  EXPECT_EQ(SetInternalDNS(), 170099);
  EXPECT_EQ(QueryErrorDescribe(nullptr, 171003), 170002);
  EXPECT_EQ(GetSerialNunber(), 171003);
  EXPECT_EQ(SetSelfName(nullptr), 0);
}

TEST_F(ExportChecks, RecordingsAndSnapshotsWithoutACoreAnswer171003) {
  // Starts as null so that a pointer stored by a failing Ex snapshot would show in the last check.
  unsigned char* data = nullptr;
  unsigned size = 0, width = 0, height = 0;
  // The calls run from top to bottom while the list is built, so one failure does not keep the
  // rest from running. The position of a wrong value in the printed vector tells which export gave
  // it.
  const std::vector<int> got = {
      GetLocalVideoSnapshot("c1", "l.png"),
      GetRemoteVideoSnapshot("c1", "r.png"),
      GetLocalVideoSnapshotEx("c1", &data, &size, &width, &height),
      GetRemoteVideoSnapshotEx("c1", &data, &size, &width, &height),
      StartRecordScreen("c1", "s.webm", 500, 10, 0),
      StartRecordScreenEx("c1", "s.webm", 500, 10, 0, 0, 0, 320, 240),
      StopRecordScreen(nullptr),
      StartRecordRemoteVideo("c1", "r.webm"),
      StopRecordRemoteVideo("c1"),
      StartRecordLocalVideo("c1", "l.webm"),
      StopRecordLocalVideo("c1"),
      StartRecordPlayout("c1", "p.wav"),
      StopRecordPlayout("c1"),
      StartRecordMicrophone("m.wav"),
      StopRecordMicrophone(),
      StartRecordSendVoice("v.wav"),
      StopRecordSendVoice(),
  };
  EXPECT_EQ(got, std::vector<int>(got.size(), 171003));
  EXPECT_EQ(data, nullptr);
}

// 171030 means the buffers were refused, and 171003 that they passed and only the core was
// missing. An input of 12 bytes is refused where 16 pass, and an output of 16 bytes is too small
// for 16 bytes of input where 64 is enough.
TEST_F(ExportChecks, ToolsRefuseBadBuffers) {
  char out[64];
  const char in[16] = {0};
  struct Case {
    char* out;
    int out_size;
    const char* in;
    int in_size;
    int want;
  } cases[] = {
      {nullptr, 64, in, 16, 171030}, {out, 64, nullptr, 16, 171030}, {out, 64, in, -8, 171030},
      {out, 64, in, 12, 171030},     {out, 16, in, 16, 171030},      {out, 64, in, 16, 171003},
  };
  for (const auto& c : cases) EXPECT_EQ(DecryptTool(c.out, c.out_size, c.in, c.in_size), c.want);
  EXPECT_EQ(DecryptBase64Tool(nullptr, 64, "AAAA"), 171030);
  EXPECT_EQ(UncompressBase64Tool(out, 0, "AAAA"), 171030);
  EXPECT_EQ(UncompressBase64Tool(out, 64, "AAAA"), 171003);
}

// SetServerEnvType moves the database next to the configuration file; a sandbox login keys
// its rows with "sandbox_".
TEST(ServerEnv, DatabaseFollowsTheConfigurationAndSandboxKeysRows) {
  qxtest::TempDir dir;
  std::string config = dir.path() + "/sdk_server_config.xml";
  // Must come before Login, which writes its rows to the database that this call places beside the
  // configuration file.
  SetServerEnvType(1, config.c_str());
  LoginInfo info{};
  info.userName = "carol";
  info.appId = "app";
  EXPECT_EQ(Login(&info), 171003);  // no core: nothing is sent, the rows are made all the same
  // The rows are in the file or still in its write-ahead log.
  std::string db = qxtest::ReadFile(dir.path() + "/qxsystem.db") + qxtest::ReadFile(dir.path() + "/qxsystem.db-wal");
  // The key is searched for in the raw bytes of the files, so the test needs no database
  // connection. It is made of the prefix, the appId and the userName, joined by underscores.
  EXPECT_NE(db.find("sandbox_app_carol"), std::string::npos);
  EXPECT_EQ(qxsdk::CClientVOQ::GetInstance().GetDbUserId(), "sandbox_app_carol");
  // The environment outlives this test, so it is set back to 0 for the tests that run later in the
  // process.
  SetServerEnvType(0, nullptr);
  EXPECT_EQ(qxsdk::CClientVOQ::GetInstance().GetServerEnv(), 0);
}

// The exports the header names as needing no QXSDK_Initialize do their own work before it
// (none answers 171003); a sample of the others answers 171003 and does nothing.
TEST(Lifecycle, WhatWorksBeforeInitialize) {
  qxtest::TempDir dir;
  GeneralCallBackInterface general{};
  MessageCallBackInterface message{};
  VoIPCallBackInterface voip{};
  MeetingCallBackInterface meeting{};
  const std::string wav = dir.file("ring.wav");
  int duration = 0;
  // The got column is filled by calling the exports while the table is built, in row order. All
  // the calls are therefore over before the loop compares the first result, and a row sees the
  // state left by the rows above it.
  struct Row {
    const char* name;
    int got;
    int want;
  } rows[] = {
      {"SetGeneralCallBackFuction", SetGeneralCallBackFuction(&general), 0},
      {"SetMessageCallBackFunction", SetMessageCallBackFunction(&message), 0},
      {"SetVoIPCallBackFuction", SetVoIPCallBackFuction(&voip), 0},
      {"SetMeetingCallBackFuction", SetMeetingCallBackFuction(&meeting), 0},
      {"SetTraceFlag", SetTraceFlag(0, nullptr), 0},
      {"SetScramblerSetting", SetScramblerSetting("messageKey", "not hex"), 170007},
      {"SetSelfName", SetSelfName("alice"), 0},
      {"SetSelfPhoneNumber", SetSelfPhoneNumber("555"), 0},
      {"SetRing", SetRing(wav.c_str()), 0},
      {"SetRingback", SetRingback(wav.c_str()), 0},
      {"SetMultiMediaMeetingBeforeCreate", SetMultiMediaMeetingBeforeCreate(0, "", ""), 0},
      {"setMultimediaMeetingBeforeInviteJoin", setMultimediaMeetingBeforeInviteJoin(""), 0},
      {"SetInternalDNS", SetInternalDNS(), 170099},
      {"CancelUploadOrDownloadNOW", CancelUploadOrDownloadNOW(7), 0},
      {"GetVoiceDuration", GetVoiceDuration(dir.file("none.amr").c_str(), &duration), 170209},
      {"StopVoiceMsg", StopVoiceMsg(), 0},
      {"SaveAsPic", SaveAsPic("x", dir.path().c_str(), 1), 170302},
      {"ReleaseCall", ReleaseCall("", 0), 171003},
      {"SetServerAddress", SetServerAddress("127.0.0.1", 1, "127.0.0.1", 1), 171003},
      {"SetServerEnvType", SetServerEnvType(0, nullptr), 171003},
      {"SetNetworkProxy", SetNetworkProxy("127.0.0.1", 1080, 0, nullptr, nullptr), 171003},
      {"SetConfirmMsgVersionFrequency", SetConfirmMsgVersionFrequency(5), 171003},
      {"SetMute", SetMute(false), 171003},
      {"SetCodecEnabled", SetCodecEnabled(2, true), 171003},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  CameraInfo* cameras = nullptr;
  // Here the missing core is reported as a negated code, and by GetCurrentCall, which returns a
  // pointer, as null.
  EXPECT_EQ(GetCameraInfo(&cameras), -171003);
  EXPECT_EQ(GetCurrentCall(), nullptr);
}

TEST(Lifecycle, UnInitializeWithoutCore) {
  // The call is refused because there is no core, yet the client state must still end up logged
  // out.
  EXPECT_EQ(QXSDK_UnInitialize(), 171003);
  EXPECT_TRUE(qxsdk::CClientVOQ::GetInstance().IsLoggedOut());
}

// The three-party member video needs the address of a 601 notice: without one, -6 and no
// request; the invitation of a call whose answer named no server call id goes nowhere.
TEST_F(ExportChecks, ThreePartyMemberVideoWithoutAnAddressAndAnInviteWithoutACore) {
  // This test uses the fixture, so the empty table checked in TearDown also proves that the two
  // refusals left no request behind.
  EXPECT_EQ(RequestThreeConfMemberVideo(1), -6);
  EXPECT_EQ(CancelThreeConfMemberVideo(), -6);
  int out = -7;
  EXPECT_EQ(InviteJoinThreePartConf(&out, "no-such-call", "carol", "carol", nullptr), 171003);
  EXPECT_NE(out, -7) << "the serial is written before the refusal";
}

TEST(Lifecycle, SharingWithoutCore) {
  ShareDeviceInfo sentinel{};
  // The pointer starts at a real object, so finding it null afterwards proves that the export
  // cleared it.
  ShareDeviceInfo* list = &sentinel;
  EXPECT_EQ(GetShareDeviceInfo(&list), 171003);
  EXPECT_EQ(list, nullptr);  // nothing to read
  EXPECT_EQ(SelectShareDevice(0, 0), 171003);
  EXPECT_EQ(SetLocalShareDevice(nullptr, true), 171003);
}

// The shared library exports exactly the names of its version script.
TEST(LibraryExports, OnlyTheCInterface) {
  std::string lib = qxtest::BinaryDir() + "/src/libQXsdk.so";
  ASSERT_EQ(access(lib.c_str(), R_OK), 0) << lib << " (run through ctest)";
  std::string map = qxtest::ReadFile(qxtest::SourceDir() + "/src/api/exports.map");
  std::set<std::string> want;
  size_t pos = map.find("global:");
  size_t end = map.find("local:");
  ASSERT_NE(pos, std::string::npos);
  // The label "global:" is 7 characters long, so the cut starts right behind it and ends before
  // "local:".
  std::string globals = map.substr(pos + 7, end - pos - 7);
  for (size_t i = 0; i < globals.size();) {
    size_t semi = globals.find(';', i);
    if (semi == std::string::npos) break;
    std::string name = globals.substr(i, semi - i);
    // Drops the line break and indentation before a name. An entry of nothing but blanks becomes
    // empty and is skipped.
    name.erase(0, name.find_first_not_of(" \n\t"));
    if (!name.empty()) want.insert(name);
    i = semi + 1;
  }
  // Guards against a map that was read wrongly: if both sets came out empty, the final comparison
  // would pass without having checked a name.
  ASSERT_GT(want.size(), 30u);
  FILE* p = popen(("nm -D --defined-only " + lib + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> got;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    // The widths leave room for the terminating null in each array. The letters cover code, data
    // and weak symbols, so an exported variable is caught as well as a function. Names with a
    // leading underscore are passed over and would not be reported.
    if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && std::strchr("TDBRVW", type[0]) &&
        name[0] != '_') {
      got.insert(name);
    }
  }
  pclose(p);
  // Comparing whole sets catches both directions: a name in the map that the library lacks, and an
  // export that the map does not list.
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// The log switches: the stored settings and the SDK log they leave, by the rules of each.
TEST(LogSwitches, LevelsSizesDaysAndDatedFolders) {
  qxtest::TempDir dir;
  const std::string name = dir.path() + "/sdk.log";
  // The size is given in MiB: 10 * 1048576 = 10485760 bytes.
  SetTraceFlagEX(12, name.c_str(), 0, 10, 0);
  EXPECT_EQ(QXLogMaxBytes(), 10485760);
  EXPECT_EQ(qxsdk::LogSettingsSnapshot().daysToKeep, 1) << "0 days keeps one";
  EXPECT_TRUE(IsQXLogEnabled());
  EXPECT_TRUE(qxsdk::LogSettingsSnapshot().traceOn);
  // Level 3 changes no switch, but plain mode and the 50 MiB limit come back.
  SetTraceFlag(3, name.c_str());
  EXPECT_TRUE(IsQXLogEnabled());
  EXPECT_EQ(QXLogMaxBytes(), 52428800);
  EXPECT_EQ(qxsdk::LogSettingsSnapshot().logType, 0);
  SetTraceFlagEX(-1, name.c_str(), 0, 10, 3);
  EXPECT_FALSE(IsQXLogEnabled());
  EXPECT_FALSE(qxsdk::LogSettingsSnapshot().traceOn);
  EXPECT_EQ(qxsdk::LogSettingsSnapshot().daysToKeep, 3);
  // Dated mode: the trace file QXLog_<stamp>.log beside the day and hour folders of its stamp.
  SetTraceFlagEX(5, name.c_str(), 1, 1, 2);
  // One copy is kept so that the checks below all work on the same stamp.
  const qxsdk::LogSettings dated = qxsdk::LogSettingsSnapshot();
  const std::string prefix = dir.path() + "/QXLog_";
  ASSERT_EQ(dated.traceFile.compare(0, prefix.size(), prefix), 0) << dated.traceFile;
  // The stamp has 14 digits. Its first 8 name the day folder and its first 10 the hour folder
  // inside it, so 20300102030405 gives 20300102/2030010203.
  const std::string stamp = dated.traceFile.substr(prefix.size(), 14);
  EXPECT_EQ(dated.traceFile, prefix + stamp + ".log");
  struct stat st {};
  const std::string hour = dir.path() + "/" + stamp.substr(0, 8) + "/" + stamp.substr(0, 10);
  EXPECT_TRUE(::stat(hour.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << hour;
  EXPECT_EQ(QXLogStartStamp(), stamp);

  // The housekeeping runs on what was applied: the trace file is live, any other file of
  // the hour is rolled into the hour folder by the thread the export started.
  const qxsdk::LogHousekeepingSettings kept = qxsdk::CurrentLogHousekeeping();
  EXPECT_TRUE(kept.dated);
  EXPECT_EQ(kept.folder, dir.path() + "/");
  EXPECT_EQ(kept.startStamp, stamp);
  EXPECT_EQ(kept.daysToKeep, 2);
  // The file being written must be listed as live, or the housekeeping would roll it away in the
  // middle of logging.
  EXPECT_NE(std::find(kept.liveFiles.begin(), kept.liveFiles.end(), "QXLog_" + stamp + ".log"), kept.liveFiles.end());
  // Same hour as the live file but a different name, so the housekeeping has to take it for an old
  // file.
  const std::string stray = "QXLog_" + stamp + "_old.log";
  qxtest::WriteFile(dir.path() + "/" + stray, "an earlier file of the hour\n");
  bool filed = false;
  // The filing happens on another thread, so the test polls, for at least 15 seconds (1500 * 10
  // ms) before it gives up. It stops as soon as a name that starts with the stray's and ends in
  // .gz appears.
  for (int i = 0; i < 1500 && !filed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qx::fs::ListDirectory(hour, [&](const std::string& f, qx::fs::EntryType) {
      filed |= f.rfind(stray, 0) == 0 && f.size() > 3 && f.compare(f.size() - 3, 3, ".gz") == 0;
    });
  }
  // The gzipped copy must replace the original, not stand beside it.
  EXPECT_FALSE(qx::fs::Exists(dir.path() + "/" + stray));
  EXPECT_TRUE(filed) << "the housekeeping thread filed no gzipped copy in " << hour;

  SetTraceFlag(3, name.c_str());
  EXPECT_FALSE(qxsdk::CurrentLogHousekeeping().dated) << "plain mode leaves nothing to roll";
  // Stops the housekeeping while the temporary folder it was given still exists.
  qxsdk::StopLogHousekeeping();
  // -1 switches the log off, as checked above, and 50 MiB is the plain mode's limit of 52428800
  // bytes. Later tests then do not inherit this test's settings.
  SetTraceFlagEX(-1, "", 0, 50, 1);
}

}  // namespace
