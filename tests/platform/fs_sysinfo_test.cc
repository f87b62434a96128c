/*
 * Runs the file helpers against a real temporary folder, then reads facts about the running
 * process and machine. The first test builds one tree and changes it step by step, so its checks
 * depend on their order. The second works from tables of names and paths, and ends with the
 * scratch name used for a file whose own name is already as long as allowed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "support/testsupport.h"

namespace {

namespace fs = qx::fs;

TEST(Fs, FilesFoldersAndLinks) {
  qxtest::TempDir dir;
  std::string deep = dir.file("a/b/c");
  EXPECT_TRUE(fs::MakeDirs(deep));
  EXPECT_TRUE(fs::MakeDirs(deep));  // already there
  EXPECT_TRUE(fs::IsDirectory(deep));
  EXPECT_TRUE(fs::IsWritableDirectory(deep));
  std::string file = fs::Join(deep, "f.txt");
  ASSERT_TRUE(fs::WriteFileAtomic(file, "first"));
  // The second write has to replace the first whole: "second" is 6 bytes, the size checked below.
  ASSERT_TRUE(fs::WriteFileAtomic(file, "second"));
  std::string data;
  ASSERT_TRUE(fs::ReadFile(file, &data));
  EXPECT_EQ(data, "second");
  EXPECT_EQ(fs::FileSize(file), 6);
  // A path component that is a regular file cannot become a folder, so this fails.
  EXPECT_FALSE(fs::MakeDirs(fs::Join(file, "below-a-file")));
  EXPECT_FALSE(fs::ReadFile(dir.file("missing"), &data));
  EXPECT_EQ(fs::FileSize(dir.file("missing")), -1);
  ASSERT_EQ(symlink(file.c_str(), dir.file("a/link").c_str()), 0);
  std::map<std::string, fs::EntryType> seen;
  // Folder a holds just b and the link; the deeper c and f.txt must not show up, as the listing
  // does not descend.
  EXPECT_TRUE(fs::ListDirectory(dir.file("a"), [&](const std::string& n, fs::EntryType t) { seen[n] = t; }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["b"], fs::EntryType::kDirectory);
  EXPECT_EQ(seen["link"], fs::EntryType::kLink);
  EXPECT_TRUE(fs::IsRegularFile(dir.file("a/link")));  // the plain tests follow links
  // From here a/link points at a name that is gone, so the checks that follow the link have to
  // come before this.
  EXPECT_TRUE(fs::Rename(file, fs::Join(deep, "g.txt")));
  EXPECT_FALSE(fs::Exists(file));
  EXPECT_TRUE(fs::RemoveFile(fs::Join(deep, "g.txt")));
  EXPECT_FALSE(fs::ListDirectory(dir.file("nope"), [](const std::string&, fs::EntryType) {}));
  EXPECT_EQ(fs::Join("a/", "/b"), "a/b");
  EXPECT_EQ(fs::Join("a", "b"), "a/b");
  EXPECT_EQ(fs::Join("", "b"), "b");
}

TEST(Fs, NamesInsideFoldersAndFilesThatCanBeMade) {
  struct NameRow {
    std::string name;
    bool plain;
  } names[] = {
      {"a", true},         {"..x", true},          {std::string(255, 'n'), true}, {std::string(256, 'n'), false},
      {"", false},         {".", false},           {"..", false},                 {"../x", false},
      {"a/b", false},      {"a\\b", false},      {std::string("a\0b", 3), false},
  };
  // 255 bytes is the longest name accepted. Both kinds of slash and an embedded NUL are refused,
  // while ..x passes because it only starts with dots.
  for (const NameRow& r : names) EXPECT_EQ(fs::IsPlainName(r.name), r.plain) << r.name;
  EXPECT_EQ(fs::FolderOf("x"), ".");
  // The root keeps its slash; cutting at the last slash alone would leave an empty folder.
  EXPECT_EQ(fs::FolderOf("/x"), "/");
  EXPECT_EQ(fs::FolderOf("a/b/x"), "a/b");
  EXPECT_EQ(fs::NameOf("a/b/x"), "x");
  EXPECT_EQ(fs::NameOf("a/"), "");

  qxtest::TempDir dir;
  ASSERT_TRUE(fs::MakeDirs(dir.file("sub")));
  struct PathRow {
    std::string path;
    bool ok;
  } paths[] = {
      {dir.file("f"), true},
      {dir.file("sub/f"), true},
      {dir.file("sub/../f"), true},
      {dir.file(std::string(255, 'n')), true},
      {dir.file(std::string(256, 'n')), false},
      {dir.file("none/f"), false},
      {dir.file("sub"), false},
      {dir.file("sub/"), false},
      {dir.file("sub/.."), false},
  };
  // The file need not exist but its folder must, so none/f fails, and sub fails because it is a
  // directory already.
  for (const PathRow& r : paths) EXPECT_EQ(fs::CanCreateFileAt(r.path), r.ok) << r.path;

  // A name that leaves no room for the scratch file's suffix is still written whole.
  const std::string longest = dir.file(std::string(255, 'l'));
  // 255 bytes plus the 5 of the suffix would pass the 255-byte limit, so the suffix alone becomes
  // the name.
  EXPECT_EQ(fs::SiblingPath(longest, ".tmp1"), dir.file(".tmp1"));
  EXPECT_EQ(fs::SiblingPath(dir.file("short"), ".tmp1"), dir.file("short.tmp1"));
  ASSERT_TRUE(fs::WriteFileAtomic(longest, "whole"));
  std::string data;
  ASSERT_TRUE(fs::ReadFile(longest, &data));
  EXPECT_EQ(data, "whole");
}

TEST(SysInfo, ProcessAndMachineFacts) {
  std::string exe = qx::ExecutablePath();
  // This ties the test to the name of its executable; renaming the binary means changing it here.
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "test_platform_foundation");
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(qx::RandomBytes(a, sizeof a));
  ASSERT_TRUE(qx::RandomBytes(b, sizeof b));
  // Both buffers start zeroed, so a call that reports success without filling them is caught too.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(qx::OsVersionText().rfind("Linux ", 0), 0u);
  EXPECT_TRUE(qx::Is64BitOs());
  qx::MacAddress mac;
  EXPECT_FALSE(qx::FindWiredMacAddress(&mac, "/nonexistent-sysfs-root"));
}

}  // namespace
