// The coder's framing and results, and the byte vectors the server relies on.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "all_schema.h"
#include "foundation/trace.h"
#include "schema/coder.h"
#include "test_util.h"

namespace {

using google::protobuf::MessageLite;
using schematest::Bytes;
using schematest::Framed;
using schematest::Hex;
using schematest::TraceCapture;

// The bare protobuf encoding; Framed puts the varint length in front of it.
std::string Body(const MessageLite& message) { return message.SerializeAsString(); }

// The logout of device abc in an envelope of type 21 with clientNo 1.
MsgLiteInner LogoutEnvelope() {
  LogoutInner body;
  body.set_imei("abc");
  MsgLiteInner env;
  env.set_type(21);
  // The body goes in with its own prefix, so a frame on the link has two: 05 for the logout inside
  // field 2, and 0C for the 12 bytes of the envelope around it.
  env.set_data(Framed(body));
  env.set_clientno(1);
  return env;
}

// Byte vectors: what a message encodes to, compared with literal bytes.
struct Vector {
  const char* what;
  // Run by the test and not while the table is filled, so the messages are built after start-up.
  std::function<std::string()> encode;
  // Upper-case pairs with one space between them, as Hex prints; no bytes give an empty text.
  const char* hex;
};

// A tag is the field number times 8 plus the wire type: 08 is field 1 as a varint, 0A field 1 as
// text or sub-message, 45 field 8 as a 32-bit float. From field 16 on the tag takes two bytes, as
// 82 01 shows. A negative integer is widened to 64 bits first, hence ten bytes for -1. Changing a
// field's number or type changes these bytes, and with them what the server reads.
const Vector kVectors[] = {
    {"logout of device abc", [] { LogoutInner m; m.set_imei("abc"); return Body(m); },
     "0A 03 61 62 63"},
    {"logout framed", [] { LogoutInner m; m.set_imei("abc"); return Framed(m); },
     "05 0A 03 61 62 63"},
    {"logout envelope", [] { return Body(LogoutEnvelope()); },
     "08 15 12 06 05 0A 03 61 62 63 18 01"},
    {"logout frame on the link", [] { return Framed(LogoutEnvelope()); },
     "0C 08 15 12 06 05 0A 03 61 62 63 18 01"},
    {"empty message framed", [] { return Framed(MsgLiteInner()); }, "00"},
    {"profile change, three empty texts and sex 1",
     [] {
       PersonInfoInner m;
       // Set but empty texts are still written, as a tag and a zero length, so the receiver can
       // tell them from absent ones.
       m.set_sign("");
       m.set_sex(1);
       m.set_birth("");
       m.set_nickname("");
       return Body(m);
     },
     "0A 00 10 01 1A 00 22 00"},
    {"presence type 1 sub-type 2 network 5",
     [] {
       PublishPresenceInner m;
       m.set_type(1);
       m.set_subtype(2);
       m.set_network(5);
       return Body(m);
     },
     "08 01 10 02 18 05"},
    {"state request for a and b",
     [] {
       GetUserStateInner m;
       // A repeated text is written once per entry, each with its own tag 0A and length, in the
       // order of adding.
       m.add_members("a");
       m.add_members("b");
       return Body(m);
     },
     "0A 01 61 0A 01 62"},
    {"device state 2 of kind 3",
     [] {
       DeviceStatusInner m;
       // The state is the digit as text, 32, while the kind is the number 3.
       m.set_state("2");
       m.set_devicetype(3);
       return Body(m);
     },
     "0A 01 32 10 03"},
    {"take a off the top list",
     [] {
       SetTopContactInner m;
       m.set_contact("a");
       m.set_istop(2);
       return Body(m);
     },
     "0A 01 61 10 02"},
    {"customer-service event 98", [] { DZRDataInner m; m.set_dzrevent(98); return Body(m); },
     "08 62"},
    {"customer-service event 1 with account and upgrade queue",
     [] {
       DZRDataInner m;
       m.set_dzrevent(1);
       m.set_osunityaccount("a");
       // Field 26 gives 26 * 8 = 208, which as a varint is D0 01.
       m.set_serviceupgradequeuetype(2);
       return Body(m);
     },
     "08 01 2A 01 61 D0 01 02"},
    {"customer-service queue type takes a two-byte tag",
     [] { DZRDataInner m; m.set_dzrevent(1); m.set_queuetype(3); return Body(m); },
     "08 01 90 01 03"},
    {"customer-service reply language is field 27",
     [] {
       DZRDataInner m;
       m.set_dzrevent(133);
       // Touching the sub-message makes it present. Its tag is 27 * 8 + 2 = 218, or DA 01,
       // followed by its length 2.
       m.mutable_replylanguage()->set_replytype(1);
       return Body(m);
     },
     "08 85 01 DA 01 02 08 01"},
    {"reply language en",
     [] {
       ReplyLanguageInner m;
       m.set_replytype(1);
       m.set_replylanguage("en");
       return Body(m);
     },
     "08 01 12 02 65 6E"},
    {"speed test of a:80, 5 packets",
     [] {
       IpSpeedTestInner m;
       m.set_policy(2);
       // The server is a nested message of 5 bytes: the text a, then port 80 as 10 50.
       auto* s = m.add_servers();
       s->set_ip("a");
       s->set_port(80);
       m.set_count(5);
       return Body(m);
     },
     "08 02 12 05 0A 01 61 10 50 18 05"},
    {"speed result for h:8080",
     [] {
       IpSpeedResultInner m;
       m.set_networktype(1);
       m.set_host("h");
       // 8080 is 63 * 128 + 16, low seven bits first: 90 with the continuation bit, then 3F. The
       // fields left unset, such as number 2, leave no trace.
       m.set_port(8080);
       m.set_lost(5);
       return Body(m);
     },
     "08 01 1A 01 68 20 90 3F 28 05"},
    {"trace order",
     [] {
       LogUploadInner m;
       m.set_enablelog(1);
       m.set_level(3);
       m.set_uploadpolicy(1);
       m.set_timeout(30);
       return Body(m);
     },
     "08 01 10 03 18 01 20 1E"},
    {"text message abc to u",
     [] {
       SendMsgInner m;
       // Set first but written last: the encoding follows field numbers, and the receiver is field
       // 5 against 3 for the content.
       m.set_msgreceiver("u");
       m.set_msgcontent("abc");
       return Body(m);
     },
     "1A 03 61 62 63 2A 01 75"},
    {"delete version 7", [] { MsgOperationInner m; m.set_version("7"); return Body(m); },
     "0A 01 37"},
    {"withdraw m",
     [] {
       MsgOperationInner m;
       // No version is set, so field 1 is missing and the bytes start with field 2.
       m.set_msgid("m");
       m.set_type(1);
       return Body(m);
     },
     "12 01 6D 18 01"},
    {"synced message nick name is field 16",
     [] { InstantMessage m; m.set_msgsendernick("n"); return Body(m); }, "82 01 01 6E"},
    {"pushed message event is field 16",
     [] { PushMsgInner m; m.set_dzrevent(5); return Body(m); }, "80 01 05"},
    {"channel id -1 takes ten bytes",
     [] { VideoSenderStatisticsInner m; m.set_channelid(-1); return Body(m); },
     "10 FF FF FF FF FF FF FF FF FF 01"},
    {"audio receiver float 1.5",
     [] { AudioReceiverStatisticsInner m; m.set_stat8(1.5f); return Body(m); },
     "45 00 00 C0 3F"},
    {"meeting list of type 1", [] { GetMeetingListInner m; m.set_voiceorvideo(1); return Body(m); },
     "08 01"},
    {"empty meeting list body", [] { return Body(GetMeetingListRespInner()); }, ""},
    {"interphone of a and b with mode 2",
     [] {
       CreateInterphoneInner m;
       m.add_members("a");
       m.add_members("b");
       m.set_createmode(2);
       return Body(m);
     },
     "0A 01 61 0A 01 62 10 02"},
    {"take the microphone",
     [] {
       ControlInterphoneMicInner m;
       m.set_meetingid("i");
       m.set_iscontrol(1);
       return Body(m);
     },
     "0A 01 69 10 01"},
    {"server command 201", [] { SipMessageCmdDataInner m; m.set_var(201); return Body(m); },
     "08 C9 01"},
    {"server command key field 23",
     [] {
       SipMessageCmdDataInner m;
       // 601 is 4 * 128 + 89, which gives D9 04. The key's tag is 23 * 8 + 2 = 186, or BA 01.
       m.set_var(601);
       m.set_cryptokey("k");
       return Body(m);
     },
     "08 D9 04 BA 01 01 6B"},
    {"REST command 5 without text",
     [] { RestCDMDataInner m; m.set_cmdid(5); return Framed(m); }, "02 08 05"},
    {"call-back fields in number order",
     [] {
       CallBackActionInner m;
       // Set in the opposite order on purpose: caller is field 1 and still comes first.
       m.set_called("b");
       m.set_caller("a");
       return Body(m);
     },
     "0A 01 61 12 01 62"},
    {"ping acknowledgement",
     [] {
       CallEventDataInner m;
       m.set_callevent(16);
       m.set_callid("c1");
       m.set_caller("a");
       m.set_called("b");
       // The empty cause has to appear as 52 00; leaving it unset would drop those two bytes.
       m.set_cause("");
       return Body(m);
     },
     "08 10 12 02 63 31 2A 01 62 3A 01 61 52 00"},
    {"new switch",
     [] {
       CallEventDataInner m;
       m.set_callevent(20);
       m.set_callid("c1");
       return Body(m);
     },
     "08 14 12 02 63 31"},
    {"invite with floor control",
     [] {
       CallEventDataInner m;
       m.set_callevent(1);
       m.set_callid("c");
       // Field 18 as a varint has the tag 18 * 8 = 144, or 90 01.
       m.set_isbfcp(1);
       return Body(m);
     },
     "08 01 12 01 63 90 01 01"},
    {"rtpmap PCMU/8000",
     [] {
       MediaAttrInner m;
       m.set_name("rtpmap");
       // Payload type 0 is a real value (PCMU), and being set it is written as 10 00. The clock
       // rate 8000 is 62 * 128 + 64, or C0 3E.
       m.set_payloadtype(0);
       m.set_encodingname("PCMU");
       m.set_clockrate(8000);
       return Body(m);
     },
     "0A 06 72 74 70 6D 61 70 10 00 1A 04 50 43 4D 55 20 C0 3E"},
    {"direction sendrecv", [] { MediaAttrInner m; m.set_name("sendrecv"); return Body(m); },
     "0A 08 73 65 6E 64 72 65 63 76"},
    {"connection 10.0.0.1",
     [] {
       ConnInfoInner m;
       m.set_nettype("IN");
       m.set_addrtype("IP4");
       m.set_address("10.0.0.1");
       return Body(m);
     },
     "0A 02 49 4E 12 03 49 50 34 1A 08 31 30 2E 30 2E 30 2E 31"},
    {"audio media line",
     [] {
       MediaDesNameAddrInner m;
       m.set_media("audio");
       // The port is a text in this message, so it is four digit characters and not a varint.
       m.set_port("7078");
       m.set_proto("RTP/AVP");
       // Each format is a message of its own, here 22 03 around the text 0A 01 30.
       m.add_formats()->set_format("0");
       return Body(m);
     },
     "0A 05 61 75 64 69 6F 12 04 37 30 37 38 1A 07 52 54 50 2F 41 56 50 22 03 0A 01 30"},
    {"group role request",
     [] {
       SetGroupMemberRoleInner m;
       m.set_groupid("g");
       m.set_member("m");
       m.set_role(3);
       return Body(m);
     },
     "0A 01 67 12 01 6D 18 03"},
};

TEST(CoderVectors, EachMessageEncodesToItsBytes) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(Hex(v.encode()), v.hex) << v.what;
  }
}

TEST(Coder, FramingLeavesZeroBytesBehindTheEncoding) {
  LogoutInner m;
  m.set_imei("abc");
  TProtobufCoder coder;
  ASSERT_EQ(coder.EncodeMessage(m), qx::kOk);
  // One byte of prefix and the five of the message.
  EXPECT_EQ(coder.m_nEncodedLen, 6);
  // The array holds the message size plus 8 bytes; the tail is zero.
  for (int i = 6; i < 13; ++i) EXPECT_EQ(coder.m_sEncodedData[i], 0) << i;

  TProtobufCoder empty;
  ASSERT_EQ(empty.EncodeMessage(MsgLiteInner()), qx::kOk);
  EXPECT_EQ(empty.m_nEncodedLen, 1);
  // With a message of 0 bytes the array has 8, and all but the prefix must be zero.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(empty.m_sEncodedData[i], 0);
}

TEST(Coder, LengthPrefixOfA300ByteMessage) {
  LogoutInner m;
  m.set_imei(std::string(297, 'x'));  // tag, two length bytes, 297 bytes
  ASSERT_EQ(m.ByteSizeLong(), 300u);
  const std::string framed = Framed(m);
  // 300 is 2 * 128 + 44; 44 with the continuation bit is AC, then 02. The frame is therefore two
  // bytes longer than the message, not one.
  EXPECT_EQ(Hex(framed.substr(0, 2)), "AC 02");
  EXPECT_EQ(framed.size(), 302u);
}

TEST(Coder, EncodeReplacesTheLastEncodingAndRefusesNoMessage) {
  TProtobufCoder coder;
  LogoutInner m;
  m.set_imei("abc");
  ASSERT_EQ(coder.EncodeMessage(m), qx::kOk);
  EXPECT_EQ(coder.EncodeMessage(nullptr), qx::err::kCoderBadArgument);
  // A refused call leaves the earlier encoding in place, so the result code has to be looked at
  // before the data is used.
  EXPECT_EQ(coder.m_nEncodedLen, 6);  // unchanged
  ASSERT_EQ(coder.EncodeMessage(MsgLiteInner()), qx::kOk);
  // Just the new byte: encodings replace one another and do not add up.
  EXPECT_EQ(Hex(coder.Encoded()), "00");
}

struct DecodeCase {
  const char* what;
  const char* hex;
  int result;
};

TEST(Coder, DecodeResults) {
  // The prefix may take up to ten bytes and is cut to 32 bits. FF FF FF FF 0F is thus -1, which
  // like a length beyond the input is accepted as long as the input ends between two fields. A
  // zero tag (00) or an end-group tag (0C) stops the parser before the declared length is used up,
  // which is a result of its own. A field cut short, such as a text of 9 bytes with 2 left, is a
  // parse failure.
  const DecodeCase cases[] = {
      {"empty message", "00", qx::kOk},
      {"unfinished varint prefix", "80", qx::err::kCoderNoPrefix},
      {"prefix longer than ten bytes", "80 80 80 80 80 80 80 80 80 80 01", qx::err::kCoderNoPrefix},
      {"prefix cut after its second byte", "82 80", qx::err::kCoderNoPrefix},
      {"five-byte prefix of 2", "82 80 80 80 00 08 01", qx::kOk},
      {"ten-byte prefix, bits above 32 dropped", "82 80 80 80 80 80 80 80 80 01 08 01", qx::kOk},
      {"field cut inside its varint", "03 08 96", qx::err::kCoderParseFailed},
      {"bytes after the declared length are ignored", "02 08 01 FF FF", qx::kOk},
      {"zero tag inside the length", "03 08 01 00", qx::err::kCoderEndedEarly},
      {"zero byte after the declared length", "02 08 01 00", qx::kOk},
      {"end-group tag inside the length", "03 08 01 0C", qx::err::kCoderEndedEarly},
      {"declared length beyond the input, ends between fields", "09 08 01", qx::kOk},
      {"declared length negative as 32 bits", "FF FF FF FF 0F 08 01", qx::kOk},
      {"string running past the input", "05 22 09 61 62", qx::err::kCoderParseFailed},
      {"wire type 7", "02 0F 01", qx::err::kCoderParseFailed},
      {"group never closed", "02 0B 08", qx::err::kCoderParseFailed},
  };
  for (const auto& c : cases) {
    // A fresh envelope for each row, since decoding merges into whatever the message already
    // holds.
    MsgLiteInner env;
    const std::string in = Bytes(c.hex);
    EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, in.data(), static_cast<int32_t>(in.size())),
              c.result)
        << c.what;
  }
  MsgLiteInner env;
  const std::string in = Bytes("02 08 01 FF FF");
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&env, in), qx::kOk);
  EXPECT_TRUE(env.has_type());
  EXPECT_EQ(env.type(), 1u);
}

TEST(Coder, DecodeRefusesMissingArgumentsAndLogsThem) {
  TraceCapture capture;
  MsgLiteInner env;
  const char byte = 0;
  // Zero bytes is a bad argument, not an empty message; that one is the single byte 00.
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, &byte, 0), qx::err::kCoderBadArgument);
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, &byte, -1), qx::err::kCoderBadArgument);
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, nullptr, 1), qx::err::kCoderBadArgument);
  EXPECT_EQ(TProtobufCoder::DecodeMessage(nullptr, &byte, 1), qx::err::kCoderBadArgument);
  const auto lines = capture.Lines();
  // One line per refused call, in call order, so index 0 belongs to length 0 and index 1 to length
  // -1.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("ret=171100,pmLite="), std::string::npos);
  EXPECT_NE(lines[0].find(",length=0"), std::string::npos);
  EXPECT_NE(lines[1].find(",length=-1"), std::string::npos);
  EXPECT_NE(lines[0].find("DecodeMessage,ERR>"), std::string::npos);

  // Emptied so that the count below is of this decode alone.
  capture.Clear();
  const std::string bad = Bytes("03 08 01 00");
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, bad), qx::err::kCoderEndedEarly);
  ASSERT_EQ(capture.Lines().size(), 1u);
  // The logged number is the result code itself, here the one for a message that ended early.
  EXPECT_NE(capture.Lines()[0].find("ret=171104"), std::string::npos);
}

TEST(Coder, DecodeMergesIntoPresentFields) {
  MsgLiteInner env;
  env.set_clientno(7);
  const std::string in = Bytes("02 08 01");
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&env, in), qx::kOk);
  // The client number is not in the input and survives. Whoever reuses a message must clear it
  // first, or old fields show through.
  EXPECT_EQ(env.clientno(), 7u);
  EXPECT_EQ(env.type(), 1u);
}

TEST(Coder, PresenceNotValueDecidesWhatIsWritten) {
  MsgLiteInner env;
  env.set_type(0);
  // Zero is written because the field was set; clearing it, not zeroing it, takes it off the wire.
  EXPECT_EQ(Hex(Body(env)), "08 00");
  env.clear_type();
  EXPECT_EQ(Body(env), "");
  MsgLiteInner parsed;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&parsed, Bytes("02 08 00")), qx::kOk);
  EXPECT_TRUE(parsed.has_type());
}

TEST(Coder, EnvelopeKeepsField10AfterField9) {
  // type 1, protoRouter "r", then an unknown field 10 (varint 5).
  const std::string body = Bytes("50 05 08 01 4A 01 72");
  MsgLiteInner env;
  ASSERT_TRUE(env.ParseFromString(body));
  // 50 05 arrived first but is written last: known fields go out in number order and unknown ones
  // follow.
  EXPECT_EQ(Hex(Body(env)), "08 01 4A 01 72 50 05");
}

TEST(Coder, RequiredFieldsAreCheckedOnDecodeOnly) {
  RestCDMDataInner rest;
  rest.set_cmdid(5);
  EXPECT_FALSE(rest.IsInitialized());
  // Encoding does not check for the missing required field, so these bytes exist; the same bytes
  // are refused on the way back in.
  const std::string framed = Framed(rest);
  RestCDMDataInner back;
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&back, framed), qx::err::kCoderParseFailed);
}

}  // namespace

namespace {

TEST(Coder, RuntimeIsTheReleaseTheSchemaWasGeneratedFor) {
  // Stops the process on a mismatch; returning is the pass.
  qx::CheckSchemaRuntime();
  // A second call must be harmless as well, so callers need not track whether it has run.
  qx::CheckSchemaRuntime();
}

}  // namespace

namespace {

TEST(Parsing, RepeatsWrongWireTypesAndUnknownNumbers) {
  // A text twice keeps the last one.
  ThreePartConfInner conf;
  ASSERT_TRUE(conf.ParseFromString(Bytes("12 01 61 12 01 62")));
  EXPECT_EQ(conf.member(), "b");
  // A sub-message twice is merged.
  SessionDesProtocolInner sdp;
  // The partial parse skips the check for required fields. The first sub-message carries only
  // field 1 and the second only field 2, so finding both values proves the merge.
  ASSERT_TRUE(sdp.ParsePartialFromString(Bytes("0A 02 08 05 0A 02 10 06")));
  EXPECT_EQ(sdp.ownercreator().sessionid(), 5u);
  EXPECT_EQ(sdp.ownercreator().sessionversion(), 6u);
  // A declared number with another wire type is kept as unknown and written back.
  MeetingRoomInner room;
  // 10 07 is field 2 as a varint, but the name is a text, so the name stays unset.
  ASSERT_TRUE(room.ParseFromString(Bytes("10 07 0A 01 6D")));
  EXPECT_FALSE(room.has_name());
  EXPECT_EQ(room.meetingid(), "m");
  EXPECT_EQ(Hex(Body(room)), "0A 01 6D 10 07");
  // An undeclared number after the last declared one comes back after it.
  MeetingMemberInner member;
  // 62 is the tag of field 12 and 4A that of field 9, the last one declared.
  ASSERT_TRUE(member.ParseFromString(Bytes("62 01 7A 0A 01 61 4A 01 73")));
  EXPECT_EQ(member.spare9(), "s");
  EXPECT_EQ(Hex(Body(member)), "0A 01 61 4A 01 73 62 01 7A");
  // An empty body decodes to an empty list.
  GetMeetingListRespInner list;
  ASSERT_TRUE(list.ParseFromString(""));
  EXPECT_EQ(list.meetings_size(), 0);
}

}  // namespace
