// One record per meeting: whatever order the facts of a meeting arrive in (its creation, an
// invitation, a notice, a member list), every id the SDK hands a host for it finds that one
// record, and the ids of another meeting never do. Through the client layer: the member-video
// exports find a member's source by each of those ids, and a member's channels go when the
// notices say it left.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/call_machine.h"
#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/meeting_book.h"
#include "events/register/sn_mgr.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

// The ids of a devserver meeting: the service form "conf", ten digits of its number, its room
// and "01"; the 30 characters the requests and callbacks carry; the room of the notices.
const std::string kService = "conf0000000007" "7000000000000007" "01";
const std::string kConference = kService.substr(0, 30);
const std::string kRoom = "7000000000000007";
const std::string kOtherService = "conf0000000008" "7000000000000008" "01";
const std::string kOtherRoom = "7000000000000008";

// The facts as the client layer notes them.
using Fact = std::function<void(MeetingBook&)>;
const Fact kCreated = [](MeetingBook& b) { b.Note(kService, ""); };
const Fact kInvited = [](MeetingBook& b) {
  b.Note(kService, "", [](MeetingRecord& r) { r.callId = "call-1"; });
};
const Fact kNotice = [](MeetingBook& b) {
  b.Note(kService, kRoom, [](MeetingRecord& r) { r.members["alice"].sources.vPort = 30000; });
};
const Fact kRoomOnly = [](MeetingBook& b) { b.Note("", kRoom, [](MeetingRecord& r) { r.prefix = "px"; }); };
const Fact kListed = [](MeetingBook& b) {
  b.Note(kConference, "", [](MeetingRecord& r) { r.members["bob"].sources.vPort = 30002; });
};
const Fact kJoined = [](MeetingBook& b) { b.Note(kConference, "", [](MeetingRecord& r) { r.password = "cHc="; }); };

TEST(MeetingBook, EveryIdFormFindsTheOneRecordWhateverTheOrderOfItsFacts) {
  const struct {
    const char* order;
    std::vector<Fact> facts;
  } orders[] = {
      {"created, notice, listed", {kCreated, kNotice, kListed}},
      {"invited, joined, notice", {kInvited, kJoined, kNotice}},
      {"room first, then the list and the invitation", {kRoomOnly, kListed, kInvited}},
      {"listed, room only, created, joined", {kListed, kRoomOnly, kCreated, kJoined}},
  };
  // Each id form a host is ever handed: the invitation's, the callbacks', the notices' room, the
  // media layer's (the room again), and the same in other letter case.
  std::string upper = kConference;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string forms[] = {kService, kConference, kRoom, upper};
  for (const auto& o : orders) {
    MeetingBook book;
    book.Note(kOtherService, kOtherRoom);
    for (const Fact& f : o.facts) f(book);
    EXPECT_EQ(book.size(), 2u) << o.order;
    for (const std::string& form : forms) {
      std::optional<MeetingRecord> r = book.Find(form);
      ASSERT_TRUE(r) << o.order << ": " << form;
      EXPECT_EQ(r->conferenceId, kConference) << o.order << ": " << form;
      EXPECT_EQ(r->RequestId(), kConference) << o.order << ": " << form;
      EXPECT_EQ(r->mediaId, kRoom) << o.order << ": " << form;
      EXPECT_TRUE(r->room.empty() || r->room == kRoom) << o.order;
      EXPECT_FALSE(r->Names(kOtherService) || r->Names(kOtherRoom)) << o.order;
    }
    // What each fact gave is all in the one record.
    std::optional<MeetingRecord> r = book.Find(kRoom);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->serviceId, kService) << o.order;
    std::optional<MeetingRecord> other = book.Find(kOtherRoom);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->conferenceId, kOtherService.substr(0, 30));
  }
  // Another meeting whose id holds the same room digits stays a record of its own.
  {
    MeetingBook twins;
    const std::string twin = "conf0000000099" + kRoom + "01";
    kCreated(twins);
    twins.Note(twin, "");
    EXPECT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins.Find(twin)->serviceId, twin);
    EXPECT_EQ(twins.Find(kService)->serviceId, kService);
  }
  // Ids that name neither: another number, a cut form shorter than the conference id.
  MeetingBook book;
  kCreated(book);
  for (const std::string& none : {std::string("7000000000000009"), kConference.substr(0, 29), std::string("conf")})
    EXPECT_FALSE(book.Find(none)) << none;
}

TEST(MeetingBook, FactsOfOneMeetingMergeIntoOneRecord) {
  MeetingBook book;
  kRoomOnly(book);   // prefix
  kListed(book);     // bob, under the conference id: a record of its own until...
  kJoined(book);     // password
  kInvited(book);    // call
  kNotice(book);     // ...the notice names both the id and the room
  ASSERT_EQ(book.size(), 1u);
  std::optional<MeetingRecord> r = book.Find(kConference);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->serviceId, kService);
  EXPECT_EQ(r->room, kRoom);
  EXPECT_EQ(r->prefix, "px");
  EXPECT_EQ(r->password, "cHc=");
  EXPECT_EQ(r->callId, "call-1");
  EXPECT_EQ(r->members.count("alice") + r->members.count("bob"), 2u);
  book.CallEnded("call-1");
  EXPECT_TRUE(book.Find(kRoom)->callId.empty());
}

TEST(MeetingBook, TheOldestRecordWithoutACallGoesPastTheBound) {
  MeetingBook book;
  book.Note("running", "", [](MeetingRecord& r) { r.callId = "c"; });
  for (size_t i = 0; i < MeetingBook::kMaxRecords + 5; ++i) book.Note("m" + std::to_string(i), "");
  EXPECT_EQ(book.size(), MeetingBook::kMaxRecords);
  EXPECT_TRUE(book.Find("running"));
  EXPECT_FALSE(book.Find("m0"));
  EXPECT_TRUE(book.Find("m" + std::to_string(MeetingBook::kMaxRecords + 4)));
}

// The member-video exports through the client layer, with no call machine behind them: a member
// whose source a notice gave is found by every id of the meeting (the request then goes on and
// meets no service core), one with no source, or of an id no meeting has, is -6.
class MemberVideoIds : public ::testing::Test {
 protected:
  void SetUp() override {
    MeetingCallBackInterface m{};
    m.pfonReceiveVideoMeetingMessage = [](VideoMeetingMsgRecord*) {};
    SetMeetingCallBackFuction(&m);
    CSnMgr::GetInstance().ClearForTest();
    client().Meetings().Clear();
    FillClientCallBackInterface(&slots_);
  }
  void TearDown() override { client().StopDelivery(); }
  static CClientVOQ& client() { return CClientVOQ::GetInstance(); }
  void Notice(int var, const std::string& json) { slots_.onReceiveMultimediaMeetingMessage(var, json.c_str()); }
  std::string Ids(const char* who) const {
    return R"("who":")" + std::string(who) + R"(","chatroomid":")" + kService + R"(","roomid":")" + kRoom + R"(")";
  }
  ClientCallBackInterface slots_;
};

TEST_F(MemberVideoIds, AMembersSourceIsFoundByEveryIdOfItsMeeting) {
  Notice(601, "{" + Ids("$alice") + R"(,"videostate":2,"videosource":"127.0.0.1:30000","datastate":1})");
  std::string upper = kConference;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& id : {kService, kConference, kRoom, upper}) {
    EXPECT_NE(RequestConferenceMemberVideo(id.c_str(), 0, "alice", 0, 1), kMvNoServer) << id;
    EXPECT_NE(RequestConferenceMemberVideo(id.c_str(), 0, "$alice", 0, 1), kMvNoServer) << id;
    // She shares nothing: no data source to ask.
    EXPECT_EQ(RequestConferenceMemberVideo(id.c_str(), 0, "alice", 0, 2), kMvNoServer) << id;
    EXPECT_EQ(RequestConferenceMemberVideo(id.c_str(), 0, "bob", 0, 1), kMvNoServer) << id;
  }
  EXPECT_EQ(RequestConferenceMemberVideo(kOtherService.c_str(), 0, "alice", 0, 1), kMvNoServer);
  EXPECT_EQ(RequestConferenceMemberVideo(kOtherRoom.c_str(), 0, "alice", 0, 1), kMvNoServer);
}

TEST_F(MemberVideoIds, AMemberWhoLeftOrEndedItsVideoHasNoSourceLeft) {
  const struct {
    int var;
    const char* json_tail;  // after the ids
  } ends[] = {
      {603, "}"},                                      // its call left (or crashed)
      {604, R"(,"from":"carol"})"},                    // removed
      {607, R"(,"videostate":1,"datastate":1})"},      // unpublished
      {605, "}"},                                      // the meeting ended
  };
  for (const auto& e : ends) {
    Notice(601, "{" + Ids("$alice") + R"(,"videostate":2,"videosource":"127.0.0.1:30000"})");
    ASSERT_NE(RequestConferenceMemberVideo(kConference.c_str(), 0, "alice", 0, 1), kMvNoServer) << e.var;
    Notice(e.var, "{" + Ids(e.var == 607 ? "$alice" : "alice") + e.json_tail);
    EXPECT_EQ(RequestConferenceMemberVideo(kConference.c_str(), 0, "alice", 0, 1), kMvNoServer) << e.var;
    EXPECT_EQ(RequestConferenceMemberVideo(kRoom.c_str(), 0, "alice", 0, 1), kMvNoServer) << e.var;
  }
}

}  // namespace
}  // namespace qxsdk
