// Meeting and interphone requests over a real connection to the devserver's meeting service:
// the bytes each request puts on the wire, each reply reaching its slot with its code, the
// notices of every change, a hostile server's replies, and no secret in the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "core/voq_client_meetings.h"
#include "core_fixture.h"
#include "devserver/dev_meetings.h"
#include "devserver/dev_messages.h"
#include "foundation/error_codes.h"
#include "foundation/scrambler.h"
#include "foundation/trace.h"
#include "login/MsgLite.pb.h"
#include "meeting/CreateInterphone.pb.h"
#include "meeting/CreateMultimediaMeeting.pb.h"
#include "meeting/GetMeetingMembersResp.pb.h"
#include "meeting/InviteJoinChatRoom.pb.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "schema/meeting_messages.h"
#include "schema/coder.h"
#include "transport/service_core_callbacks.h"

using namespace coretest;

namespace {

// One callback as the host saw it. what is the label Extend gives the slot, not a name from the
// core. For a notice, serial is 0 and reason holds the notice code. hasText is false for a null
// text and for an empty one.
struct Result {
  std::string what;
  uint32_t serial;
  int reason;
  std::string text;
  bool hasText;
};

// Process-wide because the slots are plain function pointers and cannot carry a test object.
// SdkSession resets the Recorder but not this list, so the fixture's SetUp clears it.
class Results {
 public:
  static Results& Get() {
    static Results r;
    return r;
  }
  // The inner scope releases mu_ before the recorder is called, because a line tap may run there
  // and could read these results.
  void Add(Result r) {
    {
      std::lock_guard<std::mutex> g(mu_);
      all_.push_back(std::move(r));
    }
    Recorder::Get().AddLine("");  // wakes the recorder's waiters
  }
  std::vector<Result> all() {
    std::lock_guard<std::mutex> g(mu_);
    return all_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    all_.clear();
  }
  // The result of this serial, waiting for it.
  bool Wait(uint32_t serial, Result* out, int timeoutMs = 8000) {
    // Skips notices, which all carry serial 0, and takes the oldest match. Polling through the
    // recorder finds a result within about 20 ms of its arrival. On a timeout *out stays as it
    // was.
    return Recorder::Get().WaitFor(
        [&] {
          for (const Result& r : all())
            if (r.serial == serial && r.what != "notice") {
              *out = r;
              return true;
            }
          return false;
        },
        timeoutMs);
  }
  std::vector<Result> notices() {
    std::vector<Result> out;
    for (const Result& r : all())
      if (r.what == "notice") out.push_back(r);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Result> all_;
};

// Null and "" both end up as an empty text with hasText false, so tests can state "no text"
// without knowing which of the two the core passed.
void AddResult(const char* what, uint32_t serial, int reason, const char* text) {
  Results::Get().Add({what, serial, reason, text ? text : "", text != nullptr && *text != '\0'});
}
int Code(const char* what, unsigned s, int r) { AddResult(what, s, r, nullptr); return 0; }
int Text(const char* what, unsigned s, int r, const char* t) { AddResult(what, s, r, t); return 0; }

// RecordingClient calls this after filling its defaults, so "create" here replaces the fixture's
// own meeting callback and creations land in Results, not in Recorder. The lambdas must stay
// without captures, or they no longer convert to function pointers.
void Extend(ClientCallBackInterface* c) {
  c->onCreateMultimediaMeeting = [](unsigned s, int r, const char* t) { return Text("create", s, r, t); };
  c->onQueryMeetingMembers = [](unsigned s, int r, const char* t) { return Text("members", s, r, t); };
  c->onDismissMultiMediaMeeting = [](unsigned s, int r) { return Code("dismiss", s, r); };
  c->onQueryMultiMediaMeetings = [](unsigned s, int r, const char* t) { return Text("meetings", s, r, t); };
  c->onDeleteMemberMultiMediaMeeting = [](unsigned s, int r) { return Code("delete", s, r); };
  c->onInviteJoinMultiMediaMeeting = [](unsigned s, int r) { return Code("invite", s, r); };
  c->onCreateInterphoneMeeting = [](unsigned s, int r, const char* t) { return Text("interphone", s, r, t); };
  c->onControlInterphoneMic = [](unsigned s, int r, const char* t) { return Text("mic", s, r, t); };
  c->onPublishVideo = [](unsigned s, int r) { return Code("publish", s, r); };
  c->onUnpublishVideo = [](unsigned s, int r) { return Code("unpublish", s, r); };
  c->onSetConfMemberState = [](unsigned s, int r) { return Code("state", s, r); };
  c->onSetSpeakListen = [](unsigned s, int r) { return Code("speaklisten", s, r); };
  c->onPublishShareData = [](unsigned s, int r) { return Code("share", s, r); };
  c->onUnpublishShareData = [](unsigned s, int r) { return Code("unshare", s, r); };
  // Notices answer no request, so the code goes into the reason field and the serial is fixed at
  // 0.
  c->onReceiveMultimediaMeetingMessage = [](unsigned var, const char* json) {
    AddResult("notice", 0, static_cast<int>(var), json);
    return 0;
  };
}

// A connector with messages, meetings and login, and a hostile stage in front of the meetings:
// a scripted request type gets the scripted reply bytes (type, serial and body) instead.
struct MeetingConnector {
  MeetingConnector() : dir(std::make_unique<qxtest::TempDir>()) {
    server = std::make_unique<qx::devserver::DevServer>(qx::devserver::DevServerOptions{});
    // Registered before the services are built, which puts it in front of them. Returning false
    // leaves the frame to the services; returning true means it was answered here.
    server->AddFrameHandler([this](qx::devserver::Connection& c, const uint8_t* frame, size_t size) {
      MsgLiteInner env;
      if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
      std::lock_guard<std::mutex> g(mu);
      // Recorded before the script lookup, so LastRequest also finds requests that got a scripted
      // reply. The login's own frames are in this list too.
      frames.push_back(env);
      auto it = scripted.find(env.type());
      if (it == scripted.end()) return false;
      MsgLiteInner reply;
      reply.set_type(it->second.type ? it->second.type : env.type());
      // The client matches a reply to its request by this serial, so even a broken body reaches
      // the slot that is waiting for it.
      reply.set_clientno(env.clientno());
      reply.set_errorcode(200);
      if (!it->second.body.empty()) reply.set_data(it->second.body);
      TProtobufCoder coder;
      coder.EncodeMessage(&reply);
      c.SendRaw(std::string(coder.Encoded()));
      // A script works once. The next request of the same type goes to the real service again,
      // unless ScriptReply is called anew.
      scripted.erase(it);
      return true;
    });
    // Messages live in memory, while the meetings get a real file because one test searches it for
    // secrets.
    messages = std::make_unique<qx::devserver::DevMessages>(server.get(), ":memory:");
    meetings = std::make_unique<qx::devserver::DevMeetings>(server.get(), messages.get(), dir->path() + "/m.db");
    login = std::make_unique<qx::devserver::LoginService>(server.get());
    login->AddAccount(kAppId, kUser, kToken);
    messages->FollowLogins(login.get());
    std::string error;
    if (!server->Start(&error)) ADD_FAILURE() << "devserver: " << error;
  }
  // The frame handler uses mu, frames and scripted, which are declared after server and so
  // destroyed before it. Stopping first keeps a late frame from touching them.
  ~MeetingConnector() { server->Stop(); }

  // body is used as the envelope's data unchanged, so it must already carry the coder's framing,
  // as Encoded() produces it. An empty body leaves the data field unset.
  struct Script {
    uint32_t type;  // 0: the request's own
    std::string body;
  };
  // Call this before sending the request. A second script for the same type replaces one that is
  // still waiting.
  void ScriptReply(uint32_t requestType, Script s) {
    std::lock_guard<std::mutex> g(mu);
    scripted[requestType] = std::move(s);
  }
  // The last request of this type the server received.
  bool LastRequest(uint32_t type, MsgLiteInner* out) {
    // Walks backwards so that a repeated type yields the newest frame. Await the reply first: the
    // frame is stored before it is answered, so by then it is in the list.
    std::lock_guard<std::mutex> g(mu);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
      if (it->type() == type) {
        *out = *it;
        return true;
      }
    return false;
  }

  // Declared first and therefore destroyed last, after the meetings whose database file lies
  // inside it.
  std::unique_ptr<qxtest::TempDir> dir;
  std::unique_ptr<qx::devserver::DevServer> server;
  std::unique_ptr<qx::devserver::DevMessages> messages;
  std::unique_ptr<qx::devserver::DevMeetings> meetings;
  std::unique_ptr<qx::devserver::LoginService> login;
  // Guards frames and scripted, which the server's handler and the test thread share.
  std::mutex mu;
  std::vector<MsgLiteInner> frames;
  std::map<uint32_t, Script> scripted;
};

class MeetingRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Results::Get().Clear();
    // Has to come before the session is built, because the SdkSession constructor builds the
    // callback table and reads the extension just once.
    SetClientExtension(&Extend);
    session_ = std::make_unique<SdkSession>();
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.server->port(), "127.0.0.1", 1, nullptr, 0));
    session_->Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  }
  void TearDown() override {
    // The session goes first, while the connector is still running. Clearing the extension
    // afterwards gives later tests in the same binary the plain recording client.
    session_.reset();
    SetClientExtension(nullptr);
  }
  // On a timeout this reports a failure and returns an empty Result with reason 0, so the caller's
  // own comparisons fail as well instead of reading stale data.
  Result Await(uint32_t serial) {
    Result r{};
    EXPECT_TRUE(Results::Get().Wait(serial, &r)) << "no result for serial " << serial;
    return r;
  }
  std::string CreateMeeting(const char* password = nullptr, uint32_t* serialOut = nullptr) {
    uint32_t serial = 0;
    std::string scrambled;
    // Without a password the scrambled string is expected to stay empty, and it is then passed on
    // as null, not as "".
    EXPECT_EQ(0, qx::schema::ScrambledMeetingPassword(password, &scrambled));
    // Creates a meeting that closes by itself but is not deleted by itself; tests below depend on
    // both flags.
    EXPECT_EQ(0, createMultimediaMeeting(&serial, 1, "weekly", scrambled.empty() ? nullptr : scrambled.c_str(),
                                         "plans", 1, 1, true, false, "", 0, nullptr));
    if (serialOut) *serialOut = serial;
    Result r = Await(serial);
    EXPECT_EQ("create", r.what);
    EXPECT_EQ(200, r.reason);
    return r.text;
  }
  // A notice with this code whose JSON holds `part`, waiting for it.
  bool WaitNotice(int var, const std::string& part) {
    // Looks through every notice since SetUp, so one that came before the call also counts. The
    // part is matched against printed JSON, where a tab follows each colon, so patterns need that
    // tab.
    return Recorder::Get().WaitFor([&] {
      for (const Result& n : Results::Get().notices())
        if (n.reason == var && n.text.find(part) != std::string::npos) return true;
      return false;
    });
  }
  // Goes to the connection of the latest login, so it needs the login that SetUp has waited for.
  void PushCommand(const SipMessageCmdDataInner& m) {
    ASSERT_TRUE(connector_.server->Send(connector_.login->lastConnection(), CommandPushBytes(m)));
  }

  MeetingConnector connector_;
  std::unique_ptr<SdkSession> session_;
};

// Returns the message with the coder's framing in front, ready to be a Script body.
std::string Encoded(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  coder.EncodeMessage(m);
  return std::string(coder.Encoded());
}

// Follows one creation through each place it leaves a mark: the returned id, the server's
// directory, the request on the wire and the database file.
TEST_F(MeetingRequestsTest, CreationSendsItsFieldsAndTheServiceIdReachesTheSlot) {
  uint32_t serial = 0;
  const std::string id = CreateMeeting("s3cret-pass", &serial);
  // The service's id form: 32 characters, "conf", the room number at 14 to 29.
  ASSERT_EQ(32u, id.size());
  EXPECT_EQ(0, id.compare(0, 4, "conf"));
  auto meeting = connector_.meetings->directory().Meeting(id);
  ASSERT_TRUE(meeting.has_value());
  EXPECT_EQ(id.substr(14, 16), meeting->room);
  EXPECT_TRUE(meeting->hasPassword);
  EXPECT_TRUE(meeting->autoClose);
  EXPECT_FALSE(meeting->autoDelete);
  MsgLiteInner sent;
  ASSERT_TRUE(connector_.LastRequest(47, &sent));
  // The serial handed to the caller is the one on the wire, which is what ties the later callback
  // to this call.
  EXPECT_EQ(serial, sent.clientno());
  CreateMultimediaMeetingInner m;
  ASSERT_EQ(0, TProtobufCoder::DecodeMessage(&m, sent.data()));
  EXPECT_EQ(1u, m.voiceorvideo());
  EXPECT_EQ("weekly", m.meetingname());
  EXPECT_EQ("plans", m.keywords());
  EXPECT_EQ(1u, m.autoclose());   // autoClose yes: 1
  EXPECT_EQ(1u, m.autodelete());  // autoDelete no: 1
  EXPECT_FALSE(m.has_domain());   // empty domain: left out
  EXPECT_FALSE(m.has_asuserdata());
  // The server checks the password after unscrambling it with the meeting key.
  std::string scrambled;
  ASSERT_EQ(0, qx::schema::ScrambledMeetingPassword("s3cret-pass", &scrambled));
  EXPECT_EQ(scrambled, m.password());
  EXPECT_TRUE(connector_.meetings->directory().CheckPassword(id, scrambled));
  // The first 30 of the 32 characters are enough to find the meeting; requests carry the id in
  // that short form.
  EXPECT_TRUE(connector_.meetings->directory().CheckPassword(id.substr(0, 30), scrambled));
  ASSERT_EQ(0, qx::schema::ScrambledMeetingPassword("wrong", &scrambled));
  EXPECT_FALSE(connector_.meetings->directory().CheckPassword(id, scrambled));
  EXPECT_FALSE(connector_.meetings->directory().CheckPassword(id, "plain text"));
  // The store on disk holds neither the password nor its scrambled form.
  const std::string db = qxtest::ReadFile(connector_.dir->path() + "/m.db");
  ASSERT_NE(std::string::npos, db.find("weekly"));  // the meeting itself is there
  EXPECT_EQ(std::string::npos, db.find("s3cret-pass"));
  EXPECT_EQ(std::string::npos, db.find(m.password()));
}

TEST_F(MeetingRequestsTest, EveryMeetingRequestReachesItsSlotWithTheServersCode) {
  const std::string id = CreateMeeting();
  ASSERT_TRUE(connector_.meetings->directory().MemberJoined(id, kUser));
  ASSERT_TRUE(connector_.meetings->directory().MemberJoined(id, "bob"));
  // One request with the callback label, the result code and the wire type it should lead to.
  struct Case {
    const char* name;
    std::function<int(uint32_t*)> request;
    const char* slot;
    int reason;
    uint32_t type;
  };
  const char* cid = id.c_str();
  // The order matters, as every row works on the state the earlier ones left. bob must still be a
  // member for "state" and "speak", "remove" takes him out so that "remove again" gets 404, and
  // "dismiss" ends the meeting and has to come last. Option 9 passes the client's own checks and
  // is refused by the server with 400.
  const Case cases[] = {
      {"state", [&](uint32_t* s) { return setMeetingMemberState(s, 1, cid, 2, "bob", true, "busy", nullptr); },
       "state", 200, 130},
      {"speak", [&](uint32_t* s) { return setMeetingSpeakListen(s, 1, cid, "bob", true, 2); }, "speaklisten", 200, 131},
      {"bad option", [&](uint32_t* s) { return setMeetingSpeakListen(s, 1, cid, "bob", true, 9); }, "speaklisten",
       400, 131},
      {"share", [&](uint32_t* s) { return publishShareData(s, 2, cid, kUser); }, "share", 200, 132},
      {"unshare", [&](uint32_t* s) { return unpublishShareData(s, 2, cid, kUser); }, "unshare", 200, 133},
      // Video is published in video meetings only.
      {"publish in a voice meeting", [&](uint32_t* s) { return publishVideo(s, cid); }, "publish", 403, 57},
      {"unpublish", [&](uint32_t* s) { return unpublishVideo(s, cid); }, "unpublish", 200, 58},
      {"members", [&](uint32_t* s) { return queryMeetingMembers(s, 1, cid); }, "members", 200, 51},
      {"list", [&](uint32_t* s) { return queryMultiMediaMeetings(s, 1, "week"); }, "meetings", 200, 50},
      {"invite",
       [&](uint32_t* s) {
         return inviteJoinMultiMediaMeeting(s, cid, "{\"members\":[{\"useracc\":\"carol\",\"isvoip\":1}]}", true,
                                            true, nullptr, nullptr, nullptr, nullptr);
       },
       "invite", 200, 52},
      {"remove", [&](uint32_t* s) { return deleteMemberMultiMediaMeeting(s, 1, cid, "bob", true); }, "delete", 200, 48},
      {"remove again", [&](uint32_t* s) { return deleteMemberMultiMediaMeeting(s, 1, cid, "bob", true); }, "delete",
       404, 48},
      {"unknown meeting", [&](uint32_t* s) { return dismissMultiMediaMeeting(s, 1, "conf-none"); }, "dismiss", 404, 49},
      {"dismiss", [&](uint32_t* s) { return dismissMultiMediaMeeting(s, 1, cid); }, "dismiss", 200, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t serial = 0;
    // A return of 0 only says that the request was accepted for sending; the server's verdict
    // arrives in the slot.
    ASSERT_EQ(0, c.request(&serial));
    const Result r = Await(serial);
    EXPECT_EQ(c.slot, r.what);
    EXPECT_EQ(c.reason, r.reason);
    // The request went out under its own type and serial, naming the meeting by 30 characters.
    MsgLiteInner sent;
    ASSERT_TRUE(connector_.LastRequest(c.type, &sent));
    EXPECT_EQ(serial, sent.clientno());
    // The list request (type 50) names no meeting, and the unknown meeting has an id of its own,
    // so neither can contain this one.
    if (c.type != 50 && std::string(c.name) != "unknown meeting") {
      EXPECT_NE(std::string::npos, sent.data().find(id.substr(0, 30)));
    }
    // The full 32-character id must not appear in any request, which shows that its last two
    // characters are cut off before sending.
    EXPECT_EQ(std::string::npos, sent.data().find(id));
  }
  // A dismissed meeting's id is never given again: a late call to it must not reach a new one.
  const std::string next = CreateMeeting();
  // Compares only 30 characters because that is all a request carries; ids that differ just in the
  // last two would be the same meeting to the server.
  EXPECT_NE(id.substr(0, 30), next.substr(0, 30));
  EXPECT_FALSE(connector_.meetings->directory().Meeting(id).has_value());
}

TEST_F(MeetingRequestsTest, ListsReachTheHostAsJson) {
  // The password is what the "validate" check below relies on, as the join on the next line is for
  // "joined".
  const std::string id = CreateMeeting("pw");
  ASSERT_TRUE(connector_.meetings->directory().MemberJoined(id, kUser));
  uint32_t serial = 0;
  serial = 0;
  ASSERT_EQ(0, queryMeetingMembers(&serial, 1, id.c_str()));
  Result r = Await(serial);
  EXPECT_EQ(200, r.reason);
  // Matches the printed text, tab included, so a change of the JSON printer's spacing breaks these
  // checks even if the content is the same.
  EXPECT_NE(std::string::npos, r.text.find("\"member\":\t\"" + std::string(kUser) + "\"")) << r.text;
  serial = 0;
  ASSERT_EQ(0, queryMultiMediaMeetings(&serial, 0, nullptr));
  r = Await(serial);
  EXPECT_NE(std::string::npos, r.text.find("\"meetingid\":\t\"" + id + "\"")) << r.text;
  EXPECT_NE(std::string::npos, r.text.find("\"validate\":\t1")) << r.text;
  EXPECT_NE(std::string::npos, r.text.find("\"joined\":\t1")) << r.text;
  // No meeting matches: 200 and no text.
  serial = 0;
  ASSERT_EQ(0, queryMultiMediaMeetings(&serial, 0, "nothing-like-it"));
  r = Await(serial);
  EXPECT_EQ(200, r.reason);
  EXPECT_FALSE(r.hasText);
}

// Takes one interphone through creation, taking the floor, giving it back and a refused second
// release, and compares the callback's text with the floor kept in the directory.
TEST_F(MeetingRequestsTest, InterphoneFloorPassesAndEveryChangeIsNoticed) {
  const char* members[] = {"bob", "carol"};
  uint32_t serial = 0;
  serial = 0;
  ASSERT_EQ(0, createInterphoneMeeting(&serial, members, 2, 2));
  Result r = Await(serial);
  ASSERT_EQ("interphone", r.what);
  ASSERT_EQ(200, r.reason);
  const std::string id = r.text;
  MsgLiteInner sent;
  ASSERT_TRUE(connector_.LastRequest(53, &sent));
  CreateInterphoneInner ci;
  ASSERT_EQ(0, TProtobufCoder::DecodeMessage(&ci, sent.data()));
  ASSERT_EQ(2, ci.members_size());
  EXPECT_EQ("carol", ci.members(1));
  EXPECT_EQ(2u, ci.createmode());

  // Joins and leaves are made straight on the server's directory, so no call has to be set up for
  // them.
  auto& dir = connector_.meetings->directory();
  ASSERT_TRUE(dir.MemberJoined(id, kUser));
  ASSERT_TRUE(dir.MemberJoined(id, "bob"));
  serial = 0;
  ASSERT_EQ(0, controlInterphoneMic(&serial, true, id.c_str()));
  r = Await(serial);
  EXPECT_EQ(200, r.reason);
  // A granted floor comes back with its holder's name as the text, here the caller; a release
  // brings no text at all.
  EXPECT_EQ(kUser, r.text);
  EXPECT_EQ(kUser, dir.Meeting(id)->floor);
  serial = 0;
  ASSERT_EQ(0, controlInterphoneMic(&serial, false, id.c_str()));
  r = Await(serial);
  EXPECT_EQ(200, r.reason);
  EXPECT_FALSE(r.hasText);
  EXPECT_TRUE(dir.Meeting(id)->floor.empty());
  // Releasing a floor we do not hold is refused and names no holder.
  serial = 0;
  ASSERT_EQ(0, controlInterphoneMic(&serial, false, id.c_str()));
  r = Await(serial);
  EXPECT_EQ(403, r.reason);
  EXPECT_FALSE(r.hasText);
  serial = 0;
  ASSERT_EQ(0, queryMeetingMembers(&serial, 3, id.c_str()));
  r = Await(serial);
  EXPECT_EQ("members", r.what);
  EXPECT_NE(std::string::npos, r.text.find("\"online\":\t1")) << r.text;
  ASSERT_TRUE(connector_.LastRequest(55, &sent));  // type 3 goes to the interphone query

  ASSERT_TRUE(dir.MemberLeft(id, "bob"));
  // WaitNotice searches all notices so far, so these two lines do not claim that 203 arrives
  // before 202.
  EXPECT_TRUE(WaitNotice(203, "\"who\":\t\"bob\""));
  EXPECT_TRUE(WaitNotice(202, "\"who\":\t\"bob\""));
}

// Changes the meeting on the server side and checks that the client hears of it without having
// asked.
TEST_F(MeetingRequestsTest, ChangesByOthersArriveAsNotices) {
  const std::string id = CreateMeeting();
  auto& dir = connector_.meetings->directory();
  ASSERT_TRUE(dir.MemberJoined(id, kUser));
  ASSERT_TRUE(dir.MemberJoined(id, "bob"));
  EXPECT_TRUE(WaitNotice(301, "\"who\":\t\"bob\""));
  uint32_t serial = 0;
  serial = 0;
  // Option 2 takes away bob's speaking and leaves his listening, as the member loop below checks.
  ASSERT_EQ(0, setMeetingSpeakListen(&serial, 1, id.c_str(), "bob", true, 2));
  EXPECT_EQ(200, Await(serial).reason);
  for (const auto& m : dir.Members(id))
    if (m.account == "bob") {
      EXPECT_FALSE(m.speak);
      EXPECT_TRUE(m.listen);
    }
  ASSERT_TRUE(dir.MemberLeft(id, "bob"));
  EXPECT_TRUE(WaitNotice(302, "\"who\":\t\"bob\""));
  // The last member leaves a meeting that closes by itself: it ends.
  ASSERT_TRUE(dir.MemberLeft(id, kUser));
  // CreateMeeting turns automatic closing on. With bob gone and then alice gone nobody is left, so
  // the directory has dropped the meeting by the time MemberLeft returns.
  EXPECT_FALSE(dir.Meeting(id).has_value());
}

// Checks that bad arguments and unsupported requests fail in the client with their own error and
// never reach the wire. It does so by counting frames around one good request at the end.
TEST_F(MeetingRequestsTest, RefusedRequestsSendNothing) {
  // The count already includes the frames of the login in SetUp, so only the difference is
  // meaningful.
  const size_t before = connector_.frames.size();
  uint32_t serial = 0;
  EXPECT_EQ(qx::err::kOutOfRange, setMeetingMemberState(&serial, 1, "conf1", 3, "bob", true, nullptr, nullptr));
  EXPECT_EQ(qx::err::kMissingArgument, setMeetingMemberState(&serial, 1, "conf1", 0, "", true, nullptr, nullptr));
  EXPECT_EQ(qx::err::kMissingArgument, createMultimediaMeeting(&serial, 1, "", nullptr, nullptr, 0, 0, false, false,
                                                               nullptr, 0, nullptr));
  EXPECT_EQ(qx::err::kMissingArgument,
            inviteJoinMultiMediaMeeting(&serial, "conf1", "not json", true, true, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(qx::err::kMissingArgument, createInterphoneMeeting(&serial, nullptr, 0, 0));
  EXPECT_EQ(qx::err::kTooLong, controlInterphoneMic(&serial, true, std::string(31, 'x').c_str()));
  // The conference stubs and the requests the service does not take.
  EXPECT_EQ(qx::err::kNotSupported, lockConference(&serial, "c", 1));
  EXPECT_EQ(qx::err::kNotSupported, setConferenceMemberRole(&serial, "c", nullptr, 1, 2));
  EXPECT_EQ(qx::err::kNotSupported, getHistoryConferenceMemberInfoList(&serial, "c", "m", 1, 1, 10));
  EXPECT_EQ(qx::err::kNotSupported, conferenceSendCmd(&serial, "c", 1, nullptr, nullptr));
  EXPECT_EQ(qx::err::kNotSupported, conferenceGetAppSetting(&serial));
  QXserviceManage* m = session_->core()->serviceManage();
  // Three calls with different argument lists, so that each overload is reached.
  EXPECT_EQ(qx::err::kNotSupported, m->AsynUnsupportedMeetingRequest(&serial, "c", 1));
  EXPECT_EQ(qx::err::kNotSupported, m->AsynUnsupportedMeetingRequest(&serial, "c", "m", 1));
  EXPECT_EQ(qx::err::kNotSupported, m->AsynUnsupportedMeetingRequest(&serial, 1, "c"));
  // A round trip afterwards: nothing of the above reached the server before it.
  serial = 0;
  ASSERT_EQ(0, queryMultiMediaMeetings(&serial, 0, nullptr));
  // The reply proves that the query's frame was stored. Anything a refused call had sent earlier
  // on the same connection would have been stored before it, so before + 1 leaves room for the
  // query alone.
  Await(serial);
  std::lock_guard<std::mutex> g(connector_.mu);
  ASSERT_EQ(before + 1, connector_.frames.size());
  EXPECT_EQ(50u, connector_.frames.back().type());
}

TEST_F(MeetingRequestsTest, ConferenceStubsWithoutACoreAnswer171003) {
  // Destroys the core while the test still runs; the reset in TearDown then finds an empty pointer
  // and does nothing.
  session_.reset();
  uint32_t serial = 0;
  EXPECT_EQ(qx::err::kNoCore, lockConference(&serial, "c", 1));
  EXPECT_EQ(qx::err::kNoCore, conferenceGetAppSetting(&serial));
  EXPECT_EQ(qx::err::kNoCore, queryMeetingMembers(&serial, 1, "conf1"));
}

// Looks at the callback table as a plain array of pointers, so a slot that was added but never
// filled is reported by its index.
TEST(MeetingCoreSlots, EveryOneOfThe154SlotsIsFilled) {
  ServiceCoreCallbacks table{};
  FillCoreCallbacks(&table);
  void* slots[154];
  // Stops the build when a slot is added or removed, so that 154 is updated here and in the loop.
  // On a 64-bit platform both sides are 1232 bytes.
  static_assert(sizeof slots == sizeof table, "one pointer per slot");
  // Copies the bytes instead of casting the table, since reading function pointers through a void*
  // array would break the aliasing rules.
  std::memcpy(slots, &table, sizeof table);
  for (int i = 0; i < 154; ++i) EXPECT_NE(nullptr, slots[i]) << "slot " << i;
}

// Builds a well-formed member list with accounts "m0", "m1" and so on, framed for use as a script
// body. With withKey each member also carries a marker that can be searched for in the trace.
std::string MemberListBody(int count, bool withKey) {
  GetMeetingMembersRespInner resp;
  for (int i = 0; i < count; ++i) {
    MeetingMemberInner* m = resp.add_members();
    m->set_member("m" + std::to_string(i));
    if (withKey) m->set_videocryptokey("K3yMaterial-do-not-log");
  }
  return Encoded(resp);
}

// Feeds the client broken or oversized replies and odd pushes. After each bad reply, and again
// after the pushes, an ordinary request must still work, which shows that the connection and the
// request manager survived.
TEST_F(MeetingRequestsTest, HostileRepliesGiveAClearCodeOrNothingAndTheNextRequestWorks) {
  const std::string id = CreateMeeting();
  std::string whole = MemberListBody(2, false);
  std::string wrongWire("\x0a\x02\x08\x01", 4);  // field 1 of the member as a varint
  // The prefix is the length of the four bytes that follow, so the frame itself is consistent and
  // only the member's content is odd.
  wrongWire = std::string("\x04", 1) + wrongWire;
  struct Case {
    const char* name;
    uint32_t request;  // the request type whose reply is scripted
    // Copied into the connector for each run, since a script is used up by the first matching
    // request.
    MeetingConnector::Script reply;
    std::function<int(uint32_t*)> send;
    int reason;  // the reason the slot gets
    bool text;   // whether a text comes with it
  };
  const char* cid = id.c_str();
  auto members = [&](uint32_t* s) { return queryMeetingMembers(s, 1, cid); };
  // A body that cannot be decoded gives kCodingFailed and no text. The list of 100000 members is
  // correctly encoded, yet is expected to be refused with the same code. The body of one zero byte
  // needs its explicit length, because a string built from the bare literal would be empty.
  const Case cases[] = {
      {"truncated body", 51, {0, whole.substr(0, whole.size() - 3)}, members, qx::err::kCodingFailed, false},
      // A field of the wrong wire type is an unknown field: the member is there, without it.
      {"wrong wire type", 51, {0, wrongWire}, members, 200, true},
      {"100000 members", 51, {0, MemberListBody(100000, false)}, members, qx::err::kCodingFailed, false},
      {"garbage", 51, {0, std::string("\xff\xff\xff\xff\xff", 5)}, members, qx::err::kCodingFailed, false},
      {"created without an id", 47, {0, std::string("\x00", 1)},
       [&](uint32_t* s) {
         return createMultimediaMeeting(s, 1, "x", nullptr, nullptr, 0, 0, false, false, nullptr, 0, nullptr);
       },
       qx::err::kCodingFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before sending, so the request cannot reach the real service first.
    connector_.ScriptReply(c.request, c.reply);
    uint32_t serial = 0;
    ASSERT_EQ(0, c.send(&serial));
    Result r{};
    ASSERT_TRUE(Results::Get().Wait(serial, &r));
    EXPECT_EQ(c.reason, r.reason);
    EXPECT_EQ(c.text, r.hasText);
    // The next meeting request still works.
    uint32_t next = 0;
    // Type 50 has no script, so this one is answered by the real meeting service.
    ASSERT_EQ(0, queryMultiMediaMeetings(&next, 0, nullptr));
    const Result again = Await(next);
    EXPECT_EQ("meetings", again.what);
    EXPECT_EQ(200, again.reason);
  }
  // Unknown notice codes and nested custom values reach the host as they are or not at all;
  // the session stays.
  SipMessageCmdDataInner odd;
  odd.set_var(999);
  odd.set_custom("{\"crypto\":{\"cryptokey\":{\"receiverprefix\":[1,2,{\"a\":{}}]}}}");
  PushCommand(odd);
  SipMessageCmdDataInner deep;
  deep.set_var(301);
  // 5000 opening and 5000 closing brackets are balanced JSON, so the depth alone is what is being
  // tested.
  deep.set_custom(std::string(5000, '[') + std::string(5000, ']'));
  PushCommand(deep);
  // An unknown code is handed on like any other; JSON nested past the parser's limit stays text.
  EXPECT_TRUE(WaitNotice(999, "\"receiverprefix\":\t[1, 2"));
  EXPECT_TRUE(WaitNotice(301, "\"custom\":\t\"[[["));
  uint32_t next = 0;
  ASSERT_EQ(0, queryMultiMediaMeetings(&next, 0, nullptr));
  EXPECT_EQ(200, Await(next).reason);
}

TEST_F(MeetingRequestsTest, SecretsNeverReachTheTraceAtItsHighestLevel) {
  // SdkSession sets this level. The check guards the test's meaning: at a lower level lines could
  // be missing, and the search below would pass without proving anything.
  ASSERT_EQ(13, g_traceLevel);
  const char* password = "Pw-Only-The-Host-Knows";
  const std::string id = CreateMeeting(password);
  std::string scrambled;
  ASSERT_EQ(0, qx::schema::ScrambledMeetingPassword(password, &scrambled));
  ASSERT_TRUE(connector_.meetings->directory().MemberJoined(id, kUser));
  // A member list and a notice carrying media keys.
  connector_.ScriptReply(51, {0, MemberListBody(2, true)});
  uint32_t serial = 0;
  serial = 0;
  ASSERT_EQ(0, queryMeetingMembers(&serial, 1, id.c_str()));
  Result r = Await(serial);
  EXPECT_EQ(200, r.reason);
  // The host must receive the key. Otherwise a key dropped on the way would look the same as one
  // kept out of the trace.
  EXPECT_NE(std::string::npos, r.text.find("K3yMaterial-do-not-log"));  // the host gets it
  SipMessageCmdDataInner n;
  n.set_var(601);
  n.set_who("bob");
  n.set_cryptokey("Notice-Key-do-not-log");
  n.set_custom("{\"confpwd\":\"Conf-Pwd-do-not-log\"}");
  PushCommand(n);
  // Waits for the notice before reading the trace, so that the lines logged on its way to the host
  // are already there.
  ASSERT_TRUE(WaitNotice(601, "Notice-Key-do-not-log"));
  // Nothing resets the recorder during this test, so the lines reach back to the session's start
  // and cover the login, the creation with its password, the member list and the notice. The
  // scrambled password is searched for as well as the plain one.
  for (const std::string& line : Recorder::Get().lines()) {
    for (const std::string& secret : {std::string(password), scrambled, std::string("K3yMaterial-do-not-log"),
                                      std::string("Notice-Key-do-not-log"), std::string("Conf-Pwd-do-not-log")})
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
  }
}

}  // namespace
