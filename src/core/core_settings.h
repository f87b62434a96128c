// Process-wide settings of the signalling side that outlive any one core: keep-alive and
// connect time-outs per network type, company credentials, and the server-managed trace switch.
#pragma once

#include <cstdint>
#include <string>

// Network types 0 none, 1 Wi-Fi, 2 4G, 3 3G, 4 2G, 5 LAN, 6 other: one table entry each.
constexpr int kNetworkTypes = 7;
constexpr int kNetworkLan = 5;  // the type at start
// The LAN entries, which a core starts with.
constexpr int kLanKeepAliveMs = 45000;
constexpr int kLanConnectTimeoutMs = 5000;

// Keep-alive interval (ms) of a network type 0..6; the NONE entry doubles as the idle interval.
int KeepAliveEntry(int type);
void SetKeepAliveEntry(int type, int ms);
// Connect time-out (ms) of a network type 1..6.
int ConnectTimeoutEntry(int type);
void SetConnectTimeoutEntry(int type, int ms);
// Puts the tables back to their start values (tests, and a fresh initialisation).
void ResetNetworkTables();

std::string CompanyId();
std::string CompanyPassword();
void SetCompany(const std::string& id, const std::string& password);

// The most a compressed (type-6) download may unpack to: the smaller of `bytes` and `ratio`
// times its packed size (defaults 1 GiB and 100). A bigger result fails with 171037.
void SetUnpackLimit(uint64_t bytes, uint32_t ratio);
uint64_t UnpackLimitFor(uint64_t packedSize);

bool ServerManageTraceEnabled();
void SetServerManageTrace(bool on);

// A UTF-8 path in the configured local code page (UTF-8 unless set otherwise), as the file
// system is given it.
std::string Utf8PathToAnsi(const char* path);
// The same, false when the path does not convert exactly (not UTF-8, or a character the code
// page lacks): such a path would name another file.
bool Utf8PathToAnsiExact(const char* path, std::string* out);
