// The devserver's store of instant messages, profiles, presence and top contacts, kept in an
// embedded SQLite database. Each account has its own sequence of message versions, unsigned
// 64-bit, consecutive from 1 (or from a seeded base). One lock guards the whole store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxdev {

// One stored message, as the receiver's account holds it. Optional fields keep their presence,
// so a message reads back exactly as it was sent.
struct StoredMessage {
  uint64_t version = 0;
  std::optional<uint32_t> msg_type;
  std::string msg_id;
  std::string sender;
  std::string receiver;
  std::optional<std::string> content;  // bytes as sent: plain or zlib-compressed
  uint32_t uncompress_len = 0;         // non-zero when content is compressed
  std::optional<std::string> domain;
  std::optional<std::string> ext_opts;
  std::optional<std::string> sender_nick;
  // File messages: what the file service stored for the receiver to fetch.
  std::optional<std::string> file_name;
  std::optional<std::string> file_url;
  std::optional<std::string> file_size;
  std::string date_created;
  bool read = false;
  std::string read_time;
};

struct Receipt {
  std::string account;
  std::string time;  // empty when unread
};

struct ReceiptState {
  std::vector<Receipt> unread;
  std::vector<Receipt> have_read;
};

struct Profile {
  uint64_t version = 0;
  std::optional<std::string> nickname;
  std::optional<uint32_t> sex;
  std::optional<std::string> birth;
  std::optional<std::string> sign;
};

struct Presence {
  std::string account;
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t network = 0;
  std::optional<std::string> userdata;
  std::string timestamp;
};

// Message type of the withdrawal notice that replaces a withdrawn message.
constexpr uint32_t kWithdrawNoticeType = 24;
constexpr size_t kMaxSyncVersions = 10;

class MessageStore {
 public:
  // path: a database file, or ":memory:". Throws std::runtime_error when it cannot be opened.
  explicit MessageStore(const std::string& path);
  ~MessageStore();
  MessageStore(const MessageStore&) = delete;
  MessageStore& operator=(const MessageStore&) = delete;

  // Starts the account's versions after `last` (tests use it to reach the 64-bit range).
  void SeedVersion(const std::string& account, uint64_t last);
  // Stores m under the receiver's account with the next version and a server message id
  // ("<date>|<version>"); returns the stored message.
  StoredMessage Append(StoredMessage m);
  // The same for a message kept by `account` rather than its receiver (a group's members).
  StoredMessage AppendFor(const std::string& account, StoredMessage m);
  // The stored messages of the account among `versions` (at most kMaxSyncVersions of them,
  // the rest ignored), in version order; deleted ones are left out.
  std::vector<StoredMessage> Fetch(const std::string& account, const std::vector<uint64_t>& versions);
  uint64_t LastVersion(const std::string& account);

  // The receiver has fetched everything up to `version`: those messages count as read.
  void Confirm(const std::string& account, uint64_t version, const std::string& time);
  uint64_t Confirmed(const std::string& account);

  // Withdraws the message with server id msg_id, which only its sender may do. The stored
  // message becomes a withdrawal notice; the notice is also appended as a new message for the
  // receiver and returned. Empty when no such message of this sender exists.
  std::optional<StoredMessage> Withdraw(const std::string& sender, const std::string& msg_id,
                                        const std::string& date);
  // Deletes the message of that version from the account; false when there is none.
  bool Delete(const std::string& account, uint64_t version);

  // Read state of a message the asker sent (by server id) or holds (by version).
  std::optional<ReceiptState> ReceiptsById(const std::string& asker, const std::string& msg_id);
  std::optional<ReceiptState> ReceiptsByVersion(const std::string& asker, uint64_t version);

  // Merges the given fields into the profile and gives it the next profile version.
  Profile SetProfile(const std::string& account, const Profile& changes);
  std::optional<Profile> GetProfile(const std::string& account);

  void SetPresence(const Presence& p);
  std::optional<Presence> GetPresence(const std::string& account);

  void SetTopContact(const std::string& account, const std::string& contact, bool top);
  std::vector<std::string> TopContacts(const std::string& account);

 private:
  void Exec(const char* sql);
  uint64_t NextVersionLocked(const std::string& account);
  // Gives m the receiver's next version and a server id, and stores it.
  StoredMessage InsertLocked(StoredMessage m) {
    const std::string account = m.receiver;
    return InsertLocked(account, std::move(m));
  }
  StoredMessage InsertLocked(const std::string& account, StoredMessage m);
  std::optional<ReceiptState> ReceiptsLocked(const std::string& asker, const std::string& msg_id);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace qxdev
