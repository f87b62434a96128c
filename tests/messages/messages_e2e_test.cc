// Messages, profile, presence and contacts through the inner interface, the service core and
// the request manager to a devserver on loopback that keeps them in SQLite. The second client
// runs in a process of its own (msg_peer), since the core is one per process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/no_call_machine.h"
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "core/voq_client_messages.h"
#include "devserver/dev_messages.h"
#include "devserver/login_service.h"
#include "foundation/trace.h"
#include <zlib.h>

#include "foundation/base64.h"
#include "foundation/scrambler.h"
#include "login/ConfirmMsg.pb.h"
#include "login/PushMsg.pb.h"
#include "login/SyncMsgResp.pb.h"
#include "login/DZREventData.pb.h"
#include "login/MsgLite.pb.h"
#include "login/MsgOperation.pb.h"
#include "login/SendMsg.pb.h"
#include "login/PublishPresence.pb.h"
#include "login/PublishPresenceResp.pb.h"
#include "login/UserAuth.pb.h"
#include "messages/msg_host.h"
#include "messages/raw_client.h"
#include "platform/clock.h"
#include "schema/coder.h"
#include "support/testsupport.h"

namespace {

using msgtest::HostEvent;
using msgtest::MsgHost;

const char kApp[] = "app-msg";

// SetUp registers this token with the login service, and Login, RawSession and Peer present it, so
// they all have to derive it from here.
std::string Token(const std::string& user) { return "tok-" + user; }

MsgLiteInner Envelope(uint32_t type, uint32_t serial, const google::protobuf::MessageLite& inner) {
  return qxtest::InnerEnvelope(type, serial, inner);
}

// A pushed message (type 19) framed as the service writes it to the connection.
std::string PushFrame(const PushMsgInner& push) {
  TProtobufCoder body;
  body.EncodeMessage(push);
  MsgLiteInner env;
  env.set_type(19);
  env.set_errorcode(200);
  // No plainlen is set, which tells the client that the body is in the clear. Tests that need a
  // scrambled push build the envelope themselves.
  env.set_data(std::string(body.Encoded()));
  TProtobufCoder frame;
  frame.EncodeMessage(env);
  return std::string(frame.Encoded());
}

// The key=value lines a peer process wrote.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  // A file that does not exist yet gives an empty map, so a test can poll for a key such as "done"
  // while the peer is still running. The split is at the first '=', which lets a value contain
  // others.
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Runs the server and one client core inside the test process. The core's callbacks land in
// MsgHost, where tests wait for them, while login_, messages_ and seen_ show the server's side of
// the same traffic. Further users join either as a RawClient, whose envelopes the test writes by
// hand, or as a peer process with a core of its own.
class MessagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ahead of everything else: lets a test see the frames clients send, and answer some itself.
    server_.AddFrameHandler([this](qx::devserver::Connection& c, const uint8_t* frame, size_t size) {
      // Returning false hands the frame on to the handlers added after this one. A frame is
      // therefore recorded in seen_ without being used up, unless the intercept says that it has
      // answered it.
      MsgLiteInner env;
      if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
      std::function<bool(qx::devserver::Connection&, const MsgLiteInner&)> intercept;
      {
        std::lock_guard<std::mutex> lock(seen_mu_);
        seen_.push_back(env);
        // The intercept is copied under the lock and called after its release, so it may take
        // other locks or send a reply without blocking Seen, and SetIntercept can replace it
        // meanwhile.
        intercept = intercept_;
      }
      return intercept && intercept(c, env);
    });
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    // The accounts are registered and the services connected before Start, so that the first
    // client to connect finds them ready.
    for (const char* user : {"alice", "bob", "carol"}) login_->AddAccount(kApp, user, Token(user));
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());

    // MsgHost is one per process. What an earlier test left in it has to go before the new core
    // starts calling back, or Event could return a stale result.
    MsgHost::Get().Reset();
    SetTraceConsoleEcho(false);
    ClientCallBackInterface callbacks = MsgHost::Get().Callbacks();
    ASSERT_EQ(0, servicecoreInitialize(&callbacks));
    setInternalDNS(0, nullptr, -1);
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", server_.port(), "127.0.0.1", 1, nullptr, 0));
    // Set for each test, since one of them finishes with encryption switched off.
    setEncryptEnabled(true);
  }
  void TearDown() override {
    // The client core is shut down first, while the services and the server it talks to still
    // exist.
    unInitialize();
    messages_.reset();
    server_.Stop();
  }

  void Login(const std::string& user) {
    uint32_t serial = 0;
    ASSERT_EQ(0, connectToVOQ(&serial, user.c_str(), Token(user).c_str(), kApp, 20, "imei-e2e", 5, 1, 3, "", "",
                              "", "", ""));
    // A return value of 0 above means only that the attempt has started; the outcome arrives later
    // through a callback. If the wait fails, ASSERT leaves Login but not the calling test, whose
    // later checks may then fail as a consequence.
    ASSERT_TRUE(MsgHost::Get().WaitFor([] { return MsgHost::Get().connect_reason() == 200; }, 10000));
  }

  // A logged-in session of `user` spoken to by hand.
  std::unique_ptr<qxtest::RawClient> RawSession(const std::string& user, uint32_t device) {
    auto raw = std::make_unique<qxtest::RawClient>(server_.port());
    UserAuthInner auth;
    auth.set_authtype(3);
    auth.set_appid(kApp);
    auth.set_username(user);
    auth.set_token(Token(user));
    // The core logs in as device 20, so a second session of the same user needs another number,
    // such as 7 for alice.
    auth.set_device(device);
    auth.set_networktype(1);
    // These are EXPECTs because a gtest ASSERT needs a function returning void, and this one
    // returns the client. A failed login therefore still hands back a session.
    EXPECT_TRUE(raw->Send(Envelope(20, 1, auth)));
    MsgLiteInner reply;
    EXPECT_TRUE(raw->Receive(&reply));
    EXPECT_EQ(reply.errorcode(), 200u);
    return raw;
  }

  // The first event of `kind` for `serial` (serial 0: any), waiting for it.
  HostEvent Event(const std::string& kind, uint32_t serial = 0, int timeout_ms = 5000) {
    // The recorded events are searched from the beginning and not consumed, so one that came in
    // before the call is found too. With serial 0 this means the oldest event of the kind, even if
    // the test has already looked at it. After a timeout the failure is recorded and an empty
    // event is returned.
    HostEvent found;
    bool ok = MsgHost::Get().WaitFor(
        [&] {
          for (const HostEvent& e : MsgHost::Get().events()) {
            if (e.kind == kind && (serial == 0 || e.serial == serial)) {
              found = e;
              return true;
            }
          }
          return false;
        },
        timeout_ms);
    EXPECT_TRUE(ok) << "no " << kind << " event";
    return found;
  }

  // Starts the peer process; its report lands in the returned path.
  std::unique_ptr<qxtest::Process> Peer(const std::string& user, const std::vector<std::string>& extra,
                                        std::string* report) {
    *report = dir_.file(user + ".report");
    std::vector<std::string> argv = {qxtest::BinaryDir() + "/tests/messages/msg_peer",
                                     "--port", std::to_string(server_.port()),
                                     "--app", kApp,
                                     "--user", user,
                                     "--token", Token(user),
                                     "--report", *report};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The report and the log are both named after the user, so two peers of the same user within
    // one test would share their files.
    return std::make_unique<qxtest::Process>(argv, dir_.file(user + ".log"));
  }
  static bool WaitExit(qxtest::Process* p, int timeout_ms) {
    // Measured on the system's steady clock, because the fixture's own clock moves when a test
    // advances it and says nothing about how long a process has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (p->running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Sends count texts to `to`, moving the clock past the flood window after every 500.
  void SendMany(const std::string& to, int count) {
    // Results of earlier calls stay in the host, so the target is counted from here: in a second
    // batch of 1000 the first wait is for 1000 + 500 = 1500 results.
    const size_t before = MsgHost::Get().send_results().size();
    for (int i = 0; i < count; ++i) {
      uint32_t serial = 0;
      // The text depends on the sender's name and the index alone, so a receiver can work out what
      // to expect. The index starts at 0 in each call, which puts message i at version i + 1 for a
      // new receiver.
      const std::string text = msgtest::MessageText("alice", i);
      ASSERT_EQ(0, sendTextMessage(&serial, 1, to.c_str(), text.c_str(), "", false, ""));
      // The second condition covers a count that is no multiple of 500: with 1200 the loop pauses
      // after 500, 1000 and 1200. The results are awaited before the clock is moved, so that no
      // send is still open when 61 seconds pass at once.
      if ((i + 1) % 500 == 0 || i + 1 == count) {
        const size_t want = before + static_cast<size_t>(i + 1);
        ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return MsgHost::Get().send_results().size() >= want; }, 60000));
        msgtest::AdvanceGently(&clock_.clock(), 61000);
      }
    }
  }

  // Every envelope a client sent, in order (server thread writes, test reads under the lock).
  std::vector<MsgLiteInner> Seen(uint32_t type) {
    std::lock_guard<std::mutex> lock(seen_mu_);
    std::vector<MsgLiteInner> out;
    for (const auto& e : seen_)
      if (e.type() == type) out.push_back(e);
    return out;
  }
  void SetIntercept(std::function<bool(qx::devserver::Connection&, const MsgLiteInner&)> f) {
    std::lock_guard<std::mutex> lock(seen_mu_);
    intercept_ = std::move(f);
  }
  qx::devserver::ConnectionId ClientConnection(const std::string& user) {
    // The last accepted login wins, so a raw session opened later for the same user would be
    // returned in place of the core's connection. Without an accepted login the result is 0.
    qx::devserver::ConnectionId id = 0;
    for (const auto& r : login_->logins())
      if (r.userName == user && r.accepted) id = r.connection;
    return id;
  }

  // Guards seen_ and intercept_, which the server's thread uses while the test reads or replaces
  // them.
  std::mutex seen_mu_;
  std::vector<MsgLiteInner> seen_;
  // Set before traffic starts; true when it answered the envelope itself.
  std::function<bool(qx::devserver::Connection&, const MsgLiteInner&)> intercept_;
  // Guards scripted_, the reply that an intercept sends from the server's thread while the test
  // changes it from case to case. It is separate from seen_mu_, which covers the recorded frames.
  std::mutex scripted_mu_;
  MsgLiteInner scripted_;
  // Starts at the present wall time and is then stepped by the tests, which lets them pass the
  // flood window and the user-state interval without waiting. Declared ahead of the server and the
  // services, it is also destroyed after them.
  qx::ScopedManualClock clock_{static_cast<int64_t>(qx::WallMs())};
  qxtest::TempDir dir_;
  // Declared before the two services that hold its address, so that they are destroyed first. The
  // directory comes earlier still, because the database inside it has to outlast the service that
  // has it open.
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::LoginService> login_;
};

TEST_F(MessagesE2E, TwoThousandMessagesBothWaysThenAnOfflineReceiverSyncs) {
  // Set before the login, so that the first message already counts at this frequency.
  setConfirmMsgVersionFrequency(25);
  Login("alice");
  std::string bob_report;
  auto bob = Peer("bob", {"--to", "alice", "--send", "1000", "--split", "500", "--expect", "1000", "--from", "alice",
                          "--freq", "25", "--timeout-ms", "120000", "--hold", dir_.file("bob.hold")},
                  &bob_report);
  // Bob is online before alice writes, so that every message reaches him as a push.
  ASSERT_TRUE(MsgHost::Get().WaitFor(
      [&] {
        for (const auto& r : login_->logins())
          if (r.userName == "bob" && r.accepted) return true;
        return false;
      },
      20000));
  SendMany("bob", 1000);

  MsgHost& host = MsgHost::Get();
  ASSERT_TRUE(host.WaitFor([&] { return host.contiguous() >= 1000; }, 120000)) << host.contiguous();
  ASSERT_TRUE(host.WaitFor([&] { return ReadReport(bob_report).count("done"); }, 120000));
  // Every 25 received messages a confirmation of the newest one is made; one still queued when
  // the next is made gives way to it, so the server sees at most 40, the last of them 1000.
  EXPECT_TRUE(host.WaitFor([&] { return messages_->service().last_confirmed("alice") == 1000; }, 10000));
  EXPECT_TRUE(host.WaitFor([&] { return messages_->service().last_confirmed("bob") == 1000; }, 10000));
  EXPECT_LE(messages_->service().confirmations("alice"), 40u);
  EXPECT_LE(messages_->service().confirmations("bob"), 40u);
  // The path given to bob as --hold is created only now, after both confirmations have been
  // checked, and the wait for his exit follows.
  qxtest::WriteFile(dir_.file("bob.hold"), "");
  ASSERT_TRUE(WaitExit(bob.get(), 120000));
  auto report = ReadReport(bob_report);
  EXPECT_EQ(report["login"], "200");
  EXPECT_EQ(report["send_ok"], "1000");
  EXPECT_EQ(report["received"], "1000");
  EXPECT_EQ(report["bad_content"], "0");
  EXPECT_EQ(report["duplicates"], "0");
  EXPECT_EQ(report["nonconsecutive"], "0");

  int sent_ok = 0;
  for (const auto& [serial, reason] : host.send_results()) sent_ok += reason == 200 ? 1 : 0;
  EXPECT_EQ(sent_ok, 1000);
  auto received = host.received();
  ASSERT_EQ(received.size(), 1000u);
  EXPECT_EQ(host.duplicates(), 0);
  int i = 0;
  // The loop checks the order as well as the number: entry i must have version i + 1 and bob's
  // text number i, so a gap or a swapped message fails at the place where it occurs.
  for (const auto& [version, m] : received) {
    EXPECT_EQ(version, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(m.sender, "bob");
    EXPECT_EQ(m.content, msgtest::MessageText("bob", i)) << "message " << i;
    ++i;
  }

  // Carol is offline while alice writes to her; after her login she syncs all of them.
  SendMany("carol", 1000);
  // All 1000 messages are stored before carol's process exists, so whatever she receives was kept
  // for her while she was away.
  EXPECT_EQ(messages_->store().LastVersion("carol"), 1000u);
  std::string carol_report;
  auto carol = Peer("carol", {"--expect", "1000", "--from", "alice", "--timeout-ms", "120000"}, &carol_report);
  ASSERT_TRUE(WaitExit(carol.get(), 120000));
  report = ReadReport(carol_report);
  EXPECT_EQ(report["received"], "1000");
  EXPECT_EQ(report["bad_content"], "0");
  EXPECT_EQ(report["duplicates"], "0");
  EXPECT_EQ(report["contiguous"], "1000");
  // 1000 versions at ten to a request make 100 requests, which leaves no room for asking for the
  // same versions twice.
  EXPECT_EQ(report["syncs"], "100") << "ten versions per sync";
}

TEST_F(MessagesE2E, WithdrawDeleteAndReceiptsChangeWhatTheServerAnswers) {
  Login("alice");
  auto bob = RawSession("bob", 2);
  for (int i = 0; i < 3; ++i) {
    uint32_t serial = 0;
    ASSERT_EQ(0, sendTextMessage(&serial, 1, "bob", ("note " + std::to_string(i)).c_str(), "", false, ""));
  }
  MsgHost& host = MsgHost::Get();
  ASSERT_TRUE(host.WaitFor([&] { return host.send_results().size() == 3; }, 5000));
  // The message id is not part of what the sender passed in, so the test reads it from the store
  // in order to name the message in the withdrawal.
  auto first = messages_->store().Fetch("bob", {1});
  ASSERT_EQ(first.size(), 1u);

  uint32_t withdraw = 0, bad_withdraw = 0;
  // The last argument selects the operation: 1 withdraws a message named by its id, and 0, used
  // further down, deletes one named by its version in the caller's own account.
  ASSERT_EQ(0, operateMessage(&withdraw, "", first[0].msg_id.c_str(), 1));
  ASSERT_EQ(0, operateMessage(&bad_withdraw, "", "no-such-id", 1));
  EXPECT_EQ(Event("operate", withdraw).reason, 200);
  EXPECT_EQ(Event("operate", bad_withdraw).reason, 404);

  // Bob has read up to version 2 (his confirmation); version 3 is unread.
  ConfirmMsgInner confirm;
  confirm.set_version(2);
  // The confirmation gets no answer that the test could wait for, so the wait below watches the
  // store instead.
  ASSERT_TRUE(bob->Send(Envelope(15, 9, confirm)));
  ASSERT_TRUE(host.WaitFor([&] { return messages_->store().Confirmed("bob") == 2; }, 5000));
  // Versions 2 and 3 are still the ordinary notes: withdrawing the first one changed it in place
  // and added its notice as version 4.
  auto second = messages_->store().Fetch("bob", {2, 3});
  ASSERT_EQ(second.size(), 2u);
  uint32_t read = 0, unread = 0;
  ASSERT_EQ(0, queryMsgReceipt(&read, second[0].msg_id.c_str(), ""));
  ASSERT_EQ(0, queryMsgReceipt(&unread, second[1].msg_id.c_str(), ""));
  HostEvent r = Event("receipt", read);
  EXPECT_EQ(r.reason, 200);
  // The time of reading is set when the confirmation is handled, so the text is compared only up
  // to that key. The unread receipt has no such value and is compared whole.
  EXPECT_NE(r.json.find("\"haveread\":\t[{\n\t\t\t\"useracc\":\t\"bob\",\n\t\t\t\"time\":"), std::string::npos) << r.json;
  EXPECT_EQ(r.json.find("unread"), std::string::npos);
  EXPECT_EQ(Event("receipt", unread).json, "{\n\t\"unread\":\t[{\n\t\t\t\"useracc\":\t\"bob\"\n\t\t}]\n}");

  // Bob writes three messages to alice and withdraws the first; alice deletes the second.
  for (int i = 0; i < 3; ++i) {
    SendMsgInner m;
    m.set_msgreceiver("alice");
    m.set_msgcontent("from bob " + std::to_string(i));
    ASSERT_TRUE(bob->Send(Envelope(29, 20 + i, m)));
  }
  ASSERT_TRUE(host.WaitFor([&] { return host.contiguous() == 3; }, 5000));
  MsgOperationInner op;
  // The id is the one alice's host was given with version 1, which shows that the id travels with
  // the push and names the same message on the server.
  op.set_msgid(host.received().at(1).msg_id);
  op.set_type(1);
  ASSERT_TRUE(bob->Send(Envelope(72, 30, op)));
  ASSERT_TRUE(host.WaitFor([&] { return host.contiguous() == 4; }, 5000)) << "the notice is pushed";
  EXPECT_EQ(host.received().at(4).type, static_cast<int>(qxdev::kWithdrawNoticeType));
  uint32_t del = 0, del_again = 0;
  ASSERT_EQ(0, operateMessage(&del, "2", "", 0));
  // The first result is awaited before the delete is repeated, so the 404 below can only mean that
  // the version is already gone.
  EXPECT_EQ(Event("operate", del).reason, 200);
  ASSERT_EQ(0, operateMessage(&del_again, "2", "", 0));
  EXPECT_EQ(Event("operate", del_again).reason, 404);

  uint32_t sync = 0;
  // Four versions are asked for and three come back: 1 now reads as a notice, 2 was deleted, 3 is
  // untouched and 4 is the pushed notice.
  ASSERT_EQ(0, syncMessage(&sync, "1,2,3,4"));
  HostEvent synced = Event("sync", sync);
  EXPECT_EQ(synced.reason, 200);
  cJSON* root = cJSON_Parse(synced.json.c_str());
  ASSERT_NE(root, nullptr);
  cJSON* list = cJSON_GetObjectItem(root, "messages");
  ASSERT_EQ(cJSON_GetArraySize(list), 3) << synced.json;
  // Values are compared as printed JSON, so a missing key gives an empty string while an empty
  // text gives two quote characters. cJSON_PrintUnformatted allocates its result, which has to be
  // freed after the copy. The lambda reads from root, so root must not be deleted before the last
  // call.
  auto field = [&](int i, const char* key) {
    cJSON* item = cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), key);
    char* text = item ? cJSON_PrintUnformatted(item) : nullptr;
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
  };
  EXPECT_EQ(field(0, "version"), "1");
  EXPECT_EQ(field(0, "msgType"), "24") << "the withdrawn message reads as a notice";
  EXPECT_EQ(field(0, "msgContent"), "\"\"");
  EXPECT_EQ(field(1, "version"), "3") << "the deleted version is gone";
  EXPECT_EQ(field(2, "version"), "4");
  cJSON_Delete(root);
}

TEST_F(MessagesE2E, ProfilePresenceUserStateDevicesAndTopContacts) {
  Login("alice");
  MsgHost& host = MsgHost::Get();
  uint32_t s = 0;
  ASSERT_EQ(0, setPersonInfo(&s, "Al", 1, "2000-01-01", "hi"));
  EXPECT_EQ(Event("setprofile", s).json, "1") << "the profile's version";
  // An assignment yields an lvalue in C++, so its address can be passed on. Clearing the slot
  // makes the call choose a new serial; a nonzero number in it would be used as the serial, as the
  // candidate test does.
  ASSERT_EQ(0, getPersonInfo(&(s = 0), "alice"));
  EXPECT_EQ(Event("profile", s).json,
            "{\n\t\"nickname\":\t\"Al\",\n\t\"birth\":\t\"2000-01-01\",\n\t\"sign\":\t\"hi\",\n\t\"sex\":\t1,\n"
            "\t\"version\":\t1\n}");
  ASSERT_EQ(0, getPersonInfo(&(s = 0), "nobody"));
  EXPECT_EQ(Event("profile", s).reason, 404);
  EXPECT_EQ(Event("profile", s).json, "");

  for (const char* c : {"x", "y", "z"}) ASSERT_EQ(0, setTopContact(&(s = 0), c, true));
  ASSERT_EQ(0, setTopContact(&(s = 0), "y", false));
  EXPECT_EQ(Event("settop", s).reason, 200);
  ASSERT_EQ(0, getTopContact(&(s = 0)));
  EXPECT_EQ(Event("topcontacts", s).json, "{\n\t\"contacts\":\t[\"x\", \"z\"]\n}");
  EXPECT_EQ(setTopContact(&(s = 0), "", true), 171130);

  // A second device of alice and a session of bob, spoken to by hand.
  auto alice2 = RawSession("alice", 7);
  // The second login triggers this push, which lists both devices, 20 being the core's own. The
  // query that follows leaves the asking device out and answers with 7 alone.
  HostEvent devices = Event("devicepush");
  EXPECT_EQ(devices.json,
            "{\n\t\"devices\":\t[{\n\t\t\t\"deviceType\":\t20,\n\t\t\t\"state\":\t\"1\"\n\t\t}, {\n"
            "\t\t\t\"deviceType\":\t7,\n\t\t\t\"state\":\t\"1\"\n\t\t}]\n}");
  ASSERT_EQ(0, getOnlineMultiDevice(&(s = 0)));
  EXPECT_EQ(Event("devices", s).json, "{\n\t\"devices\":\t[{\n\t\t\t\"deviceType\":\t7,\n\t\t\t\"state\":\t\"1\"\n\t\t}]\n}");
  auto bob = RawSession("bob", 2);

  const char* members[] = {"bob", "carol"};
  ASSERT_EQ(0, getUserState(&(s = 0), members, 2));
  // Bob's network 1 and device 2 are what RawSession logged in with. Carol has no session, so her
  // entry has state 0 and lacks both keys.
  EXPECT_EQ(Event("userstate", s).json,
            "{\n\t\"users\":\t[{\n\t\t\t\"useracc\":\t\"bob\",\n\t\t\t\"network\":\t1,\n\t\t\t\"state\":\t1,\n"
            "\t\t\t\"device\":\t2\n\t\t}, {\n\t\t\t\"useracc\":\t\"carol\",\n\t\t\t\"state\":\t0\n\t\t}]\n}");
  EXPECT_EQ(getUserState(&(s = 0), members, 2), 171146) << "within 3 seconds of the last one";
  // The clock has not moved since the accepted query, which is why the call above was refused.
  // Exactly 3000 ms later is enough: the end of the interval is already outside it.
  clock_->AdvanceMs(3000);
  EXPECT_EQ(getUserState(&(s = 0), members, 2), 0);
  const char* with_null[] = {"bob", nullptr};
  // Moved on again so that the interval cannot be the reason for the refusal; what remains is the
  // null member.
  clock_->AdvanceMs(3000);
  EXPECT_EQ(getUserState(&(s = 0), with_null, 2), 171130);

  // Presence set by alice reaches bob; bob's reaches alice.
  ASSERT_EQ(0, publishPresence(&(s = 0), 1, 2, "busy"));
  EXPECT_EQ(Event("presence", s).reason, 200);
  MsgLiteInner push;
  // Other pushes may be queued for bob ahead of the presence, so envelopes are read until type 17
  // turns up. A failed Receive ends the test, and with it the loop.
  do {
    ASSERT_TRUE(bob->Receive(&push));
  } while (push.type() != 17);
  PublishPresenceRespInner friends;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&friends, push.data()), 0);
  ASSERT_EQ(friends.friends_size(), 1);
  EXPECT_EQ(friends.friends(0).useracc(), "alice");
  EXPECT_EQ(friends.friends(0).nickname(), "Al");
  // The 5 matches a value that Login passes to connectToVOQ; the publishPresence call above
  // contains no 5.
  EXPECT_EQ(friends.friends(0).network(), 5u) << "the client's own network type";
  EXPECT_EQ(friends.friends(0).userdata(), "busy");

  PublishPresenceInner mine;
  mine.set_type(3);
  mine.set_subtype(4);
  mine.set_network(1);
  ASSERT_TRUE(bob->Send(Envelope(12, 5, mine)));
  HostEvent heard = Event("presencepush");
  cJSON* root = cJSON_Parse(heard.json.c_str());
  ASSERT_NE(root, nullptr);
  cJSON* f = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "friends"), 0);
  ASSERT_NE(f, nullptr);
  // The server sets the time, so it is read from the answer and put into the expected text. The
  // copy has to be made before cJSON_Delete frees the string it comes from.
  const std::string stamp = cJSON_GetObjectItem(f, "timestamp")->valuestring;
  cJSON_Delete(root);
  EXPECT_EQ(heard.json, "{\n\t\"friends\":\t[{\n\t\t\t\"useracc\":\t\"bob\",\n\t\t\t\"type\":\t3,\n\t\t\t\"subType\":\t4,\n"
                        "\t\t\t\"network\":\t1,\n\t\t\t\"timestamp\":\t\"" +
                            stamp + "\"\n\t\t}]\n}");
  (void)host;
}

}  // namespace

namespace {

// A plainlen that is absent or 0 marks a body in the clear; otherwise it gives the length to keep
// after unscrambling.
std::string Unscrambled(const MsgLiteInner& env) {
  return env.plainlen() ? qx::UnscrambleMessageBody(env.data(), env.plainlen()) : env.data();
}

// The result is compared byte for byte with what the client sent, so the level used here has to
// produce the same stream as the client's. The buffer starts at compressBound, the worst case, and
// is cut to the length that compress2 reports.
std::string Zlib(const std::string& text) {
  std::string out(compressBound(text.size()), '\0');
  uLongf len = out.size();
  compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
  out.resize(len);
  return out;
}

std::string B64(const std::string& bytes) { return Base64EncodeString(bytes); }

TEST_F(MessagesE2E, SendBodiesAreCompressedAboveTwoHundredBytesAndScrambled) {
  Login("alice");
  struct Case {
    const char* what;
    bool encrypt;
    std::string text;
    bool compressed;
    size_t data_size;   // 0: not checked
    uint32_t plain_len; // 0: sent in the clear
  };
  const Case cases[] = {
      {"200 bytes travel as they are", true, std::string(200, 'a'), false, 0, 0},
      {"201 bytes travel compressed", true, std::string(201, 'b'), true, 0, 0},
      {"a 13-byte body is sent as 16 scrambled bytes", true, "1234567", false, 16, 13},
      {"encryption off: in the clear", false, "1234567", false, 13, 0},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    setEncryptEnabled(c.encrypt);
    uint32_t serial = 0;
    ASSERT_EQ(0, sendTextMessage(&serial, 1, "b", c.text.c_str(), "", false, ""));
    // Frames from earlier cases stay in the list, so the case's own frame is the one at index, and
    // the wait lasts until the list has grown beyond it.
    ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return Seen(29).size() > index; }, 5000)) << c.what;
    const MsgLiteInner env = Seen(29)[index++];
    if (c.data_size) {
      EXPECT_EQ(env.data().size(), c.data_size) << c.what;
    }
    if (c.plain_len) {
      EXPECT_EQ(env.plainlen(), c.plain_len) << c.what;
    } else if (!c.encrypt) {
      EXPECT_FALSE(env.has_plainlen()) << c.what;
    } else {
      // Scrambled data comes in whole blocks of 8 bytes, so the true length has to travel beside
      // it: a 13-byte body becomes 16 bytes, and plainlen 13 tells the receiver to drop the last
      // three.
      EXPECT_EQ(env.data().size() % 8, 0u) << c.what;
      EXPECT_NE(env.plainlen(), 0u) << c.what;
    }
    SendMsgInner m;
    ASSERT_EQ(TProtobufCoder::DecodeMessage(&m, Unscrambled(env)), 0) << c.what;
    EXPECT_EQ(m.msgreceiver(), "b");
    // The length field is present only with a compressed text. Its presence tells the receiver to
    // inflate, and its value is the size before compression: 201 in the second case.
    EXPECT_EQ(m.has_uncompresslen(), c.compressed) << c.what;
    if (c.compressed) {
      EXPECT_EQ(m.uncompresslen(), c.text.size());
      EXPECT_EQ(m.msgcontent(), Zlib(c.text)) << c.what;
    } else {
      EXPECT_EQ(m.msgcontent(), c.text) << c.what;
    }
  }
}

TEST_F(MessagesE2E, ReceivedBodiesThatFailToInflateOrUnscramble) {
  // The server's answer to the next sync, made by the test.
  SetIntercept([this](qx::devserver::Connection& c, const MsgLiteInner& req) {
    if (req.type() != 27) return false;
    std::lock_guard<std::mutex> lock(scripted_mu_);
    MsgLiteInner reply = scripted_;
    reply.set_type(27);
    // The client matches an answer to its request by this number, so the scripted reply has to
    // repeat the one it was asked with.
    reply.set_clientno(req.clientno());
    TProtobufCoder coder;
    coder.EncodeMessage(reply);
    c.SendRaw(std::string(coder.Encoded()));
    return true;
  });
  Login("alice");

  // Builds a reply holding one message of version 7. An uncompress_len of 0 leaves that field out.
  // The delta shifts the declared plain length away from the true one and has an effect only when
  // the body is scrambled.
  auto sync_reply = [](const std::string& content, uint32_t uncompress_len, bool scramble, int32_t plain_len_delta) {
    SyncMsgRespInner resp;
    InstantMessage* m = resp.add_messages();
    m->set_version(7);
    m->set_msgcontent(content);
    if (uncompress_len) m->set_uncompresslen(uncompress_len);
    TProtobufCoder coder;
    coder.EncodeMessage(resp);
    const std::string body(coder.Encoded());
    MsgLiteInner env;
    env.set_errorcode(200);
    if (scramble) {
      env.set_data(qx::ScrambleMessageBody(body));
      env.set_plainlen(static_cast<uint32_t>(static_cast<int32_t>(body.size()) + plain_len_delta));
    } else {
      env.set_data(body);
    }
    return env;
  };
  const std::string text = std::string(300, 'z') + " end";
  struct Case {
    const char* what;
    MsgLiteInner reply;
    int result;
    std::string content_b64;  // empty: no JSON at all; "=": an empty text
  };
  // The failures differ in how much survives. When the text of a message cannot be inflated, the
  // list still arrives with its version and an empty text, under result 171142. When the whole
  // body cannot be unscrambled there is no list to report, so the host gets 171132 and no JSON.
  const Case cases[] = {
      {"compressed text", sync_reply(Zlib(text), static_cast<uint32_t>(text.size()), true, 0), 200, B64(text)},
      // Compressed bytes are never handed over as a text: the message is listed empty.
      {"inflate failure lists the message empty", sync_reply("not zlib", 40, false, 0), 171142, "="},
      {"uncompressLen over the limit", sync_reply(Zlib(text), 0xFFFFFFFFu, false, 0), 171142, "="},
      {"plainLen past the data", sync_reply("x", 0, true, 64), 171132, ""},
      {"plainLen a block short", sync_reply("x", 0, true, -8), 171132, ""},
  };
  for (const Case& c : cases) {
    {
      // The reply is in place before the request goes out, and the event is awaited before the
      // next case replaces it, so a case cannot receive its neighbour's answer.
      std::lock_guard<std::mutex> lock(scripted_mu_);
      scripted_ = c.reply;
    }
    uint32_t serial = 0;
    ASSERT_EQ(0, syncMessage(&serial, "7"));
    HostEvent e = Event("sync", serial);
    EXPECT_EQ(e.reason, c.result) << c.what;
    if (c.content_b64.empty()) {
      EXPECT_EQ(e.json, "") << c.what;
      continue;
    }
    cJSON* root = cJSON_Parse(e.json.c_str());
    ASSERT_NE(root, nullptr) << c.what;
    cJSON* m = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "messages"), 0);
    const std::string want = c.content_b64 == "=" ? "" : c.content_b64;
    EXPECT_STREQ(cJSON_GetObjectItem(m, "msgContent")->valuestring, want.c_str()) << c.what;
    EXPECT_EQ(cJSON_GetObjectItem(m, "version")->valueint, 7) << c.what;
    cJSON_Delete(root);
  }

  // A pushed message with a body that does not unscramble is dropped; a good one is delivered.
  const qx::devserver::ConnectionId conn = ClientConnection("alice");
  PushMsgInner push;
  push.set_version(9);
  push.set_msgcontent("pushed");
  push.set_msgsender("bob");
  TProtobufCoder coder;
  coder.EncodeMessage(push);
  const std::string body(coder.Encoded());
  const int duplicates = MsgHost::Get().duplicates();
  // The damaged push goes first on the same connection, so once the good one has arrived the
  // damaged one has been dealt with. Both have version 9, and a delivered first copy would have
  // made the second a duplicate. Nine bytes too many is more than padding to a block of 8 can
  // account for.
  for (uint32_t plain_len : {static_cast<uint32_t>(body.size() + 9), static_cast<uint32_t>(body.size())}) {
    MsgLiteInner env;
    env.set_type(19);
    env.set_errorcode(200);
    env.set_data(qx::ScrambleMessageBody(body));
    env.set_plainlen(plain_len);
    TProtobufCoder frame;
    frame.EncodeMessage(env);
    ASSERT_TRUE(server_.Send(conn, std::string(frame.Encoded())));
  }
  ASSERT_TRUE(MsgHost::Get().WaitFor([] { return MsgHost::Get().received().count(9) == 1; }, 5000));
  EXPECT_EQ(MsgHost::Get().duplicates(), duplicates) << "the damaged push was dropped";
  EXPECT_EQ(MsgHost::Get().received().at(9).content, "pushed");
}

TEST_F(MessagesE2E, TheRedPacketTokenStaysOutOfTheTrace) {
  SetTraceConsoleEcho(false);
  // Debug level makes the trace as talkative as it gets here, and exchange returns the old level,
  // which is shared by the whole process and put back below.
  const int level = g_traceLevel.exchange(TRACE_DEBUG);
  OpenTraceFile();
  Login("alice");
  uint32_t serial = 0;
  ASSERT_EQ(0, getRedpacketToken(&serial));
  HostEvent e = Event("redpacket", serial);
  cJSON* root = cJSON_Parse(e.json.c_str());
  ASSERT_NE(root, nullptr);
  const std::string token = cJSON_GetObjectItem(root, "redPacketToken")->valuestring;
  cJSON_Delete(root);
  // The trace is closed and the level restored before the checks that follow, because a failing
  // ASSERT returns from the test at once.
  CloseTraceFile();
  g_traceLevel = level;
  // A search for an empty string matches at position 0 of any line, so an empty token would make
  // the loop below fail for the wrong reason.
  ASSERT_FALSE(token.empty());
  const auto lines = MsgHost::Get().trace_lines();
  // Without any lines the loop would check nothing and the test would pass.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace

namespace {

// A call machine whose current call is with bob; it keeps the candidates it is handed.
class CallWithBob : public NoCallMachine {
 public:
  // Static because the machine is created by the factory inside the core, and the test has no
  // pointer to it. The list therefore outlives the machine, and nothing here clears it.
  static std::vector<std::string>& Candidates() {
    static std::vector<std::string> c;
    return c;
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  bool IsCurrentCallPeer(const std::string& account) override { return account == "bob"; }
  // The call's own candidate message went out under this serial: its result is the call's.
  static constexpr uint32_t kOwnSerial = 50000;
  // A result of 0 claims the send result for the call, so the host is not told; -1 leaves it to be
  // reported as usual.
  int OnP2PCandidateAnswer(uint32_t serial, int) override { return serial == kOwnSerial ? 0 : -1; }
  int PushRemoteCandidate(const char* json) override {
    // The core hands candidates over while the test may be reading the list, so both sides take
    // this lock.
    std::lock_guard<std::mutex> lock(Lock());
    Candidates().emplace_back(json ? json : "");
    return 0;
  }
};

class CandidatesE2E : public MessagesE2E {
 protected:
  void SetUp() override {
    // The factory has to be set before the base SetUp initialises the core. In the same way,
    // TearDown removes it only after the base has shut that core down.
    SetCallMachineFactory([](ServiceCore*) -> QXCallMachine* { return new CallWithBob; });
    MessagesE2E::SetUp();
  }
  void TearDown() override {
    MessagesE2E::TearDown();
    SetCallMachineFactory(nullptr);
  }
};

TEST_F(CandidatesE2E, ACandidateReachesTheCallOnlyFromTheCurrentPeer) {
  Login("alice");
  const qx::devserver::ConnectionId conn = ClientConnection("alice");
  struct Case {
    const char* sender;
    const char* ext;
    uint32_t type;
    bool with_version;
  };
  const Case cases[] = {
      {"mallory", "P2P", 13, false},  // not the peer: dropped
      {"bob", "p2p", 13, false},      // the peer, any letter case
      {"bob", "P2P", 1, false},       // not a candidate type: an ordinary message
      {"bob", "P2P", 13, true},       // with a version: to the call and as a message
  };
  int n = 0;
  for (const Case& c : cases) {
    PushMsgInner push;
    if (c.with_version) push.set_version(41);
    push.set_msgtype(c.type);
    push.set_msgsender(c.sender);
    // The candidate itself travels in the domain field, numbered by case, so the final list shows
    // which pushes got through. The marker in the extra options is sent as Base64.
    push.set_msgdomain(std::string("cand-") + std::to_string(n++));
    push.set_extopts(Base64EncodeString(c.ext));
    ASSERT_TRUE(server_.Send(conn, PushFrame(push)));
  }
  // Version 41 is on the last of four pushes sent in order over one connection, so its arrival
  // shows that the three before it have been handled as well.
  ASSERT_TRUE(MsgHost::Get().WaitFor([] { return MsgHost::Get().received().count(41) == 1; }, 5000));
  std::lock_guard<std::mutex> lock(CallWithBob::Lock());
  EXPECT_EQ(CallWithBob::Candidates(), (std::vector<std::string>{"cand-1", "cand-3"}));
  int nover = 0;
  for (const HostEvent& e : MsgHost::Get().events()) nover += e.kind == "nover" ? 1 : 0;
  EXPECT_EQ(nover, 1) << "only the ordinary message without version reaches the host as such";
}

TEST_F(CandidatesE2E, TheCallsOwnSendResultDoesNotReachTheHost) {
  Login("alice");
  // The slots are filled beforehand, so the calls use these numbers as their serials. The first is
  // the one CallWithBob claims, and the second, one higher, is an ordinary send.
  uint32_t own = CallWithBob::kOwnSerial, other = CallWithBob::kOwnSerial + 1;
  ASSERT_EQ(0, sendTextMessage(&own, 13, "bob", "", "cand", false, "P2P"));
  ASSERT_EQ(0, sendTextMessage(&other, 1, "bob", "hi", "", false, ""));
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return MsgHost::Get().send_results().count(other) == 1; }, 5000));
  // Both frames did reach the server, so the missing result for the first is due to the call
  // having claimed it and not to a send that never left.
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return Seen(29).size() == 2; }, 5000));
  EXPECT_EQ(MsgHost::Get().send_results().count(own), 0u);
}

}  // namespace

namespace {

TEST_F(MessagesE2E, RequestsRefuseMissingArgumentsBeforeTakingASerial) {
  // Logged in first, so that the refusals below come from the arguments and not from a missing
  // connection.
  Login("alice");
  const char* none[] = {nullptr};
  const char* one[] = {"bob"};
  struct Case {
    const char* what;
    std::function<int(uint32_t*)> call;
    int result;
  };
  const Case cases[] = {
      {"profile: nothing given", [](uint32_t* s) { return setPersonInfo(s, nullptr, -1, nullptr, nullptr); }, 171130},
      {"profile query: empty", [](uint32_t* s) { return getPersonInfo(s, ""); }, 171130},
      {"user state: no members", [&](uint32_t* s) { return getUserState(s, one, 0); }, 171130},
      {"user state: a null member", [&](uint32_t* s) { return getUserState(s, none, 1); }, 171130},
      {"top contact: null", [](uint32_t* s) { return setTopContact(s, nullptr, true); }, 171130},
      {"text: no receiver", [](uint32_t* s) { return sendTextMessage(s, 1, "", "hi", "", false, ""); }, 171130},
      {"sync: no versions", [](uint32_t* s) { return syncMessage(s, ""); }, 171130},
      {"operate: neither version nor id", [](uint32_t* s) { return operateMessage(s, "", "", 1); }, 171130},
      {"receipt: neither id nor version", [](uint32_t* s) { return queryMsgReceipt(s, nullptr, nullptr); }, 171130},
      {"customer service: not an event", [](uint32_t* s) { return sendDZRMessage(s, 24, "u", "", "", "", "", ""); },
       171149},
  };
  for (const Case& c : cases) {
    uint32_t serial = 0;
    EXPECT_EQ(c.call(&serial), c.result) << c.what;
    // The slot starts at 0 and has to stay 0, so a caller can tell from it that no request is
    // under way and no result will follow.
    EXPECT_EQ(serial, 0u) << c.what << ": the serial slot is left alone";
  }
  EXPECT_EQ(setCompressLevel(0, 5), 171030);
  EXPECT_EQ(setCompressLevel(9, 1), 0);

  // A customer-service event that passes its rules reaches the server and comes back.
  uint32_t serial = 0;
  ASSERT_EQ(0, sendDZRMessage(&serial, 3, "os-acc", "hello", "", "", "", ""));
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return !Seen(126).empty(); }, 5000));
  EXPECT_NE(Seen(126)[0].plainlen(), 0u) << "scrambled while encryption is on";
}

TEST_F(MessagesE2E, SyncResultsCountTowardsTheConfirmation) {
  setConfirmMsgVersionFrequency(25);
  Login("alice");
  std::shared_ptr<ServiceCore> core = CurrentCore();
  // The results are fed straight into the core's callback table, without server traffic, so the
  // test controls the reason and the number of messages in each one.
  const ServiceCoreCallbacks& table = core->callbackTable();
  // Twenty-four failed syncs count one each; the twenty-fifth count makes a confirmation.
  for (int i = 0; i < 24; ++i) table.sync_message_result(core.get(), 1, 500, nullptr, 25);
  EXPECT_TRUE(Seen(15).empty());
  table.sync_message_result(core.get(), 1, 500, nullptr, 25);
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return Seen(15).size() == 1; }, 5000));
  // A good sync of 25 messages counts 25 at once.
  table.sync_message_result(core.get(), 2, 200, nullptr, 25);
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return Seen(15).size() == 2; }, 5000));
  // With reason 200 but no messages it counts one.
  table.sync_message_result(core.get(), 3, 200, nullptr, 0);
  // Nothing signals that a confirmation is not coming, so the test gives one a short time to
  // appear and then checks that the count is unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Seen(15).size(), 2u);
}

}  // namespace

namespace {

TEST_F(MessagesE2E, VersionsAboveTwoToTheFiftyThreeArriveExactly) {
  // Doubles of this size are 2048 apart. With base 616 below 2^64, base + 1 would round to 2^64 if
  // it passed through one on its way, and the lookup by exact version at the end would fail.
  const uint64_t base = 18446744073709551000ull;  // close to 2^64
  messages_->store().SeedVersion("alice", base);
  // The store, the confirmed position and the host all start at base, so bob's message becomes
  // base + 1 with no gap of unreceived versions below it.
  messages_->store().Confirm("alice", base, "earlier");
  MsgHost::Get().StartAt(base);
  Login("alice");
  auto bob = RawSession("bob", 2);
  SendMsgInner m;
  m.set_msgreceiver("alice");
  m.set_msgcontent("big version");
  ASSERT_TRUE(bob->Send(Envelope(29, 3, m)));
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return MsgHost::Get().received().count(base + 1) == 1; }, 5000));
  EXPECT_EQ(MsgHost::Get().received().at(base + 1).content, "big version");
}

}  // namespace

namespace {

// The fixture's clock stands still while the threads run, so the interval cannot expire between
// two calls and one query alone may pass. If testing the last time and setting it were separate
// steps, two threads could both find the interval over, and accepted would exceed 1.
TEST_F(MessagesE2E, RacingUserStateQueriesPassTheGuardOneAtATime) {
  Login("alice");
  const char* members[] = {"bob"};
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      uint32_t serial = 0;
      const int rc = getUserState(&serial, members, 1);
      (rc == 0 ? accepted : refused)++;
      EXPECT_TRUE(rc == 0 || rc == 171146) << rc;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), 7);
}

}  // namespace

namespace {

TEST_F(MessagesE2E, CustomerServicePushesReachTheHostAndCountTowardsTheConfirmation) {
  setConfirmMsgVersionFrequency(2);
  Login("alice");
  const qx::devserver::ConnectionId conn = ClientConnection("alice");
  // Sends one customer-service event in a scrambled envelope of type 126. The plain length is
  // taken from the encoded body before scrambling, since the scrambled data may be longer.
  auto push = [&](uint32_t event, uint64_t version) {
    DZRDataInner d;
    d.set_dzrevent(event);
    d.set_version(version);
    d.set_osunityaccount("os-1");
    MSGDataInner* m = d.add_messages();
    m->set_msgtype(1);
    m->set_msgcontent("agent text");
    TProtobufCoder body;
    body.EncodeMessage(d);
    MsgLiteInner env;
    env.set_type(126);
    env.set_errorcode(200);
    env.set_data(qx::ScrambleMessageBody(std::string(body.Encoded())));
    env.set_plainlen(static_cast<uint32_t>(body.Encoded().size()));
    TProtobufCoder frame;
    frame.EncodeMessage(env);
    ASSERT_TRUE(server_.Send(conn, std::string(frame.Encoded())));
  };
  push(3, 77);   // a message from the agent
  push(48, 0);   // a command: not counted
  push(3, 78);
  // For these events the recorded serial is not that of a request: for a message it is the
  // version, 77 here, and for a command it is the event number, 48 below.
  HostEvent message = Event("dzrmessage", 77);
  EXPECT_NE(message.json.find("\"msgContent\":\t\"" + Base64EncodeString("agent text") + "\""), std::string::npos)
      << message.json;
  EXPECT_NE(message.json.find("\"dzrEvent\":\t3"), std::string::npos);
  EXPECT_NE(Event("dzrcommand", 48).json.find("\"event\":\t48"), std::string::npos);
  // Called for its wait alone: the second counted message has to be in before the confirmation can
  // be due.
  Event("dzrmessage", 78);
  // Two counted messages at frequency 2 make one confirmation.
  ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return Seen(15).size() == 1; }, 5000));
}

}  // namespace

namespace {

TEST_F(MessagesE2E, ABurstOfPushesInOneWriteIsConfirmedOnceItIsHandled) {
  // Every message asks for a confirmation of the newest version; a burst read at once makes
  // few of them (a confirmation waits for the frames behind it), the last one the newest.
  setConfirmMsgVersionFrequency(1);
  Login("alice");
  const qx::devserver::ConnectionId conn = ClientConnection("alice");
  constexpr uint64_t kCount = 500;
  std::string burst;
  for (uint64_t v = 1; v <= kCount; ++v) {
    PushMsgInner push;
    push.set_version(v);
    push.set_msgsender("bob");
    push.set_msgreceiver("alice");
    push.set_msgcontent("burst " + std::to_string(v));
    burst += PushFrame(push);
  }
  // The frames are joined into a single write, so the client can find many of them waiting in one
  // read. They go straight to the connection and not through the store, so the confirmed version
  // checked below can come only from the client's own confirmation.
  ASSERT_TRUE(server_.Send(conn, burst));
  MsgHost& host = MsgHost::Get();
  ASSERT_TRUE(host.WaitFor([&] { return host.received().size() >= kCount; }, 60000)) << host.received().size();
  const auto received = host.received();
  // A total of 500 could also be reached with a version missing and a foreign one present, so the
  // versions are checked one by one.
  for (uint64_t v = 1; v <= kCount; ++v) EXPECT_EQ(received.count(v), 1u) << v;
  ASSERT_TRUE(host.WaitFor([&] { return messages_->service().last_confirmed("alice") == kCount; }, 10000))
      << messages_->service().last_confirmed("alice");
  // The limit is 500 / 10 = 50 confirmations. It leaves room for the burst being split over
  // several reads, while one confirmation per message would come to 500.
  EXPECT_LE(Seen(15).size(), kCount / 10);
}

}  // namespace
