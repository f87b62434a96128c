// Envelope bodies: scrambled framing on the way out, the refusals on the way in, and inflating.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "foundation/scrambler.h"
#include "login/Logout.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/body.h"
#include "test_util.h"

namespace {

using namespace qx;
using schematest::Framed;
using schematest::Hex;

// Makes a message whose framed form has exactly the given length: 13 gives 10 letters plus 3
// bytes. The length must be at least 3, and the sum holds only while the prefix and the text
// length fit one byte each, that is, below 128.
LogoutInner OfLength(size_t framed_length) {
  LogoutInner m;
  m.set_imei(std::string(framed_length - 3, 'x'));  // prefix, tag and length take three
  return m;
}

TEST(Body, ScrambledBodiesArePaddedToEightAndKeepTheirLength) {
  // 13 and 9 grow to 16, while 16 and 8 are whole blocks already and gain no padding.
  for (size_t length : {13u, 16u, 9u, 8u}) {
    const LogoutInner m = OfLength(length);
    ASSERT_EQ(Framed(m).size(), length);
    OutgoingBody body;
    ASSERT_EQ(MakeBody(29, m, true, &body), 0);
    EXPECT_EQ(body.data.size(), ScramblerPaddedLength(length)) << length;
    // The length before padding has to travel with the data, since the receiver cannot tell
    // padding from content without it.
    EXPECT_EQ(body.plain_len, length);
    EXPECT_NE(body.data.substr(0, length), Framed(m));

    MsgLiteInner env;
    env.set_errorcode(200);
    env.set_data(body.data);
    env.set_plainlen(body.plain_len);
    LogoutInner back;
    ASSERT_EQ(DecodeBody(env, true, &back), 0) << length;
    EXPECT_EQ(back.imei(), m.imei());
  }
  OutgoingBody plain;
  ASSERT_EQ(MakeBody(72, OfLength(13), false, &plain), 0);
  EXPECT_EQ(plain.data, Framed(OfLength(13)));
  // A plain length of 0 marks a body that was not scrambled.
  EXPECT_EQ(plain.plain_len, 0u);
}

TEST(Body, ScrambledDataOutOfShapeIsRefused) {
  OutgoingBody good;
  ASSERT_EQ(MakeBody(29, OfLength(13), true, &good), 0);
  struct Case {
    const char* what;
    std::string data;
    uint32_t plain_len;
    int result;
  };
  // The good data is 16 bytes, 13 framed and 3 padding. The padding may be 0 to 7 bytes, so 17 is
  // beyond the data and 24 - 13 = 11 is too much. With 9 the gap is 7 and the shape passes, but
  // the message is cut inside its text and fails to decode.
  const Case cases[] = {
      {"well formed", good.data, 13, 0},
      {"not a multiple of 8", good.data.substr(0, 15), 13, qx::err::kCodingFailed},
      {"plainLen beyond the data", good.data, 17, qx::err::kCodingFailed},
      {"data 8 or more beyond plainLen", good.data + std::string(8, '\0'), 13, qx::err::kCodingFailed},
      {"data exactly 7 beyond plainLen", good.data, 9, qx::err::kCodingFailed},  // decodes a cut message
  };
  for (const auto& c : cases) {
    MsgLiteInner env;
    env.set_errorcode(200);
    env.set_data(c.data);
    env.set_plainlen(c.plain_len);
    std::string framed;
    const int received = ReceivedBody(env, &framed);
    LogoutInner back;
    // The shape is judged first; decoding runs only when that step accepted the envelope.
    EXPECT_EQ(received == 0 ? DecodeBody(env, true, &back) : received, c.result) << c.what;
  }
  // plainLen 0 or absent: the data is read as it is, also by readers of scrambled bodies.
  MsgLiteInner env;
  env.set_data(Framed(OfLength(13)));
  env.set_plainlen(0);
  LogoutInner back;
  EXPECT_EQ(DecodeBody(env, true, &back), 0);
  // Readers of plain bodies never unscramble.
  env.set_data(good.data);
  env.set_plainlen(13);
  EXPECT_EQ(DecodeBody(env, false, &back), qx::err::kCodingFailed);
}

TEST(Body, EnvelopeCarriesOnlyWhatTheBodyHas) {
  std::string frame;
  ASSERT_EQ(EncodeEnvelope(EmptyBody(78), 5, &frame), 0);
  // 04 is the length, 08 4E the type 78 and 18 05 the client number. An empty body adds neither
  // data nor a plain length.
  EXPECT_EQ(Hex(frame), "04 08 4E 18 05");
  OutgoingBody body;
  ASSERT_EQ(MakeBody(29, OfLength(9), true, &body), 0);
  ASSERT_EQ(EncodeEnvelope(body, 1, &frame), 0);
  MsgLiteInner env;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&env, frame), 0);
  EXPECT_EQ(env.type(), 29u);
  EXPECT_EQ(env.data().size(), 16u);
  EXPECT_EQ(env.plainlen(), 9u);
  EXPECT_FALSE(env.has_errorcode());
  EXPECT_FALSE(env.has_simplylogintoken());
}

TEST(Body, InflateWithinTheLimit) {
  const std::string text(5000, 'q');
  const std::string packed = schematest::Deflate(text);
  std::string out;
  EXPECT_TRUE(InflateText(packed, 5000, &out));
  EXPECT_EQ(out, text);
  // 4998 gives a buffer of 4999 bytes, one short of the text.
  EXPECT_FALSE(InflateText(packed, 4998, &out));  // the buffer holds uncompressLen + 1
  EXPECT_FALSE(InflateText("garbage", 100, &out));
  // The text ends at its first NUL.
  EXPECT_TRUE(InflateText(schematest::Deflate(std::string("ab\0cd", 5)), 5, &out));
  EXPECT_EQ(out, "ab");

  const size_t previous = InflateLimit();
  // The default limit is 1 MiB, 1048576 bytes.
  EXPECT_EQ(previous, 1u << 20);
  SetInflateLimit(4096);
  EXPECT_FALSE(InflateText(packed, 5000, &out));
  // The limit outlives the call that set it, so it has to be put back for the tests that run after
  // this one.
  SetInflateLimit(previous);
  // A declared length above the limit is refused before anything is allocated.
  EXPECT_FALSE(InflateText(packed, 0xFFFFFFFFu, &out));
}

}  // namespace
