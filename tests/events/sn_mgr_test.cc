/*
 * Checks the bookkeeping of the CSnMgr singleton: requests kept by serial until removed or
 * expired, messages waiting by version, and lookups by meeting or call id. The fixture gives each
 * test an emptied manager, a clock that the test moves by hand and predictable serials. A typical
 * test adds entries, advances the clock or removes something, and then looks the entries up again.
 * Because the manager outlives every test, the fixture must detach what it lent it.
 */
#include "events/register/sn_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "events/client_voq.h"
#include "platform/clock.h"

namespace qxsdk {
namespace {

// Clears the singleton on both sides of a test, so neither entries left by earlier code nor those
// of this test leak into the next one.
class SnMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::InstallClock(&clock_);
    CSnMgr::GetInstance().ClearForTest();
    // Post-increment makes the first serial 42 and the next 43; MessageRecordsAreBoundedCopies
    // relies on that first value.
    CSnMgr::GetInstance().SetSerialSource([this] { return serial_++; });
  }
  void TearDown() override {
    CSnMgr::GetInstance().ClearForTest();
    // The serial source captures this fixture and the clock is its member, so both must be
    // detached before the fixture is destroyed.
    CSnMgr::GetInstance().SetSerialSource(nullptr);
    qx::InstallClock(nullptr);
  }
  CSnMgr& M() { return CSnMgr::GetInstance(); }
  qx::ManualClock clock_;
  int serial_ = 42;
};

TEST_F(SnMgrTest, StampedRequestsLiveTenSecondsAndUnstampedOnesTheMaximumAge) {
  int stamped = M().AddTextMessage("g1", "hi", 1, "", nullptr);
  int pending = M().AddTextMessage("bob", "hi", 1, "", nullptr);
  // Separates the time of adding from the time of stamping. After the next 10000 ms the request is
  // 10001 ms old but was stamped exactly 10000 ms ago, so it survives only if its lifetime runs
  // from the stamp.
  clock_.AdvanceMs(1);
  ASSERT_TRUE(M().StampRequest(stamped));
  clock_.AdvanceMs(10000);  // exactly the limit: kept
  EXPECT_NE(M().FindRequest(stamped, false), nullptr);
  clock_.AdvanceMs(1);
  EXPECT_EQ(M().FindRequest(stamped, false), nullptr);
  EXPECT_NE(M().FindRequest(pending, false), nullptr);
  clock_.AdvanceMs(CSnMgr::kMaxAgeMs);
  EXPECT_EQ(M().FindRequest(pending, false), nullptr);
  // A zero count shows that expired requests leave the table and are not merely hidden from
  // lookups.
  EXPECT_EQ(M().RequestCount(), 0u);
}

// Uploads, downloads and received files wait for their transfer, however long: the maximum
// age frees unanswered signalling requests only.
TEST_F(SnMgrTest, FileJobsOutliveTheMaximumAge) {
  // The control case: an ordinary request added at the same moment, which must be gone when the
  // file jobs are still there.
  const int text = M().AddTextMessage("bob", "hi", 1, "", nullptr);
  const int upload = M().AddMediaMessage("bob", "", "/tmp/a.jpg", 2, "", 0, nullptr, "");
  const int download = M().AddDownloadMessage("carol", "alice", "http://f/x", "x.jpg", "d|7", 0, 2);
  MessageRecord received{};
  received.msgType = 6;
  const int file = M().AddFileMessage(received);
  clock_.AdvanceMs(CSnMgr::kMaxAgeMs * 10);
  EXPECT_EQ(M().FindRequest(text, false), nullptr);
  for (int s : {upload, download, file}) EXPECT_NE(M().FindRequest(s, false), nullptr) << s;
  // Once answered, a file job goes like any other.
  ASSERT_TRUE(M().StampRequest(upload));
  // One past the limit, because an age equal to the limit still counts as alive.
  clock_.AdvanceMs(CSnMgr::kStampedLifetimeMs + 1);
  EXPECT_EQ(M().FindRequest(upload, false), nullptr);
}

// Lookups hand out shared ownership. Expiry drops the manager's reference, but the record lives as
// long as the caller holds its pointer.
TEST_F(SnMgrTest, AFoundRequestStaysValidWhileExpiryFreesIt) {
  int s = M().AddTextMessage("g1", "kept by the caller", 1, "", nullptr);
  SnRequestPtr held = M().FindRequest(s, false);
  M().StampRequest(s);
  clock_.AdvanceMs(20000);
  M().ExpireRequests();
  EXPECT_EQ(M().FindRequest(s, false), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->message->content, "kept by the caller");
}

TEST_F(SnMgrTest, RemovalDuplicatesAndSerialZero) {
  // The second argument of FindRequest asks for removal, so the first lookup returns the request
  // and the same lookup then finds nothing.
  int s = M().AddOperateMessage(0, "L|1");
  EXPECT_NE(M().FindRequest(s, true), nullptr);
  EXPECT_EQ(M().FindRequest(s, true), nullptr);
  auto first = CSnMgr::NewRequest("Request_Char");
  first->text = "first";
  auto second = CSnMgr::NewRequest("Request_Char");
  second->text = "second";
  EXPECT_TRUE(M().InsertRequest(7, first));
  EXPECT_FALSE(M().InsertRequest(7, second));  // the existing entry stays
  EXPECT_EQ(M().FindRequest(7, false)->text, "first");
  // A count of one means the refused insert kept no reference, so the caller's pointer is the sole
  // owner.
  EXPECT_EQ(second.use_count(), 1) << "the refused request is ours to release";
}

TEST_F(SnMgrTest, MessageRecordsAreBoundedCopies) {
  CClientVOQ::GetInstance().SetLinkId("L7");
  CClientVOQ::GetInstance().SetUserName("alice");
  // Larger than an id needs and filled with 'x' without a terminator, so a write past the end of
  // the id would show.
  char id[QXSDK_MSGID_SIZE + 8];
  memset(id, 'x', sizeof id);
  int s = M().AddTextMessage(std::string(64, 'r').c_str(), std::string(4094, 'c').c_str(), 1,
                             nullptr, id);
  EXPECT_EQ(s, 42);
  EXPECT_STREQ(id, "L7|42");
  // "L7|42" takes indexes 0 to 4 and its terminator index 5, which makes index 6 the first byte
  // that must be untouched.
  EXPECT_EQ(id[6], 'x') << "nothing written past the id";
  auto r = M().FindRequest(s, false);
  EXPECT_EQ(strlen(r->message->receiver), 64u);
  EXPECT_EQ(strlen(r->message->content), 4094u);
  EXPECT_STREQ(r->message->sender, "alice");
  EXPECT_EQ(+r->message->isGroup, 0);

  // A receiver of 65 characters does not fit: the fields stay empty, the request stands.
  s = M().AddTextMessage(std::string(65, 'r').c_str(), "t", 1, "", nullptr);
  r = M().FindRequest(s, false);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->message->receiver, "");
  EXPECT_STREQ(r->message->sessionId, "");

  CClientVOQ::GetInstance().SetLinkId("");
  s = M().AddTextMessage("G9", "t", 1, "", id);
  EXPECT_STREQ(id, ("|" + std::to_string(s)).c_str());
  // Both calls pass the same other arguments that could matter here, 1 included, yet the 64 r's
  // gave 0 and "G9" gives 1: the flag is derived from the receiver.
  EXPECT_EQ(+M().FindRequest(s, false)->message->isGroup, 1);
}

TEST_F(SnMgrTest, WaitingMessagesLowestFirstAndReplaced) {
  ReceivedMessageRecord a{}, b{};
  strcpy(a.content, "a");
  strcpy(b.content, "b");
  uint64_t v = 1;
  ReceivedMessageRecord out{};
  strcpy(out.content, "untouched");
  // With nothing waiting the call returns -1 and leaves both outputs as they were, hence the
  // preset values.
  EXPECT_EQ(M().GetFirstMessageVersion(&v, &out), -1);
  EXPECT_EQ(v, 1u);
  EXPECT_STREQ(out.content, "untouched");
  // This is 2^63 + 1, which would be negative as a signed number and sort ahead of 5. Getting 5
  // first proves the order is unsigned.
  M().InsertMessageVersion(9223372036854775809ull, a);
  M().InsertMessageVersion(5, a);
  // A repeated version replaces the waiting message, unlike InsertRequest, which keeps the
  // existing entry.
  M().InsertMessageVersion(5, b);
  EXPECT_EQ(M().GetMessageVersionCount(), 2u);
  EXPECT_EQ(M().GetFirstMessageVersion(&v, &out), 0);
  EXPECT_EQ(v, 5u);
  EXPECT_STREQ(out.content, "b");
  // Reading the first message does not remove it; the next one comes up only after this erase.
  M().EraseMessageVersion(5);
  EXPECT_EQ(M().GetFirstMessageVersion(&v, &out), 0);
  EXPECT_EQ(v, 9223372036854775809ull);
  M().ClearMessageVersionMap();
  EXPECT_EQ(M().GetMessageVersionCount(), 0u);
}

// Both ends of the range are included, and versions already waiting are left out. With 3, 4 and 7
// waiting, 1..10 gives 1, 2, 5, 6, 8, 9, 10, and a limit of 3 keeps the lowest three. A reversed
// range such as 8..7 gives nothing.
TEST_F(SnMgrTest, MissingVersionsPassOverTheWaitingOnes) {
  ReceivedMessageRecord a{};
  // Ranges ending here catch a loop that steps past the last version: the increment would wrap to
  // 0 and never exceed the end.
  const uint64_t kTop = UINT64_MAX;
  for (uint64_t v : {uint64_t{3}, uint64_t{4}, uint64_t{7}, kTop - 1}) M().InsertMessageVersion(v, a);
  struct Row {
    uint64_t from, to;
    size_t most;
    std::vector<uint64_t> missing;
  } rows[] = {
      {1, 10, 10, {1, 2, 5, 6, 8, 9, 10}},
      {1, 10, 3, {1, 2, 5}},
      {3, 4, 10, {}},
      {7, 7, 10, {}},
      {8, 7, 10, {}},
      {kTop - 3, kTop, 10, {kTop - 3, kTop - 2, kTop}},
      {kTop, kTop, 10, {kTop}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(M().MissingMessageVersions(row.from, row.to, row.most), row.missing) << row.from << ".." << row.to;
  }
  M().ClearMessageVersionMap();
}

}  // namespace
}  // namespace qxsdk

namespace qxsdk {
namespace {

TEST_F(SnMgrTest, MemberListsMeetingLookupsAndCallInfos) {
  // A null member becomes an empty string instead of being dropped, so the count and the positions
  // still match the caller's array.
  const char* members[] = {"a", nullptr, ""};
  int s = M().AddInviteJoinGroupRequest("g1", members, 3, 1);
  auto r = M().FindRequest(s, true);
  ASSERT_TRUE(r && r->group);
  ASSERT_EQ(r->group->members.size(), 3u);
  EXPECT_EQ(r->group->members[0], "a");
  EXPECT_EQ(r->group->members[1], "");
  EXPECT_EQ(r->group->members[2], "");
  s = M().AddReplyInviteRequest("g1", "u1", 1);
  r = M().FindRequest(s, true);
  EXPECT_STREQ(r->group->member, "u1");
  EXPECT_EQ(+r->group->confirm, 1);

  // Only a meeting request that names its meeting is found by it.
  M().AddMeetingRequest("me", 1, "", "", 0, 0, 1, 0, "", nullptr);
  int join = M().AddMeetingRequest("", 1, "", "", 0, 0, 1, 0, "", "conf-7");
  EXPECT_EQ(M().FindMeetingRequest("", false), nullptr);
  // Meeting ids are compared with case, so the upper-case form misses.
  EXPECT_EQ(M().FindMeetingRequest("CONF-7", false), nullptr);
  auto found = M().FindMeetingRequest("conf-7", true);
  ASSERT_NE(found, nullptr);
  // The record carries the serial that the add call returned, which ties a request found by
  // meeting id back to its caller.
  EXPECT_EQ(+found->meeting->serial, join);
  EXPECT_EQ(M().FindMeetingRequest("conf-7", false), nullptr);

  M().SetMediaCallInfo("call-1", 1, "bob", "alice");
  // Setting the same call id again overwrites the stored type, so the lookup below sees 5 and not
  // 1.
  M().SetMediaCallInfo("call-1", 5, "bob", "alice");
  M().SetMediaCallInfo("", 9, "x", "y");
  auto call = M().FindMediaCallInfo("call-1", true);
  ASSERT_TRUE(call && call->call);
  EXPECT_EQ(+call->call->callType, 5);
  EXPECT_EQ(M().FindMediaCallInfo("call-1", false), nullptr);

  M().ClearForTest();
}

}  // namespace
}  // namespace qxsdk
