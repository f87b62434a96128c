// The one reader of a call's user data, on the texts peers and the service write and on the
// malformed ones a peer might.
#include "foundation/user_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Pairs(const std::string& text) {
  std::string out;
  for (const qx::UserDataPair& p : qx::ReadUserData(text)) {
    out += "[" + std::string(p.name) + "|" + std::string(p.value) + "]";
  }
  return out;
}

TEST(UserData, PairsInTheirOrder) {
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {"tel=13800001111;nickname=Bob;", "[tel|13800001111][nickname|Bob]"},
      {"a=1;b=2", "[a|1][b|2]"},                  // the last pair runs to the end
      {"a=1;b=2;a=3", "[a|1][b|2][a|3]"},         // repeats are kept
      {"sud=YQ==;", "[sud|YQ==]"},                // base64 padding stays in the value
      {"a=;=v", "[a|][|v]"},                      // empty value, empty name
      {"x;confid=5", "[confid|5]"},               // a piece without "=" is no pair
      {";;a=1;;", "[a|1]"},
      {" a=1", "[ a|1]"},                         // no trimming
      {"", ""},
      {"noequals", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pairs, Pairs(c.text)) << c.text;
}

TEST(UserData, ValueOfTheFirstPairOfThatName) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"confid=9", "confid", true, "9"},
      {"a=1;confid=77;b=2", "confid", true, "77"},
      {"confid=1;confid=2", "confid", true, "1"},
      {"myconfid=5", "confid", false, ""},
      {"a=confid=5", "confid", false, ""},
      {"confid", "confid", false, ""},
      {"confid=", "confid", true, ""},
      {"servercallid=s-1;confpwd=p=q", "confpwd", true, "p=q"},
  };
  for (const Case& c : cases) {
    std::string v = "unchanged";
    EXPECT_EQ(c.found, qx::UserDataValue(c.text, c.name, &v)) << c.text;
    EXPECT_EQ(c.found ? c.value : "unchanged", v) << c.text;
  }
}

}  // namespace
