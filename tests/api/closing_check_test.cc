// The whole interface at once. The public header is read as text (declarations, return and
// parameter types), independently of the version script: every function it declares is a
// defined export of libQXsdk.so, the library exports nothing it does not declare, and each
// export, called through the loaded library on a running SDK with empty arguments (zeros,
// empty texts, zeroed buffers) and again with NULL pointers, returns without answering "not
// supported", except the stubs that are documented as such, which answer their own codes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

constexpr int kNotSupported = 171005;
constexpr int kEngineNotSupported = -171005;

// Documented stubs and what they answer.
const std::map<std::string, int> kStubs = {
    {"SetInternalDNS", 170099},              // the internal DNS is never set from outside
    {"SelectLiveStreamShareWindow", -1},     // a live stream shares no window
    {"SetLiveStreamVideoSource", -1},        // a live stream has no other video source
};

// Exports of the interface still being built on other branches: until they land they may be
// missing from the header (and so from the library). Drop a name once its export is in.
const std::set<std::string> kPending = {
    // live streams
    "CreateLiveStream", "PlayLiveStream", "PushLiveStream", "StopLiveStream", "ReleaseLiveStream",
    "SetVideoProfileLiveStream", "SetLiveStreamBeauty", "SelectLiveStreamShareWindow", "SetLiveStreamVideoSource",
    // conference member video and video publishing
    "RequestConferenceMemberVideo", "CancelMemberVideo", "ResetVideoConfWindow", "PublishVideo", "UnpublishVideo",
    // three-party member video
    "RequestThreeConfMemberVideo", "CancelThreeConfMemberVideo",
};

// The exports the interface must have beyond what the header holds today.
const std::vector<std::string> kRequired(kPending.begin(), kPending.end());

struct Declared {
  std::string name, result;
  std::vector<std::string> params;  // the types, without names
};

// Spaces as the header's own style has them: "const char **b" is "const char ** b".
std::string Squeeze(std::string s) {
  s = std::regex_replace(s, std::regex(R"(\s+)"), " ");
  s = std::regex_replace(s, std::regex(R"(\s*\*\s*)"), "*");
  s = std::regex_replace(s, std::regex(R"((\w)\*)"), "$1 *");
  s = std::regex_replace(s, std::regex(R"(\*(\w))"), "* $1");
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<Declared> ReadHeader(std::string text) {
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
  std::vector<Declared> out;
  const std::regex decl(R"(QXSDK_API\s+([^;(]*?)\b(\w+)\s*\(([^;)]*)\)\s*;)");
  for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
    Declared d;
    d.result = Squeeze((*it)[1]);
    d.name = (*it)[2];
    std::stringstream params((*it)[3].str());
    for (std::string p; std::getline(params, p, ',');) {
      p = Squeeze(p);
      if (p == "void" || p.empty()) continue;
      // The type is what remains without the parameter's name.
      p = Squeeze(std::regex_replace(p, std::regex(R"(\w+$)"), ""));
      d.params.push_back(p);
    }
    out.push_back(d);
  }
  return out;
}

std::string Library() { return qxtest::BinaryDir() + "/src/libQXsdk.so"; }

std::set<std::string> LibraryExports() {
  std::set<std::string> got;
  FILE* p = popen(("nm -D --defined-only '" + Library() + "' 2>/dev/null").c_str(), "r");
  if (!p) return got;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && type[0] == 'T' && name[0] != '_') got.insert(name);
  }
  pclose(p);
  return got;
}

std::vector<Declared> Header() { return ReadHeader(qxtest::ReadFile(qxtest::SourceDir() + "/include/qxsdk/qxsdk.h")); }

TEST(ClosingCheck, TheHeaderIsReadWhole) {
  const auto got = ReadHeader(
      "/* QXSDK_API int Commented(void); */\nQXSDK_API const char *Name(void);\n"
      "QXSDK_API void Two(int a,\n  const char **b, float c);\nQXSDK_API int Three(int *out, bool x, int64_t y);");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "Name");
  EXPECT_EQ(got[0].result, "const char *");
  EXPECT_TRUE(got[0].params.empty());
  EXPECT_EQ(got[1].params, (std::vector<std::string>{"int", "const char **", "float"}));
  EXPECT_EQ(got[2].params, (std::vector<std::string>{"int *", "bool", "int64_t"}));
  // Today's header: every declaration was seen.
  const std::string text = qxtest::ReadFile(qxtest::SourceDir() + "/include/qxsdk/qxsdk.h");
  const std::string code = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  size_t mentions = 0;
  for (size_t at = code.find("QXSDK_API "); at != std::string::npos; at = code.find("QXSDK_API ", at + 1))
    mentions += code.compare(at - 7, 7, "define ") != 0;
  EXPECT_EQ(Header().size(), mentions);
  EXPECT_GT(mentions, 150u);
}

TEST(ClosingCheck, EveryDeclaredExportIsInTheLibraryAndNothingElse) {
  ASSERT_EQ(access(Library().c_str(), R_OK), 0) << Library() << " (run through ctest)";
  const std::set<std::string> exported = LibraryExports();
  std::set<std::string> declared;
  for (const Declared& d : Header()) {
    declared.insert(d.name);
    EXPECT_TRUE(exported.count(d.name)) << d.name << " is declared but not exported";
  }
  for (const std::string& name : exported) EXPECT_TRUE(declared.count(name)) << name << " is exported undeclared";
  for (const std::string& name : kRequired)
    if (!kPending.count(name)) {
      EXPECT_TRUE(declared.count(name)) << name << " is missing from the header";
    }
}

// One call of an export through the loaded library, every argument in an integer register or
// stack slot as the x86-64 calling convention passes them (a float argument is not among them:
// it travels in a vector register, whose value the export takes as it finds it).
using AnyFn = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
constexpr size_t kMaxArgs = 14;

// Calls every export (QXSDK_Initialize first, QXSDK_UnInitialize last) in a child process; each
// result as "name value" in the map. False, with the export that did not return, on a crash
// or after two minutes.
bool Sweep(bool nulls, std::map<std::string, int>* results, std::string* failure) {
  std::vector<Declared> exports = Header();
  qxtest::TempDir cwd;  // what the exports write lands here
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(cwd.path().c_str()) != 0) _exit(3);
    unsetenv("DISPLAY");
    void* lib = dlopen(Library().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(2);
    auto say = [&](const std::string& line) {
      const std::string text = line + "\n";
      if (write(fds[1], text.data(), text.size()) < 0) _exit(4);
    };
    static char empty[1] = "";
    std::vector<std::vector<char>> buffers;
    auto call = [&](const Declared& d) {
      void* fn = dlsym(lib, d.name.c_str());
      if (!fn) return;
      intptr_t args[kMaxArgs] = {};
      size_t n = 0;
      for (const std::string& type : d.params) {
        if (type == "float" || type == "double") continue;
        if (n == kMaxArgs) _exit(5);
        if (type.find('*') == std::string::npos || nulls) {
          args[n++] = 0;
        } else if (type == "const char *") {
          args[n++] = reinterpret_cast<intptr_t>(empty);
        } else {
          buffers.emplace_back(64 * 1024, '\0');
          args[n++] = reinterpret_cast<intptr_t>(buffers.back().data());
        }
      }
      say("calling " + d.name);
      const intptr_t r = reinterpret_cast<AnyFn>(fn)(args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                                     args[7], args[8], args[9], args[10], args[11], args[12], args[13]);
      if (d.result == "int") say(d.name + " " + std::to_string(static_cast<int>(r)));
    };
    std::map<std::string, Declared> byName;
    for (const Declared& d : exports) byName[d.name] = d;
    call(byName["QXSDK_Initialize"]);
    for (const auto& [name, d] : byName)
      if (name != "QXSDK_Initialize" && name != "QXSDK_UnInitialize") call(d);
    call(byName["QXSDK_UnInitialize"]);
    say("done");
    _exit(0);
  }
  close(fds[1]);
  std::string out, last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::istringstream lines(out);
  bool done = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "done") done = true;
    if (line.rfind("calling ", 0) == 0) {
      last = line.substr(8);
      continue;
    }
    const size_t space = line.find(' ');
    if (space != std::string::npos) (*results)[line.substr(0, space)] = std::stoi(line.substr(space + 1));
  }
  if (!done) *failure = "the sweep stopped in " + last + " (status " + std::to_string(status) + ")";
  return done;
}

void ExpectNoneUnsupported(bool nulls) {
  std::map<std::string, int> results;
  std::string failure;
  ASSERT_TRUE(Sweep(nulls, &results, &failure)) << failure;
  size_t ints = 0;
  for (const Declared& d : Header()) ints += d.result == "int";
  EXPECT_EQ(results.size(), ints) << "every export answering an int was called";
  EXPECT_EQ(results["QXSDK_Initialize"], 0);
  for (const auto& [name, value] : results) {
    auto stub = kStubs.find(name);
    if (stub != kStubs.end()) {
      EXPECT_EQ(value, stub->second) << name;
      continue;
    }
    EXPECT_NE(value, kNotSupported) << name << " answers not supported";
    EXPECT_NE(value, kEngineNotSupported) << name << " answers the engine's not supported";
  }
}

TEST(ClosingCheck, NoExportAnswersNotSupportedWithEmptyArguments) { ExpectNoneUnsupported(false); }
TEST(ClosingCheck, NoExportAnswersNotSupportedOrFailsWithNullPointers) { ExpectNoneUnsupported(true); }

}  // namespace
