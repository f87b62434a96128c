#include "foundation/sysfacts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "support/testsupport.h"

namespace {

TEST(Guid, HexTextInMemoryOrder) {
  // 0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9 as the identifier lies in memory.
  const unsigned char guid[16] = {0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60,
                                  0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
  char16_t out[40];
  GuidToHexString(out, guid);
  EXPECT_EQ(std::u16string(out), u"3d2c1b0a5f4e71608293a4b5c6d7e8f9");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string g = CreateGuidString();
    ASSERT_EQ(g.size(), 32u);
    for (char c : g) EXPECT_TRUE(isdigit(c) || (c >= 'a' && c <= 'f')) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// A sysfs tree as the kernel shows it, made of plain files.
void AddInterface(const std::string& root, const std::string& name, int index, int type,
                  const std::string& mac, bool wireless, bool physical) {
  std::string dir = root + "/class/net/" + name;
  ASSERT_TRUE(CreateDirectoryTree(dir + "/"));
  qxtest::WriteFile(dir + "/ifindex", std::to_string(index) + "\n");
  qxtest::WriteFile(dir + "/type", std::to_string(type) + "\n");
  qxtest::WriteFile(dir + "/address", mac + "\n");
  if (wireless) {
    ASSERT_EQ(mkdir((dir + "/wireless").c_str(), 0755), 0);
  }
  if (physical) {
    ASSERT_EQ(mkdir((dir + "/device").c_str(), 0755), 0);
  }
}

TEST(MacAddress, PicksTheFirstWiredInterface) {
  qxtest::TempDir root;
  AddInterface(root.path(), "lo", 1, 772, "00:00:00:00:00:00", false, false);
  AddInterface(root.path(), "wlan0", 2, 1, "aa:bb:cc:dd:ee:01", true, true);
  AddInterface(root.path(), "docker0", 3, 1, "02:42:ac:11:00:02", false, false);
  AddInterface(root.path(), "enp3s0", 5, 1, "3c:97:0e:12:34:56", false, true);
  AddInterface(root.path(), "eth1", 9, 1, "3c:97:0e:ff:ff:ff", false, true);
  char buf[32];
  EXPECT_EQ(GetMacAddressFrom(root.path(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "3C:97:0E:12:34:56");
  char cut[6];
  EXPECT_EQ(GetMacAddressFrom(root.path(), cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "3C:97");
  EXPECT_EQ(GetMacAddressFrom(root.path(), nullptr, 32), -1);
}

TEST(MacAddress, NoWiredInterface) {
  qxtest::TempDir root;
  AddInterface(root.path(), "wlan0", 2, 1, "aa:bb:cc:dd:ee:01", true, true);
  AddInterface(root.path(), "veth1", 3, 1, "aa:bb:cc:dd:ee:02", false, false);
  char buf[32];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetMacAddressFrom(root.path(), buf, sizeof buf), kMacAddressNotFound);
  EXPECT_EQ(buf[0], '\0');  // cleared, not left with stale bytes
}

bool MacForm(const std::string& id) {
  if (id.size() != 17) return false;
  for (size_t i = 0; i < id.size(); ++i)
    if (i % 3 == 2 ? id[i] != ':' : !isxdigit(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

// What a login carries as its device: never empty, whatever the machine has.
TEST(DeviceId, FromTheWiredInterfaceAnyOtherOrTheMachineId) {
  qxtest::TempDir dir;
  const std::string machineId = dir.file("machine-id"), otherId = dir.file("other-id");
  qxtest::WriteFile(machineId, "0123456789abcdef0123456789abcdef\n");
  qxtest::WriteFile(otherId, "fedcba9876543210fedcba9876543210\n");

  const std::string wired = dir.file("wired"), container = dir.file("container"), bare = dir.file("bare");
  AddInterface(wired, "lo", 1, 772, "00:00:00:00:00:00", false, false);
  AddInterface(wired, "veth0", 2, 1, "aa:bb:cc:dd:ee:02", false, false);
  AddInterface(wired, "enp3s0", 5, 1, "3c:97:0e:12:34:56", false, true);
  EXPECT_EQ("3C:97:0E:12:34:56", DeviceIdFrom(wired, {machineId})) << "the wired interface first, as before";

  AddInterface(container, "lo", 1, 772, "00:00:00:00:00:00", false, false);
  AddInterface(container, "tun0", 3, 65534, "", false, false);
  AddInterface(container, "eth0", 7, 1, "5e:1a:22:33:44:55", false, false);  // a veth
  AddInterface(container, "wlan0", 9, 1, "aa:bb:cc:dd:ee:01", true, true);
  EXPECT_EQ("5E:1A:22:33:44:55", DeviceIdFrom(container, {machineId})) << "the veth, lowest index";

  AddInterface(bare, "lo", 1, 772, "00:00:00:00:00:00", false, false);
  const std::string derived = DeviceIdFrom(bare, {machineId});
  ASSERT_TRUE(MacForm(derived)) << derived;
  EXPECT_EQ(derived, DeviceIdFrom(bare, {machineId})) << "stable";
  EXPECT_EQ(derived, DeviceIdFrom(dir.file("no-sysfs"), {dir.file("missing"), machineId}));
  const int first = std::stoi(derived.substr(0, 2), nullptr, 16);
  EXPECT_EQ(0x02, first & 0x03) << "a locally administered unicast address";
  EXPECT_NE(derived, DeviceIdFrom(bare, {otherId})) << "each machine its own";
  EXPECT_EQ(std::string::npos, derived.find("01:23:45")) << "the machine id itself does not show";

  for (const char* bad : {"", "uninitialized\n", "0123456789abcdef0123456789abcde\n",
                          "0123456789abcdef0123456789abcdeg\n"}) {
    SCOPED_TRACE(bad);
    const std::string file = dir.file("bad-id");
    qxtest::WriteFile(file, bad);
    EXPECT_EQ(derived, DeviceIdFrom(bare, {file, machineId})) << "an unreadable id gives way to the next";
    const std::string guid = DeviceIdFrom(bare, {file});
    EXPECT_EQ(32u, guid.size()) << "nothing to go by: a random identity, never an empty one";
  }
}

TEST(Paths, SplittingAlwaysTerminates) {
  struct {
    const char* path;
    size_t size;
    const char* name;
    const char* dir;
  } cases[] = {
      {"C:\\logs\\trace.log", 64, "trace.log", "C:\\logs\\"},
      {"/var/log/trace.log", 64, "trace.log", "/var/log/"},
      {"mixed/dir\\file.txt", 64, "file.txt", "mixed/dir\\"},
      {"a\\b/c", 64, "b/c", "a\\b/"},  // the file name prefers the last backslash
      {"plain.txt", 64, "plain.txt", "./"},
      {"/var/log/trace.log", 5, "trac", "/var"},
      {"/x", 1, "", ""},
  };
  for (auto& c : cases) {
    char name[64], dir[64];
    memset(name, 'Z', sizeof name);
    memset(dir, 'Z', sizeof dir);
    GetFileNameFromPath(name, c.path, c.size);
    GetDirFromPath(dir, c.path, c.size);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
  }
  struct {
    const char* path;
    const char* ext;
  } exts[] = {{"trace.log", "log"}, {"a.tar.gz", "gz"}, {".bashrc", "untouched"},
              {"ab.c", "c"}, {"noext", "untouched"}};
  for (auto& e : exts) {
    char out[16] = "untouched";
    GetFileExtension(out, e.path, sizeof out);
    EXPECT_STREQ(out, e.ext) << e.path;
  }
}

TEST(Folders, CreateTreesAndTestPaths) {
  qxtest::TempDir tmp;
  std::string deep = tmp.path() + "/a/b/c/";
  EXPECT_TRUE(CreateDirectoryTree(deep));
  EXPECT_TRUE(PathExists(deep, true));
  EXPECT_TRUE(CreateDirectoryTree(tmp.path() + "/x/y/z"));  // all levels but the last
  EXPECT_TRUE(PathExists(tmp.path() + "/x/y", true));
  EXPECT_FALSE(PathExists(tmp.path() + "/x/y/z", true));
  EXPECT_FALSE(CreateDirectoryTree(""));
  qxtest::WriteFile(tmp.path() + "/file", "x");
  EXPECT_FALSE(CreateDirectoryTree(tmp.path() + "/file/sub/"));
  EXPECT_TRUE(PathExists(tmp.path() + "/file", false));
  EXPECT_FALSE(PathExists(tmp.path() + "/file", true));
  EXPECT_FALSE(PathExists("", false));

  EXPECT_EQ(CreateDirectoryTreeRecursive((tmp.path() + "/r/s/t").c_str()), 1);
  EXPECT_TRUE(PathExists(tmp.path() + "/r/s/t", true));
  EXPECT_EQ(CreateDirectoryTreeRecursive("relative-without-separator"), 0);
}

TEST(Module, ExecutableFolders) {
  std::string dir = GetModuleDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(GetModulePath(true), dir + "test_foundation_sys");
  EXPECT_EQ(GetModulePath(false), dir + "test_foundation_sys");
  std::string sub = GetModuleSubDir("sysfacts-test-sub");
  EXPECT_EQ(sub, dir + "sysfacts-test-sub/");
  EXPECT_TRUE(PathExists(sub, true));
  rmdir(sub.c_str());
}

TEST(Module, OsVersion) {
  char buf[128];
  int code = -1;
  EXPECT_EQ(GetWindowsVersion(buf, sizeof buf, &code), 0);
  EXPECT_EQ(code, kOsVersionCodeNewest);
  std::string text = buf;
  EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 6), GetOsBitness() == 64 ? " 64bit" : " 32bit");
  char tiny[4];
  EXPECT_EQ(GetWindowsVersion(tiny, sizeof tiny, &code), 0);
  EXPECT_STREQ(tiny, "Lin");
  EXPECT_EQ(GetWindowsVersion(nullptr, 10, &code), -1);
  EXPECT_EQ(code, 0);
}

class WalkDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.path() + "/logs";
    ASSERT_TRUE(CreateDirectoryTree(root_ + "/sub/"));
    for (const char* f : {"a.log", "trace.log.bak", "pack.log.zip", "notes.txt", "sub/b.log",
                          "sub/c.txt"})
      qxtest::WriteFile(root_ + "/" + f, "x");
    qxtest::WriteFile(outside_.path() + "/victim.log", "keep me");
    ASSERT_TRUE(CreateDirectoryTree(outside_.path() + "/dir/"));
    qxtest::WriteFile(outside_.path() + "/dir/inner.log", "keep me too");
    ASSERT_EQ(symlink((outside_.path() + "/victim.log").c_str(), (root_ + "/link.log").c_str()), 0);
    ASSERT_EQ(symlink((outside_.path() + "/dir").c_str(), (root_ + "/linkdir.log").c_str()), 0);
  }
  bool Exists(const std::string& rel) {
    struct stat st;
    return lstat((root_ + "/" + rel).c_str(), &st) == 0;
  }

  qxtest::TempDir tree_, outside_;
  std::string root_;
};

TEST_F(WalkDirectoryTest, FilterKeepAndLinks) {
  WalkDirectory(root_.c_str(), ".log", (root_ + "/pack.log.zip").c_str());
  EXPECT_FALSE(Exists("a.log"));
  EXPECT_FALSE(Exists("trace.log.bak"));  // the filter matches anywhere in the name
  EXPECT_FALSE(Exists("sub/b.log"));
  EXPECT_TRUE(Exists("pack.log.zip"));
  EXPECT_TRUE(Exists("notes.txt"));
  EXPECT_TRUE(Exists("sub/c.txt"));
  EXPECT_TRUE(Exists("sub"));
  EXPECT_TRUE(Exists("link.log"));  // links are neither followed nor removed
  EXPECT_EQ(qxtest::ReadFile(outside_.path() + "/victim.log"), "keep me");
  EXPECT_EQ(qxtest::ReadFile(outside_.path() + "/dir/inner.log"), "keep me too");
}

TEST_F(WalkDirectoryTest, NoFilterDeletesEveryFileButTheKept) {
  WalkDirectory((root_ + "/").c_str(), nullptr, (root_ + "/notes.txt").c_str());
  for (const char* f : {"a.log", "trace.log.bak", "pack.log.zip", "sub/b.log", "sub/c.txt"})
    EXPECT_FALSE(Exists(f)) << f;
  EXPECT_TRUE(Exists("notes.txt"));
  EXPECT_EQ(qxtest::ReadFile(outside_.path() + "/victim.log"), "keep me");
}

TEST_F(WalkDirectoryTest, RefusesDangerousFolders) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  for (const char* folder : {"", "/", "//", "sub", ".", "./sub"}) WalkDirectory(folder, nullptr, nullptr);
  WalkDirectory(nullptr, nullptr, nullptr);
  EXPECT_TRUE(Exists("sub/b.log"));
  EXPECT_TRUE(Exists("a.log"));
  // A link given as the folder itself is not walked either.
  WalkDirectory((root_ + "/linkdir.log").c_str(), nullptr, nullptr);
  EXPECT_EQ(qxtest::ReadFile(outside_.path() + "/dir/inner.log"), "keep me too");
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
