// Text into fixed record fields: what fits is copied whole with its terminator, what does not
// is refused and leaves the field empty, never a cut text.
#include "foundation/fixed_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(FixedField, FitsWholeOrIsRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    bool null;  // hand a null pointer instead of the text
    bool fits;
  } cases[] = {
      {"fits exactly: seven bytes and the terminator", "1234567", false, true},
      {"one byte over", "12345678", false, false},
      {"far over", std::string(300, 'x'), false, false},
      {"empty", "", false, true},
      {"null is stored as empty", "", true, true},
      {"a NUL inside would cut it short", "ab\0cd"s, false, false},
      {"a NUL as its last byte", "abc\0"s, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char field[8];
    std::memset(field, 'Z', sizeof field);  // stale bytes of an earlier use
    bool got = c.null ? qx::CopyIfFits(field, static_cast<const char*>(nullptr)) : qx::CopyIfFits(field, c.text);
    EXPECT_EQ(c.fits, got);
    const std::string want = c.fits ? c.text : "";
    EXPECT_EQ(want, std::string(field));
    for (size_t i = want.size(); i < sizeof field; ++i) EXPECT_EQ('\0', field[i]) << i;
    // The same through a C text and through a bare pointer and size.
    if (!c.null && c.text.find('\0') == std::string::npos) {
      std::memset(field, 'Z', sizeof field);
      EXPECT_EQ(c.fits, qx::CopyIfFits(field, c.text.c_str()));
      EXPECT_EQ(want, std::string(field));
      std::memset(field, 'Z', sizeof field);
      EXPECT_EQ(c.fits, qx::CopyIfFits(&field[0], sizeof field, c.text.c_str()));
      EXPECT_EQ(want, std::string(field));
      EXPECT_EQ(c.fits, qx::FitsField(c.text.c_str(), sizeof field));
    }
  }
  EXPECT_TRUE(qx::FitsField(nullptr, 1));
  EXPECT_FALSE(qx::CopyIfFits(nullptr, 8, "a"));
  char one[1] = {'Z'};
  EXPECT_TRUE(qx::CopyIfFits(one, ""));
  EXPECT_EQ('\0', one[0]);
  EXPECT_FALSE(qx::CopyIfFits(one, "a"));
}

}  // namespace
