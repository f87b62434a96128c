#include "foundation/redact.h"

#include <gtest/gtest.h>

namespace {

TEST(Redact, MasksSecretValues) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"token":"abc","user":"bob"})", R"({"token":"***","user":"bob"})"},
      {R"({"simplyLoginToken" : "x\"y", "n":1})", R"({"simplyLoginToken" : "***", "n":1})"},
      {R"({"redPacketToken":"r","PassWord":"p"})", R"({"redPacketToken":"***","PassWord":"***"})"},
      {R"({"sig":12345,"sign":"hello"})", R"({"sig":***,"sign":"hello"})"},
      {"appId=1&sig=ABCDEF&ts=2", "appId=1&sig=***&ts=2"},
      {"linkid:LNK-1 next", "linkid:*** next"},
      {"pwd = hunter2;user=u", "pwd = ***;user=u"},
      {"confpwd=c2VjcmV0", "confpwd=***"},
      {"secret='s e c' rest", "secret='***' rest"},
      {"key=k1, appKey=k2, monkey business", "key=***, appKey=***, monkey business"},
      {"token=", "token="},
      {"tokens are fine: no", "tokens are fine: no"},
      {"time 12:30:00 http://h:80/p", "time 12:30:00 http://h:80/p"},
      {R"({\"token\":\"abc\",\"n\":1})", R"({\"token\":\"***\",\"n\":1})"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(qx::RedactSecrets(c.in), c.out) << c.in;
}

TEST(Redact, InPlaceReportsWhetherSomethingChanged) {
  std::string clean = "user=bob";
  EXPECT_FALSE(qx::RedactSecretsInPlace(clean));
  EXPECT_EQ(clean, "user=bob");
  std::string dirty = "\"password\":\"p\\\\\"";  // ends with an escaped backslash
  EXPECT_TRUE(qx::RedactSecretsInPlace(dirty));
  EXPECT_EQ(dirty, "\"password\":\"***\"");
  std::string open = "token=\"never closed";
  EXPECT_TRUE(qx::RedactSecretsInPlace(open));
  EXPECT_EQ(open.find("never"), std::string::npos);
}

TEST(Redact, SecretKeyNames) {
  for (const char* k : {"token", "TOKEN", "sig", "linkid", "simplyLoginToken", "redPacketToken",
                        "password", "pwd", "key", "secret", "companyPassword", "apiSecret"})
    EXPECT_TRUE(qx::IsSecretKey(k)) << k;
  for (const char* k : {"sign", "user", "tokenType", "keyboard", "signal", ""})
    EXPECT_FALSE(qx::IsSecretKey(k)) << k;
}

// A link id is masked wherever it appears; a short one only where it stands alone, so it
// still leaves ordinary words whole.
TEST(Redact, RegisteredSecretTexts) {
  qx::ClearSecretTextsForTest();
  qx::AddSecretText("LNK7731abc");
  qx::AddSecretText("q7x");
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"msgid LNK7731abc|42 sent", "msgid ***|42 sent"},
      {"xLNK7731abcx", "x***x"},
      {"msgid q7x|42 sent", "msgid ***|42 sent"},
      {"q7x", "***"},
      {"aq7x q7xb q7x_1 -q7x", "aq7x q7xb q7x_1 -q7x"},
      {"ids q7x|1,q7x|2", "ids ***|1,***|2"},
  };
  for (auto& c : cases) EXPECT_EQ(qx::RedactSecrets(c.in), c.out) << c.in;
  qx::ClearSecretTextsForTest();
}

}  // namespace

TEST(Redact, UrlCredentials) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"rtmp://user:pass@host:1935/live/s", "rtmp://***@host:1935/live/s"},
      {"rtmp://user@host/live/s", "rtmp://***@host/live/s"},
      {"rtmp://a:b@c@host/live/s", "rtmp://***@host/live/s"},
      {"rtmp://host/live/s@x", "rtmp://host/live/s@x"},  // an @ of the path is no credential
      {"rtmp://host/live/s", "rtmp://host/live/s"},
      {"rtmp://u:p@host", "rtmp://***@host"},
      {"no scheme u:p@host", "no scheme u:p@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::UrlWithoutCredentials(c.url), c.shown) << c.url;
}
