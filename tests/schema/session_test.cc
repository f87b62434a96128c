// Login, relogin and logout requests; the login reply and the auth-state push.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "login/MsgLite.pb.h"
#include "login/UserAuthResp.pb.h"
#include "foundation/md5.h"
#include "platform/clock.h"
#include "schema/session.h"
#include "test_util.h"

namespace {

using namespace qx;
using schematest::Compact;
using schematest::Dump;
using schematest::Framed;
using schematest::Unframe;

// 2017-07-14 02:40:00 local time.
class SessionTest : public ::testing::Test {
 protected:
  // Passing the address of clock_ in the body works because members are constructed first. The
  // instant is 02:40:00 in UTC, and the time texts expected in the tests, such as 20170714024000,
  // are written for that zone.
  SessionTest() : clock_(1500000000000LL, 0) { InstallClock(&clock_); }
  // A destructor body runs before the members are destroyed, so the installed pointer is replaced
  // while clock_ still exists and no later test is left with a dangling one.
  ~SessionTest() override { InstallClock(nullptr); }

  // A complete signature login that BuildLogin accepts as it stands. Tests change single members
  // of it, so a different outcome comes from that change alone. The member save is left at its
  // default, under which the values are kept for a relogin.
  static LoginArgs Args() {
    LoginArgs a;
    a.user_name = "user";
    a.token = "tok";
    a.app_id = "app";
    a.auth_type = 1;
    a.device = 20;
    a.device_id = "dev";
    a.network_type = 5;
    a.mode = 1;
    return a;
  }

  ManualClock clock_;
};

// The digest covers the joined text "appuser20170714024000tok", without separators. It therefore
// holds only for the values of Args() and the clock's starting time; a change to either needs a
// new constant.
const char kSig[] = "693C6D44515C9A3A6A15856713EBD9D2";  // MD5 of app, user, time text, tok

// Compares whole dumps, not single fields. Dump writes the fields in wire order, so a field that
// is added, missing or moved fails the case as surely as a wrong value.
TEST_F(SessionTest, FirstLoginFillsByAuthType) {
  // pending goes to BuildLogin as its third argument. dump is compared only when result is 0,
  // which is why the refused cases leave it empty.
  struct Case {
    const char* what;
    std::function<void(LoginArgs&)> change;
    bool pending;
    int result;
    std::string dump;
  };
  // Fields 7 to 10, which follow each other on the wire in these logins. Cases that change the
  // network type or the mode alter field 10 or 9 and so spell the run out.
  const std::string common = "7=\"5.3.2r\" 8=\"dev\" 9=1 10=5";
  const Case cases[] = {
      {"signature login", [](LoginArgs&) {}, false, 0,
       "1=1 2=\"app\" 3=\"user\" 4=\"20170714024000\" 5=20 6=\"" + std::string(kSig) + "\" " +
           common},
      {"credential login carries the token, no time or signature",
       [](LoginArgs& a) { a.auth_type = 3; }, false, 0,
       "1=3 2=\"app\" 3=\"user\" 5=20 " + common + " 11=\"tok\""},
      {"credential login of type 5", [](LoginArgs& a) { a.auth_type = 5; }, false, 0,
       "1=5 2=\"app\" 3=\"user\" 5=20 " + common + " 11=\"tok\""},
      {"host-signed login goes out as type 1 with the host's texts",
       [](LoginArgs& a) {
         // Type 4 never reaches the wire: field 1 becomes 1, the host's time text goes into field
         // 4 and the token itself into field 6, where a type 1 login has its computed digest.
         a.auth_type = 4;
         a.time_text = "hosttime";
       },
       false, 0,
       "1=1 2=\"app\" 3=\"user\" 4=\"hosttime\" 5=20 6=\"tok\" " + common},
      {"host-signed login without a time text has no timestamp",
       [](LoginArgs& a) { a.auth_type = 4; }, false, 0,
       "1=1 2=\"app\" 3=\"user\" 5=20 6=\"tok\" " + common},
      {"type 2 on a first login sets nothing more", [](LoginArgs& a) { a.auth_type = 2; }, false,
       0, "1=2 2=\"app\" 3=\"user\" 5=20 " + common},
      {"network type 0 is sent as 6",
       [](LoginArgs& a) {
         // Type 3 keeps the time and signature out of the dump, so field 10 is the one that
         // differs from the plain credential login.
         a.auth_type = 3;
         a.network_type = 0;
       },
       false, 0, "1=3 2=\"app\" 3=\"user\" 5=20 7=\"5.3.2r\" 8=\"dev\" 9=1 10=6 11=\"tok\""},
      {"optional texts when non-empty",
       [](LoginArgs& a) {
         // The wire order differs from the order of assignment here: sub_device is field 13 and
         // comes before local_lang, which is field 14.
         a.auth_type = 3;
         a.local_app = "la";
         a.local_lang = "en";
         a.sub_device = "sd";
         a.atm_id = "atm";
       },
       false, 0,
       "1=3 2=\"app\" 3=\"user\" 5=20 " + common +
           " 11=\"tok\" 12=\"la\" 13=\"sd\" 14=\"en\" 15=\"atm\""},
      {"empty device id", [](LoginArgs& a) { a.device_id.clear(); }, false, qx::err::kMissingArgument, ""},
      {"empty user name", [](LoginArgs& a) { a.user_name.clear(); }, false, qx::err::kMissingArgument, ""},
      {"empty token", [](LoginArgs& a) { a.token.clear(); }, false, qx::err::kMissingArgument, ""},
      {"empty application id", [](LoginArgs& a) { a.app_id.clear(); }, false, qx::err::kMissingArgument,
       ""},
      {"mode 1 while a login is pending", [](LoginArgs&) {}, true, qx::err::kLoginPending, ""},
      {"mode 2 while a login is pending is sent",
       [](LoginArgs& a) {
         // The pending check depends on the mode: with pending true, mode 1 is refused by the case
         // above, while mode 2 goes through and appears as 9=2.
         a.auth_type = 3;
         a.mode = 2;
       },
       true, 0, "1=3 2=\"app\" 3=\"user\" 5=20 7=\"5.3.2r\" 8=\"dev\" 9=2 10=5 11=\"tok\""},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that values kept by one login cannot reach the next.
    SessionKeep keep;
    LoginArgs args = Args();
    c.change(args);
    OutgoingBody body;
    // An ASSERT, since after an unexpected result the body has nothing worth comparing and the
    // checks below would only add noise.
    ASSERT_EQ(BuildLogin(keep, args, c.pending, &body), c.result) << c.what;
    if (c.result != 0) {
      // A refused login must leave the body without data, so a caller cannot send a half-built
      // request.
      EXPECT_FALSE(body.has_data) << c.what;
      continue;
    }
    EXPECT_EQ(body.type, 20u);
    EXPECT_EQ(body.plain_len, 0u);
    EXPECT_FALSE(body.has_simply_login_token);
    EXPECT_EQ(Dump(Unframe(body.data)), c.dump) << c.what;
  }
}

// One login followed by three relogins from the same store: signed, then with a simply-login
// token, then signed again after the token is dropped. The order matters, as each step builds on
// what the store holds by then.
TEST_F(SessionTest, ReloginSendsTheKeptValues) {
  SessionKeep keep;
  LoginArgs args = Args();
  // 130 is above 127, so the length of this field takes two varint bytes, and so does the frame's
  // own length prefix. Truncation or a one-byte length would show here.
  args.user_name = std::string(130, 'u');  // kept whole
  args.local_lang = "en";
  OutgoingBody body;
  ASSERT_EQ(BuildLogin(keep, args, false, &body), 0);
  const std::string first = Dump(Unframe(body.data));
  EXPECT_EQ(first.find("12="), std::string::npos);  // empty localApp left out of the first login

  // Moves the time text from 024000 to 024001. A relogin that reused the first login's time or
  // signature would fail the comparison below.
  clock_.AdvanceMs(1000);
  // The argument 2 is the current network type and appears as 10=2, replacing the 5 of the first
  // login. The mode is still the kept one, 9=1.
  ASSERT_EQ(BuildRelogin(keep, 2, &body), 0);
  const std::string sig =
      Md5HexDigest("app" + std::string(130, 'u') + "20170714024001" + "tok", true);
  // A relogin writes field 12 even when the kept text is empty, unlike the first login. The empty
  // sub-device and atm texts, fields 13 and 15, stay out.
  EXPECT_EQ(Dump(Unframe(body.data)), "1=1 2=\"app\" 3=\"" + std::string(130, 'u') +
                                          "\" 4=\"20170714024001\" 5=20 6=\"" + sig +
                                          "\" 7=\"5.3.2r\" 8=\"dev\" 9=1 10=2 12=\"\" 14=\"en\"");
  EXPECT_FALSE(body.has_simply_login_token);

  // With a simply-login token kept: type 2, only the few fields, the token in the envelope.
  keep.SetSimplyLoginToken("link");
  // Network type 0 is turned into 6 here as well, by the same rule as in a first login.
  ASSERT_EQ(BuildRelogin(keep, 0, &body), 0);
  EXPECT_EQ(Dump(Unframe(body.data)), "1=2 10=6 14=\"en\"");
  ASSERT_TRUE(body.has_simply_login_token);
  std::string frame;
  // The token is not in the body's own fields, so it has to be looked for after encoding the
  // envelope. The 9 passed here comes back as the client number.
  ASSERT_EQ(EncodeEnvelope(body, 9, &frame), 0);
  MsgLiteInner env;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&env, frame), 0);
  EXPECT_EQ(env.simplylogintoken(), "link");
  EXPECT_EQ(env.clientno(), 9u);

  // The type 2 relogin must not have overwritten the kept auth type: once the token is gone, field
  // 1 is 1 again.
  keep.DropSimplyLoginToken();
  ASSERT_EQ(BuildRelogin(keep, 1, &body), 0);
  EXPECT_EQ(Dump(Unframe(body.data)).substr(0, 4), "1=1 ");
}

TEST_F(SessionTest, ReloginByKeptAuthType) {
  struct Case {
    uint32_t auth_type;
    // With false, the first login is still built and returns 0, but its values are not kept for
    // the relogin.
    bool save;
    int result;
    std::string dump;
  };
  // Starts at field 2 because the type varies. 10=1 comes from the argument of BuildRelogin, not
  // from the network type 5 in Args().
  const std::string common = "2=\"app\" 3=\"user\" 5=20 7=\"5.3.2r\" 8=\"dev\" 9=1 10=1";
  const Case cases[] = {
      {3, true, 0, "1=3 " + common + " 11=\"tok\" 12=\"\""},
      // Host-signed: the kept time text and token, even empty, as type 1.
      {4, true, 0,
       "1=1 2=\"app\" 3=\"user\" 4=\"\" 5=20 6=\"tok\" 7=\"5.3.2r\" 8=\"dev\" 9=1 10=1 12=\"\""},
      // Nothing was kept: a signature cannot be made from empty texts.
      {1, false, qx::err::kSignatureFailed, ""},
  };
  for (const auto& c : cases) {
    SessionKeep keep;
    LoginArgs args = Args();
    args.auth_type = c.auth_type;
    args.save = c.save;
    OutgoingBody body;
    // The same body serves both calls, so the relogin must replace what the login put there;
    // leftovers would show in the dump.
    ASSERT_EQ(BuildLogin(keep, args, false, &body), 0);
    EXPECT_EQ(BuildRelogin(keep, 1, &body), c.result) << c.auth_type;
    if (c.result == 0) {
      EXPECT_EQ(Dump(Unframe(body.data)), c.dump) << c.auth_type;
    }
  }
}

TEST_F(SessionTest, LogoutCarriesTheKeptDevice) {
  SessionKeep keep;
  OutgoingBody body;
  // Before a login there is no kept device id, yet the logout is still built, with field 1 present
  // and empty.
  ASSERT_EQ(BuildLogout(keep, &body), 0);
  EXPECT_EQ(body.type, 21u);
  EXPECT_EQ(Dump(Unframe(body.data)), "1=\"\"");
  LoginArgs args = Args();
  ASSERT_EQ(BuildLogin(keep, args, false, &body), 0);
  ASSERT_EQ(BuildLogout(keep, &body), 0);
  EXPECT_EQ(Dump(Unframe(body.data)), "1=\"dev\"");
  // Building a logout only reads the store; the kept values are still there afterwards.
  EXPECT_EQ(keep.UserName(), "user");
}

TEST_F(SessionTest, SdkVersionText) {
  // The number holds three decimal digits each for the last two parts: 5003002 is 5 * 1000000 + 3
  // * 1000 + 2. Leading zeros are dropped, so 003 prints as 3.
  EXPECT_EQ(SdkVersionText(5003002), "5.3.2r");
  EXPECT_EQ(SdkVersionText(12034056), "12.34.56r");
}

// Wraps a login reply in its envelope. A null body leaves the data field unset, which differs from
// an empty message: that one still frames to a byte of data. The default client number 3 is what
// the outcome must hand back.
MsgLiteInner Reply(uint32_t error, const UserAuthRespInner* body, uint32_t client_no = 3) {
  MsgLiteInner env;
  env.set_type(20);
  env.set_clientno(client_no);
  env.set_errorcode(error);
  if (body) env.set_data(Framed(*body));
  return env;
}

TEST_F(SessionTest, LoginReplyResultAuthStateAndJson) {
  // auth_state and json are separate views of a reply. A transfer policy changes auth_state
  // (policy 0 gives 2, policy 1 gives 3), while the JSON goes on showing the authState that was
  // received. A null json marks the empty-body case.
  struct Case {
    const char* what;
    std::function<void(UserAuthRespInner&)> fill;
    int result;
    int auth_state;
    const char* json;
  };
  const Case cases[] = {
      {"only authState 0", [](UserAuthRespInner& r) { r.set_authstate(0); }, 200, 0,
       R"({"authState":0})"},
      {"authState 1 refuses the login", [](UserAuthRespInner& r) { r.set_authstate(1); },
       qx::err::kAuthRefused, 1, R"({"authState":1})"},
      {"transfer policy without policy gives auth state 2",
       [](UserAuthRespInner& r) {
         // Calling the mutable accessor is enough to make the submessage present, with no field
         // set in it. Presence alone moves auth_state from 0 to 2.
         r.set_authstate(0);
         r.mutable_transferpolicy();
       },
       200, 2, R"({"authState":0})"},
      {"transfer policy 1 gives 3",
       [](UserAuthRespInner& r) {
         r.set_authstate(0);
         r.mutable_transferpolicy()->set_policy(1);
       },
       200, 3, R"({"authState":0})"},
      {"transfer policy 0 gives 2",
       [](UserAuthRespInner& r) { r.mutable_transferpolicy()->set_policy(0); }, 200, 2, "{}"},
      {"authState 1 with a transfer policy is not refused",
       [](UserAuthRespInner& r) {
         // The same authState 1 is refused in the case without a transfer policy, so the policy's
         // presence must be considered before the refusal.
         r.set_authstate(1);
         r.mutable_transferpolicy()->set_policy(1);
       },
       200, 3, R"({"authState":1})"},
      {"keys in their fixed order, 64-bit values exact",
       [](UserAuthRespInner& r) {
         // The fields are set in exactly the reverse of the expected key order, so the order
         // cannot come from the setters. A double cannot hold 2^53 + 1; passing it through one
         // would print 9007199254740992.
         r.set_linkid("L");
         r.set_timestamp(9007199254740993ULL);  // 2^53 + 1
         r.set_redpackettoken("R");
         r.set_offlinecall(4);
         r.set_historyver(18446744073709551615ULL);
         r.set_updatedesc("D");
         r.set_updatemode(2);
         r.set_softversion("S");
         r.set_pversion(4294967296ULL);
         r.set_apple(14);
         r.set_collect(5);
         r.set_version(4294967296ULL);
         r.set_connectorid("C");
         r.set_kickofftext("K");
         // The largest 32-bit value becomes -1 in the signed auth_state but stays 4294967295 in
         // the JSON.
         r.set_authstate(4294967295u);
       },
       200, -1,
       R"({"authState":4294967295,"kickoffText":"K","connectorId":"C","version":4294967296,)"
       R"("collect":5,"apple":14,"pversion":4294967296,"softVersion":"S","updateMode":2,)"
       R"("updatedesc":"D","historyver":18446744073709551615,"offlinecall":4,)"
       R"("redPacketToken":"R","timestamp":9007199254740993,"linkid":"L"})"},
      {"empty body parses to an empty object", [](UserAuthRespInner&) {}, 200, 0, nullptr},
  };
  for (const auto& c : cases) {
    SessionKeep keep;
    UserAuthRespInner r;
    c.fill(r);
    const MsgLiteInner env = Reply(200, &r);
    const LoginOutcome o = ReadLoginReply(keep, env, false, 0);
    EXPECT_EQ(o.client_no, 3u) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.auth_state, c.auth_state) << c.what;
    if (c.json == nullptr) {
      // An empty message frames to a single zero byte: there is data, it parses, no key.
      EXPECT_TRUE(o.has_json) << c.what;
      EXPECT_EQ(Compact(o.json), "{}") << c.what;
    } else {
      ASSERT_TRUE(o.has_json) << c.what;
      EXPECT_EQ(Compact(o.json), c.json) << c.what;
    }
  }
}

// Other tests strip the white space with Compact, so this one pins the layout itself: a newline
// and a tab before each key, and a tab after each colon.
TEST_F(SessionTest, LoginReplyJsonIsPrintedFormatted) {
  SessionKeep keep;
  UserAuthRespInner r;
  r.set_authstate(0);
  r.set_kickofftext("k");
  const LoginOutcome o = ReadLoginReply(keep, Reply(200, &r), false, 0);
  EXPECT_EQ(o.json, "{\n\t\"authState\":\t0,\n\t\"kickoffText\":\t\"k\"\n}");
}

TEST_F(SessionTest, LoginReplyWithoutReadableBody) {
  SessionKeep keep;
  LoginArgs args = Args();
  OutgoingBody body;
  ASSERT_EQ(BuildLogin(keep, args, false, &body), 0);
  // Marker values that must survive the replies below, none of which has a readable connector id
  // or link id.
  keep.SetConnectorId("c0");
  keep.SetSimplyLoginToken("t0");

  // An error code, or 200 without data: no parse, nothing kept changes.
  for (uint32_t error : {580002u, 200u}) {
    const LoginOutcome o = ReadLoginReply(keep, Reply(error, nullptr), false, 0);
    EXPECT_EQ(o.result, static_cast<int>(error));
    EXPECT_EQ(o.auth_state, 0);
    EXPECT_FALSE(o.has_json);
    EXPECT_EQ(keep.Mode(), 1u);
  }
  // A body that does not parse: 171132, but the mode has turned to 2.
  MsgLiteInner bad = Reply(200, nullptr);
  // The prefix announces three bytes but two follow, and 96 has its high bit set, so the varint of
  // field 1 has no end.
  bad.set_data(schematest::Bytes("03 08 96"));
  const LoginOutcome o = ReadLoginReply(keep, bad, false, 0);
  EXPECT_EQ(o.result, qx::err::kCodingFailed);
  EXPECT_FALSE(o.has_json);
  EXPECT_EQ(keep.Mode(), 2u);
  EXPECT_EQ(keep.ConnectorId(), "c0");
  EXPECT_EQ(keep.SimplyLoginToken(), "t0");
}

TEST_F(SessionTest, LoginReplyKeepsConnectorAndToken) {
  SessionKeep keep;
  UserAuthRespInner r;
  r.set_connectorid("conn");
  r.set_linkid("link");
  ReadLoginReply(keep, Reply(200, &r), false, 0);
  EXPECT_EQ(keep.ConnectorId(), "conn");
  EXPECT_EQ(keep.SimplyLoginToken(), "link");
  // A present but empty linkid empties the token: the next relogin is not of type 2.
  UserAuthRespInner empty_link;
  empty_link.set_linkid("");
  ReadLoginReply(keep, Reply(200, &empty_link), false, 0);
  EXPECT_FALSE(keep.HasSimplyLoginToken());
  // The second reply has no connector id at all, and that leaves the kept one alone. Absent and
  // empty are different: only a field that is present replaces a kept value.
  EXPECT_EQ(keep.ConnectorId(), "conn");
}

TEST_F(SessionTest, LoginReplyHandsOnItsPolicies) {
  SessionKeep keep;
  UserAuthRespInner r;
  auto* transfer = r.mutable_transferpolicy();
  transfer->add_servers()->set_port(1);  // no ip: skipped
  auto* s = transfer->add_servers();
  s->set_ip("10.0.0.2");
  s->set_port(8085);
  // With a type set, the server's kind is that type; the server before it has none and gets kind
  // 1.
  auto* typed = transfer->add_servers();
  typed->set_ip("f");
  typed->set_type(3);
  // Present but empty, this policy still yields one probe, of kind 1 and with an empty host,
  // filled with defaults: count 10, interval 1000, time-out -1 and upload policy 2.
  r.mutable_ipspeedtestpolicy();  // no servers, no fields
  auto* log = r.mutable_loguploadpolicy();
  log->set_enablelog(1);
  // A level of 0 is handed on as -1, the same value an unset upload policy gives. The trace line
  // checked below shows the converted level too.
  log->set_level(0);
  log->set_timeout(5);
  r.mutable_configparams()->set_confirmpushmsgverfrequency(25);
  r.mutable_mediadatauploadpolicy()->set_summaryrule(2);

  schematest::TraceCapture capture;
  // The trace switch must be true here, or the log order would be dropped. The last argument is
  // the current time from which the order's deadline is counted.
  const LoginOutcome o = ReadLoginReply(keep, Reply(200, &r), true, 1000);
  ASSERT_EQ(o.servers.size(), 2u);
  EXPECT_EQ(o.servers[0].ip, "10.0.0.2");
  EXPECT_EQ(o.servers[0].port, 8085u);
  EXPECT_EQ(o.servers[0].kind, 1u);
  EXPECT_EQ(o.servers[1].kind, 3u);
  EXPECT_TRUE(o.save_server_file);

  ASSERT_EQ(o.probes.size(), 1u);
  EXPECT_EQ(o.probes[0].kind, 1);
  EXPECT_EQ(o.probes[0].host, "");
  EXPECT_EQ(o.probes[0].port, 0u);
  EXPECT_EQ(o.probes[0].count, 10);
  EXPECT_EQ(o.probes[0].send_intervals, 1000);
  EXPECT_EQ(o.probes[0].time_out, -1);
  EXPECT_EQ(o.probes[0].upload_policy, 2);
  EXPECT_EQ(o.probes[0].address_kind, 1);

  ASSERT_TRUE(o.has_trace_order);
  EXPECT_TRUE(o.trace_order.on);
  EXPECT_EQ(o.trace_order.level, -1);
  EXPECT_EQ(o.trace_order.upload_policy, -1);
  // The time-out of 5 counts as 5 * 60 = 300, added to the current time 1000.
  EXPECT_EQ(o.trace_order.deadline, 1300);

  ASSERT_TRUE(o.has_confirm_frequency);
  EXPECT_EQ(o.confirm_frequency, 25u);
  ASSERT_TRUE(o.has_media_policy);
  EXPECT_EQ(o.media_policy.summary_rule, 2);
  EXPECT_EQ(o.media_policy.summary_time, -1);
  EXPECT_EQ(o.media_policy.detail_time, -1);

  const std::string lines = capture.All();
  EXPECT_NE(lines.find("onAsynlogin,nEnablelog=1,logUploadPolicy=-1,level=-1,timeout=5"),
            std::string::npos);
  EXPECT_NE(lines.find("m_ConfirmPushMegVerFrequency=25"), std::string::npos);
  EXPECT_NE(lines.find("summaryRule=2,summaryTime=-1,detailRule=-1,detailTime=-1"),
            std::string::npos);
}

// Each case has its own check because the policies fill different members of the outcome. trace_on
// is passed to ReadLoginReply as the server trace switch.
TEST_F(SessionTest, LoginReplyPolicyEdges) {
  struct Case {
    const char* what;
    std::function<void(UserAuthRespInner&)> fill;
    bool trace_on;
    std::function<void(const LoginOutcome&)> check;
  };
  const Case cases[] = {
      {"an empty server list records nothing and saves nothing",
       [](UserAuthRespInner& r) { r.mutable_transferpolicy()->set_policy(2); }, false,
       [](const LoginOutcome& o) {
         EXPECT_TRUE(o.servers.empty());
         EXPECT_FALSE(o.save_server_file);
       }},
      {"speed test of listed servers, those with an ip",
       [](UserAuthRespInner& r) {
         auto* p = r.mutable_ipspeedtestpolicy();
         p->set_count(3);
         p->set_timeout(700);
         p->set_uploadpolicy(1);
         p->set_clientip("1.2.3.4");
         p->set_policy(9);  // not read
         p->add_servers()->set_port(5);
         auto* s = p->add_servers();
         s->set_ip("h");
         s->set_port(80);
         s->set_type(3);  // not read: the kind passed is always 1
       },
       false,
       [](const LoginOutcome& o) {
         ASSERT_EQ(o.probes.size(), 1u);
         EXPECT_EQ(o.probes[0].kind, 2);
         EXPECT_EQ(o.probes[0].host, "h");
         EXPECT_EQ(o.probes[0].port, 80u);
         EXPECT_EQ(o.probes[0].count, 3);
         EXPECT_EQ(o.probes[0].time_out, 700);
         EXPECT_EQ(o.probes[0].upload_policy, 1);
         EXPECT_EQ(o.probes[0].client_ip, "1.2.3.4");
         EXPECT_EQ(o.probes[0].address_kind, 1);
       }},
      {"enableLog 0 orders nothing",
       [](UserAuthRespInner& r) {
         r.mutable_loguploadpolicy()->set_enablelog(0);
         r.mutable_loguploadpolicy()->set_level(3);
       },
       true, [](const LoginOutcome& o) { EXPECT_FALSE(o.has_trace_order); }},
      {"enableLog 2 switches off, with its level and policy",
       [](UserAuthRespInner& r) {
         r.mutable_loguploadpolicy()->set_enablelog(2);
         r.mutable_loguploadpolicy()->set_level(3);
         r.mutable_loguploadpolicy()->set_uploadpolicy(2);
         r.mutable_loguploadpolicy()->set_timeout(0);
       },
       true,
       [](const LoginOutcome& o) {
         ASSERT_TRUE(o.has_trace_order);
         EXPECT_FALSE(o.trace_order.on);
         EXPECT_EQ(o.trace_order.level, 3);
         EXPECT_EQ(o.trace_order.upload_policy, 2);
         // A time-out of 0 gives -1 instead of a deadline equal to the current time.
         EXPECT_EQ(o.trace_order.deadline, -1);
       }},
      {"an order is dropped while the server trace switch is off",
       [](UserAuthRespInner& r) { r.mutable_loguploadpolicy()->set_enablelog(1); }, false,
       [](const LoginOutcome& o) { EXPECT_FALSE(o.has_trace_order); }},
      {"enableLog above 2^31 counts as negative",
       [](UserAuthRespInner& r) { r.mutable_loguploadpolicy()->set_enablelog(4294967295u); }, true,
       [](const LoginOutcome& o) { EXPECT_FALSE(o.has_trace_order); }},
      {"config params without the frequency set nothing",
       [](UserAuthRespInner& r) { r.mutable_configparams(); }, false,
       [](const LoginOutcome& o) { EXPECT_FALSE(o.has_confirm_frequency); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas that do not know the case's name, so the scope adds it to
    // their failures. A failed ASSERT there leaves only the lambda, and the loop goes on to the
    // next case.
    SCOPED_TRACE(c.what);
    SessionKeep keep;
    UserAuthRespInner r;
    c.fill(r);
    c.check(ReadLoginReply(keep, Reply(200, &r), c.trace_on, 0));
  }
}

TEST_F(SessionTest, AuthStatePush) {
  struct Case {
    const char* what;
    uint32_t error;
    // Bytes for the envelope's data field, already framed; an empty string means the field is left
    // unset.
    std::string data;
    bool reported;
    int auth_state;
    const char* json;
  };
  UserAuthRespInner full;
  full.set_authstate(3);
  full.set_kickofftext("bye");
  // The push reports only the state and the kickoff text, so this value must not turn up in the
  // JSON.
  full.set_connectorid("ignored");
  // Without an authState the kickoff text is not reported either: there is no JSON at all, and
  // auth_state stays 0.
  UserAuthRespInner no_state;
  no_state.set_kickofftext("bye");
  const Case cases[] = {
      {"state and text", 200, Framed(full), true, 3, R"({"authState":3,"kickoffText":"bye"})"},
      {"no state: no JSON", 200, Framed(no_state), true, 0, nullptr},
      {"does not parse", 200, schematest::Bytes("80"), true, 0, nullptr},
      {"error code: nothing", 500, Framed(full), false, 0, nullptr},
      {"no data: nothing", 200, "", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    MsgLiteInner env;
    env.set_type(6);
    env.set_errorcode(c.error);
    if (!c.data.empty()) env.set_data(c.data);
    LoginOutcome o;
    ASSERT_EQ(ReadAuthStatePush(env, &o), c.reported) << c.what;
    // When nothing is reported, the outcome has no meaning and is not looked at.
    if (!c.reported) continue;
    EXPECT_EQ(o.client_no, 0u) << c.what;
    // The result is the same for every reported push, even one whose body does not parse; only
    // auth_state and the JSON depend on the body.
    EXPECT_EQ(o.result, qx::err::kKickedOff) << c.what;
    EXPECT_EQ(o.auth_state, c.auth_state) << c.what;
    EXPECT_EQ(o.has_json, c.json != nullptr) << c.what;
    if (c.json) {
      EXPECT_EQ(Compact(o.json), c.json) << c.what;
    }
  }
}

TEST_F(SessionTest, SecretsStayOutOfTheTrace) {
  // Created first, so that it sees the trace of all three calls below: login, reply and relogin.
  schematest::TraceCapture capture;
  SessionKeep keep;
  LoginArgs args = Args();
  args.token = "SECRET-TOKEN";
  OutgoingBody body;
  ASSERT_EQ(BuildLogin(keep, args, false, &body), 0);
  UserAuthRespInner r;
  r.set_linkid("SECRET-LINK");
  r.set_redpackettoken("SECRET-RED");
  // Together with the trace switch passed as true below, this also takes the reply through the
  // path that traces a log order.
  r.mutable_loguploadpolicy()->set_enablelog(1);
  ReadLoginReply(keep, Reply(200, &r), true, 0);
  // The reply's link id has been kept by now, so this relogin handles that secret as well as the
  // login token.
  ASSERT_EQ(BuildRelogin(keep, 1, &body), 0);
  EXPECT_EQ(capture.All().find("SECRET"), std::string::npos) << capture.All();
  // Without any captured line the search above would pass while proving nothing.
  EXPECT_FALSE(capture.Lines().empty());
}

}  // namespace

namespace {

// Relogins on one thread while replies replace the kept token and connector on another.
TEST(SessionKeepThreads, KeptValuesAreReadAndWrittenUnderOneLock) {
  qx::SessionKeep keep;
  qx::LoginArgs args;
  args.user_name = "u";
  args.token = "t";
  args.app_id = "a";
  args.device_id = "d";
  // Type 3 carries no time text or signature, so this test needs no manual clock, and a relogin
  // without a kept token always starts with 1=3.
  args.auth_type = 3;
  qx::OutgoingBody body;
  // Done before the thread starts, so that even the first relogin finds kept values.
  ASSERT_EQ(qx::BuildLogin(keep, args, false, &body), 0);
  std::thread replies([&] {
    for (int i = 0; i < 300; ++i) {
      UserAuthRespInner r;
      // Odd rounds keep a token and even rounds empty it, so the relogins can meet both states.
      // The last round, 299, is odd.
      r.set_linkid(i % 2 ? "token" : "");
      r.set_connectorid("c" + std::to_string(i));
      MsgLiteInner env;
      env.set_errorcode(200);
      env.set_data(schematest::Framed(r));
      qx::ReadLoginReply(keep, env, false, 0);
      keep.SetAgentId("agent" + std::to_string(i));
    }
  });
  for (int i = 0; i < 300; ++i) {
    qx::OutgoingBody relogin;
    ASSERT_EQ(qx::BuildRelogin(keep, 1, &relogin), 0);
    // Each relogin sees one consistent state: the token and the type that goes with it.
    const std::string dump = schematest::Dump(schematest::Unframe(relogin.data));
    // Which branch is taken depends on timing, so both are accepted. What must not occur is a mix,
    // such as type 2 without a token or type 3 with one.
    if (relogin.has_simply_login_token) {
      EXPECT_EQ(relogin.simply_login_token, "token");
      EXPECT_EQ(dump, "1=2 10=1");
    } else {
      EXPECT_EQ(dump.substr(0, 4), "1=3 ");
    }
  }
  // Joining first makes the last round's writes final, so the values of round 299 can be expected
  // exactly.
  replies.join();
  EXPECT_EQ(keep.ConnectorId(), "c299");
  EXPECT_EQ(keep.AgentId(), "agent299");
}

}  // namespace
