/*
 * Wraps POSIX calls for testing, creating, reading, replacing and listing files, and splits and
 * joins paths as plain strings. Failures come back as false or -1, without the reason. The path
 * functions FolderOf, NameOf and Join carry the others: SiblingPath uses them to place the scratch
 * file that WriteFileAtomic renames into position, and CanCreateFileAt to test a target.
 * MappedFile owns one shared mapping, released by Close, which Open also calls first.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qx {
namespace fs {

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // Starting at 1 skips a leading "/", and the pass at `path.size()` makes the last folder: "/a/b"
  // makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    // EEXIST also covers a folder another process has just made. It is reported for a plain file
    // too, which the final IsDirectory check catches.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

bool IsWritableDirectory(const std::string& path) {
  // Making an entry in a folder takes search permission as well as write permission.
  return IsDirectory(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool ReadFile(const std::string& path, std::string* data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. After an error
  // `data` holds what was read so far.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  // The process id keeps two processes from sharing a scratch file, and staying in the same folder
  // lets rename replace the target in one step.
  const std::string tmp = SiblingPath(path, ".tmp" + std::to_string(getpid()));
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // `ok` stands last in these lines so that each call runs even after a failure; otherwise the
  // file might stay open.
  ok = fflush(f) == 0 && ok;
  // The data must reach the disk before the rename, or a power loss could leave the new name on
  // incomplete contents.
  ok = fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool slash_a = a.back() == '/', slash_b = b.front() == '/';
  if (slash_a && slash_b) return a + b.substr(1);
  if (slash_a || slash_b) return a + b;
  return a + "/" + b;
}

bool IsPlainName(const std::string& name) {
  // The explicit length 3 brings the zero byte into the set; a plain literal would end before it.
  return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SiblingPath(const std::string& path, const std::string& suffix) {
  // A 250-byte name plus ".tmp12345" makes 259 bytes, over the limit, so the result is ".tmp12345"
  // in the same folder.
  if (NameOf(path).size() + suffix.size() <= kMaxNameBytes) return path + suffix;
  return Join(FolderOf(path), suffix);
}

bool CanCreateFileAt(const std::string& path) {
  const std::string name = NameOf(path);
  // A path ending in "/" has an empty name and is refused. A zero byte is refused because c_str()
  // would make the system calls see a shorter path.
  return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
         path.find('\0') == std::string::npos && IsWritableDirectory(FolderOf(path)) && !IsDirectory(path);
}

bool ListDirectory(const std::string& dir,
                   const std::function<void(const std::string&, EntryType)>& visit) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    EntryType type = EntryType::kOther;
    // If lstat fails, for example because the entry has just been removed, the entry is still
    // reported, as kOther.
    if (lstat(Join(dir, name).c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) type = EntryType::kLink;
      else if (S_ISDIR(st.st_mode)) type = EntryType::kDirectory;
      else if (S_ISREG(st.st_mode)) type = EntryType::kFile;
    }
    visit(name, type);
  }
  closedir(d);
  return true;
}

bool MappedFile::Open(const std::string& path, size_t size) {
  // Whatever was mapped before is gone even if this Open fails.
  Close();
  if (path.empty() || size == 0) return false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  // The file must cover the whole mapping, as touching a page beyond its end raises SIGBUS. A
  // longer file is not cut.
  bool ok = fstat(fd, &st) == 0 &&
            (static_cast<uint64_t>(st.st_size) >= size || ftruncate(fd, static_cast<off_t>(size)) == 0);
  void* p = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return false;
  data_ = p;
  size_ = size;
  path_ = path;
  return true;
}

void MappedFile::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  path_.clear();
}

}  // namespace fs
}  // namespace qx
