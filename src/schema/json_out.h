// Upward JSON: objects whose keys keep the order they were added in, numbers written as exact
// integer text (64-bit values never pass through a double), printed in cJSON's formatted form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct cJSON;

namespace qx {

class JsonObject {
 public:
  JsonObject();
  ~JsonObject();
  JsonObject(JsonObject&& other) noexcept;
  JsonObject& operator=(JsonObject&& other) noexcept;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // A JSON string of the bytes up to the first NUL.
  void AddString(const char* key, std::string_view text);
  // The base64 text of every byte.
  void AddBase64(const char* key, std::string_view bytes);
  void AddUnsigned(const char* key, uint64_t value);
  void AddSigned(const char* key, int64_t value);
  void AddBool(const char* key, bool value);
  // Moves `child` in under `key`.
  void AddObject(const char* key, JsonObject&& child);

  bool empty() const;
  // The formatted text (one member per line, tab-indented).
  std::string Print() const;
  // The compact text, for logs and comparisons.
  std::string PrintCompact() const;

  cJSON* raw() { return node_; }
  // Hands the node over; the object is empty afterwards.
  cJSON* Release();

 private:
  cJSON* node_;
};

// An array of objects.
class JsonArray {
 public:
  JsonArray();
  ~JsonArray();
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;

  void Append(JsonObject&& item);
  void AppendString(std::string_view text);
  bool empty() const;
  // Moves the array into `parent` under `key`.
  void MoveInto(JsonObject* parent, const char* key);

 private:
  cJSON* node_;
};

}  // namespace qx
