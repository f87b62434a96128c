/*
 * Wraps cJSON trees in owning C++ objects, so JSON text is built without manual frees. Each
 * wrapper owns one root node and deletes it in its destructor. Adding a child hands its node to
 * the parent tree, and the child wrapper gets a fresh empty node, so no node has two owners.
 * Printing leaves the tree intact.
 */
#include "schema/json_out.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <utility>

#include "foundation/base64.h"

namespace qx {

namespace {

// Takes ownership of cJSON's buffer, copying and then freeing it; a failed print (null) becomes an
// empty string.
std::string TakePrinted(char* printed) {
  if (printed == nullptr) return std::string();
  std::string out(printed);
  cJSON_free(printed);
  return out;
}

// The copy also supplies the terminator that cJSON needs and a string_view may lack.
std::string UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return std::string(nul == std::string_view::npos ? text : text.substr(0, nul));
}

}  // namespace

JsonObject::JsonObject() : node_(cJSON_CreateObject()) {}
JsonObject::~JsonObject() { cJSON_Delete(node_); }
JsonObject::JsonObject(JsonObject&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
// Swapping leaves the old tree with `other`, whose destructor frees it.
JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  std::swap(node_, other.node_);
  return *this;
}

void JsonObject::AddString(const char* key, std::string_view text) {
  cJSON_AddItemToObject(node_, key, cJSON_CreateString(UpToNul(text).c_str()));
}

void JsonObject::AddBase64(const char* key, std::string_view bytes) {
  cJSON_AddItemToObject(node_, key, cJSON_CreateString(Base64EncodeString(bytes).c_str()));
}

// Raw text keeps every digit: 9007199254740993 as a double would print as 9007199254740992.
void JsonObject::AddUnsigned(const char* key, uint64_t value) {
  cJSON_AddItemToObject(node_, key, cJSON_CreateRaw(std::to_string(value).c_str()));
}

void JsonObject::AddSigned(const char* key, int64_t value) {
  cJSON_AddItemToObject(node_, key, cJSON_CreateRaw(std::to_string(value).c_str()));
}

void JsonObject::AddBool(const char* key, bool value) {
  cJSON_AddItemToObject(node_, key, cJSON_CreateBool(value));
}

void JsonObject::AddObject(const char* key, JsonObject&& child) {
  cJSON_AddItemToObject(node_, key, child.Release());
}

// A moved-from object holds null and counts as empty.
bool JsonObject::empty() const { return node_ == nullptr || node_->child == nullptr; }

std::string JsonObject::Print() const { return TakePrinted(cJSON_Print(node_)); }
std::string JsonObject::PrintCompact() const { return TakePrinted(cJSON_PrintUnformatted(node_)); }

cJSON* JsonObject::Release() {
  cJSON* node = node_;
  node_ = cJSON_CreateObject();
  return node;
}

JsonArray::JsonArray() : node_(cJSON_CreateArray()) {}
JsonArray::~JsonArray() { cJSON_Delete(node_); }

void JsonArray::Append(JsonObject&& item) { cJSON_AddItemToArray(node_, item.Release()); }

void JsonArray::AppendString(std::string_view text) {
  cJSON_AddItemToArray(node_, cJSON_CreateString(UpToNul(text).c_str()));
}

bool JsonArray::empty() const { return node_->child == nullptr; }

// Without the new array, the destructor would free nodes `parent` now owns.
void JsonArray::MoveInto(JsonObject* parent, const char* key) {
  cJSON_AddItemToObject(parent->raw(), key, node_);
  node_ = cJSON_CreateArray();
}

}  // namespace qx
