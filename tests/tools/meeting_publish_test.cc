// The devserver's record of who publishes video in a meeting: a member's publishing asks the
// conference media host for its video source and the other members get notice 601 with it;
// stopping, the member's call leaving, its removal and the meeting's end give notice 607 and
// give the source back to the host, once each. Refusals are answered with a code and tell
// nobody. What a creation, an invitation and an interphone carry for the server alone is kept,
// also by a store written before it was. Sessions are the message service's own, their frames
// caught as written.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/dev_coding.h"
#include "devserver/meeting_media_host.h"
#include "devserver/meeting_service.h"
#include "devserver/message_store.h"
#include "devserver/sqlite_stmt.h"
#include "login/MsgLite.pb.h"
#include "meeting/CreateMultimediaMeeting.pb.h"
#include "meeting/CreateMultimediaMeetingResp.pb.h"
#include "meeting/DeleteMultimediaMeetingMember.pb.h"
#include "meeting/DismissMultimediaMeeting.pb.h"
#include "meeting/GetMeetingMembers.pb.h"
#include "meeting/GetMeetingMembersResp.pb.h"
#include "meeting/InviteJoinChatRoom.pb.h"
#include "meeting/PublishVideo.pb.h"
#include "meeting/SharedData.pb.h"
#include "meeting/CreateInterphone.pb.h"
#include "meeting/CreateInterphoneResp.pb.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "support/testsupport.h"
#include "support/udp_end.h"
#include "tools/recording_media_host.h"

namespace {

class MeetingPublish : public ::testing::Test {
 protected:
  static constexpr qxdev::MessageService::SessionId kAlice = 1, kBob = 2, kCarol = 3;

  MeetingPublish()
      : store_(":memory:"),
        messages_(&store_, [this](qxdev::MessageService::SessionId s, const std::string& frame) {
          std::lock_guard<std::mutex> g(mu_);
          frames_[s].push_back(frame);
          return true;
        }),
        meetings_(":memory:", &messages_) {
    messages_.SessionOnline(kAlice, "alice", 1, 1);
    messages_.SessionOnline(kBob, "bob", 1, 1);
    messages_.SessionOnline(kCarol, "carol", 1, 1);
    meetings_.SetMediaHost(&host_);
  }

  // Sends a request from the session; the reply's code, its body read into `reply` when given.
  uint32_t Request(qxdev::MessageService::SessionId s, uint32_t type, const google::protobuf::MessageLite& body,
                   google::protobuf::MessageLite* reply = nullptr) {
    MsgLiteInner req;
    req.set_type(type);
    req.set_clientno(++serial_);
    req.set_data(qxdev::Encode(body));
    EXPECT_TRUE(meetings_.Handle(s, req));
    for (const MsgLiteInner& env : Envelopes(s)) {
      if (env.type() != type || env.clientno() != serial_) continue;
      if (reply) {
        EXPECT_TRUE(qxdev::Decode(env.data(), reply));
      }
      return env.errorcode();
    }
    ADD_FAILURE() << "no reply to " << type;
    return 0;
  }
  uint32_t Publish(qxdev::MessageService::SessionId s, const std::string& id, bool start = true) {
    PublishVideoInner p;
    p.set_meetingid(id.substr(0, 30));  // requests name the meeting by 30 characters
    return Request(s, start ? 57 : 58, p);
  }
  // A meeting of alice's (2 video) with bob and carol invited.
  std::string Create(uint32_t kind) {
    CreateMultimediaMeetingInner c;
    c.set_voiceorvideo(kind);
    c.set_meetingname("cams");
    CreateMultimediaMeetingRespInner resp;
    EXPECT_EQ(200u, Request(kAlice, 47, c, &resp));
    InviteJoinChatRoomInner inv;
    inv.set_meetingid(resp.meetingid().substr(0, 30));
    for (const char* who : {"bob", "carol"}) inv.add_members()->set_useracc(who);
    EXPECT_EQ(200u, Request(kAlice, 52, inv));
    Envelopes(kBob);
    Envelopes(kCarol);
    return resp.meetingid();
  }
  // Every envelope written to the session since the last look.
  std::vector<MsgLiteInner> Envelopes(qxdev::MessageService::SessionId s) {
    std::vector<std::string> frames;
    {
      std::lock_guard<std::mutex> g(mu_);
      frames.swap(frames_[s]);
    }
    std::vector<MsgLiteInner> out;
    for (const std::string& f : frames) {
      MsgLiteInner env;
      EXPECT_EQ(0, TProtobufCoder::DecodeMessage(&env, f));
      out.push_back(env);
    }
    return out;
  }
  // The meeting notices the session got since the last look.
  std::vector<SipMessageCmdDataInner> Notices(qxdev::MessageService::SessionId s) {
    std::vector<SipMessageCmdDataInner> out;
    for (const MsgLiteInner& env : Envelopes(s)) {
      if (env.type() != 129) continue;
      SipMessageCmdDataInner n;
      EXPECT_TRUE(qxdev::Decode(env.data(), &n));
      out.push_back(n);
    }
    return out;
  }
  // "var who videostate videosource" of each notice.
  std::vector<std::string> Shown(qxdev::MessageService::SessionId s) {
    std::vector<std::string> out;
    for (const SipMessageCmdDataInner& n : Notices(s))
      out.push_back(std::to_string(n.var()) + " " + n.who() + " " + std::to_string(n.videostate()) + " " +
                    (n.has_videosource() ? n.videosource() : "-"));
    return out;
  }
  std::string SourceOf(const std::string& id, const std::string& account) {
    for (const auto& m : meetings_.Members(id))
      if (m.account == account) return std::to_string(m.videoState) + " " + m.videoSource;
    return "absent";
  }
  using Texts = std::vector<std::string>;

  qxdev::MessageStore store_;
  std::mutex mu_;
  std::map<qxdev::MessageService::SessionId, std::vector<std::string>> frames_;
  qxdev::MessageService messages_;
  qxdev::MeetingService meetings_;
  qxtest::RecordingMediaHost host_;
  uint32_t serial_ = 0;
};

TEST_F(MeetingPublish, PublishingTellsTheOthersTheSourceAndStoppingGivesItBack) {
  const std::string id = Create(2);
  const std::string room = meetings_.Meeting(id)->room;
  ASSERT_EQ(200u, Publish(kAlice, id));
  EXPECT_EQ(Texts{"open alice " + room}, host_.Take());
  EXPECT_EQ("1 10.1.2.3:40000", SourceOf(id, "alice"));
  // The others hear of it with the source, the publisher does not; the member is named in
  // the VoIP form and the notice names the meeting and its room.
  const auto notices = Notices(kBob);
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(601u, notices[0].var());
  EXPECT_EQ("$alice", notices[0].who());
  EXPECT_EQ(1u, notices[0].videostate());
  EXPECT_EQ("10.1.2.3:40000", notices[0].videosource());
  EXPECT_EQ(id, notices[0].chatroomid());
  EXPECT_EQ(room, notices[0].roomid());
  EXPECT_EQ(Texts{"601 $alice 1 10.1.2.3:40000"}, Shown(kCarol));
  EXPECT_TRUE(Notices(kAlice).empty());

  // Publishing again keeps the source: nothing new is opened, the members are told again.
  ASSERT_EQ(200u, Publish(kAlice, id));
  EXPECT_TRUE(host_.Take().empty());
  EXPECT_EQ(Texts{"601 $alice 1 10.1.2.3:40000"}, Shown(kBob));

  // A member list shows the source of whoever publishes.
  GetMeetingMembersInner q;
  q.set_meetingtype(2);
  q.set_meetingid(id.substr(0, 30));
  GetMeetingMembersRespInner members;
  ASSERT_EQ(200u, Request(kBob, 51, q, &members));
  ASSERT_EQ(3, members.members_size());
  EXPECT_EQ("10.1.2.3:40000", members.members(0).videosource());
  EXPECT_FALSE(members.members(1).has_videosource());

  ASSERT_EQ(200u, Publish(kAlice, id, false));
  EXPECT_EQ(Texts{"close alice " + room + " 10.1.2.3:40000"}, host_.Take());
  EXPECT_EQ(Texts{"607 $alice 0 -"}, Shown(kBob));
  EXPECT_EQ("0 ", SourceOf(id, "alice"));
  // Stopping what is not published is answered and tells nobody.
  ASSERT_EQ(200u, Publish(kAlice, id, false));
  EXPECT_TRUE(host_.Take().empty());
  EXPECT_TRUE(Notices(kBob).empty());
}

TEST_F(MeetingPublish, RefusalsAnswerACodeAndTellNobody) {
  const std::string video = Create(2);
  const std::string voice = Create(1);
  struct Case {
    const char* name;
    qxdev::MessageService::SessionId session;
    std::string meeting;
    bool refuse;
    uint32_t code;
  };
  const Case cases[] = {
      {"no such meeting", kBob, "conf0000009999700000000099990001", false, 404},
      {"a voice meeting", kAlice, voice, false, 403},
      {"the media host refuses", kBob, video, true, 503},
  };
  messages_.SessionOnline(9, "mallory", 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.Refuse(c.refuse);
    EXPECT_EQ(c.code, Publish(c.session, c.meeting));
    EXPECT_TRUE(Notices(kAlice).empty());
    EXPECT_TRUE(Notices(kCarol).empty());
    host_.Take();
  }
  host_.Refuse(false);
  // Not a member of the meeting: refused before the host is asked.
  EXPECT_EQ(403u, Publish(9, video));
  EXPECT_TRUE(host_.Take().empty());
  EXPECT_EQ("0 ", SourceOf(video, "bob"));
  MsgLiteInner garbage;
  garbage.set_type(57);
  garbage.set_clientno(77);
  garbage.set_data(std::string("\x0a\x7f", 2));  // a length past the end
  ASSERT_TRUE(meetings_.Handle(kBob, garbage));
  const auto replies = Envelopes(kBob);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(400u, replies[0].errorcode());
  EXPECT_TRUE(host_.Take().empty());
}

TEST_F(MeetingPublish, LeavingRemovalAndTheEndStopThePublishing) {
  const std::string id = Create(2);
  const std::string room = meetings_.Meeting(id)->room;
  for (auto s : {kAlice, kBob, kCarol}) ASSERT_EQ(200u, Publish(s, id));
  host_.Take();
  Notices(kAlice), Notices(kBob), Notices(kCarol);
  ASSERT_TRUE(meetings_.MemberJoined(id, "bob"));
  Notices(kAlice), Notices(kCarol);

  // Bob's call leaves: his video ends before the leave is told.
  ASSERT_TRUE(meetings_.MemberLeft(id, "bob"));
  EXPECT_EQ(Texts{"close bob " + room + " 10.1.2.3:40002"}, host_.Take());
  EXPECT_EQ((Texts{"607 $bob 0 -", "603 bob 0 -"}), Shown(kAlice));

  // Carol is removed: the others and carol hear it, her source goes back.
  DeleteMultimediaMeetingMemberInner del;
  del.set_voiceorvideo(2);
  del.set_meetingid(id.substr(0, 30));
  del.set_member("carol");
  ASSERT_EQ(200u, Request(kAlice, 48, del));
  EXPECT_EQ(Texts{"close carol " + room + " 10.1.2.3:40004"}, host_.Take());
  EXPECT_EQ((Texts{"607 $carol 0 -", "604 carol 0 -"}), Shown(kBob));

  // The meeting ends: alice's video, the last, goes with it.
  DismissMultimediaMeetingInner dis;
  dis.set_voiceorvideo(2);
  dis.set_meetingid(id.substr(0, 30));
  ASSERT_EQ(200u, Request(kAlice, 49, dis));
  EXPECT_EQ(Texts{"close alice " + room + " 10.1.2.3:40000"}, host_.Take());
  EXPECT_EQ((Texts{"607 $alice 0 -", "605 alice 0 -"}), Shown(kBob));
}

TEST_F(MeetingPublish, WithoutAHostSourcesAreLoopbackAddresses) {
  meetings_.SetMediaHost(nullptr);
  const std::string id = Create(2);
  ASSERT_EQ(200u, Publish(kAlice, id));
  ASSERT_EQ(200u, Publish(kBob, id));
  EXPECT_EQ("1 127.0.0.1:30000", SourceOf(id, "alice"));
  EXPECT_EQ("1 127.0.0.1:30002", SourceOf(id, "bob"));
  EXPECT_TRUE(host_.Take().empty());
}

// The media server as the host: the notice names a source that answers the members' requests
// (and refuses a stranger's) while the member publishes.
TEST_F(MeetingPublish, TheMediaServersSourceAnswersTheMembersAndClosesWithThePublishing) {
  qx::devserver::ConferenceMediaServer media;
  ASSERT_TRUE(media.Start());
  qx::devserver::MeetingMediaHost host(&media, &meetings_);
  meetings_.SetMediaHost(&host);
  const std::string id = Create(2);
  ASSERT_EQ(200u, Publish(kAlice, id));
  const auto notices = Notices(kBob);
  ASSERT_EQ(1u, notices.size());
  const std::string source = notices[0].videosource();
  ASSERT_EQ(0u, source.rfind("127.0.0.1:", 0)) << source;
  const int port = std::stoi(source.substr(10));
  EXPECT_EQ(1u, media.sources());
  qxtest::UdpEnd member;
  auto ask = [&](const std::string& client) {
    const std::string text =
        "quorvellanzq[client_id:" + client + ",conf_id:" + id + ",member_id:$alice,conf_pass:,req_type:1]";
    member.SendTo(port, std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> got;
    sockaddr_in from{};
    if (!member.Receive(&got, &from, 20000) || got.empty()) return std::string("nothing");
    return std::string(got.begin(), got.end());
  };
  EXPECT_EQ(ask("web_bob"), "quorvellanzq[conf_id:" + id + ",member_id:$alice,result:0,payload:120]");
  EXPECT_EQ(ask("mallory"), "quorvellanzq[conf_id:" + id + ",member_id:$alice,result:403,payload:120]");
  EXPECT_EQ(1u, media.Requesters(id, "alice", qx::devserver::SourceKind::kVideo));
  // Stopping ends the requesters' stream; the source stays for the call and refuses requests.
  ASSERT_EQ(200u, Publish(kAlice, id, false));
  EXPECT_EQ(0u, media.Requesters(id, "alice", qx::devserver::SourceKind::kVideo));
  EXPECT_EQ(ask("web_bob"), "quorvellanzq[conf_id:" + id + ",member_id:$alice,result:404,payload:120]");
  meetings_.SetMediaHost(nullptr);
}

// Sharing: the sharer and the others are told the data source (the sharer sends its screen
// there), which is a source of the media server until the sharing stops or the sharer leaves.
TEST_F(MeetingPublish, SharingOpensADataSourceThatEveryMemberIsTold) {
  qx::devserver::ConferenceMediaServer media;
  ASSERT_TRUE(media.Start());
  qx::devserver::MeetingMediaHost host(&media, &meetings_);
  meetings_.SetMediaHost(&host);
  const std::string id = Create(2);
  // The sharer's own notice travels beside its reply: both are kept.
  std::vector<SipMessageCmdDataInner> mine;
  auto share = [&](bool on) {
    SharedDataInner d;
    d.set_meetingid(id.substr(0, 30));
    MsgLiteInner req;
    req.set_type(on ? 132 : 133);
    req.set_clientno(900);
    req.set_data(qxdev::Encode(d));
    EXPECT_TRUE(meetings_.Handle(kBob, req));
    uint32_t code = 0;
    for (const MsgLiteInner& env : Envelopes(kBob)) {
      if (env.type() == req.type()) code = env.errorcode();
      SipMessageCmdDataInner n;
      if (env.type() == 129 && qxdev::Decode(env.data(), &n)) mine.push_back(n);
    }
    return code;
  };
  ASSERT_EQ(200u, share(true));
  std::string source;
  for (auto who : {kBob, kAlice, kCarol}) {
    const auto notices = who == kBob ? mine : Notices(who);
    ASSERT_EQ(1u, notices.size()) << who;
    EXPECT_EQ(601u, notices[0].var());
    EXPECT_EQ("$bob", notices[0].who());
    EXPECT_EQ(1u, notices[0].datastate());
    EXPECT_FALSE(notices[0].has_videosource());
    if (source.empty()) source = notices[0].datasource();
    EXPECT_EQ(source, notices[0].datasource());
  }
  EXPECT_EQ(0u, source.rfind("127.0.0.1:", 0)) << source;
  EXPECT_EQ(1u, media.sources());
  // Sharing again keeps the source; stopping closes it and tells the others.
  ASSERT_EQ(200u, share(true));
  EXPECT_EQ(source, Notices(kAlice).at(0).datasource());
  Notices(kCarol);
  mine.clear();
  ASSERT_EQ(200u, share(false));
  EXPECT_EQ(0u, media.sources());
  const auto stopped = Notices(kAlice);
  ASSERT_EQ(1u, stopped.size());
  EXPECT_EQ(0u, stopped[0].datastate());
  EXPECT_FALSE(stopped[0].has_datasource());
  EXPECT_TRUE(mine.empty());
  // Sharing and publishing at once are two sources; the sharer's call leaving closes the data
  // source and ends the video's requesters (the call side closes the ports its call opened).
  ASSERT_EQ(200u, share(true));
  ASSERT_EQ(200u, Publish(kBob, id));
  EXPECT_EQ(2u, media.sources());
  ASSERT_TRUE(meetings_.MemberJoined(id, "bob"));
  ASSERT_TRUE(meetings_.MemberLeft(id, "bob"));
  EXPECT_EQ(1u, media.sources());
  EXPECT_EQ(0u, media.Requesters(id, "bob", qx::devserver::SourceKind::kVideo));
  meetings_.SetMediaHost(nullptr);
}

// The creation's callbackMode, asUserdata and domain (base64 on the wire), the invitation's
// serverUserData and the interphone's createMode are what the directory shows, each with its own
// meeting or member; a domain that is no base64 refuses the creation.
TEST_F(MeetingPublish, WhatARequestCarriesForTheServerIsKeptWithItsMeetingOrMember) {
  CreateMultimediaMeetingInner c;
  c.set_voiceorvideo(1);
  c.set_meetingname("kept");
  c.set_callbackmode(3);
  c.set_asuserdata("note");
  c.set_domain("ZXhhbXBsZS5vcmc=");  // example.org
  CreateMultimediaMeetingRespInner resp;
  ASSERT_EQ(200u, Request(kAlice, 47, c, &resp));
  auto m = meetings_.Meeting(resp.meetingid());
  ASSERT_TRUE(m);
  EXPECT_EQ(3u, m->callbackMode);
  EXPECT_EQ("note", m->userData);
  EXPECT_EQ("example.org", m->domain);

  c.set_domain("not base64!");
  EXPECT_EQ(400u, Request(kAlice, 47, c));

  InviteJoinChatRoomInner inv;
  inv.set_meetingid(resp.meetingid().substr(0, 30));
  inv.add_members()->set_useracc("bob");
  inv.set_serveruserdata("for bob");
  ASSERT_EQ(200u, Request(kAlice, 52, inv));
  inv.clear_members();
  inv.clear_serveruserdata();
  inv.add_members()->set_useracc("carol");
  ASSERT_EQ(200u, Request(kAlice, 52, inv));
  std::map<std::string, std::string> data;
  for (const auto& member : meetings_.Members(resp.meetingid())) data[member.account] = member.inviteData;
  EXPECT_EQ((std::map<std::string, std::string>{{"alice", ""}, {"bob", "for bob"}, {"carol", ""}}), data);

  for (uint32_t mode : {0u, 1u, 7u}) {
    CreateInterphoneInner phone;
    phone.add_members("bob");
    if (mode) phone.set_createmode(mode);
    CreateInterphoneRespInner created;
    ASSERT_EQ(200u, Request(kAlice, 53, phone, &created));
    auto p = meetings_.Meeting(created.interphoneid());
    ASSERT_TRUE(p);
    EXPECT_EQ(mode, p->createMode);
  }
}

// A meeting file from before these were kept opens with them empty and keeps them from then on.
TEST(MeetingStore, AStoreWrittenBeforeTheServersFieldsWereKeptReadsThemEmpty) {
  qxtest::TempDir dir;
  const std::string path = dir.file("meetings.db");
  const std::string id = "conf0000000001700000000000000101";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    qxdev::ExecSql(db,
                   "CREATE TABLE meetings(seq INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB UNIQUE, key30 BLOB UNIQUE,"
                   " room BLOB UNIQUE, kind INTEGER NOT NULL, name BLOB NOT NULL, creator BLOB NOT NULL,"
                   " keywords BLOB NOT NULL, square INTEGER NOT NULL, salt BLOB NOT NULL, digest BLOB NOT NULL,"
                   " auto_close INTEGER NOT NULL, auto_delete INTEGER NOT NULL, floor BLOB NOT NULL DEFAULT '');"
                   "CREATE TABLE meeting_members(seq INTEGER PRIMARY KEY AUTOINCREMENT, meeting BLOB NOT NULL,"
                   " account BLOB NOT NULL, authority INTEGER NOT NULL, state BLOB NOT NULL, speak INTEGER NOT NULL,"
                   " listen INTEGER NOT NULL, voip INTEGER NOT NULL, joined INTEGER NOT NULL, invited INTEGER NOT NULL,"
                   " video_state INTEGER NOT NULL, data_state INTEGER NOT NULL, UNIQUE(meeting, account));"
                   "INSERT INTO meetings(seq, id, key30, room, kind, name, creator, keywords, square, salt, digest,"
                   " auto_close, auto_delete) VALUES(1, CAST('conf0000000001700000000000000101' AS BLOB),"
                   " CAST('conf00000000017000000000000001' AS BLOB), CAST('7000000000000001' AS BLOB), 1,"
                   " CAST('old' AS BLOB), CAST('alice' AS BLOB), X'', 0, X'', X'', 0, 0);"
                   "INSERT INTO meeting_members(meeting, account, authority, state, speak, listen, voip, joined,"
                   " invited, video_state, data_state) VALUES(CAST('conf0000000001700000000000000101' AS BLOB),"
                   " CAST('alice' AS BLOB), 2, X'', 1, 1, 1, 0, 0, 0, 0);");
    sqlite3_close(db);
  }
  qxdev::MessageStore store(":memory:");
  qxdev::MessageService messages(&store, [](qxdev::MessageService::SessionId, const std::string&) { return true; });
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening ? "opened again" : "first opening");
    qxdev::MeetingService meetings(path, &messages);
    auto m = meetings.Meeting(id);
    ASSERT_TRUE(m);
    EXPECT_EQ("old", m->name);
    EXPECT_EQ(0u, m->callbackMode);
    EXPECT_EQ("", m->userData);
    EXPECT_EQ("", m->domain);
    EXPECT_EQ(0u, m->createMode);
    // bob, whose call joined at the first opening, is a member from then on.
    const auto members = meetings.Members(id);
    ASSERT_EQ(opening ? 2u : 1u, members.size());
    EXPECT_EQ("alice", members[0].account);
    for (const auto& member : members) EXPECT_EQ("", member.inviteData) << member.account;
    EXPECT_TRUE(meetings.MemberJoined(id, "bob"));
    EXPECT_TRUE(meetings.MemberLeft(id, "bob"));
  }
}

}  // namespace
