// The server-address book: the address file and the balance reply, what the selection
// policies choose, and the proxy settings.
#include <gtest/gtest.h>

#include "core/service_core.h"
#include "support/testsupport.h"

namespace {

// Fills a core's book of server addresses by hand, from XML files and from JSON replies, then
// reads it back through snapshots and the calls that select an entry. The fixture gives each test
// its own core and temporary directory, so a book starts out empty. Within a test the steps build
// on each other: reads replace the book, selections leave marks on entries, and later checks count
// on both. The last test turns to the core's proxy settings and needs no book.
ProxyAddrInfo Entry(int kind, const char* host, int port, uint8_t priority = 0, bool selected = false) {
  ProxyAddrInfo e;
  e.type = kind;
  std::snprintf(e.host, sizeof(e.host), "%s", host);
  e.port = port;
  e.priority = priority;
  e.selected = selected;
  return e;
}

std::string Key(const char* host, int port) { return std::string(host) + "_" + std::to_string(port); }

class AddressBookTest : public ::testing::Test {
 protected:
  void Put(int kind, const char* host, int port, uint8_t priority = 0, bool selected = false) {
    core_.ProxyAddrMapInsert(Key(host, port), Entry(kind, host, port, priority, selected));
  }
  qxtest::TempDir dir_;
  ServiceCore core_;
};

TEST_F(AddressBookTest, FilesTheCoreWritesReadBack) {
  Put(PROXY_CONNECTOR, "10.0.0.1", 8085, 2);
  Put(PROXY_CONNECTOR, "10.0.0.2", 8085, 1);
  const std::string path = dir_.file("sdk_server_config.xml");
  ASSERT_EQ(0, core_.tolvane_core_write_serverxml(path.c_str()));
  // Connectors only: the other sections are written empty, and read back as empty.
  uint32_t version = 99;
  ASSERT_EQ(0, core_.tolvane_core_read_serverxml(path.c_str(), &version));
  EXPECT_EQ(0u, version);
  auto book = core_.ProxyAddrMapSnapshot();
  ASSERT_EQ(2u, book.size());
  EXPECT_EQ(8085, book[Key("10.0.0.1", 8085)].port);

  // The start-up load keeps the priorities the writer wrote and picks the priority-2 connector.
  Put(PROXY_FILESERVER, "files.example", 8090);
  // The download read has left the priorities at 0, so this entry is inserted again with its 2;
  // otherwise the file written next would carry no priority-2 connector to pick.
  core_.ProxyAddrMapInsert(Key("10.0.0.1", 8085), Entry(PROXY_CONNECTOR, "10.0.0.1", 8085, 2));
  ASSERT_EQ(0, core_.tolvane_core_write_serverxml(path.c_str()));
  ASSERT_EQ(0, core_.tolvane_core_set_ServerArr(path.c_str(), 5003002, 0));
  book = core_.ProxyAddrMapSnapshot();
  EXPECT_EQ(2, book[Key("10.0.0.1", 8085)].priority);
  EXPECT_EQ("10.0.0.1", core_.serviceManage()->serverAddr());
  EXPECT_EQ(8085, core_.serviceManage()->serverPort());
}

TEST_F(AddressBookTest, SavingKeepsThePreviousFileAsBackup) {
  const std::string path = dir_.file("servers.xml");
  Put(PROXY_CONNECTOR, "10.0.0.1", 1);
  Put(PROXY_LVS, "lvs", 2);
  Put(PROXY_FILESERVER, "fs", 3);
  ASSERT_EQ(0, core_.tolvane_core_write_serverxml(path.c_str()));
  const std::string before = qxtest::ReadFile(path);
  // This load also tells the core which file is its own: saveServerXml below takes no path and
  // writes to this one.
  ASSERT_EQ(0, core_.tolvane_core_set_ServerArr(path.c_str(), 5003002, 0));
  core_.tolvane_core_change_auth_ip("10.0.0.9", 9, PROXY_CONNECTOR);
  core_.saveServerXml();
  EXPECT_EQ(before, qxtest::ReadFile(path + ".bak"));
  const std::string after = qxtest::ReadFile(path);
  EXPECT_NE(std::string::npos, after.find("10.0.0.9"));
  // The start-up load reads the priority back; the download check ignores it.
  ASSERT_EQ(0, core_.tolvane_core_set_ServerArr(path.c_str(), 5003002, 0));
  EXPECT_EQ(2, core_.ProxyAddrMapSnapshot()[Key("10.0.0.9", 9)].priority);
  ASSERT_EQ(0, core_.tolvane_core_read_serverxml(path.c_str(), nullptr));
  EXPECT_EQ(0, core_.ProxyAddrMapSnapshot()[Key("10.0.0.9", 9)].priority);
}

TEST_F(AddressBookTest, BadAddressFilesAreRefused) {
  struct Case {
    const char* name;
    const char* xml;
    int result;
    size_t kept;
  };
  // kept is the size of the book after the read, failed or not. Entries of an earlier read do not
  // stay: the row without a FileServer stores a_1 before it fails, and the row after it still ends
  // with one entry, a_ 7.
  const Case cases[] = {
      {"not xml", "garbage<<", 171031, 0},
      {"empty file", "", 171031, 0},
      {"no Connector section", "<ServerAddr version=\"1\"><LVS/><FileServer/></ServerAddr>", 171031, 0},
      {"server without host",
       "<ServerAddr><Connector><server><port>1</port></server></Connector><LVS/><FileServer/></ServerAddr>", 171031,
       0},
      {"empty port text",
       "<ServerAddr><Connector><server><host>a</host><port></port></server></Connector><LVS/><FileServer/>"
       "</ServerAddr>",
       171031, 0},
      {"missing FileServer keeps what came before",
       "<ServerAddr><Connector><server><host>a</host><port>1</port></server></Connector><LVS/></ServerAddr>", 171031,
       1},
      {"blank-padded host and port",
       "<ServerAddr><Connector><server><host>  a </host><port> 7</port></server></Connector><LVS/><FileServer/>"
       "</ServerAddr>",
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("bad.xml");
    qxtest::WriteFile(path, c.xml);
    EXPECT_EQ(c.result, core_.tolvane_core_read_serverxml(path.c_str(), nullptr));
    EXPECT_EQ(c.kept, core_.ProxyAddrMapSnapshot().size());
  }
  // The port keeps its blanks in the key and its number in the entry.
  auto book = core_.ProxyAddrMapSnapshot();
  ASSERT_EQ(1u, book.count("a_ 7"));
  EXPECT_EQ(7, book["a_ 7"].port);
  // 171030 is for a path that is null or empty; a path to a file that is not there gives 171031,
  // like a file that cannot be parsed.
  EXPECT_EQ(171030, core_.tolvane_core_read_serverxml(nullptr, nullptr));
  EXPECT_EQ(171030, core_.tolvane_core_read_serverxml("", nullptr));
  EXPECT_EQ(171031, core_.tolvane_core_read_serverxml(dir_.file("absent.xml").c_str(), nullptr));
}

TEST_F(AddressBookTest, BalanceRepliesFillTheBook) {
  Put(PROXY_CONNECTOR, "old", 1);
  struct Case {
    const char* name;
    const char* json;
    int result;
    size_t size;
  };
  // A refusal hands back the server's own statusCode, "1" giving 1, while an unusable reply gives
  // 171039. The last row has no statusCode and is still accepted. Its FileServer element lacks a
  // port and is left out, and l:2 stands in two sections but takes one key, so c_3 and l_2 make 2
  // and "old" is gone.
  const Case cases[] = {
      {"server refuses", "{\"statusCode\":\"1\",\"Connector\":[{\"host\":\"c\",\"port\":\"1\"}]}", 1, 1},
      {"not json", "{{", 171039, 1},
      {"no connector", "{\"statusCode\":\"0\",\"LVS\":[{\"host\":\"l\",\"port\":\"2\"}]}", 171039, 1},
      {"one of each, bad element skipped",
       "{\"LVS\":[{\"host\":\"l\",\"port\":\"2\"}],\"FileServer\":[{\"host\":\"f\"}],"
       "\"Connector\":[{\"host\":\"c\",\"port\":\"3\"},{\"host\":\"l\",\"port\":\"2\"}]}",
       0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, core_.tolvane_core_read_serverjson(c.json));
    EXPECT_EQ(c.size, core_.ProxyAddrMapSnapshot().size());
  }
  // The same host and port under two sections: the connector, read last, wins.
  EXPECT_EQ(PROXY_CONNECTOR, core_.ProxyAddrMapSnapshot()["l_2"].type);
  EXPECT_EQ(171030, core_.tolvane_core_read_serverjson(""));
}

TEST_F(AddressBookTest, SelectionPolicies) {
  std::string host;
  int port = 0;
  EXPECT_EQ(171034, core_.ProxyAddrMapCompositeSelect(&host, &port, PROXY_CONNECTOR));

  // An unmarked priority-0 entry wins over a marked priority-2 one.
  Put(PROXY_CONNECTOR, "p0", 1, 0, false);
  Put(PROXY_CONNECTOR, "p2", 2, 2, true);
  ASSERT_EQ(0, core_.ProxyAddrMapCompositeSelect(&host, &port, PROXY_CONNECTOR));
  EXPECT_EQ("p0", host);
  // Everything marked: any connector again, marked again.
  ASSERT_EQ(0, core_.ProxyAddrMapCompositeSelect(&host, &port, PROXY_CONNECTOR));
  bool all = false;
  int count = 0;
  ASSERT_EQ(0, core_.ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &count));
  EXPECT_TRUE(all);
  EXPECT_EQ(2, count);
  // No LVS entry exists, so the call fails, yet it still writes its outputs: true and 2 from the
  // call before become false and 0.
  EXPECT_EQ(171034, core_.ProxyAddrMapGetSelectStat(PROXY_LVS, &all, &count));
  EXPECT_FALSE(all);
  EXPECT_EQ(0, count);
  core_.ProxyAddrMapSetSelect(PROXY_ALL);
  ASSERT_EQ(0, core_.ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &count));
  EXPECT_FALSE(all);

  // Priorities step down: 2 -> 1, 1 stays, 0 stays.
  Put(PROXY_CONNECTOR, "p1", 3, 1);
  core_.ProxyAddrMapSetPriority(PROXY_CONNECTOR);
  auto book = core_.ProxyAddrMapSnapshot();
  EXPECT_EQ(1, book[Key("p2", 2)].priority);
  EXPECT_EQ(1, book[Key("p1", 3)].priority);
  EXPECT_EQ(0, book[Key("p0", 1)].priority);
  // The priorities are now 1, 1 and 0. This selection wants a 2 and does not settle for the next
  // best, so it finds nothing.
  EXPECT_EQ(171034, core_.ProxyAddrMapPrioritySelect(&host, &port, PROXY_CONNECTOR));

  // The neighbour of the last entry is the first.
  host = "p2";
  port = 2;
  // Host and port are input and output: they name the entry to start from and are overwritten with
  // its neighbour. In key order the book runs p0_1, p1_3, p2_2, so p2 wraps round to p0.
  ASSERT_EQ(0, core_.ProxyAddrMapNeighbourSelect(&host, &port, PROXY_CONNECTOR));
  EXPECT_EQ("p0", host);
  // Two random draws within the same second agree.
  std::string a, b;
  int pa = 0, pb = 0;
  core_.ProxyAddrMapRandomSelect(&a, &pa, PROXY_CONNECTOR);
  core_.ProxyAddrMapRandomSelect(&b, &pb, PROXY_CONNECTOR);
  if (a != b) {  // the second may have ticked over between them; try once more
    core_.ProxyAddrMapRandomSelect(&a, &pa, PROXY_CONNECTOR);
    core_.ProxyAddrMapRandomSelect(&b, &pb, PROXY_CONNECTOR);
  }
  EXPECT_EQ(a, b);
}

TEST_F(AddressBookTest, ProxySettings) {
  EXPECT_EQ(0, core_.tolvane_setNetworkProxy("127.0.0.1", 1080, 2, "user", nullptr));
  auto s = core_.connectSettings();
  EXPECT_EQ("127.0.0.1", s.proxyHost);
  EXPECT_EQ("", s.proxyPassword);
  // A refused call leaves no proxy behind.
  EXPECT_EQ(171030, core_.tolvane_setNetworkProxy("127.0.0.1", 0, 0, nullptr, nullptr));
  // The proxy accepted before is gone as well, so a caller that is refused cannot count on its old
  // one.
  EXPECT_EQ("", core_.connectSettings().proxyHost);
  // Each of these departs in one point from a call that is accepted: type 1 instead of 0 or 2,
  // type 2 with an empty user, a host of 256 characters.
  EXPECT_EQ(171030, core_.tolvane_setNetworkProxy("127.0.0.1", 1080, 1, "u", "p"));
  EXPECT_EQ(171030, core_.tolvane_setNetworkProxy("127.0.0.1", 1080, 2, "", "p"));
  EXPECT_EQ(171030, core_.tolvane_setNetworkProxy(std::string(256, 'h').c_str(), 1080, 0, nullptr, nullptr));
  EXPECT_EQ(0, core_.tolvane_setNetworkProxy("proxy", 65535, 0, nullptr, nullptr));
}

}  // namespace
