#include "foundation/sysfacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/md5.h"
#include "platform/charset.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace fs = qx::fs;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last "/" or "\" in `path`, or npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Copies at most size - 1 bytes of [text, text + length) and a NUL.
void CopyCut(char* out, const char* text, size_t length, size_t size) {
  if (!out || size == 0) return;
  size_t n = length < size - 1 ? length : size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || fs::IsDirectory(path);
}

}  // namespace

std::string GetModuleDir() {
  std::string exe = qx::ExecutablePath();
  size_t cut = LastSeparator(exe);
  return cut == std::string::npos ? exe : exe.substr(0, cut + 1);
}

std::string GetModulePath(bool keep_extension) {
  std::string exe = qx::ExecutablePath();
  if (!keep_extension) {
    size_t dot = exe.rfind('.');
    size_t sep = LastSeparator(exe);
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) exe.resize(dot);
  }
  return exe;
}

std::string GetModuleSubDir(const std::string& name) {
  std::string dir = GetModuleDir();
  std::string sub = dir + name;
  if (sub.empty() || !IsSeparator(sub.back())) sub += '/';
  return CreateDirectoryTree(sub) ? sub : dir;
}

bool PathExists(const std::string& path, bool want_folder) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return want_folder == S_ISDIR(st.st_mode);
}

void GuidToHexString(char16_t* out, const unsigned char guid[16]) {
  if (!out) return;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = char16_t(kHex[guid[i] >> 4]);
    out[2 * i + 1] = char16_t(kHex[guid[i] & 15]);
  }
  out[32] = u'\0';
}

std::u16string CreateGuidWide() {
  unsigned char guid[16];
  if (!qx::RandomBytes(guid, sizeof guid)) return {};
  // The identifier's fourth group lies in memory as written: version 4, RFC 4122 variant.
  guid[7] = uint8_t((guid[7] & 0x0F) | 0x40);
  guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
  char16_t text[33];
  GuidToHexString(text, guid);
  return std::u16string(text);
}

std::string CreateGuidString() { return qx::Utf16ToUtf8(CreateGuidWide()); }

namespace {
std::string MacText(const qx::MacAddress& mac) {
  char text[18];
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return text;
}
}  // namespace

int GetMacAddressFrom(const std::string& sysfs_root, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  memset(buffer, 0, size_t(size));
  qx::MacAddress mac;
  if (!qx::FindWiredMacAddress(&mac, sysfs_root)) return kMacAddressNotFound;
  CopyCut(buffer, MacText(mac).c_str(), 17, size_t(size));
  return 0;
}

int GetMacAddress(char* buffer, int size) { return GetMacAddressFrom("/sys", buffer, size); }

namespace {

// The 32 hex digits of a machine-id file (machine-id(5)), or empty.
std::string MachineId(const std::string& path) {
  std::string text;
  if (!qx::fs::ReadFile(path, &text)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.size() != 32) return {};
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c))) return {};
  return text;
}

}  // namespace

std::string DeviceIdFrom(const std::string& sysfs_root, const std::vector<std::string>& machine_id_files) {
  qx::MacAddress mac;
  if (qx::FindWiredMacAddress(&mac, sysfs_root) || qx::FindAnyMacAddress(&mac, sysfs_root)) return MacText(mac);
  for (const std::string& path : machine_id_files) {
    const std::string id = MachineId(path);
    if (id.empty()) continue;
    // Hashed with a key of our own, so the id itself never leaves the machine (machine-id(5));
    // a locally administered unicast address, which no adapter's burnt-in one can be.
    MD5 digest("qxsdk device identity:" + id);
    for (size_t i = 0; i < mac.size(); ++i) mac[i] = digest.digest()[i];
    mac[0] = static_cast<uint8_t>((mac[0] & 0xFC) | 0x02);
    return MacText(mac);
  }
  return CreateGuidString();
}

std::string DeviceId() { return DeviceIdFrom("/sys", {"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

int GetOsBitness() { return qx::Is64BitOs() ? 64 : 32; }

int GetWindowsVersion(char* buffer, int size, int* code) {
  if (code) *code = 0;
  if (!buffer || size <= 0) return -1;
  std::string text = qx::OsVersionText() + (GetOsBitness() == 64 ? " 64bit" : " 32bit");
  CopyCut(buffer, text.data(), text.size(), size_t(size));
  if (code) *code = kOsVersionCodeNewest;
  return 0;
}

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  size_t cut = LastSeparator(path);
  if (cut == std::string::npos) return true;  // nothing but a file name: no folder to make
  std::string folder = path.substr(0, cut + 1);
  if (fs::IsDirectory(folder)) return true;
  for (size_t pos = 1; pos < folder.size(); ++pos) {
    if (!IsSeparator(folder[pos])) continue;
    std::string prefix = folder.substr(0, pos);
    if (!fs::IsDirectory(prefix) && !MakeFolder(prefix)) return false;
  }
  return true;
}

int CreateDirectoryTreeRecursive(const char* path) {
  if (!path || !*path) return 0;
  std::string p(path, strnlen(path, 255));
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  if (fs::Exists(p)) return 1;
  size_t cut = LastSeparator(p);
  if (cut == std::string::npos) return 0;
  if (cut > 0) {
    std::string parent = p.substr(0, cut);
    CreateDirectoryTreeRecursive(parent.c_str());
    printf("make dir: %s \n", parent.c_str());
  }
  MakeFolder(p);
  return 1;
}

void GetFileNameFromPath(char* out, const char* path, size_t size) {
  if (!out || size == 0) return;
  if (!path) {
    out[0] = '\0';
    return;
  }
  const char* name = strrchr(path, '\\');
  if (!name) name = strrchr(path, '/');
  name = name ? name + 1 : path;
  CopyCut(out, name, strlen(name), size);
}

void GetDirFromPath(char* out, const char* path, size_t size) {
  if (!out || size == 0) return;
  std::string p = path ? path : "";
  size_t cut = LastSeparator(p);
  if (cut == std::string::npos) {
    CopyCut(out, "./", 2, size);
    return;
  }
  CopyCut(out, p.data(), cut + 1, size);
}

void GetFileExtension(char* out, const char* path, size_t size) {
  if (!out || size == 0 || !path) return;
  const char* dot = strrchr(path, '.');
  if (!dot || dot - path < 2) return;
  CopyCut(out, dot + 1, strlen(dot + 1), size);
}

namespace {

void WalkAndDelete(const std::string& folder, const char* filter, const std::string& keep,
                   int depth) {
  if (depth > 64) return;  // deeper trees are not ours
  fs::ListDirectory(folder, [&](const std::string& name, fs::EntryType type) {
    std::string full = fs::Join(folder, name);
    if (type == fs::EntryType::kDirectory) {
      WalkAndDelete(full, filter, keep, depth + 1);
    } else if (type == fs::EntryType::kFile && full != keep &&
               (!filter || !*filter || name.find(filter) != std::string::npos)) {
      fs::RemoveFile(full);
    }
  });
}

}  // namespace

void WalkDirectory(const char* folder, const char* filter, const char* keep) {
  if (!folder || folder[0] != '/') return;
  std::string root(folder);
  while (root.size() > 1 && IsSeparator(root.back())) root.pop_back();
  if (root == "/" || root.find_first_not_of('/') == std::string::npos) return;
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  WalkAndDelete(root, filter, keep ? std::string(keep) : std::string(), 0);
}
