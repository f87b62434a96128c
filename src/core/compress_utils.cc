/*
 * Wraps zlib and minizip for three jobs: packing memory buffers, streaming files to and from gzip,
 * and zipping a folder tree. The file tools work in fixed-size blocks, so memory use doesn't grow
 * with file size. The first failure ends a gzip loop, and the closing calls can still turn success
 * into failure. For a zip, one open archive is handed down a recursive, sorted folder walk and
 * closed at the end.
 */
#include "core/compress_utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <minizip/zip.h>

namespace qx {

namespace {

constexpr size_t kFileChunk = 16384;
constexpr size_t kMaxEntryName = 255;

// Zlib's 0 (store only) and -1 (library default) are refused as well.
bool ValidLevel(int level) { return level >= 1 && level <= 9; }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// result becomes 0 only if the text level passes, and a bad file level resets it: (3, 12) stores
// 3, leaves *file alone and returns err::kBadArgument.
int SetCompressLevels(int text_level, int file_level, int* text, int* file) {
  int result = err::kBadArgument;
  if (ValidLevel(text_level)) {
    *text = text_level;
    result = 0;
  }
  if (ValidLevel(file_level)) {
    *file = file_level;
  } else {
    result = err::kBadArgument;
  }
  return result;
}

int CompressBuffer(uint8_t* dest, unsigned long* dest_len, const uint8_t* src, unsigned long src_len,
                   int level) {
  // On entry *dest_len is the room in dest; on return it is the length zlib reports.
  uLongf len = *dest_len;
  int rc = compress2(dest, &len, src, src_len, level);
  *dest_len = len;
  return rc;
}

int UncompressBuffer(uint8_t* dest, unsigned long* dest_len, const uint8_t* src, unsigned long src_len) {
  uLongf len = *dest_len;
  int rc = uncompress(dest, &len, src, src_len);
  *dest_len = len;
  return rc;
}

unsigned long CompressBound(unsigned long src_len) { return compressBound(src_len); }

int CompressFileToGz(const std::string& in_path, const std::string& out_path, int level) {
  File in(std::fopen(in_path.c_str(), "rb"));
  if (!in) return kGzInputNotOpened;
  char mode[8];
  // Level 9 gives the mode "wb9"; a level outside 1..9 falls back to "wb6".
  std::snprintf(mode, sizeof mode, "wb%d", ValidLevel(level) ? level : kDefaultCompressLevel);
  gzFile out = gzopen(out_path.c_str(), mode);
  if (!out) return kGzOutputNotOpened;

  int result = kGzOk;
  std::vector<char> buf(kFileChunk);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    // gzwrite returns 0 for an error but also for a zero-length write, so an empty read must not
    // reach it.
    if (n > 0 && gzwrite(out, buf.data(), static_cast<unsigned>(n)) <= 0) {
      result = kGzWriteFailed;
      break;
    }
    // A short block means end or error. An input of exactly 16384 bytes takes a second round that
    // reads 0.
    if (n < buf.size()) {
      if (std::ferror(in.get())) result = kGzWriteFailed;  // a half-read input is no archive
      break;
    }
  }
  // The last block is only written by gzclose, so its result counts too.
  if (gzclose(out) != Z_OK && result == kGzOk) result = kGzWriteFailed;
  return result;
}

// The input is opened first, so a missing gz_path leaves an existing out_path untouched.
int UncompressGzToFile(const std::string& gz_path, const std::string& out_path, uint64_t max_out) {
  gzFile in = gzopen(gz_path.c_str(), "rb");
  if (!in) return kGunzipInputNotOpened;
  File out(std::fopen(out_path.c_str(), "wb"));
  if (!out) {
    gzclose(in);
    return kGunzipOutputNotOpened;
  }

  int result = kGunzipOk;
  uint64_t written = 0;
  std::vector<char> buf(kFileChunk);
  for (;;) {
    int n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      result = kGunzipDamaged;
      break;
    }
    if (n == 0) break;
    // written never passes max_out, so the subtraction cannot wrap, whereas written + n could.
    // With max_out 20000, the first 16384 bytes pass and a second full block exceeds the remaining
    // 3616, so none of it is written.
    if (static_cast<uint64_t>(n) > max_out - written) {
      result = kGunzipTooLarge;
      break;
    }
    written += static_cast<uint64_t>(n);
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
      result = kGunzipDamaged;
      break;
    }
  }
  // A stream cut short reads as a clean end; only gzclose reports it (Z_BUF_ERROR).
  if (gzclose(in) != Z_OK && result == kGunzipOk) result = kGunzipDamaged;
  // Buffered output may fail only here; release() is needed because FileCloser drops fclose's
  // result.
  if (std::fclose(out.release()) != 0 && result == kGunzipOk) result = kGunzipDamaged;
  if (result == kGunzipTooLarge) std::remove(out_path.c_str());
  return result;
}

namespace {

// zip_dev and zip_ino mean something only while zip_known is true.
struct ZipWalk {
  zipFile zip;
  dev_t zip_dev;
  ino_t zip_ino;
  bool zip_known;
};

void AddFileToZip(zipFile zip, const std::string& entry, const std::string& path) {
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  if (zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK) {
    return;
  }
  // A file that cannot be opened still leaves its (empty) entry, so the server sees it existed.
  File in(std::fopen(path.c_str(), "rb"));
  if (in) {
    std::vector<char> buf(kFileChunk);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
      if (zipWriteInFileInZip(zip, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) break;
    }
  }
  zipCloseFileInZip(zip);
}

bool AddFolderToZip(const ZipWalk& walk, const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  // Closed before the recursion, so deep trees don't hold one open handle per level.
  closedir(dir);
  std::sort(names.begin(), names.end());  // stable archives whatever order the file system lists

  bool added = false;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    // Prefix "a" and name "b.txt" give "a\b.txt"; top-level names get no separator.
    std::string entry = prefix.empty() ? name : prefix + "\\" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (AddFolderToZip(walk, path, entry)) added = true;
    } else if (S_ISREG(st.st_mode)) {
      // Device and inode identify the archive however its path is spelled; otherwise it would be
      // packed into itself while growing.
      if (walk.zip_known && st.st_dev == walk.zip_dev && st.st_ino == walk.zip_ino) continue;
      // The limit applies to the whole relative name, not to its last part.
      if (entry.size() > kMaxEntryName) continue;
      AddFileToZip(walk.zip, entry, path);
      added = true;
    }
  }
  return added;
}

}  // namespace

int CompressFolderToZip(const char* folder, const char* zip_path) {
  if (!folder || !zip_path || !*folder || !*zip_path) return kZipMissingPath;
  zipFile zip = zipOpen64(zip_path, APPEND_STATUS_CREATE);
  if (!zip) return kZipNotCreated;

  std::string root(folder);
  // The size check keeps a bare "/" from becoming empty.
  if (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();

  ZipWalk walk{zip, 0, 0, false};
  struct stat st;
  // Must follow zipOpen64, which creates the file whose identity is taken here.
  if (stat(zip_path, &st) == 0) {
    walk.zip_dev = st.st_dev;
    walk.zip_ino = st.st_ino;
    walk.zip_known = true;
  }
  int result = AddFolderToZip(walk, root, "") ? kZipOk : kZipNothingAdded;
  zipClose(zip, nullptr);
  return result;
}

}  // namespace qx
