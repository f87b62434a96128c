// System facts, paths and folders. Paths use "/"; the helpers that split paths accept "\"
// as well, since some paths arrive from hosts or servers in Windows form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Folder of the host executable, ending with "/".
std::string GetModuleDir();
// Full path of the host executable; without the extension when `keep_extension` is false.
std::string GetModulePath(bool keep_extension);
// GetModuleDir() + name + "/", created with its parents; GetModuleDir() when that fails.
std::string GetModuleSubDir(const std::string& name);
bool PathExists(const std::string& path, bool want_folder);

// 32 lower-case hex digits of the 16 bytes in memory order, and a NUL (33 units).
void GuidToHexString(char16_t* out, const unsigned char guid[16]);
std::u16string CreateGuidWide();  // random (version 4) identifier; empty when none
std::string CreateGuidString();

constexpr int kMacAddressNotFound = -2;
// "%02X:%02X:%02X:%02X:%02X:%02X" of the first wired Ethernet interface, cut to size - 1.
// The buffer is cleared first. 0 when found, -1 for a missing buffer, kMacAddressNotFound
// when there is no wired interface.
int GetMacAddress(char* buffer, int size);
// Same, reading interfaces from another sysfs root (tests).
int GetMacAddressFrom(const std::string& sysfs_root, char* buffer, int size);

// The identity a login and the device report carry, never empty: the wired interface's address
// as GetMacAddress gives it; else the first other interface with a hardware address (a
// container's veth); else an address of the same form derived from the machine id, stable
// across restarts; else a random GUID.
std::string DeviceId();
// Same, from another sysfs root and machine-id files, the first readable one counting (tests).
std::string DeviceIdFrom(const std::string& sysfs_root, const std::vector<std::string>& machine_id_files);

// Version codes order the products by age; Linux reports the newest.
constexpr int kOsVersionCodeNewest = 13;
int GetOsBitness();  // 64 or 32
// "<OS name and release> 64bit" (or 32bit) cut to size - 1, and the version code.
// 0, or -1 for a missing buffer.
int GetWindowsVersion(char* buffer, int size, int* code);

// False for an empty path. The part after the last separator is dropped; every missing
// folder of the rest is created.
bool CreateDirectoryTree(const std::string& path);
// 1 when the path exists or was created (parents first); 0 for a path without separator.
int CreateDirectoryTreeRecursive(const char* path);
// These three copy at most size - 1 characters and always NUL-terminate.
void GetFileNameFromPath(char* out, const char* path, size_t size);  // after the last separator
void GetDirFromPath(char* out, const char* path, size_t size);  // up to it, "./" when none
// After the last "." at position 2 or later; the buffer is left alone when there is none.
void GetFileExtension(char* out, const char* path, size_t size);
// Deletes the regular files below `folder` whose name contains `filter` (all files when it
// is null or empty), except `keep`. Refuses an empty, relative or root folder; never
// follows links; folders stay.
void WalkDirectory(const char* folder, const char* filter, const char* keep);
