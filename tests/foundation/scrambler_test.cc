#include "foundation/scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/base64.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qx::scrambler::Tables;

Bytes Encrypt(const Tables& t, const char* key, int key_length, const Bytes& in) {
  ScramblerKeyState state;
  qx::scrambler::KeySetup(t, &state, key, key_length);
  Bytes out(in.size());
  qx::scrambler::EncryptBlocks(t, &state, out.data(), in.data(), in.size());
  return out;
}

Bytes Decrypt(const Tables& t, const char* key, int key_length, const Bytes& in) {
  ScramblerKeyState state;
  qx::scrambler::KeySetup(t, &state, key, key_length);
  Bytes out(in.size());
  qx::scrambler::DecryptBlocks(t, &state, out.data(), in.data(), in.size());
  return out;
}

// The algorithm pinned on tables simple enough to follow by hand.
TEST(Scrambler, KnownAnswersOnTestTables) {
  const Tables identity = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                           {0, 0, 0, 0, 0, 0, 0, 0}};
  // Key byte 0x01; byte order reversed, nibbles swapped; the second block chains on the first.
  Bytes in = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes expected = {0x71, 0x61, 0x51, 0x41, 0x31, 0x21, 0x11, 0x01,
                    0x16, 0x17, 0x14, 0x15, 0x12, 0x13, 0x10, 0x11};
  EXPECT_EQ(Encrypt(identity, "\x01", 1, in), expected);
  EXPECT_EQ(Decrypt(identity, "\x01", 1, expected), in);

  const Tables complement = {{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                             {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
                             {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
  // Key "AB" folds to 0x41, 0x42; masked and ORed: 0x03.
  Bytes one = {0, 0, 0, 0, 0, 0, 0, 0xA5};
  Bytes answer = {0xA6, 0xED, 0xDE, 0xCF, 0xB8, 0xA9, 0x9A, 0x8B};
  EXPECT_EQ(Encrypt(complement, "AB", 2, one), answer);
  EXPECT_EQ(Decrypt(complement, "AB", 2, answer), one);
}

TEST(Scrambler, TablesCheck) {
  EXPECT_TRUE(qx::scrambler::TablesValid(qx::scrambler::ProductionTables()));
  Tables bad = qx::scrambler::ProductionTables();
  std::swap(bad.substitution[0], bad.substitution[1]);
  EXPECT_FALSE(qx::scrambler::TablesValid(bad));
}

const char kKey[] = "0123456789ABCDEF0123456789ABCDEF";

Bytes Scramble(const Bytes& in, const char* key = kKey) {
  Bytes out(in.size());
  EXPECT_EQ(MessageScramblerEncrypt(in.data(), int(in.size()), out.data(), key), int(in.size()));
  return out;
}

TEST(Scrambler, RoundTripOnProductionTables) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 96; n += 8) {
    Bytes in(n);
    for (auto& b : in) b = static_cast<unsigned char>(rng());
    Bytes scrambled = Scramble(in);
    Bytes back(n);
    EXPECT_EQ(MessageScramblerDecrypt(scrambled.data(), int(n), back.data(), kKey), int(n));
    EXPECT_EQ(back, in) << n;
    if (n >= 16) {
      EXPECT_NE(scrambled, in);
    }
  }
}

TEST(Scrambler, FreshStatePerCallAndByteOrder) {
  Bytes zeros(8, 0);
  EXPECT_EQ(Scramble(zeros), Scramble(zeros));
  Bytes last = zeros, first = zeros;
  last[7] = 1;
  first[0] = 1;
  EXPECT_NE(Scramble(last)[0], Scramble(zeros)[0]);  // the last byte decides the first one
  EXPECT_EQ(Scramble(first)[0], Scramble(zeros)[0]);
  EXPECT_NE(Scramble(first)[7], Scramble(zeros)[7]);
}

TEST(Scrambler, ChangeSpreadsDownItsColumnOnly) {
  Bytes base(32, 0x5C), changed = base;
  changed[8 + 2] ^= 0x80;  // block 1, byte 2: output column 5
  Bytes a = Scramble(base), b = Scramble(changed);
  for (size_t i = 0; i < 32; ++i) {
    bool differs = a[i] != b[i];
    bool expected = i >= 8 && i % 8 == 5;
    EXPECT_EQ(differs, expected) << i;
  }
  // Equal plain blocks in different places scramble differently.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(a.begin() + 8, a.begin() + 16));
}

TEST(Scrambler, KeysWithTheSameFoldAgree) {
  Bytes in(16, 0x33);
  EXPECT_EQ(Scramble(in, "0123456789ABCDEF0123456789ABCDEF"),
            Scramble(in, "89ABCDEF0123456789ABCDEF01234567"));
}

TEST(Scrambler, PartialLastBlockStaysInsideTheBuffers) {
  Bytes plain(16, 0);
  memcpy(plain.data(), "thirteen byte", 13);
  Bytes scrambled = Scramble(plain);
  Bytes in(scrambled.begin(), scrambled.begin() + 13), out(13);  // ASan sees any overrun
  EXPECT_EQ(MessageScramblerDecrypt(in.data(), 13, out.data(), kKey), 13);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
}

TEST(Scrambler, MessageBodyFraming) {
  std::string body = "hello, world!";  // 13 bytes
  std::string scrambled = qx::ScrambleMessageBody(body);
  EXPECT_EQ(scrambled.size(), 16u);
  EXPECT_EQ(qx::UnscrambleMessageBody(scrambled, body.size()), body);
  EXPECT_EQ(qx::ScrambleMessageBody("").size(), 0u);
}

TEST(Scrambler, KeySettingsRefuseNonHex) {
  std::string saved = qx::MessageScramblerKey();
  EXPECT_FALSE(qx::SetMessageScramblerKey("short"));
  EXPECT_FALSE(qx::SetMessageScramblerKey("0123456789ABCDEF0123456789ABCDEG"));
  EXPECT_EQ(qx::MessageScramblerKey(), saved);
  EXPECT_TRUE(qx::SetMessageScramblerKey("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(qx::MessageScramblerKey(), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(qx::SetMessageScramblerKey(saved));
  EXPECT_NE(qx::MeetingPasswordKey(), qx::MessageScramblerKey());
}

// Each setting by name, in its own shape; a refused value leaves the settings as they were.
TEST(Scrambler, SettingsByNameAndTheirShapes) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"messageKey", "0123456789ABCDEF0123456789ABCDEF", true},
      {"messageKey", "0123456789ABCDEF", false},
      {"meetingKey", "FEDCBA9876543210FEDCBA987654321X", false},
      {"substitution", "1032547698BADCFE", true},
      {"substitution", "0123456789ABCDEF", true},  // the identity is its own inverse
      {"substitution", "123456789ABCDEF0", false},  // a rotation is not
      {"substitution", "1032547698BADCF", false},
      {"keyMasks", "0102040810204080", true},
      {"keyMasks", "01020408102040", false},
      {"whitening", "A5A5A5A55A5A5A5A", true},
      {"whitening", "A5A5A5A55A5A5A5G", false},
      {"unknown", "00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    qx::ScramblerSettings s = qx::DefaultScramblerSettings();
    const qx::ScramblerSettings before = s;
    EXPECT_EQ(qx::ApplyScramblerSetting(&s, c.name, c.value), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(s.message_key, before.message_key);
      EXPECT_EQ(s.meeting_key, before.meeting_key);
      EXPECT_EQ(0, memcmp(&s.tables, &before.tables, sizeof s.tables));
    }
  }
  qx::ScramblerSettings s = qx::DefaultScramblerSettings();
  ASSERT_TRUE(qx::ApplyScramblerSetting(&s, "keyMasks", "0102040810204080"));
  EXPECT_EQ(s.tables.key_masks[0], 0x01u);
  EXPECT_EQ(s.tables.key_masks[7], 0x80u);
  ASSERT_TRUE(qx::ApplyScramblerSetting(&s, "substitution", "1032547698BADCFE"));
  EXPECT_EQ(s.tables.substitution[0], 1);
  EXPECT_EQ(s.tables.substitution[15], 14);
  // Bodies read back only under the settings they were scrambled with.
  const std::string body = "other keys, other tables";
  const std::string scrambled = qx::ScrambleMessageBody(body, s);
  EXPECT_EQ(qx::UnscrambleMessageBody(scrambled, body.size(), s), body);
  EXPECT_NE(qx::UnscrambleMessageBody(scrambled, body.size()), body);
  EXPECT_NE(scrambled, qx::ScrambleMessageBody(body));
}

TEST(MeetingPassword, LengthsAndRoundTrip) {
  struct {
    std::string password;
    size_t base64_length;
  } cases[] = {{"12345678", 12}, {"123456789", 24}, {"a", 12}, {std::string(255, 'p'), 344},
               {std::string(300, 'q'), 344}, {"", 0}};
  std::string key = qx::MeetingPasswordKey();
  for (auto& c : cases) {
    std::string text = qx::ScrambleMeetingPassword(c.password);
    EXPECT_EQ(text.size(), c.base64_length) << c.password.size();
    EXPECT_EQ(qx::ScrambleMeetingPassword(c.password), text);
    if (text.empty()) continue;
    std::string scrambled;
    ASSERT_TRUE(Base64DecodeBytes(text, &scrambled));
    Bytes plain(scrambled.size());
    MessageScramblerDecrypt(reinterpret_cast<const unsigned char*>(scrambled.data()),
                            int(scrambled.size()), plain.data(), key.c_str());
    std::string expected = c.password.substr(0, 255);
    expected.resize(scrambled.size(), '\0');
    EXPECT_EQ(std::string(plain.begin(), plain.end()), expected);
  }
}

}  // namespace
