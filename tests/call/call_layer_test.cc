// Call signals on the wire and the SDP in its structured form.
#include <gtest/gtest.h>

#include "support/testsupport.h"

#include "call/CallEventData.pb.h"
#include "call/call_codes.h"
#include "call/sdp_protobuf.h"
#include "call_fixture.h"

using namespace calltest;

namespace {


// The CallEventDataInner bytes inside a built packet (without their length prefix).
std::string InnerBytes(const QXProtolBufCallLayer& layer) {
  MsgLiteInner env;
  // EXPECT_EQ is used because the fatal ASSERT macros return without a value and so cannot compile
  // in a function that returns a string.
  EXPECT_EQ(0, TProtobufCoder::DecodeMessage(&env, layer.m_Packet.data(), layer.m_Packet.dataLen()));
  const std::string& d = env.data();
  // The first byte is taken as the whole length, so this suits only inner messages whose length
  // fits in one byte. The cast keeps a length above 127 from turning negative where char is
  // signed.
  return d.substr(1, static_cast<unsigned char>(d[0]));
}

}  // namespace

TEST(CallLayer, PingAckAndNewSwitchBytes) {
  CallMsg ping(CallMsg_User_Ping);
  ping.m_callId = "c1";
  ping.m_Caller = "a";
  ping.m_Called = "b";
  QXProtolBufCallLayer layer;
  ASSERT_EQ(0, layer.SendDataProcess(7, ping));
  // Read as protobuf: 08 10 is field 1 = 16, the event; 12 02 63 31 is field 2 = "c1"; 2A 01 62 is
  // field 5 = "b", the called side; 3A 01 61 is field 7 = "a", the caller. 52 00 is field 10,
  // written although it is empty.
  EXPECT_EQ("08 10 12 02 63 31 2A 01 62 3A 01 61 52 00", qxtest::HexBytes(InnerBytes(layer)));
  EXPECT_EQ(7, layer.m_Packet.clientNo);
  EXPECT_EQ(127, layer.m_Packet.type);
  EXPECT_STREQ("c1", layer.m_Packet.callId());

  CallMsg sw(CallMsg_User_reconnectOK);
  sw.m_callId = "c1";
  sw.m_Caller = "a";
  QXProtolBufCallLayer l2;
  ASSERT_EQ(0, l2.SendDataProcess(8, sw));
  // Only the event (0x14 = 20) and the call id go out; the caller set above leaves no bytes here.
  EXPECT_EQ("08 14 12 02 63 31", qxtest::HexBytes(InnerBytes(l2)));
}

TEST(CallLayer, InviteRoundTripKeepsFieldsRouterAndSdp) {
  CallMsg inv(CallMsg_User_Invite);
  inv.m_callId = "call-1";
  inv.m_Caller = "alice";
  inv.m_Called = "bob";
  inv.m_CallType = 1;
  inv.m_UserDataForInvite = "confid=9;";
  inv.m_isBfcp = 1;
  inv.m_protoRouter = "r-7";
  inv.m_pData = PeerSdp(7078);
  const std::string frame = PeerFrame(inv);
  QXProtolBufCallLayer rx;
  // Starts at false so that the check below proves the reader set it; the tests for ignored and
  // malformed input start it at true for the same reason.
  bool mapped = false;
  ASSERT_EQ(0, rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()),
                                     &mapped));
  ASSERT_TRUE(mapped);
  const CallMsg& m = rx.m_CallMsg;
  // The id changes on the way: a CallMsg_User_Invite is sent and a CallMsg_ProtoBuf_Invite is
  // received.
  EXPECT_EQ(CallMsg_ProtoBuf_Invite, m.id);
  EXPECT_EQ("call-1", m.m_callId);
  EXPECT_EQ("alice", m.m_Caller);
  EXPECT_EQ("bob", m.m_Called);
  EXPECT_EQ(1, m.m_CallType);
  EXPECT_EQ("confid=9;", m.m_UserDataForInvite);
  EXPECT_EQ(1, m.m_isBfcp);
  EXPECT_EQ("r-7", m.m_protoRouter);
  ASSERT_NE(nullptr, m.m_pData);
  ASSERT_EQ(1u, m.m_pData->mediaList().size());
  EXPECT_EQ(7078, m.m_pData->mediaList()[0]->port());

  // The same invite, with m_CallType still 1, but framed with false as the second argument: the
  // receiver then reports kNoCallType instead of 1.
  const std::string noType = PeerFrame(inv, false);
  QXProtolBufCallLayer rx2;
  ASSERT_EQ(0, rx2.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(noType.data()),
                                      static_cast<int>(noType.size())));
  EXPECT_EQ(kNoCallType, rx2.m_CallMsg.m_CallType) << "requestCallType is never read on receipt";
}

TEST(CallLayer, RefusalCauseAndIgnoredEvents) {
  // The cause is text and the status is its leading number: "486" gives 486 and "-5x" gives -5,
  // dropping the tail. Text without a number and an absent cause both give 0, so a status of 0
  // cannot tell them apart.
  struct {
    const char* cause;
    bool present;
    int32_t status;
  } causes[] = {{"486", true, 486}, {"-5x", true, -5}, {"busy", true, 0}, {"", false, 0}};
  for (const auto& c : causes) {
    CallEventDataInner e;
    e.set_callevent(kCallEventReject);
    e.set_callid("c");
    // Left unset when not present, so the last row tests an absent field and not an empty string.
    if (c.present) e.set_cause(c.cause);
    const std::string f = FrameOf(e);
    QXProtolBufCallLayer rx;
    ASSERT_EQ(0, rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size())));
    EXPECT_EQ(CallMsg_ProtoBuf_Refuse, rx.m_CallMsg.id);
    EXPECT_EQ(c.status, rx.m_CallMsg.status) << c.cause;
  }
  // These events are not errors: the call returns 0 and only mapped tells the caller there is
  // nothing to handle. 16 and 20 are the numbers the ping and the reconnectOK message carry when
  // sent, so this layer ignores both on receipt.
  for (uint32_t ev : {0u, 5u, 9u, 12u, 14u, 16u, 17u, 18u, 20u, 21u}) {
    CallEventDataInner e;
    e.set_callevent(ev);
    e.set_callid("c");
    const std::string f = FrameOf(e);
    QXProtolBufCallLayer rx;
    bool mapped = true;
    EXPECT_EQ(0, rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()), &mapped));
    EXPECT_FALSE(mapped) << ev;
  }
}

TEST(CallLayer, MalformedFramesFailCleanly) {
  CallMsg bye(CallMsg_User_BYE);
  bye.m_callId = "c1";
  const std::string good = PeerFrame(bye);
  // An empty frame, a valid one cut two bytes short, and six bytes that all have the varint
  // continuation bit set, so the first number never ends.
  std::vector<std::string> bad = {std::string(), good.substr(0, good.size() - 2),
                                  std::string("\xff\xff\xff\xff\xff\xff", 6)};
  for (const auto& b : bad) {
    QXProtolBufCallLayer rx;
    bool mapped = true;
    const int rc = rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(b.size()),
                                         &mapped);
    EXPECT_EQ(ERR_CALL_SIGNAL_CODING, rc) << qxtest::HexBytes(b);
    // mapped is cleared on the error path too, not just for ignored events.
    EXPECT_FALSE(mapped);
  }
  // An envelope without a type is no signal at all.
  QXProtolBufCallLayer rx;
  bool mapped = true;
  // The length is passed as 1 because the single byte is zero. This returns 0, whereas the empty
  // frame above is a coding error.
  EXPECT_EQ(0, rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>("\x00"), 1, &mapped));
  EXPECT_FALSE(mapped);
}

namespace {

// The text holds details the protobuf form does not carry over: the IP6 address type, session
// version 3 and the /2 channel count. The round trip below pins down what each becomes.
qx::SdpSession ThreeSections() {
  qx::SdpSession s;
  s.parse(
      "v=0\r\no=- 5 3 IN IP6 ::1\r\ns=x\r\nc=IN IP6 ::1\r\nt=0 0\r\n"
      "m=audio 7078 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000/2\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n"
      "a=sendrecv\r\n"
      "m=video 9078 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "m=video 9080 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=content:slides\r\n");
  return s;
}

}  // namespace

TEST(SdpProtobuf, ThreeSectionsRoundTrip) {
  qx::SdpSession s = ThreeSections();
  SessionDesProtocolInner p;
  ASSERT_EQ(0, SdpToProtobuf(&s, &p));
  // The source line says IP6, yet the address type is written as IP4.
  EXPECT_EQ("IP4", p.conninfo().addrtype());
  EXPECT_EQ("7078", p.audiomedia().port());
  EXPECT_EQ("RTP/SAVP", p.audiomedia().proto());
  // The first video section goes into videomedia and the second into videochannels, hence one
  // channel for two video sections.
  EXPECT_TRUE(p.has_videomedia());
  ASSERT_EQ(1, p.videochannels_size());
  // The direction is written as an attribute with just a name, after the other audio attributes.
  EXPECT_EQ("sendrecv", p.audioattrs(p.audioattrs_size() - 1).name());

  qx::SdpSession back;
  ASSERT_EQ(0, ProtobufToSdp(p, &back));
  ASSERT_EQ(3u, back.mediaList().size());
  // Version 3 does not survive the trip and comes back as 0.
  EXPECT_EQ(0u, back.sessionVersion());
  EXPECT_EQ(1, back.connection()->addressType());
  EXPECT_EQ(7078, back.mediaList()[0]->port());
  EXPECT_EQ(2, back.mediaList()[0]->protocolCode());
  EXPECT_EQ(0, back.mediaList()[0]->attributes()->rtpMapList()[0].channels());
  // Index 2 is the section that travelled in videochannels, so the order of the sections is kept.
  EXPECT_EQ(9080, back.mediaList()[2]->port());
  const auto& attrs = back.mediaList()[2]->attributes()->attributeList();
  // The rtpmap line is not counted here, as it is kept in rtpMapList; only content:slides remains.
  ASSERT_EQ(1u, attrs.size());
  EXPECT_EQ("content", attrs[0]->name());
  EXPECT_EQ("slides", attrs[0]->value());
}

TEST(SdpProtobuf, FailuresAndDefaults) {
  // There is no c= line at all, which SdpToProtobuf refuses just as it refuses a null session.
  qx::SdpSession noConn;
  noConn.parse("v=0\r\no=- 5 3 IN IP4 1.2.3.4\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
  SessionDesProtocolInner p;
  EXPECT_EQ(ERR_CALL_BAD_ARGUMENT, SdpToProtobuf(&noConn, &p));
  EXPECT_EQ(ERR_CALL_BAD_ARGUMENT, SdpToProtobuf(nullptr, &p));

  qx::SdpSession s = ThreeSections();
  SessionDesProtocolInner q;
  ASSERT_EQ(0, SdpToProtobuf(&s, &q));
  q.mutable_ownercreator()->clear_sessionname();
  q.mutable_ownercreator()->clear_sessionid();
  // The video section is still there without its attributes, and that makes the conversion fail.
  q.clear_videoattrs();
  qx::SdpSession back;
  EXPECT_EQ(ERR_CALL_BAD_ARGUMENT, ProtobufToSdp(q, &back));
  // A failed conversion does not roll back. The session already holds the defaults for the cleared
  // name and id, plus the audio section, so a caller must check the result before using it.
  EXPECT_EQ("callroutegw", back.sessionName());
  EXPECT_EQ(0xFFFFFFFFu, back.sessionId());
  EXPECT_EQ(1u, back.mediaList().size()) << "only the audio section before the failing one";
}

TEST(SdpProtobuf, WireFormOfLinesAndAttributes) {
  qx::SdpSession s;
  ASSERT_TRUE(s.parse("v=0\r\no=- 5 3 IN IP4 10.0.0.1\r\ns=x\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                      "m=audio 7078 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"));
  SessionDesProtocolInner p;
  ASSERT_EQ(0, SdpToProtobuf(&s, &p));
  // Fields 1 to 3 are the strings "audio", "7078" and "RTP/AVP", so the port travels as text.
  // Field 4 is a nested message whose field 1 is the payload type "0".
  EXPECT_EQ("0A 05 61 75 64 69 6F 12 04 37 30 37 38 1A 07 52 54 50 2F 41 56 50 22 03 0A 01 30",
            qxtest::HexBytes(p.audiomedia().SerializeAsString()));
  ASSERT_EQ(2, p.audioattrs_size());
  // 10 00 writes payload type 0 explicitly. The clock rate is the varint C0 3E: 0x40 + 0x3E * 128
  // = 64 + 7936 = 8000.
  EXPECT_EQ("0A 06 72 74 70 6D 61 70 10 00 1A 04 50 43 4D 55 20 C0 3E",
            qxtest::HexBytes(p.audioattrs(0).SerializeAsString()));
  EXPECT_EQ("0A 08 73 65 6E 64 72 65 63 76", qxtest::HexBytes(p.audioattrs(1).SerializeAsString()));
  EXPECT_EQ("0A 02 49 4E 12 03 49 50 34 1A 08 31 30 2E 30 2E 30 2E 31",
            qxtest::HexBytes(p.conninfo().SerializeAsString()));
}

TEST(CallLayer, InviteWithBfcpEndsWithItsField) {
  CallMsg inv(CallMsg_User_Invite);
  inv.m_callId = "c1";
  inv.m_isBfcp = 1;
  QXProtolBufCallLayer layer;
  ASSERT_EQ(0, layer.SendDataProcess(1, inv));
  const std::string bytes = InnerBytes(layer);
  // 90 01 is the tag 0x10 + 128 = 144, which is field 18 as a varint, and the last 01 is its
  // value.
  EXPECT_EQ("90 01 01", qxtest::HexBytes(bytes.substr(bytes.size() - 3)));
  inv.m_isBfcp = 0;
  QXProtolBufCallLayer l2;
  ASSERT_EQ(0, l2.SendDataProcess(1, inv));
  // With m_isBfcp at 0 the field is left out, not written as zero.
  EXPECT_EQ(std::string::npos, qxtest::HexBytes(InnerBytes(l2)).find("90 01"));
}

TEST(CallLayer, FuzzSeedsAreSignalsTheReaderTakes) {
  struct {
    const char* file;
    uint32_t id;
    bool sdp;
  } seeds[] = {{"invite_sdp.bin", CallMsg_ProtoBuf_Invite, true},
               {"ok_sdp.bin", CallMsg_ProtoBuf_200OK, true},
               {"reject.bin", CallMsg_ProtoBuf_Refuse, false},
               {"info.bin", CallMsg_ProtoBuf_Info, false},
               {"bye.bin", CallMsg_ProtoBuf_BYE, false}};
  for (const auto& s : seeds) {
    // The seeds are read from the source tree, so a change to the wire format that breaks them
    // shows up here.
    const std::string bytes = qxtest::ReadFile(qxtest::SourceDir() + "/fuzz/seeds/call_signal/" + s.file);
    QXProtolBufCallLayer rx;
    bool mapped = false;
    EXPECT_EQ(0, rx.ReceiveDataProcess(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                       &mapped))
        << s.file;
    EXPECT_TRUE(mapped) << s.file;
    EXPECT_EQ(s.id, rx.m_CallMsg.id) << s.file;
    // Only the invite and the 200 OK carry an SDP; for the others m_pData must stay null.
    EXPECT_EQ(s.sdp, rx.m_CallMsg.m_pData != nullptr) << s.file;
  }
}
