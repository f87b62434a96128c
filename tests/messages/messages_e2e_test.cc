// Messages, profile, presence and contacts through the inner interface, the service core and
// the request manager to a devserver on loopback that keeps them in SQLite. The second client
// runs in a process of its own (msg_peer), since the core is one per process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/voq_client.h"
#include "core/voq_client_messages.h"
#include "devserver/dev_messages.h"
#include "devserver/login_service.h"
#include "foundation/trace.h"
#include "login/ConfirmMsg.pb.h"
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

std::string Token(const std::string& user) { return "tok-" + user; }

MsgLiteInner Envelope(uint32_t type, uint32_t serial, const google::protobuf::MessageLite& inner) {
  return qxtest::InnerEnvelope(type, serial, inner);
}

// The key=value lines a peer process wrote.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class MessagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    for (const char* user : {"alice", "bob", "carol"}) login_->AddAccount(kApp, user, Token(user));
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());

    MsgHost::Get().Reset();
    SetTraceConsoleEcho(false);
    ClientCallBackInterface callbacks = MsgHost::Get().Callbacks();
    ASSERT_EQ(0, servicecoreInitialize(&callbacks));
    setInternalDNS(0, nullptr, -1);
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", server_.port(), "127.0.0.1", 1, nullptr, 0));
    setEncryptEnabled(true);
  }
  void TearDown() override {
    unInitialize();
    messages_.reset();
    server_.Stop();
  }

  void Login(const std::string& user) {
    uint32_t serial = 0;
    ASSERT_EQ(0, connectToVOQ(&serial, user.c_str(), Token(user).c_str(), kApp, 20, "imei-e2e", 5, 1, 3, "", "",
                              "", "", ""));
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
    auth.set_device(device);
    auth.set_networktype(1);
    EXPECT_TRUE(raw->Send(Envelope(20, 1, auth)));
    MsgLiteInner reply;
    EXPECT_TRUE(raw->Receive(&reply));
    EXPECT_EQ(reply.errorcode(), 200u);
    return raw;
  }

  // The first event of `kind` for `serial` (serial 0: any), waiting for it.
  HostEvent Event(const std::string& kind, uint32_t serial = 0, int timeout_ms = 5000) {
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
    return std::make_unique<qxtest::Process>(argv, dir_.file(user + ".log"));
  }
  static bool WaitExit(qxtest::Process* p, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (p->running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Sends count texts to `to`, moving the clock past the flood window after every 500.
  void SendMany(const std::string& to, int count) {
    const size_t before = MsgHost::Get().send_results().size();
    for (int i = 0; i < count; ++i) {
      uint32_t serial = 0;
      const std::string text = msgtest::MessageText("alice", i);
      ASSERT_EQ(0, sendTextMessage(&serial, 1, to.c_str(), text.c_str(), "", false, ""));
      if ((i + 1) % 500 == 0 || i + 1 == count) {
        const size_t want = before + static_cast<size_t>(i + 1);
        ASSERT_TRUE(MsgHost::Get().WaitFor([&] { return MsgHost::Get().send_results().size() >= want; }, 60000));
        msgtest::AdvanceGently(&clock_.clock(), 61000);
      }
    }
  }

  qx::ScopedManualClock clock_{static_cast<int64_t>(qx::WallMs())};
  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::LoginService> login_;
};

TEST_F(MessagesE2E, TwoThousandMessagesBothWaysThenAnOfflineReceiverSyncs) {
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
  // Every 25 received messages a confirmation of the newest one reaches the server.
  EXPECT_TRUE(host.WaitFor([&] { return messages_->service().last_confirmed("alice") == 1000; }, 10000));
  EXPECT_TRUE(host.WaitFor([&] { return messages_->service().last_confirmed("bob") == 1000; }, 10000));
  EXPECT_EQ(messages_->service().confirmations("alice"), 40u);
  EXPECT_EQ(messages_->service().confirmations("bob"), 40u);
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
  for (const auto& [version, m] : received) {
    EXPECT_EQ(version, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(m.sender, "bob");
    EXPECT_EQ(m.content, msgtest::MessageText("bob", i)) << "message " << i;
    ++i;
  }

  // Carol is offline while alice writes to her; after her login she syncs all of them.
  SendMany("carol", 1000);
  EXPECT_EQ(messages_->store().LastVersion("carol"), 1000u);
  std::string carol_report;
  auto carol = Peer("carol", {"--expect", "1000", "--from", "alice", "--timeout-ms", "120000"}, &carol_report);
  ASSERT_TRUE(WaitExit(carol.get(), 120000));
  report = ReadReport(carol_report);
  EXPECT_EQ(report["received"], "1000");
  EXPECT_EQ(report["bad_content"], "0");
  EXPECT_EQ(report["duplicates"], "0");
  EXPECT_EQ(report["contiguous"], "1000");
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
  auto first = messages_->store().Fetch("bob", {1});
  ASSERT_EQ(first.size(), 1u);

  uint32_t withdraw = 0, bad_withdraw = 0;
  ASSERT_EQ(0, operateMessage(&withdraw, "", first[0].msg_id.c_str(), 1));
  ASSERT_EQ(0, operateMessage(&bad_withdraw, "", "no-such-id", 1));
  EXPECT_EQ(Event("operate", withdraw).reason, 200);
  EXPECT_EQ(Event("operate", bad_withdraw).reason, 404);

  // Bob has read up to version 2 (his confirmation); version 3 is unread.
  ConfirmMsgInner confirm;
  confirm.set_version(2);
  ASSERT_TRUE(bob->Send(Envelope(15, 9, confirm)));
  ASSERT_TRUE(host.WaitFor([&] { return messages_->store().Confirmed("bob") == 2; }, 5000));
  auto second = messages_->store().Fetch("bob", {2, 3});
  ASSERT_EQ(second.size(), 2u);
  uint32_t read = 0, unread = 0;
  ASSERT_EQ(0, queryMsgReceipt(&read, second[0].msg_id.c_str(), ""));
  ASSERT_EQ(0, queryMsgReceipt(&unread, second[1].msg_id.c_str(), ""));
  HostEvent r = Event("receipt", read);
  EXPECT_EQ(r.reason, 200);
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
  op.set_msgid(host.received().at(1).msg_id);
  op.set_type(1);
  ASSERT_TRUE(bob->Send(Envelope(72, 30, op)));
  ASSERT_TRUE(host.WaitFor([&] { return host.contiguous() == 4; }, 5000)) << "the notice is pushed";
  EXPECT_EQ(host.received().at(4).type, static_cast<int>(qxdev::kWithdrawNoticeType));
  uint32_t del = 0, del_again = 0;
  ASSERT_EQ(0, operateMessage(&del, "2", "", 0));
  EXPECT_EQ(Event("operate", del).reason, 200);
  ASSERT_EQ(0, operateMessage(&del_again, "2", "", 0));
  EXPECT_EQ(Event("operate", del_again).reason, 404);

  uint32_t sync = 0;
  ASSERT_EQ(0, syncMessage(&sync, "1,2,3,4"));
  HostEvent synced = Event("sync", sync);
  EXPECT_EQ(synced.reason, 200);
  cJSON* root = cJSON_Parse(synced.json.c_str());
  ASSERT_NE(root, nullptr);
  cJSON* list = cJSON_GetObjectItem(root, "messages");
  ASSERT_EQ(cJSON_GetArraySize(list), 3) << synced.json;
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
  HostEvent devices = Event("devicepush");
  EXPECT_EQ(devices.json,
            "{\n\t\"devices\":\t[{\n\t\t\t\"deviceType\":\t20,\n\t\t\t\"state\":\t\"1\"\n\t\t}, {\n"
            "\t\t\t\"deviceType\":\t7,\n\t\t\t\"state\":\t\"1\"\n\t\t}]\n}");
  ASSERT_EQ(0, getOnlineMultiDevice(&(s = 0)));
  EXPECT_EQ(Event("devices", s).json, "{\n\t\"devices\":\t[{\n\t\t\t\"deviceType\":\t7,\n\t\t\t\"state\":\t\"1\"\n\t\t}]\n}");
  auto bob = RawSession("bob", 2);

  const char* members[] = {"bob", "carol"};
  ASSERT_EQ(0, getUserState(&(s = 0), members, 2));
  EXPECT_EQ(Event("userstate", s).json,
            "{\n\t\"users\":\t[{\n\t\t\t\"useracc\":\t\"bob\",\n\t\t\t\"network\":\t1,\n\t\t\t\"state\":\t1,\n"
            "\t\t\t\"device\":\t2\n\t\t}, {\n\t\t\t\"useracc\":\t\"carol\",\n\t\t\t\"state\":\t0\n\t\t}]\n}");
  EXPECT_EQ(getUserState(&(s = 0), members, 2), 171146) << "within 3 seconds of the last one";
  clock_->AdvanceMs(3000);
  EXPECT_EQ(getUserState(&(s = 0), members, 2), 0);
  const char* with_null[] = {"bob", nullptr};
  clock_->AdvanceMs(3000);
  EXPECT_EQ(getUserState(&(s = 0), with_null, 2), 171130);

  // Presence set by alice reaches bob; bob's reaches alice.
  ASSERT_EQ(0, publishPresence(&(s = 0), 1, 2, "busy"));
  EXPECT_EQ(Event("presence", s).reason, 200);
  MsgLiteInner push;
  do {
    ASSERT_TRUE(bob->Receive(&push));
  } while (push.type() != 17);
  PublishPresenceRespInner friends;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&friends, push.data()), 0);
  ASSERT_EQ(friends.friends_size(), 1);
  EXPECT_EQ(friends.friends(0).useracc(), "alice");
  EXPECT_EQ(friends.friends(0).nickname(), "Al");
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
  const std::string stamp = cJSON_GetObjectItem(f, "timestamp")->valuestring;
  cJSON_Delete(root);
  EXPECT_EQ(heard.json, "{\n\t\"friends\":\t[{\n\t\t\t\"useracc\":\t\"bob\",\n\t\t\t\"type\":\t3,\n\t\t\t\"subType\":\t4,\n"
                        "\t\t\t\"network\":\t1,\n\t\t\t\"timestamp\":\t\"" +
                            stamp + "\"\n\t\t}]\n}");
  (void)host;
}

}  // namespace
