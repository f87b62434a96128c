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

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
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

// Exports the interface must have.
const std::vector<std::string> kRequired = {
    "CreateLiveStream", "PlayLiveStream", "PushLiveStream", "StopLiveStream", "ReleaseLiveStream",
    "SetVideoProfileLiveStream", "SetLiveStreamBeauty", "SelectLiveStreamShareWindow", "SetLiveStreamVideoSource",
    "RequestConferenceMemberVideo", "CancelMemberVideo", "ResetVideoConfWindow", "PublishVideo", "UnpublishVideo",
    "InviteJoinThreePartConf", "RequestThreeConfMemberVideo", "CancelThreeConfMemberVideo", "PrintScreen",
    "SaveAsPic",
};

struct Declared {
  std::string name, result;
  std::vector<std::string> params;  // the types, without names
};

bool Word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Spaces as the header's own style has them: "const  char**b" is "const char ** b".
std::string Squeeze(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (c == '*') {
      if (!out.empty() && out.back() != ' ' && out.back() != '*') out += ' ';
      out += '*';
      if (i + 1 < in.size() && Word(in[i + 1])) out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string WithoutComments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      out += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every "QXSDK_API <result> <name>(<parameters>);" of the text.
std::vector<Declared> ReadHeader(const std::string& raw) {
  const std::string text = WithoutComments(raw);
  std::vector<Declared> out;
  const std::string api = "QXSDK_API";
  for (size_t at = text.find(api); at != std::string::npos; at = text.find(api, at + api.size())) {
    const size_t from = at + api.size();
    if (from >= text.size() || !std::isspace(static_cast<unsigned char>(text[from]))) continue;
    if (at >= 7 && text.compare(at - 7, 7, "define ") == 0) continue;  // the macro itself
    const size_t open = text.find('(', from), close = text.find(')', open), semi = text.find(';', from);
    if (open == std::string::npos || close == std::string::npos || semi == std::string::npos || semi < close) continue;
    std::string head = Squeeze(text.substr(from, open - from));
    size_t name_at = head.size();
    while (name_at > 0 && Word(head[name_at - 1])) --name_at;
    Declared d;
    d.name = head.substr(name_at);
    d.result = Squeeze(head.substr(0, name_at));
    std::stringstream params(text.substr(open + 1, close - open - 1));
    for (std::string p; std::getline(params, p, ',');) {
      p = Squeeze(p);
      if (p == "void" || p.empty()) continue;
      size_t type_end = p.size();  // the type is what remains without the parameter's name
      while (type_end > 0 && Word(p[type_end - 1])) --type_end;
      d.params.push_back(Squeeze(p.substr(0, type_end)));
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
  const std::string code = WithoutComments(qxtest::ReadFile(qxtest::SourceDir() + "/include/qxsdk/qxsdk.h"));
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
  for (const std::string& name : kRequired) EXPECT_TRUE(declared.count(name)) << name << " is missing from the header";
}

// One call of an export through the loaded library, every argument in an integer register or
// stack slot as the x86-64 calling convention passes them (a float argument is not among them:
// it travels in a vector register, whose value the export takes as it finds it).
using AnyFn = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
constexpr size_t kMaxArgs = 14;

// Calls every export (QXSDK_Initialize first, QXSDK_UnInitialize last) in a child process; each
// result as "name value" in the map. False, with the export that did not return, on a crash
// or after four minutes.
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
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
