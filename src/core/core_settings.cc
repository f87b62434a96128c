/*
 * Keeps settings in process-wide state behind free functions, so no core object is needed to read
 * or change them. Time-out entries, the trace switch and the unpack limits are atomics, while the
 * company id and password share one mutex and are handed out as copies. The path helpers at the
 * end keep no state here and rely on the platform's charset conversion.
 */
#include "core/core_settings.h"

#include "platform/charset.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/text.h"

namespace {

constexpr int kKeepAliveDefaults[kNetworkTypes] = {180000, 60000, 60000, 60000, 45000, 45000, 45000};
constexpr int kConnectDefaults[kNetworkTypes] = {0, 5000, 5000, 10000, 20000, 5000, 10000};
static_assert(kKeepAliveDefaults[kNetworkLan] == kLanKeepAliveMs);
static_assert(kConnectDefaults[kNetworkLan] == kLanConnectTimeoutMs);

struct NetworkTables {
  std::atomic<int> keepAlive[kNetworkTypes];
  std::atomic<int> connect[kNetworkTypes];
  NetworkTables() { Reset(); }
  // Entries are stored one by one, so a reader running at the same time can see a mix of old and
  // default values.
  void Reset() {
    for (int i = 0; i < kNetworkTypes; ++i) {
      keepAlive[i] = kKeepAliveDefaults[i];
      connect[i] = kConnectDefaults[i];
    }
  }
};

NetworkTables& Tables() {
  static NetworkTables tables;
  return tables;
}

std::mutex g_companyLock;
std::string g_companyID = "quorvellan";
std::string g_companyPwd = "kbv507";

std::atomic<bool> g_serverManageTrace{true};

}  // namespace

int KeepAliveEntry(int type) {
  return type >= 0 && type < kNetworkTypes ? Tables().keepAlive[type].load() : 0;
}
void SetKeepAliveEntry(int type, int ms) {
  if (type >= 0 && type < kNetworkTypes) Tables().keepAlive[type] = ms;
}
// Type 0 is refused here, although the keep-alive table accepts it; this getter answers 0 for it
// and the setter ignores it.
int ConnectTimeoutEntry(int type) {
  return type >= 1 && type < kNetworkTypes ? Tables().connect[type].load() : 0;
}
void SetConnectTimeoutEntry(int type, int ms) {
  if (type >= 1 && type < kNetworkTypes) Tables().connect[type] = ms;
}
void ResetNetworkTables() { Tables().Reset(); }

std::string CompanyId() {
  std::lock_guard<std::mutex> g(g_companyLock);
  return g_companyID;
}
std::string CompanyPassword() {
  std::lock_guard<std::mutex> g(g_companyLock);
  return g_companyPwd;
}
void SetCompany(const std::string& id, const std::string& password) {
  std::lock_guard<std::mutex> g(g_companyLock);
  g_companyID = id;
  g_companyPwd = password;
}

bool ServerManageTraceEnabled() { return g_serverManageTrace; }
void SetServerManageTrace(bool on) { g_serverManageTrace = on; }

namespace {
std::atomic<uint64_t> g_unpackBytes{1ULL << 30};
std::atomic<uint32_t> g_unpackRatio{100};
}  // namespace

void SetUnpackLimit(uint64_t bytes, uint32_t ratio) {
  g_unpackBytes.store(bytes);
  g_unpackRatio.store(ratio);
}

uint64_t UnpackLimitFor(uint64_t packedSize) {
  const uint64_t ratio = g_unpackRatio.load();
  // The division test catches a product that would overflow and uses the largest value instead.
  // With the defaults, 1 MiB packed may unpack to 100 MiB, while 20 MiB would give 2000 MiB and is
  // held to 1 GiB. A ratio of 0 avoids dividing by zero and gives a limit of 0.
  const uint64_t byRatio = packedSize > UINT64_MAX / (ratio ? ratio : 1) ? UINT64_MAX : packedSize * ratio;
  return std::min<uint64_t>(g_unpackBytes.load(), byRatio);
}

bool Utf8PathToAnsiExact(const char* path, std::string* out) {
  if (path == nullptr) {
    out->clear();
    return true;
  }
  return qx::Utf8ToAnsiExact(path, out);
}

std::string Utf8PathToAnsi(const char* path) {
  if (path == nullptr || *path == '\0') return "";
  // The converted text when there is one; the text as given when it does not convert.
  const std::string ansi = UTF8ToANSI(path);
  return ansi.empty() ? std::string(path) : ansi;
}
