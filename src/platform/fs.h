// Small POSIX file-system helpers. Paths are byte strings in the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qx {
namespace fs {

bool Exists(const std::string& path);       // follows links
bool IsDirectory(const std::string& path);  // follows links
bool IsRegularFile(const std::string& path);
// Size in bytes, -1 when the file cannot be read.
int64_t FileSize(const std::string& path);
// Creates the folder and every missing parent (mode 0755); true when it exists afterwards.
bool MakeDirs(const std::string& path);
bool IsWritableDirectory(const std::string& path);
bool ReadFile(const std::string& path, std::string* data);
// Writes through a temporary file in the same folder and renames it over `path`.
bool WriteFileAtomic(const std::string& path, const std::string& data);
bool RemoveFile(const std::string& path);
bool Rename(const std::string& from, const std::string& to);
// `a` and `b` joined by exactly one "/".
std::string Join(const std::string& a, const std::string& b);

// The longest name of one entry of a folder.
constexpr size_t kMaxNameBytes = 255;
// A name of one entry inside a folder, as a host gives it: not empty, "." or "..", without a
// "/" or a "\" (the separator of the hosts' other platform) or a zero byte, and it fits.
bool IsPlainName(const std::string& name);
// The folder a path puts its last entry in ("." for a bare name, "/" for the root's), and
// that entry's name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// A scratch file beside `path`: `path` + `suffix` (which begins with a "."), or `suffix`
// alone in the same folder when that name would not fit an entry.
std::string SiblingPath(const std::string& path, const std::string& suffix);
// A file can be made at `path`: its name fits an entry ("/" is the one separator here), its
// folder exists and may be written, and it is no folder itself.
bool CanCreateFileAt(const std::string& path);

enum class EntryType { kFile, kDirectory, kLink, kOther };
// Calls `visit` for every entry of `dir` but "." and "..", with the entry's name and its own
// type (links are reported as links, never followed). False when `dir` cannot be opened.
bool ListDirectory(const std::string& dir,
                   const std::function<void(const std::string& name, EntryType type)>& visit);

// A file of a fixed size mapped shared into memory: a plain store into it is in the page
// cache at once, so it outlives a killed process without a system call per store (not a
// power loss: the kernel writes the page back in its own time).
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Opens (creating, mode 0600) `path` and maps its first `size` bytes, growing a shorter file
  // with zeros. False when the file cannot be opened, grown or mapped.
  bool Open(const std::string& path, size_t size);
  void Close();
  void* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  std::string path_;
};

}  // namespace fs
}  // namespace qx
