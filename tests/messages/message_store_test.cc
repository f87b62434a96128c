/*
 * Exercises qxdev::MessageStore on a database file: version numbering, fetching, read receipts,
 * withdrawal, deletion, profiles, presence, top contacts and writes that fail. The fixture gives a
 * test its own temporary directory, and two tests close the store and open the same path again to
 * see what was persisted. Messages are appended through Msg and read back by account and version,
 * where the account is the receiver's and the version comes from that receiver's own counter.
 */
#include "devserver/message_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

#include "support/full_disk.h"
#include "support/testsupport.h"

namespace {

using qxdev::MessageStore;
using qxdev::StoredMessage;

// Leaves the optional fields other than content unset, so a test that needs a type, a domain or
// extra options sets them on the returned message before appending it.
StoredMessage Msg(const std::string& from, const std::string& to, const std::string& text) {
  StoredMessage m;
  m.sender = from;
  m.receiver = to;
  m.content = text;
  m.date_created = "1700000000000";
  return m;
}

std::vector<uint64_t> Versions(const std::vector<StoredMessage>& ms) {
  std::vector<uint64_t> v;
  for (const auto& m : ms) v.push_back(m.version);
  return v;
}

class MessageStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("store.db"); }
  qxtest::TempDir dir_;
};

TEST_F(MessageStoreTest, VersionsAreConsecutivePerAccountAndSurviveReopening) {
  {
    MessageStore store(path());
    EXPECT_EQ(store.Append(Msg("a", "b", "1")).version, 1u);
    EXPECT_EQ(store.Append(Msg("a", "b", "2")).version, 2u);
    // The counter belongs to the receiver: b's messages get 1, 2 and 3 whoever sent them, while
    // the first one to a starts at 1 in between.
    EXPECT_EQ(store.Append(Msg("b", "a", "x")).version, 1u);
    EXPECT_EQ(store.Append(Msg("c", "b", "3")).version, 3u);
  }
  MessageStore again(path());
  EXPECT_EQ(again.LastVersion("b"), 3u);
  EXPECT_EQ(again.Append(Msg("a", "b", "4")).version, 4u);
  EXPECT_EQ(again.LastVersion("nobody"), 0u);
}

TEST_F(MessageStoreTest, VersionsKeepAllSixtyFourBits) {
  MessageStore store(path());
  // These bases sit where a narrower type would lose bits: a double cannot hold 2^53 + 1, and 2^63
  // no longer fits a signed 64-bit integer. They rise from case to case, so each seed moves b's
  // counter forward.
  const uint64_t cases[] = {(1ull << 53), (1ull << 63) - 1, 0xFFFFFFFFFFFFFFF0ull};
  for (uint64_t base : cases) {
    store.SeedVersion("b", base);
    StoredMessage m = store.Append(Msg("a", "b", "big"));
    EXPECT_EQ(m.version, base + 1);
    auto got = store.Fetch("b", {base + 1});
    ASSERT_EQ(got.size(), 1u) << base;
    EXPECT_EQ(got[0].version, base + 1);
    store.Confirm("b", base + 1, "t");
    EXPECT_EQ(store.Confirmed("b"), base + 1);
  }
}

TEST_F(MessageStoreTest, FetchReturnsAtMostTenInOrderAndKeepsFieldsExactly) {
  MessageStore store(path());
  for (int i = 1; i <= 15; ++i) store.Append(Msg("a", "b", "text " + std::to_string(i)));
  // The explicit length of 7 keeps the leading zero byte; built from the bare literal, the string
  // would end there and be empty.
  StoredMessage odd = Msg("a", "b", std::string("\x00\x01zlib\xff", 7));
  odd.msg_type = 11;
  odd.uncompress_len = 4000;
  odd.domain = "";  // present but empty
  odd.ext_opts = "UDJQ";
  odd.sender_nick = "Al";
  uint64_t v = store.Append(odd).version;

  // Asking for 7, 3, 5 and 3 again gives 3, 5, 7: the answer follows the version order, not the
  // request, and a repeated version is listed once.
  EXPECT_EQ(Versions(store.Fetch("b", {7, 3, 5, 3})), (std::vector<uint64_t>{3, 5, 7}));
  std::vector<uint64_t> twelve;
  for (uint64_t i = 1; i <= 12; ++i) twelve.push_back(i);
  // Sixteen messages are stored by now, so a size of 10 comes from the cap and not from missing
  // rows.
  EXPECT_EQ(store.Fetch("b", twelve).size(), 10u);
  EXPECT_TRUE(store.Fetch("b", {99}).empty());
  EXPECT_TRUE(store.Fetch("a", {1}).empty()) << "another account's versions";

  auto got = store.Fetch("b", {v});
  ASSERT_EQ(got.size(), 1u);
  const StoredMessage& m = got[0];
  EXPECT_EQ(m.msg_type, 11u);
  EXPECT_EQ(m.content, odd.content);
  EXPECT_EQ(m.uncompress_len, 4000u);
  EXPECT_EQ(m.domain, std::optional<std::string>(""));
  EXPECT_EQ(m.ext_opts, std::optional<std::string>("UDJQ"));
  EXPECT_EQ(m.sender_nick, std::optional<std::string>("Al"));
  EXPECT_EQ(m.sender, "a");
  EXPECT_FALSE(m.msg_id.empty());
  // Version 1 was appended without these fields. Absent has to stay distinct from the empty domain
  // stored above.
  auto plain = store.Fetch("b", {1});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].msg_type.has_value());
  EXPECT_FALSE(plain[0].domain.has_value());
}

TEST_F(MessageStoreTest, ConfirmationMarksReadAndReceiptsTellWhoRead) {
  MessageStore store(path());
  StoredMessage m1 = store.Append(Msg("a", "b", "1"));
  StoredMessage m2 = store.Append(Msg("a", "b", "2"));
  // Confirming version 1 leaves version 2 unread, which the two receipts below tell apart.
  store.Confirm("b", m1.version, "2026-12-27 12:00:00");

  auto r1 = store.ReceiptsById("a", m1.msg_id);
  ASSERT_TRUE(r1.has_value());
  ASSERT_EQ(r1->have_read.size(), 1u);
  EXPECT_EQ(r1->have_read[0].account, "b");
  EXPECT_EQ(r1->have_read[0].time, "2026-12-27 12:00:00");
  EXPECT_TRUE(r1->unread.empty());

  // The version is looked up in the numbering of the account given, here the receiver b, whereas
  // the query by id above was made by the sender a.
  auto r2 = store.ReceiptsByVersion("b", m2.version);
  ASSERT_TRUE(r2.has_value());
  ASSERT_EQ(r2->unread.size(), 1u);
  EXPECT_EQ(r2->unread[0].account, "b");
  EXPECT_TRUE(r2->have_read.empty());

  EXPECT_FALSE(store.ReceiptsById("stranger", m1.msg_id).has_value());
  EXPECT_FALSE(store.ReceiptsById("a", "no such id").has_value());
  EXPECT_FALSE(store.ReceiptsByVersion("a", 77).has_value());
}

TEST_F(MessageStoreTest, WithdrawIsForTheSenderAndReplacesTheMessageWithANotice) {
  MessageStore store(path());
  StoredMessage m = store.Append(Msg("a", "b", "oops"));
  EXPECT_FALSE(store.Withdraw("b", m.msg_id, "d2").has_value()) << "only the sender withdraws";
  EXPECT_FALSE(store.Withdraw("a", "unknown", "d2").has_value());

  auto notice = store.Withdraw("a", m.msg_id, "d2");
  ASSERT_TRUE(notice.has_value());
  // The notice is a message of its own in b's account and takes the next number: withdrawing
  // version 1 produces version 2.
  EXPECT_EQ(notice->version, m.version + 1);
  EXPECT_EQ(notice->msg_type, qxdev::kWithdrawNoticeType);
  EXPECT_NE(notice->domain->find(m.msg_id), std::string::npos);

  auto now = store.Fetch("b", {m.version, notice->version});
  ASSERT_EQ(now.size(), 2u);
  // The original row keeps its version but turns into a notice too, so a client that fetches it
  // late no longer gets the text.
  EXPECT_EQ(now[0].msg_type, qxdev::kWithdrawNoticeType);
  EXPECT_FALSE(now[0].content.has_value()) << "the withdrawn text is gone";
  EXPECT_FALSE(store.Withdraw("a", m.msg_id, "d3").has_value()) << "a second withdrawal";
}

TEST_F(MessageStoreTest, DeleteRemovesOnlyFromTheOwnAccount) {
  MessageStore store(path());
  StoredMessage m = store.Append(Msg("a", "b", "x"));
  store.Append(Msg("b", "a", "y"));
  EXPECT_TRUE(store.Delete("b", m.version));
  EXPECT_FALSE(store.Delete("b", m.version));
  EXPECT_TRUE(store.Fetch("b", {m.version}).empty());
  EXPECT_EQ(store.Fetch("a", {1}).size(), 1u);
  EXPECT_EQ(store.Append(Msg("a", "b", "z")).version, m.version + 1) << "a deleted version is not reused";
}

TEST_F(MessageStoreTest, ProfilesMergeAndCountVersions) {
  MessageStore store(path());
  EXPECT_FALSE(store.GetProfile("a").has_value());
  qxdev::Profile p;
  p.nickname = "Al";
  p.sex = 0;
  EXPECT_EQ(store.SetProfile("a", p).version, 1u);
  // Only the sign is set in q, so the merge has to keep the nickname and the sex of the first
  // call. The stored sex of 0 is a value and must not be taken for unset.
  qxdev::Profile q;
  q.sign = "hi";
  qxdev::Profile merged = store.SetProfile("a", q);
  EXPECT_EQ(merged.version, 2u);
  EXPECT_EQ(merged.nickname, std::optional<std::string>("Al"));
  EXPECT_EQ(merged.sex, std::optional<uint32_t>(0));
  EXPECT_EQ(merged.sign, std::optional<std::string>("hi"));
  EXPECT_FALSE(merged.birth.has_value());
}

TEST_F(MessageStoreTest, PresenceAndTopContacts) {
  MessageStore store(path());
  store.SetPresence({"a", 1, 2, 5, std::nullopt, "t1"});
  // A second presence for the same account replaces the first: the type goes from 1 to 3 and the
  // network from 5 to 1.
  store.SetPresence({"a", 3, 4, 1, std::string("busy"), "t2"});
  auto p = store.GetPresence("a");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->type, 3u);
  EXPECT_EQ(p->network, 1u);
  EXPECT_EQ(p->userdata, std::optional<std::string>("busy"));
  EXPECT_FALSE(store.GetPresence("b").has_value());

  store.SetTopContact("a", "x", true);
  store.SetTopContact("a", "y", true);
  // Adding x again must not list it twice; with y removed and q belonging to b, a is left with x
  // and z.
  store.SetTopContact("a", "x", true);
  store.SetTopContact("a", "z", true);
  store.SetTopContact("a", "y", false);
  store.SetTopContact("b", "q", true);
  EXPECT_EQ(store.TopContacts("a"), (std::vector<std::string>{"x", "z"}));
}

// A write the disk has no room for fails with its own reason, keeps nothing of itself (no version
// taken, no row), and the store goes on once there is room again.
TEST_F(MessageStoreTest, AWriteOnAFullDiskKeepsNothingAndSaysWhy) {
  {
    MessageStore store(path());
    EXPECT_EQ(store.Append(Msg("a", "b", "1")).version, 1u);
    for (const bool withdraw : {false, true}) {
      std::string what;
      {
        // The full disk lasts for this inner block, so the checks after it run on the same open
        // store with room again.
        qxtest::FullDisk full(path());
        try {
          if (withdraw) {
            store.Withdraw("a", store.Fetch("b", {1}).at(0).msg_id, std::string(1 << 20, 'w'));
          } else {
            store.Append(Msg("a", "b", std::string(1 << 20, 'x')));
          }
        } catch (const std::runtime_error& e) {
          what = e.what();
        }
      }
      EXPECT_FALSE(what.empty()) << "the write is refused";
      // SQLite complains of a missing transaction when a rollback comes too late; that text here
      // would mean the real cause had been overwritten.
      EXPECT_EQ(what.find("no transaction"), std::string::npos) << what;
      EXPECT_EQ(store.LastVersion("b"), 1u) << what;
      EXPECT_TRUE(store.Fetch("b", {2}).empty());
      ASSERT_EQ(store.Fetch("b", {1}).size(), 1u);
      EXPECT_EQ(store.Fetch("b", {1})[0].content, "1") << "the withdrawn message stays as it was";
    }
    EXPECT_EQ(store.Append(Msg("a", "b", "2")).version, 2u);
  }
  MessageStore again(path());
  EXPECT_EQ(again.LastVersion("b"), 2u);
  // Version 3 is asked for as well, so that a stray row left by a failed write would show up as a
  // third result.
  auto got = again.Fetch("b", {1, 2, 3});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].content, "2");
}

TEST(MessageStoreOpen, UnopenableFileThrows) {
  // The parent folder does not exist, so the file cannot be created, and the constructor has to
  // throw instead of leaving an unusable store.
  EXPECT_THROW(MessageStore("/nonexistent-folder/x/store.db"), std::runtime_error);
}

}  // namespace
