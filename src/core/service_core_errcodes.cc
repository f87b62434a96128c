// The error-code table: readable texts of SDK and server codes, kept in ServerSDKErrorCode.xml
// beside the server-address file. A code the table lacks is asked of the file server at most
// once every 10 seconds; the answer is added to the table and the file written anew.
#include <tinyxml2.h>

#include "core/core_settings.h"
#include "core/periphery_codes.h"
#include "core/service_core.h"
#include "core/service_core_periphery.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "transport/service_manage_trace.h"

namespace {

// Looks up a readable text for an error code in an in-memory table that is filled from an XML file
// the first time it is needed. tolvane_GetErrorDescribe loads the file while the table is empty,
// searches it, and on a miss asks the file client, returning without waiting. The answer arrives
// through tolvane_process_onget_error_describe, which stores the text and rewrites the file, so a
// later lookup can succeed. The table, the file name and the request time are shared between
// threads under errMu. That is a plain std::mutex, so it must be released before calling any
// method here that locks it again.
constexpr uint64_t kRequestIntervalMs = 10000;

// A code belongs to a section when the integer division code / divisor gives quotient. The divisor
// sets how many low digits are ignored: 10000 drops four, 1000 drops three.
struct Section {
  const char* name;
  int divisor;
  int quotient;
};
// In file order; "Other" takes every code the others do not.
const Section kSections[] = {
    {"ConnectorServer", 10000, 55}, {"FileServer", 10000, 56},     {"AuthServer", 10000, 52},
    {"IMServer", 10000, 58},        {"GroupServer", 10000, 59},    {"CallRouteGwServer", 1000, 175},
    {"LayerSDK", 1000, 171},        {"MiddleSDK", 1000, 170},      {"Other", 0, 0},
};
// Counts the sections before "Other" and is also the index of "Other". It must change together
// with kSections when a section is added or removed.
constexpr int kRequiredSections = 8;

// Returns the index of the first matching section. 560010 / 10000 is 56, so the result is 1
// (FileServer); 171139 matches none of the 10000 rows, but 171139 / 1000 is 171, so the result is
// 6 (LayerSDK). The loop has to stop before "Other", whose divisor of 0 would be a division by
// zero.
int SectionOf(int code) {
  for (int i = 0; i < kRequiredSections; ++i)
    if (code / kSections[i].divisor == kSections[i].quotient) return i;
  return kRequiredSections;
}

// Reads an optional minus sign and the digits after it, and stops at the first other character:
// "171139 x" gives 171139, and text that starts with no digit gives 0. Leading blanks are not
// skipped. The text must not be null.
int LeadingNumber(const char* text) {
  bool negative = *text == '-';
  if (negative) ++text;
  long long v = 0;
  while (*text >= '0' && *text <= '9' && v < 100000000000LL) v = v * 10 + (*text++ - '0');
  // The loop above stops once v reaches 100000000000, so v cannot overflow however many digits
  // follow. Anything above 2147483647 is then cut to that value before the sign is applied.
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

int ServiceCore::ErrcodeMapInsert(int code, const std::string& text) {
  std::lock_guard<std::mutex> g(periphery_->errMu);
  periphery_->errTable[code] = text;
  return 0;
}

int ServiceCore::ErrcodeMapClear() {
  std::lock_guard<std::mutex> g(periphery_->errMu);
  periphery_->errTable.clear();
  return 0;
}

// Tells an empty table (kEmptyTable) from a table that merely lacks the code (-1). On both
// failures *text is left as it was, and a null text turns the call into a plain test for presence.
int ServiceCore::ErrcodeMapFind(int code, std::string* text) {
  std::lock_guard<std::mutex> g(periphery_->errMu);
  if (periphery_->errTable.empty()) {
    SM_LOG(SM_ERR, "m_ServiceCoreErrcodeMap.size()<=0");
    return qx::err::kEmptyTable;
  }
  auto it = periphery_->errTable.find(code);
  if (it == periphery_->errTable.end()) return -1;
  if (text) *text = it->second;
  return 0;
}

// Replaces the table with the contents of the file. It locks errMu through ErrcodeMapClear and
// ErrcodeMapInsert, so the caller must not hold that mutex.
int ServiceCore::tolvane_core_read_errcodexml(const char* path) {
  if (path == nullptr) {
    SM_LOG(SM_ERR, "NULL==xmlFile\n");
    return qx::err::kBadArgument;
  }
  if (*path == '\0') {
    SM_LOG(SM_ERR, "strlen(xmlFile)<=0\n");
    return qx::err::kBadArgument;
  }
  // The old entries go before the file is opened. A failed load therefore leaves the table empty,
  // or holding just the entries read before the broken one.
  ErrcodeMapClear();
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
    SM_LOG(SM_ERR, "doc.LoadFile(xmlFile) failed,xmlFile=%s", path);
    return qx::err::kBadServerFile;
  }
  tinyxml2::XMLElement* root = doc.RootElement();
  for (int i = 0; i <= kRequiredSections; ++i) {
    const char* name = kSections[i].name;
    tinyxml2::XMLElement* section = root->FirstChildElement(name);
    // A section the writer had no entries for is written empty; it reads back as such.
    if (!section) {
      // Only "Other", the last section, may be absent; a file lacking one of the eight before it
      // is rejected.
      if (i == kRequiredSections) break;
      SM_LOG(SM_ERR, "%s is missing", name);
      return qx::err::kBadServerFile;
    }
    // The section an entry stands in is not compared with its code. If a code occurs twice, the
    // entry read last wins, because ErrcodeMapInsert overwrites.
    for (tinyxml2::XMLElement* e = section->FirstChildElement("ErrorCodeDescribe"); e;
         e = e->NextSiblingElement("ErrorCodeDescribe")) {
      tinyxml2::XMLElement* code = e->FirstChildElement("Errcode");
      tinyxml2::XMLElement* text = e->FirstChildElement("Describe");
      if (!code || !code->GetText()) {
        SM_LOG(SM_ERR, "%s->Errcode", name);
        return qx::err::kBadServerFile;
      }
      if (!text) {
        SM_LOG(SM_ERR, "%s->Describe", name);
        return qx::err::kBadServerFile;
      }
      // A text of blanks reads back as none: it is an empty text, not a broken file.
      ErrcodeMapInsert(LeadingNumber(code->GetText()), text->GetText() ? text->GetText() : "");
    }
  }
  SM_LOG(SM_INFO, "complete\n");
  return 0;
}

// Builds the document from the table under errMu, then prints and writes it after the lock is
// released, so disk access does not hold up lookups. The caller must not hold errMu.
int ServiceCore::tolvane_core_write_errcodexml(const char* path) {
  if (path == nullptr || *path == '\0') {
    SM_LOG(SM_ERR, path ? "strlen(xmlFile)<=0\n" : "NULL==xmlFile\n");
    return qx::err::kBadArgument;
  }
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  // The document owns the element from its creation, even before it is linked in, so the early
  // return for an empty table needs no cleanup.
  tinyxml2::XMLElement* root = doc.NewElement("ServerSDKErrorCode");
  if (!root) return qx::err::kXmlBuild;
  root->SetAttribute("version", 1);
  {
    std::lock_guard<std::mutex> g(periphery_->errMu);
    if (periphery_->errTable.empty()) return qx::err::kEmptyTable;
    // Walks the whole table once per section. SectionOf gives one index per code, so each entry is
    // written exactly once, and a section without entries still gets its element, which the reader
    // requires.
    for (int i = 0; i <= kRequiredSections; ++i) {
      tinyxml2::XMLElement* section = root->InsertNewChildElement(kSections[i].name);
      for (const auto& kv : periphery_->errTable) {
        if (SectionOf(kv.first) != i) continue;
        tinyxml2::XMLElement* e = section->InsertNewChildElement("ErrorCodeDescribe");
        e->InsertNewChildElement("Errcode")->SetText(kv.first);
        e->InsertNewChildElement("Describe")->SetText(kv.second.c_str());
      }
    }
  }
  doc.InsertEndChild(root);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return qx::fs::WriteFileAtomic(path, printer.CStr()) ? 0
                                                       : static_cast<int>(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
}

// On success *text points into a buffer that belongs to the calling thread and stays valid until
// that thread calls this method again; a caller that needs it longer must copy it. When no text is
// found, *text is not touched and kNoErrorDescription is returned.
int ServiceCore::tolvane_GetErrorDescribe(const char** text, int code) {
  thread_local std::string buffer;
  buffer.clear();
  CorePeriphery& p = *periphery_;
  bool empty;
  {
    // Only the test for emptiness is done under the lock, because loading the file below takes
    // errMu itself.
    std::lock_guard<std::mutex> g(p.errMu);
    empty = p.errTable.empty();
  }
  int ret = qx::err::kNoErrorDescription;
  bool readable = true;
  if (empty) {
    const std::string file = serverAddrFileDir() + "ServerSDKErrorCode.xml";
    {
      std::lock_guard<std::mutex> g(p.errMu);
      // Remembered so that tolvane_process_onget_error_describe rewrites the same file that was
      // read here.
      p.errFileName = file;
    }
    readable = tolvane_core_read_errcodexml(file.c_str()) == 0;
  }
  // If the file could not be loaded, nothing is looked up and the file client is not asked.
  if (readable) {
    std::string found;
    if (ErrcodeMapFind(code, &found) == 0) {
      buffer = found;
      if (text) *text = buffer.c_str();
      ret = 0;
    } else {
      bool ask = false;
      {
        std::lock_guard<std::mutex> g(p.errMu);
        const uint64_t now = qx::MonotonicMs();
        // One time stamp serves all codes, so a miss on one code also holds back requests for
        // others. After a request at 50000, a miss at 60000 is still too early (10000 is not
        // greater than 10000), while one at 60001 asks again. errRequested lets the very first
        // miss through whatever the clock shows.
        if (!p.errRequested || now - p.errRequestMs > kRequestIntervalMs) {
          p.errRequested = true;
          p.errRequestMs = now;
          ask = true;
        }
      }
      // The request is started after errMu is released. This call still returns
      // kNoErrorDescription; the answer can only help a later one.
      if (CoreFileClient* files = p.files; ask && files) {
        uint32_t job = 0;
        files->AsynGetErrorDescribe(&job, code, CompanyId().c_str());
      }
    }
  }
  SM_LOG(SM_INFO, "reason=%d,errCode=%d,errCodeDescribe=%s", ret, code, buffer.c_str());
  return ret;
}

int ServiceCore::tolvane_process_onget_error_describe(uint32_t serial, int reason, int code, const char* text) {
  SM_LOG(SM_INFO, "clientNo=%u,reason=%d,errCode=%d,errCodeDescribe=%s", serial, reason, code, SmText(text));
  // A failed request or an empty answer changes neither the table nor the file.
  if (reason != 0 || text == nullptr || *text == '\0') return 0;
  ErrcodeMapInsert(code, text);
  std::string file;
  {
    std::lock_guard<std::mutex> g(periphery_->errMu);
    file = periphery_->errFileName;
  }
  // No name is recorded if tolvane_GetErrorDescribe has not yet had to load the file, so the same
  // path is built here.
  if (file.empty()) file = serverAddrFileDir() + "ServerSDKErrorCode.xml";
  const std::string bak = file + ".bak";
  // The old file is moved aside so that it can be put back if the write fails. kept is false when
  // the rename did not succeed, for example because there was no file yet, and then there is
  // nothing to restore or remove.
  const bool kept = qx::fs::Rename(file, bak);
  if (tolvane_core_write_errcodexml(file.c_str()) != 0) {
    if (kept) qx::fs::Rename(bak, file);
  } else if (kept) {
    qx::fs::RemoveFile(bak);
  }
  // A failed write is not reported to the caller; the new text stays available in the table.
  return 0;
}
