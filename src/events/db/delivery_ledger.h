// The delivered point between database commits: the version up to which every message has
// reached the host, kept in a small file mapped beside the database. A store is a plain
// write to the mapped page, so it survives a killed process at no system call; the database
// commits the same point once per batch, and at start the larger of the two holds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace qxsdk {

class DeliveryLedger {
 public:
  // Maps (creating) the file; false when it cannot be mapped (stores are then dropped).
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_.data() != nullptr; }
  const std::string& file_path() const { return file_.path(); }
  // The point recorded for `userId`, 0 when the file holds none for that user.
  uint64_t Load(const std::string& userId) const;
  // Records the point for `userId`; a file that held another user's is taken over first.
  void Store(const std::string& userId, uint64_t delivered);

  static constexpr size_t kMaxId = 256;

 private:
  struct Page;
  Page* page() const { return static_cast<Page*>(file_.data()); }
  void Bind(const std::string& userId);

  qx::fs::MappedFile file_;
  std::string bound_;  // the user the file holds, once this process has checked it
  int next_slot_ = 0;
};

}  // namespace qxsdk
