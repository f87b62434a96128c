// The call family's requests and the server's command notice as the host sees it.
#include <gtest/gtest.h>

#include "support/testsupport.h"

#include "call/CallBackAction.pb.h"
#include "call/ThreePartConf.pb.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "schema/call_requests.h"
#include "schema/coder.h"

namespace {


// Wraps a command as the server pushes it: framed, inside an envelope of type 129. The code
// defaults to 200, the success value; another value makes the envelope an error.
MsgLiteInner Push(const SipMessageCmdDataInner& m, uint32_t code = 200) {
  TProtobufCoder coder;
  coder.EncodeMessage(m);
  MsgLiteInner env;
  env.set_type(129);
  env.set_errorcode(code);
  env.set_data(std::string(coder.Encoded()));
  return env;
}

}  // namespace

TEST(CallRequests, RestCommandWithoutTextIsStillSent) {
  qx::OutgoingBody body;
  ASSERT_EQ(0, qx::BuildRestCommand(5, "", &body));
  EXPECT_EQ(125u, body.type);
  // 02 is the length and 08 05 the command number; the empty text adds no bytes.
  EXPECT_EQ("02 08 05", qxtest::HexBytes(body.data));
}

TEST(CallRequests, CallBackAndConferenceCarryOnlyWhatIsGiven) {
  qx::OutgoingBody body;
  // Null and empty count alike as a missing party, and either one refuses the request.
  EXPECT_EQ(171130, qx::BuildCallBack(nullptr, "b", "", "", &body));
  EXPECT_EQ(171130, qx::BuildCallBack("a", "", "", "", &body));
  ASSERT_EQ(0, qx::BuildCallBack("a", "b", "", "d", &body));
  CallBackActionInner cb;
  ASSERT_EQ(0, TProtobufCoder::DecodeMessage(&cb, body.data));
  EXPECT_EQ("a", cb.caller());
  EXPECT_EQ("b", cb.called());
  // An empty display name is left out rather than sent as an empty text.
  EXPECT_FALSE(cb.has_callerdisplay());
  EXPECT_EQ("d", cb.calleddisplay());
  EXPECT_FALSE(cb.has_spare5());
  EXPECT_EQ(56u, body.type);

  // For the member, null is refused, while the empty text below is accepted and simply not sent.
  EXPECT_EQ(171130, qx::BuildThreePartConf("sid", nullptr, "", &body));
  EXPECT_EQ(171130, qx::BuildThreePartConf("", "m", "", &body));
  ASSERT_EQ(0, qx::BuildThreePartConf("sid", "", "", &body));
  ThreePartConfInner tp;
  ASSERT_EQ(0, TProtobufCoder::DecodeMessage(&tp, body.data));
  EXPECT_EQ("sid", tp.callsid());
  EXPECT_FALSE(tp.has_member());
  EXPECT_FALSE(tp.has_disname());
  EXPECT_EQ(300u, body.type);
}

TEST(ServerCommand, JsonOfThePresentFields) {
  SipMessageCmdDataInner only;
  only.set_var(201);
  qx::ServerCommand cmd;
  ASSERT_EQ(0, qx::ReadServerCommand(Push(only), &cmd));
  // The exact text matters here, tabs and line breaks included; absent fields leave no key.
  EXPECT_EQ("{\n\t\"var\":\t201\n}", cmd.json);

  SipMessageCmdDataInner m;
  m.set_var(601);
  m.set_videostate(0);
  m.set_custom("{\"a\":1}");
  m.set_who("alice,bob");
  m.set_cryptokey("SECRETKEY");
  m.set_calltype(2);
  ASSERT_EQ(0, qx::ReadServerCommand(Push(m), &cmd));
  // The field was set to 0 and appears as 1, so the value is mapped on its way out, not copied.
  EXPECT_NE(std::string::npos, cmd.json.find("\"videostate\":\t1"));
  // Custom text that is itself JSON is nested as an object; the plain "abc" further down becomes a
  // quoted string.
  EXPECT_NE(std::string::npos, cmd.json.find("\"custom\":\t{"));
  EXPECT_NE(std::string::npos, cmd.json.find("SECRETKEY"));
  // The host's JSON carries the key and the log's version must not, so what goes to a log has to
  // be taken from log_json.
  EXPECT_EQ(std::string::npos, cmd.log_json.find("SECRETKEY"));
  EXPECT_EQ(601u, cmd.var);
  EXPECT_EQ(2u, cmd.call_type);
  EXPECT_EQ("alice,bob", cmd.who);

  m.set_custom("abc");
  ASSERT_EQ(0, qx::ReadServerCommand(Push(m), &cmd));
  EXPECT_NE(std::string::npos, cmd.json.find("\"custom\":\t\"abc\""));

  SipMessageCmdDataInner noVar;
  noVar.set_who("x");
  // The var field is mandatory, even when others are present.
  EXPECT_EQ(171132, qx::ReadServerCommand(Push(noVar), &cmd));
  // A code other than 200 comes back as the result itself, although the body is well formed.
  EXPECT_EQ(500, qx::ReadServerCommand(Push(only, 500), &cmd));
}
