// The devserver's group store on disk: ids, members in joining order with paging, searches by
// page, pending joins answered once, and everything still there after reopening the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/group_store.h"
#include "support/testsupport.h"

namespace {

using qxdev::Group;
using qxdev::GroupStore;
using qxdev::PendingJoin;
using qxdev::PendingKind;

// Keeps the order of the store, so the comparisons below check sorting as well as content.
std::vector<std::string> Ids(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const Group& g : groups) out.push_back(g.id);
  return out;
}

std::vector<std::string> Accounts(const std::vector<qxdev::GroupMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.account);
  return out;
}

// Sets only what a caller chooses. The id stays unset here and is taken from what Create returns.
Group Named(const std::string& name, const std::string& owner, bool discuss = false) {
  Group g;
  g.name = name;
  g.owner = owner;
  g.discuss = discuss;
  return g;
}

TEST(GroupStore, GroupsMembersAndPagesSurviveReopening) {
  qxtest::TempDir dir;
  const std::string path = dir.file("groups.db");
  // Declared outside the block, because the ids are needed after the first store is gone.
  std::string a, b, c;
  {
    // The block ends this store before the file is opened again, so the checks after it read what
    // was written to disk.
    GroupStore store(path);
    a = store.Create(Named("red team", "alice"));
    b = store.Create(Named("blue team", "alice"));
    c = store.Create(Named("team talk", "bob", true));
    EXPECT_EQ(a.substr(0, 1), "g");
    EXPECT_NE(a, b);
    EXPECT_TRUE(store.AddMember(a, "bob", qxdev::kRoleMember));
    EXPECT_FALSE(store.AddMember(a, "bob", qxdev::kRoleAdmin));  // a member already
    EXPECT_TRUE(store.AddMember(a, "carol", qxdev::kRoleMember));
    store.AddPending(b, "dave", PendingKind::kApplication, PendingJoin{"", "let me in"});
  }
  GroupStore store(path);
  auto red = store.Get(a);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->name, "red team");
  // Alice, bob and carol: the owner counts as a member from the start, and the refused second
  // entry of bob adds nothing.
  EXPECT_EQ(red->numbers, 3u);
  EXPECT_EQ(store.Member(a, "alice")->role, qxdev::kRoleOwner);
  // The refused call asked for the admin role, so this also shows that it left the existing entry
  // alone.
  EXPECT_EQ(store.Member(a, "bob")->role, qxdev::kRoleMember);

  EXPECT_EQ(Accounts(store.Members(a)), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(Accounts(store.Members(a, "", 2)), (std::vector<std::string>{"alice", "bob"}));
  // The border is exclusive: paging goes on after bob, and although two are asked for only carol
  // is left.
  EXPECT_EQ(Accounts(store.Members(a, "bob", 2)), (std::vector<std::string>{"carol"}));

  // A limit of 0 means no limit here, and an empty border starts at the first group.
  EXPECT_EQ(Ids(store.GroupsOf("alice", "", 0)), (std::vector<std::string>{a, b}));
  EXPECT_EQ(Ids(store.GroupsOf("alice", a, 0)), (std::vector<std::string>{b}));
  // Bob is in two groups, and the limit of 1 keeps the one created first.
  EXPECT_EQ(Ids(store.GroupsOf("bob", "", 1)), (std::vector<std::string>{a}));

  // Discussion groups are never found; pages count from 1.
  EXPECT_EQ(Ids(store.Search("team", 1, 10)), (std::vector<std::string>{a, b}));
  // Page 2 with one hit per page skips (2 - 1) * 1 = 1 hit and gives the second group. Page 3
  // skips both and is empty, which is not an error.
  EXPECT_EQ(Ids(store.Search("team", 2, 1)), (std::vector<std::string>{b}));
  EXPECT_TRUE(store.Search("team", 3, 1).empty());
  // The search text may also be the id of a group.
  EXPECT_EQ(Ids(store.Search(b, 1, 10)), (std::vector<std::string>{b}));
  EXPECT_TRUE(store.Search("talk", 1, 10).empty());

  // Taking the entry removes it, so the same question asked again finds nothing.
  auto pending = store.TakePending(b, "dave", PendingKind::kApplication);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->declared, "let me in");
  EXPECT_FALSE(store.TakePending(b, "dave", PendingKind::kApplication));

  store.Delete(a);
  EXPECT_FALSE(store.Get(a));
  EXPECT_FALSE(store.Member(a, "bob"));
  // Deleting the group ends its memberships too; bob keeps only the group he owns.
  EXPECT_EQ(Ids(store.GroupsOf("bob", "", 0)), (std::vector<std::string>{c}));
}

TEST(GroupStore, TextsAreBoundNotSpliced) {
  qxtest::TempDir dir;
  GroupStore store(dir.file("groups.db"));
  // The quote would end an SQL literal if the name were pasted into the statement. Storing it,
  // reading it back and finding it by a part must all treat it as plain text.
  const std::string name = "x'); DROP TABLE groups; --";
  const std::string id = store.Create(Named(name, "o'brien"));
  EXPECT_EQ(store.Get(id)->name, name);
  EXPECT_EQ(store.Get(id)->owner, "o'brien");
  EXPECT_EQ(Ids(store.Search("DROP", 1, 10)), (std::vector<std::string>{id}));
}

}  // namespace
