// The server-address book: connectors, load balancers and file servers, the address file and
// the balance reply they come from, and the policies that choose one of a kind.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "core/service_core.h"
#include "platform/fs.h"
#include "transport/service_manage_trace.h"

namespace {

// Indexed by server kind, so the order here has to match the PROXY_ constants. Slot 0 is a filler,
// and the names serve both the XML sections and the JSON arrays.
const char* const kSectionNames[4] = {"", "Connector", "LVS", "FileServer"};

// The cut to 127 bytes comes before the trimming, so leading blanks use up part of that length.
// The casts to unsigned char keep bytes from 0x80 up from comparing as negative and being stripped
// as blanks.
std::string Trim(const char* text) {
  std::string s(text ? text : "");
  if (s.size() > 127) s.resize(127);
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  size_t e = s.size();
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

int LeadingNumber(const char* text) {
  // The decimal value of the leading digits (after blanks), clamped; 0 when there are none.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The loop stops taking digits once the value reaches 1000000, which rules out overflow:
  // "12345678" gives 1234567. Trailing text is ignored, so "80abc" gives 80.
  long v = 0;
  while (*p >= '0' && *p <= '9' && v < 1000000) v = v * 10 + (*p++ - '0');
  return static_cast<int>(v);
}

// A host that cannot be written into the address file and read back (empty once trimmed, or
// holding control characters) is of no use to a connection either; such entries are skipped.
bool UsableHost(const std::string& host) {
  if (host.empty()) return false;
  // The unsigned loop variable lets UTF-8 bytes pass; as signed chars they would be negative and
  // fail the < 0x20 test.
  for (unsigned char ch : host)
    if (ch < 0x20 || ch == 0x7f) return false;
  return true;
}

ProxyAddrInfo MakeInfo(int kind, const std::string& host, int port, uint32_t version, uint8_t priority) {
  ProxyAddrInfo info;
  info.type = kind;
  std::strncpy(info.host, host.c_str(), sizeof(info.host) - 1);
  info.port = port;
  info.version = version;
  info.priority = priority;
  return info;
}

// Reads the whole source before writing. If the source cannot be opened, the destination is left
// untouched.
bool CopyFile(const std::string& from, const std::string& to) {
  FILE* f = std::fopen(from.c_str(), "rb");
  if (!f) return false;
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
  std::fclose(f);
  return qx::fs::WriteFileAtomic(to, data);
}

}  // namespace

// ---- map operations ----

int ServiceCore::ProxyAddrMapInsert(const std::string& key, const ProxyAddrInfo& info) {
  // The mutex is recursive, so a method that holds it may call another that locks it again. An
  // entry already under this key is replaced whole, including its selected mark.
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  ProxyAddrInfo copy = info;
  copy.host[sizeof(copy.host) - 1] = '\0';
  m_ServiceCoreProxyAddrMap[key] = copy;
  return 0;
}

// Passing a null info turns this into a plain existence test. A hit hands out a copy, so the
// caller can use it after the lock is released.
int ServiceCore::ProxyAddrMapFind(const std::string& key, ProxyAddrInfo* info) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  auto it = m_ServiceCoreProxyAddrMap.find(key);
  if (it == m_ServiceCoreProxyAddrMap.end()) return -1;
  if (info) *info = it->second;
  return 0;
}

void ServiceCore::MarkSelected(const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  auto it = m_ServiceCoreProxyAddrMap.find(key);
  if (it != m_ServiceCoreProxyAddrMap.end()) it->second.selected = true;
}

int ServiceCore::ProxyAddrMapClear() {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  m_ServiceCoreProxyAddrMap.clear();
  return 0;
}

// The returned copy is made before the guard unlocks, so callers can walk it without holding the
// lock.
std::map<std::string, ProxyAddrInfo> ServiceCore::ProxyAddrMapSnapshot() {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  return m_ServiceCoreProxyAddrMap;
}

// Returns from the enclosing function, so it fits methods that return an int error code, and it
// has to come after the lock is taken because it reads the map.
#define QX_BOOK_NOT_EMPTY()                                  \
  if (m_ServiceCoreProxyAddrMap.empty()) {                   \
    SM_LOG(SM_ERR, "m_ServiceCoreProxyAddrMap.size()<=0");   \
    return qx::err::kEmptyTable;                               \
  }

// Entries from the start-up file and from the balance reply carry version 0, so passing 0 removes
// both groups. Later file reads tag their entries with the file's version.
int ServiceCore::ProxyAddrMapEraseByVersion(uint32_t version) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  for (auto it = m_ServiceCoreProxyAddrMap.begin(); it != m_ServiceCoreProxyAddrMap.end();)
    it = it->second.version == version ? m_ServiceCoreProxyAddrMap.erase(it) : std::next(it);
  return 0;
}

// Fails on an empty book, but a key that is not in a non-empty book still gives 0.
int ServiceCore::ProxyAddrMapErase(const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  m_ServiceCoreProxyAddrMap.erase(key);
  return 0;
}

// Demotes the preferred servers of one kind: 2 becomes 1, 1 stays 1, and other values, 3 included,
// become 0. Afterwards ProxyAddrMapPrioritySelect finds nothing for that kind until an entry with
// priority 2 is stored again.
int ServiceCore::ProxyAddrMapSetPriority(int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  for (auto& kv : m_ServiceCoreProxyAddrMap) {
    if (kv.second.type != kind) continue;
    kv.second.priority = kv.second.priority == 2 || kv.second.priority == 1 ? 1 : 0;
  }
  return 0;
}

// Clears the selected marks, which makes the entries eligible again for the first three levels of
// ProxyAddrMapCompositeSelect.
int ServiceCore::ProxyAddrMapSetSelect(int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  SM_LOG(SM_INFO, "type=%d", kind);
  for (auto& kv : m_ServiceCoreProxyAddrMap)
    if (kind == PROXY_ALL || kv.second.type == kind) kv.second.selected = false;
  return 0;
}

// Both outputs are reset before the empty check, so a caller that gets an error still reads false
// and 0.
int ServiceCore::ProxyAddrMapGetSelectStat(int kind, bool* allSelected, int* count) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  *allSelected = false;
  *count = 0;
  QX_BOOK_NOT_EMPTY();
  int n = 0, marked = 0;
  for (const auto& kv : m_ServiceCoreProxyAddrMap) {
    if (kv.second.type != kind) continue;
    ++n;
    if (kv.second.selected) ++marked;
  }
  // Without this return, a kind with no servers would count as fully selected, since 0 == 0.
  if (n == 0) return qx::err::kEmptyTable;
  *count = n;
  *allSelected = marked == n;
  return 0;
}

// Returns a 1-based position from 1 to n; n must be above 0 because it is a divisor. It takes no
// lock itself, and the callers here hold the map lock, which covers the pending flag.
int ServiceCore::randomIndex(int n) {
  const int64_t t = static_cast<int64_t>(std::time(nullptr));
  int steps = 1;
  if (m_RandomReseedPending) {
    steps = n;
    m_RandomReseedPending = false;
  }
  int r = 1;
  // Each pass overwrites r, so the last seed decides: t normally, t - (n - 1) when a reseed was
  // pending. With n = 4 the pending call uses t - 3. The seed has one-second resolution, so later
  // calls with the same n within one second return the same position.
  for (int i = 1; i <= steps; ++i) {
    std::minstd_rand gen(static_cast<uint32_t>(t - (i - 1)));
    const int v = static_cast<int>(gen() % 32768);
    // Maps the draw onto 1..n: v = 10 with n = 4 gives 10 % 4 + 1 = 3.
    r = v % n + 1;
  }
  return r;
}

// Picks among one kind without regard to priority or selected marks, and sets no mark. On an error
// host and port keep their old values.
int ServiceCore::ProxyAddrMapRandomSelect(std::string* host, int* port, int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  int n = 0;
  for (const auto& kv : m_ServiceCoreProxyAddrMap)
    if (kv.second.type == kind) ++n;
  if (n == 0) return qx::err::kEmptyTable;
  int r = randomIndex(n);
  for (const auto& kv : m_ServiceCoreProxyAddrMap) {
    // The short circuit matters: r drops just for entries of the wanted kind. With r = 2 the first
    // match leaves 1 and is skipped, the second leaves 0 and is taken.
    if (kv.second.type != kind || --r > 0) continue;
    *host = kv.second.host;
    *port = kv.second.port;
    break;
  }
  return 0;
}

int ServiceCore::ProxyAddrMapNeighbourSelect(std::string* host, int* port, int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  ProxyAddrInfo* first = nullptr;
  ProxyAddrInfo* pick = nullptr;
  bool takeNext = false;
  for (auto& kv : m_ServiceCoreProxyAddrMap) {
    if (kv.second.type != kind) continue;
    if (!first) first = &kv.second;
    if (takeNext) {
      pick = &kv.second;
      break;
    }
    if (*host == kv.second.host && *port == kv.second.port) takeNext = true;
  }
  if (!first) return qx::err::kEmptyTable;
  // Wraps round to the first entry when the current server is the last of its kind or is no longer
  // in the book. With a single server the same one comes back.
  if (!pick) pick = first;
  pick->selected = true;
  *host = pick->host;
  *port = pick->port;
  return 0;
}

// Takes the first priority-2 entry in key order and leaves its selected mark alone, so repeated
// calls return the same server while the book is unchanged.
int ServiceCore::ProxyAddrMapPrioritySelect(std::string* host, int* port, int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  QX_BOOK_NOT_EMPTY();
  for (const auto& kv : m_ServiceCoreProxyAddrMap) {
    if (kv.second.type == kind && kv.second.priority == 2) {
      *host = kv.second.host;
      *port = kv.second.port;
      return 0;
    }
  }
  SM_LOG(SM_INFO, "not find,type=%d", kind);
  return qx::err::kEmptyTable;
}

// Works down four levels: unselected entries of priority 2, then 1, then 0, and finally any entry
// of the kind. The pick is marked, so repeated calls go through the unmarked servers first. With A
// at priority 2 and B at 0, the calls give A, then B, then a random one of the two.
int ServiceCore::ProxyAddrMapCompositeSelect(std::string* host, int* port, int kind) {
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  if (m_ServiceCoreProxyAddrMap.empty()) {
    SM_LOG(SM_ERR, "m_ServiceCoreProxyAddrMap.size()<=0");
    SM_LOG(SM_INFO, "ret=%d,host=%s,port=%d,type=%d", qx::err::kEmptyTable, host->c_str(), *port, kind);
    return qx::err::kEmptyTable;
  }
  static const char* const kLevelNames[4] = {"PRIORITY=2", "PRIORITY=1", "PRIORITY=0", "NO PRIORITY"};
  for (int level = 0; level < 4; ++level) {
    auto candidate = [&](const ProxyAddrInfo& e) {
      if (e.type != kind) return false;
      // The last level ignores both mark and priority, so it still yields a server when all are
      // marked, and it is the one level that reaches priorities above 2.
      if (level == 3) return true;
      return !e.selected && e.priority == 2 - level;
    };
    int n = 0;
    for (const auto& kv : m_ServiceCoreProxyAddrMap)
      if (candidate(kv.second)) ++n;
    if (n == 0) {
      SM_LOG(SM_INFO, "%s,typenum=%d,type=%d", kLevelNames[level], n, kind);
      continue;
    }
    int r = randomIndex(n);
    SM_LOG(SM_INFO, "%s,randnum=%d,typenum=%d,type=%d", kLevelNames[level], r, n, kind);
    // The lock is held since the count and no mark changes before the pick, so the same n
    // candidates turn up here and r, at most n, is sure to land on one.
    for (auto& kv : m_ServiceCoreProxyAddrMap) {
      if (!candidate(kv.second) || --r > 0) continue;
      kv.second.selected = true;
      *host = kv.second.host;
      *port = kv.second.port;
      break;
    }
    if (level == 3) SM_LOG(SM_INFO, "ret=%d,host=%s,port=%d,type=%d", 0, host->c_str(), *port, kind);
    return 0;
  }
  SM_LOG(SM_INFO, "ret=%d,host=%s,port=%d,type=%d", qx::err::kEmptyTable, host->c_str(), *port, kind);
  return qx::err::kEmptyTable;
}

// ---- the address file ----

int ServiceCore::ParseServerFile(const char* path, bool startUp, uint32_t* version, bool priorityByKind[4],
                                 std::map<std::string, ProxyAddrInfo>* book, bool* rootRead) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLError xmlret = doc.LoadFile(path);
  if (xmlret != tinyxml2::XML_SUCCESS) {
    SM_LOG(SM_ERR, "doc.LoadFile(ServerAddrXML),xmlret=%d,m_ServerAddrFileName=%s", static_cast<int>(xmlret), path);
    return qx::err::kBadServerFile;
  }
  tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) return qx::err::kBadServerFile;
  // A missing or unreadable version attribute counts as 0. rootRead lets the caller tell a version
  // that was read from one that was not, even if a later section fails.
  const uint32_t fileVersion = root->UnsignedAttribute("version", 0);
  *version = fileVersion;
  if (rootRead) *rootRead = true;
  for (int kind = PROXY_CONNECTOR; kind <= PROXY_FILESERVER; ++kind) {
    tinyxml2::XMLElement* section = root->FirstChildElement(kSectionNames[kind]);
    if (!section) {
      SM_LOG(SM_ERR, "ServerAddr/%s missing", kSectionNames[kind]);
      return qx::err::kBadServerFile;
    }
    // An empty section is what the writer writes for a kind with no servers; accept it.
    for (tinyxml2::XMLElement* server = section->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
      tinyxml2::XMLElement* host = server->FirstChildElement("host");
      tinyxml2::XMLElement* port = server->FirstChildElement("port");
      // A server without host or port text fails the whole parse, whereas a host that UsableHost
      // rejects just drops that entry further down.
      if (!host || !host->GetText() || !*host->GetText() || !port || !port->GetText() || !*port->GetText()) {
        SM_LOG(SM_ERR, "ServerAddr/%s/server/host|port missing", kSectionNames[kind]);
        return qx::err::kBadServerFile;
      }
      const std::string h = Trim(host->GetText());
      uint8_t priority = 0;
      // Priorities are taken from the file at start-up alone; later reads store 0. The flags in
      // priorityByKind are set but not cleared here, so the caller has to initialise them.
      if (startUp) {
        tinyxml2::XMLElement* prio = server->FirstChildElement("priority");
        if (prio && prio->GetText()) priority = static_cast<uint8_t>(LeadingNumber(prio->GetText()) & 0xff);
        if (priority != 0) priorityByKind[kind] = true;
      }
      // The key uses the port text as written, so "80" and "080" make two entries with the same
      // port number. The same host and port under two kinds share a key, and the section read
      // later wins.
      if (!UsableHost(h)) continue;
      (*book)[h + "_" + port->GetText()] =
          MakeInfo(kind, h, LeadingNumber(port->GetText()), startUp ? 0 : fileVersion, priority);
    }
  }
  return 0;
}

int ServiceCore::LoadServerFile(const char* path, bool startUp, uint32_t* version, bool priorityByKind[4]) {
  // The book is built aside and swapped in whole, so no selection sees a half-read file.
  std::map<std::string, ProxyAddrInfo> book;
  uint32_t fileVersion = 0;
  bool rootRead = false;
  const int ret = ParseServerFile(path, startUp, &fileVersion, priorityByKind, &book, &rootRead);
  *version = fileVersion;
  // Keeps the start-up file's version for tolvane_core_write_serverxml to write back. Reads after
  // start-up leave it alone.
  if (startUp && rootRead) m_XMLverson = fileVersion;
  // The swap also happens when the parse failed; the book then holds the entries read before the
  // error, or none if the file did not load. The guard is destroyed before book, so the old
  // entries are freed after the lock is released.
  std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
  m_ServiceCoreProxyAddrMap.swap(book);
  return ret;
}

// Reads the file in its non-start-up form: entries get the file's version and priority 0, and
// m_XMLverson stays as it was.
int ServiceCore::tolvane_core_read_serverxml(const char* path, uint32_t* version) {
  if (path == nullptr) {
    SM_LOG(SM_ERR, "tolvane_core_read_serverxml,NULL==ServerAddrXML\n");
    return qx::err::kBadArgument;
  }
  if (*path == '\0') {
    SM_LOG(SM_ERR, "tolvane_core_read_serverxml,==ServerAddrXML\n");
    return qx::err::kBadArgument;
  }
  bool unused[4] = {false, false, false, false};
  uint32_t v = 0;
  int ret = LoadServerFile(path, false, &v, unused);
  if (version) *version = v;
  if (ret == 0) SM_LOG(SM_INFO, "tolvane_core_read_serverxml, XMLverson=%u\n", v);
  return ret;
}

int ServiceCore::tolvane_core_write_serverxml(const char* path) {
  if (path == nullptr || *path == '\0') return qx::err::kBadArgument;
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  tinyxml2::XMLElement* root = doc.NewElement("ServerAddr");
  if (!root) return qx::err::kXmlBuild;
  root->SetAttribute("version", m_XMLverson.load());
  doc.InsertEndChild(root);
  {
    // The lock covers just the copying into the document. SetText stores its own copy of the text,
    // so printing and disk access can run after the lock is released.
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    // Returning here leaves the file on disk as it was, so an empty book does not overwrite a
    // saved one.
    if (m_ServiceCoreProxyAddrMap.empty()) {
      SM_LOG(SM_ERR, "m_ServiceCoreProxyAddrMap.size()<=0");
      return qx::err::kEmptyTable;
    }
    for (int kind = PROXY_CONNECTOR; kind <= PROXY_FILESERVER; ++kind) {
      // A section is created even for a kind with no servers, because ParseServerFile rejects a
      // file that lacks one of the three.
      tinyxml2::XMLElement* section = root->InsertNewChildElement(kSectionNames[kind]);
      for (const auto& kv : m_ServiceCoreProxyAddrMap) {
        if (kv.second.type != kind) continue;
        tinyxml2::XMLElement* server = section->InsertNewChildElement("server");
        // Host, port and priority are the saved fields; the selected mark and the entry's own
        // version are lost across a save and reload.
        server->InsertNewChildElement("host")->SetText(kv.second.host);
        server->InsertNewChildElement("port")->SetText(kv.second.port);
        server->InsertNewChildElement("priority")->SetText(static_cast<unsigned>(kv.second.priority));
      }
    }
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return qx::fs::WriteFileAtomic(path, printer.CStr()) ? 0 : static_cast<int>(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
}

void ServiceCore::saveServerXml() {
  const std::string name = serverAddrFileName();
  if (name.empty()) return;
  // The previous file stays as ".bak"; the new one replaces the file in one rename.
  CopyFile(name, name + ".bak");
  // Has to follow the backup copy, since a successful write replaces the file being copied. A
  // failure is logged and not reported to the caller.
  int ret = tolvane_core_write_serverxml(name.c_str());
  if (ret != 0) SM_LOG(SM_ERR, "saveServerXml,ret=%d,file=%s", ret, name.c_str());
}

// ---- the balance reply ----

int ServiceCore::tolvane_core_read_serverjson(const char* json) {
  if (json == nullptr) {
    SM_LOG(SM_ERR, "NULL==pJson\n");
    return qx::err::kBadArgument;
  }
  if (*json == '\0') {
    SM_LOG(SM_ERR, "\"\"==pJsonL\n");
    return qx::err::kBadArgument;
  }
  // The unique_ptr frees the tree on each return path. The strings used below belong to the tree,
  // so it has to live until the book is built.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json), cJSON_Delete);
  if (!root) {
    SM_LOG(SM_ERR, "ret=%d,pRoot is NULL", qx::err::kBadServerJson);
    return qx::err::kBadServerJson;
  }
  const cJSON* status = cJSON_GetObjectItem(root.get(), "statusCode");
  if (cJSON_IsString(status) && status->valuestring) {
    // A non-zero status is passed on unchanged and the current book stays in place. Text without a
    // leading number gives 0 and parsing goes on.
    int code = std::atoi(status->valuestring);
    if (code != 0) return code;
  }
  std::map<std::string, ProxyAddrInfo> book;
  int counts[4] = {0, 0, 0, 0};
  // Connectors come last so that they win a key shared with another kind. A connector counted
  // below is therefore sure to be in the book.
  static const int kOrder[3] = {PROXY_LVS, PROXY_FILESERVER, PROXY_CONNECTOR};
  for (int kind : kOrder) {
    const cJSON* arr = cJSON_GetObjectItem(root.get(), kSectionNames[kind]);
    // A missing or non-array section is skipped here, unlike in the address file; the connector
    // count at the end decides whether the reply was acceptable.
    if (!cJSON_IsArray(arr)) continue;
    const cJSON* el = nullptr;
    cJSON_ArrayForEach(el, arr) {
      const cJSON* host = cJSON_GetObjectItem(el, "host");
      const cJSON* port = cJSON_GetObjectItem(el, "port");
      if (!cJSON_IsString(host) || !cJSON_IsString(port) || !host->valuestring || !port->valuestring) continue;
      const std::string h = Trim(host->valuestring);
      if (!UsableHost(h)) continue;
      book[h + "_" + port->valuestring] = MakeInfo(kind, h, LeadingNumber(port->valuestring), 0, 0);
      // Counts accepted elements, not map entries, so a host and port listed twice under one kind
      // adds 2 here but makes one entry.
      ++counts[kind];
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    m_ServiceCoreProxyAddrMap.swap(book);
  }
  // The new book is already in place at this point, so a reply without connectors returns an error
  // yet leaves its load balancers and file servers in the book.
  if (counts[PROXY_CONNECTOR] == 0) {
    SM_LOG(SM_ERR, "lvs=%d,fileserver=%d,connector=%d", counts[PROXY_LVS], counts[PROXY_FILESERVER],
           counts[PROXY_CONNECTOR]);
    return qx::err::kBadServerJson;
  }
  return 0;
}
