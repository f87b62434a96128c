/*
 * Exercises the compression helpers on buffers, gzip files and folder archives, using real files
 * in temporary folders. Gzip results are checked by unpacking them with the matching helper, while
 * folder archives are read back through minizip, so their layout is judged by a separate reader.
 * Failure tests compare exact result codes, because callers can tell apart which side could not be
 * opened, damaged data and output over the limit. The unpack limit is a setting shared by the
 * whole process, so the test that changes it has to put it back.
 */
#include "core/compress_utils.h"
#include "core/core_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "support/testsupport.h"

namespace {

using qxtest::ReadFile;
using qxtest::TempDir;
using qxtest::WriteFile;

// The same size and seed give the same bytes, so a failing size can be run again. Random bytes
// hardly shrink, which keeps the packed file about as long as its input and makes both directions
// work through long streams.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A text that compresses well but is not one repeated byte.
std::string Text(size_t n) {
  std::string s;
  // Whole lines are added until there are at least n characters, and resize then cuts the
  // overshoot. For n = 5 the first line, 18 characters long, is cut to "line ".
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the log\n";
  s.resize(n);
  return s;
}

// Maps each entry name to its unpacked content. An archive that cannot be opened gives an empty
// map, just like one without entries, and an entry that cannot be opened appears with empty
// content.
std::map<std::string, std::string> ReadZip(const std::string& path) {
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string data;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char buf[4096];
      int n;
      while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) data.append(buf, n);
      unzCloseCurrentFile(zip);
    }
    entries[name] = data;
  }
  unzClose(zip);
  return entries;
}

TEST(CompressLevels, EachLevelIsStoredOnlyWhenValid) {
  struct Case {
    int text_in, file_in, result, text_out, file_out;
  };
  const Case cases[] = {
      {0, 5, qx::err::kBadArgument, 6, 5},   // bad text level, good file level still stored
      {5, 10, qx::err::kBadArgument, 5, 6},  // good text level stored, bad file level refused
      {1, 9, 0, 1, 9},
      {10, -1, qx::err::kBadArgument, 6, 6},
  };
  for (const Case& c : cases) {
    // Both start at 6, a value no case passes in, so a 6 afterwards means the level was refused
    // and the old one kept. With (0, 5) the result is an error, text stays 6 and file still
    // becomes 5.
    int text = 6, file = 6;
    EXPECT_EQ(qx::SetCompressLevels(c.text_in, c.file_in, &text, &file), c.result) << c.text_in << "," << c.file_in;
    EXPECT_EQ(text, c.text_out);
    EXPECT_EQ(file, c.file_out);
  }
}

TEST(CompressBuffer, RoundTripAndTooSmallOutput) {
  const std::string text = Text(5000);
  std::vector<uint8_t> packed(qx::CompressBound(text.size()) + 1);
  // The length goes in as the room available and comes out as the bytes written, so it must be set
  // before each call.
  unsigned long packed_len = packed.size();
  ASSERT_EQ(qx::CompressBuffer(packed.data(), &packed_len, reinterpret_cast<const uint8_t*>(text.data()),
                               text.size(), 6),
            Z_OK);
  EXPECT_LT(packed_len, text.size());

  std::vector<uint8_t> back(text.size() + 1);
  unsigned long back_len = back.size();
  ASSERT_EQ(qx::UncompressBuffer(back.data(), &back_len, packed.data(), packed_len), Z_OK);
  EXPECT_EQ(std::string(back.begin(), back.begin() + back_len), text);

  // One byte too few, 4999 for a text of 5000, has to be an error and not a shortened success.
  unsigned long short_len = text.size() - 1;
  EXPECT_EQ(qx::UncompressBuffer(back.data(), &short_len, packed.data(), packed_len), Z_BUF_ERROR);
  unsigned long garbage_len = back.size();
  // Read as a zlib header, the first two bytes make 0x0102 = 258, which is not a multiple of 31,
  // so the header check already fails.
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(qx::UncompressBuffer(back.data(), &garbage_len, garbage, sizeof garbage), Z_DATA_ERROR);
}

TEST(Gzip, RoundTripAcrossChunksAndSizes) {
  TempDir dir;
  // Covers nothing, a single byte, exactly 16 KiB, one byte more, and 200000 bytes, which is
  // twelve such blocks and a part. The file names are reused, so each round must also replace the
  // output of the one before.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{16385}, size_t{200000}}) {
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(dir.file("in"), data);
    ASSERT_EQ(qx::CompressFileToGz(dir.file("in"), dir.file("in.gz"), 6), qx::kGzOk) << size;
    ASSERT_EQ(qx::UncompressGzToFile(dir.file("in.gz"), dir.file("out")), qx::kGunzipOk) << size;
    EXPECT_EQ(ReadFile(dir.file("out")), data) << size;
  }
}

TEST(Gzip, OutputStopsAtItsLimitAndIsRemoved) {
  TempDir dir;
  // 20 MiB of zeros pack into some 20 KiB: a bomb against a limit of its own size times 100.
  WriteFile(dir.file("in"), std::string(20u << 20, '\0'));
  ASSERT_EQ(qx::CompressFileToGz(dir.file("in"), dir.file("in.gz"), 9), qx::kGzOk);
  const uint64_t packed = ReadFile(dir.file("in.gz")).size();
  // Makes sure that the ratio bound is the one that cuts: some 20 KiB times 100 is about 2 MB, far
  // below the 20 MiB the file unpacks to.
  ASSERT_LT(packed * 100, 20u << 20);
  EXPECT_EQ(qx::UncompressGzToFile(dir.file("in.gz"), dir.file("out"), UnpackLimitFor(packed)), qx::kGunzipTooLarge);
  EXPECT_NE(::access(dir.file("out").c_str(), F_OK), 0) << "nothing is left of the cut output";
  // The limit is inclusive: output of exactly 20 MiB passes under a limit of 20 MiB.
  EXPECT_EQ(qx::UncompressGzToFile(dir.file("in.gz"), dir.file("out"), 20u << 20), qx::kGunzipOk);
  EXPECT_EQ(ReadFile(dir.file("out")).size(), 20u << 20);
  // The smaller of the two bounds holds: 1 GiB, and 100 times the packed size.
  EXPECT_EQ(UnpackLimitFor(1000), 100000u);
  // 100 MiB times 100 would be close to 10 GB, so the fixed bound of 1 GiB wins.
  EXPECT_EQ(UnpackLimitFor(100u << 20), 1u << 30);
  // The first argument is the fixed bound, the second the factor: 1000 * 10 = 10000 is cut to
  // 5000, while 100 * 10 = 1000 stays under it.
  SetUnpackLimit(5000, 10);
  EXPECT_EQ(UnpackLimitFor(1000), 5000u);
  EXPECT_EQ(UnpackLimitFor(100), 1000u);
  // Restores the values the expectations above started from, since the setting outlives this test.
  SetUnpackLimit(1u << 30, 100);
}

TEST(Gzip, OpenFailures) {
  TempDir dir;
  WriteFile(dir.file("in"), "abc");
  EXPECT_EQ(qx::CompressFileToGz(dir.file("missing"), dir.file("x.gz"), 6), qx::kGzInputNotOpened);
  EXPECT_EQ(qx::CompressFileToGz(dir.file("in"), dir.file("no/such/dir/x.gz"), 6), qx::kGzOutputNotOpened);
  // A good archive is needed here, so that the last call can fail only because of its output path.
  ASSERT_EQ(qx::CompressFileToGz(dir.file("in"), dir.file("in.gz"), 6), qx::kGzOk);
  EXPECT_EQ(qx::UncompressGzToFile(dir.file("missing.gz"), dir.file("out")), qx::kGunzipInputNotOpened);
  EXPECT_EQ(qx::UncompressGzToFile(dir.file("in.gz"), dir.file("no/such/dir/out")), qx::kGunzipOutputNotOpened);
}

TEST(Gzip, DamagedStreamIsAnError) {
  TempDir dir;
  const std::string data = Text(100000);
  WriteFile(dir.file("in"), data);
  ASSERT_EQ(qx::CompressFileToGz(dir.file("in"), dir.file("in.gz"), 6), qx::kGzOk);
  const std::string gz = ReadFile(dir.file("in.gz"));
  // With more than 40 bytes, the middle lies past the 10-byte header and before the 8-byte
  // trailer, so the cuts and changes below hit the parts they are meant for.
  ASSERT_GT(gz.size(), 40u);

  std::string bad_crc = gz;
  // The trailer holds four bytes of CRC and then four of length, so size - 6 is the third CRC
  // byte. XOR with a non-zero value is certain to change it.
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // the CRC-32 in the trailer
  std::string bad_data = gz;
  bad_data[gz.size() / 2] ^= 0xff;

  const std::pair<const char*, std::string> damaged[] = {
      {"cut in the middle", gz.substr(0, gz.size() / 2)},
      {"trailer missing", gz.substr(0, gz.size() - 8)},
      {"only the header", gz.substr(0, 10)},
      {"bad check value", bad_crc},
      {"bad deflate data", bad_data},
  };
  // A cut stream must not pass for a shorter but complete file, so the early ends give the same
  // code as the wrong bytes.
  for (const auto& [what, bytes] : damaged) {
    WriteFile(dir.file("bad.gz"), bytes);
    EXPECT_EQ(qx::UncompressGzToFile(dir.file("bad.gz"), dir.file("out")), qx::kGunzipDamaged) << what;
  }
}

TEST(Gzip, PlainDataPassesThrough) {
  TempDir dir;
  // Input that does not begin with the gzip magic bytes is copied as it is and counts as success,
  // unlike a stream that starts as gzip and then breaks.
  WriteFile(dir.file("plain"), "not gzip at all\n");
  ASSERT_EQ(qx::UncompressGzToFile(dir.file("plain"), dir.file("out")), qx::kGunzipOk);
  EXPECT_EQ(ReadFile(dir.file("out")), "not gzip at all\n");
}

class ZipFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.file("logs");
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/sub").c_str(), 0755);
    mkdir((root_ + "/sub/deeper").c_str(), 0755);
    // Has no counterpart in Expected(): a folder without files leaves no entry, whereas the empty
    // file c.log does.
    mkdir((root_ + "/empty").c_str(), 0755);
    WriteFile(root_ + "/a.txt", "alpha");
    WriteFile(root_ + "/sub/b.txt", Text(40000));
    WriteFile(root_ + "/sub/deeper/c.log", "");
  }
  std::map<std::string, std::string> Expected() const {
    return {{"a.txt", "alpha"}, {"sub\\b.txt", Text(40000)}, {"sub\\deeper\\c.log", ""}};
  }
  TempDir dir_;
  std::string root_;
};

TEST_F(ZipFolder, EntriesUseBackslashesRelativeToTheFolder) {
  // A trailing slash or backslash on the folder must not change the entry names.
  for (const std::string& folder : {root_, root_ + "/", root_ + "\\"}) {
    const std::string zip = dir_.file("out.zip");
    // Removes the archive of the previous round, so that what is read comes from this call.
    unlink(zip.c_str());
    ASSERT_EQ(qx::CompressFolderToZip(folder.c_str(), zip.c_str()), qx::kZipOk) << folder;
    EXPECT_EQ(ReadZip(zip), Expected()) << folder;
  }
}

TEST_F(ZipFolder, ArchiveInsideTheFolderLeavesItselfOut) {
  // The archive lies in the tree being packed, so the walk comes across it while it is being
  // written.
  const std::string zip = root_ + "/sub/logs.zip";
  ASSERT_EQ(qx::CompressFolderToZip(root_.c_str(), zip.c_str()), qx::kZipOk);
  EXPECT_EQ(ReadZip(zip), Expected());
}

TEST_F(ZipFolder, LinksAreNotFollowed) {
  TempDir outside;
  WriteFile(outside.file("secret"), "outside the folder");
  ASSERT_EQ(symlink(outside.file("secret").c_str(), (root_ + "/link").c_str()), 0);
  // Following this link would lead back to the root and around again without end.
  ASSERT_EQ(symlink(root_.c_str(), (root_ + "/sub/loop").c_str()), 0);
  const std::string zip = dir_.file("out.zip");
  ASSERT_EQ(qx::CompressFolderToZip(root_.c_str(), zip.c_str()), qx::kZipOk);
  EXPECT_EQ(ReadZip(zip), Expected());
}

TEST(ZipFolderErrors, MissingPathsEmptyFoldersAndUncreatableArchives) {
  TempDir dir;
  const std::string empty = dir.file("empty");
  mkdir(empty.c_str(), 0755);
  // A folder that holds only another folder still counts as having nothing to add.
  mkdir((empty + "/nested").c_str(), 0755);
  const std::string zip = dir.file("x.zip");

  EXPECT_EQ(qx::CompressFolderToZip(nullptr, zip.c_str()), qx::kZipMissingPath);
  EXPECT_EQ(qx::CompressFolderToZip(empty.c_str(), nullptr), qx::kZipMissingPath);
  EXPECT_EQ(qx::CompressFolderToZip("", zip.c_str()), qx::kZipMissingPath);
  EXPECT_EQ(qx::CompressFolderToZip(empty.c_str(), ""), qx::kZipMissingPath);
  EXPECT_EQ(qx::CompressFolderToZip(empty.c_str(), dir.file("no/such/dir/x.zip").c_str()), qx::kZipNotCreated);

  EXPECT_EQ(qx::CompressFolderToZip(empty.c_str(), zip.c_str()), qx::kZipNothingAdded);
  EXPECT_EQ(access(zip.c_str(), F_OK), 0) << "the archive stays on disk";
  // A folder that does not exist gives the same result as an empty one; kZipMissingPath is for a
  // null or empty argument.
  EXPECT_EQ(qx::CompressFolderToZip(dir.file("missing").c_str(), zip.c_str()), qx::kZipNothingAdded);
}

}  // namespace
