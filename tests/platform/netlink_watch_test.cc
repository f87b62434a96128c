// The routing state folded from netlink messages and its connectivity flags, from canned
// messages as the kernel writes them.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netlink_watch.h"

using namespace qx::platform;

namespace {

// One datagram of netlink messages.
class Datagram {
 public:
  // Appends a link message; pass RTM_DELLINK to announce a removal. An up link gets IFF_UP and
  // IFF_RUNNING together, a down one gets neither. Like the other builders it returns the datagram
  // itself, so calls chain and the messages lie in call order.
  Datagram& Link(int index, bool up, bool loopback = false, uint16_t type = RTM_NEWLINK) {
    ifinfomsg ifi{};
    ifi.ifi_index = index;
    ifi.ifi_flags = (up ? IFF_UP | IFF_RUNNING : 0) | (loopback ? IFF_LOOPBACK : 0);
    return Add(type, &ifi, sizeof ifi, {});
  }
  // The address bytes are in network order, 4 for AF_INET and 16 for AF_INET6. The attribute's
  // length comes from the vector, so the caller must match it to the family.
  Datagram& Addr(int index, int family, const std::vector<uint8_t>& addr, uint16_t type = RTM_NEWADDR) {
    ifaddrmsg ifa{};
    ifa.ifa_family = static_cast<uint8_t>(family);
    ifa.ifa_index = static_cast<uint32_t>(index);
    return Add(type, &ifa, sizeof ifa, {{IFA_ADDRESS, std::string(addr.begin(), addr.end())}});
  }
  // The zeroed header leaves rtm_dst_len at 0 and no destination attribute is added, which is what
  // makes this a default route.
  Datagram& DefaultRoute(int family, int oif, uint16_t type = RTM_NEWROUTE, uint8_t table = RT_TABLE_MAIN) {
    rtmsg rt{};
    rt.rtm_family = static_cast<uint8_t>(family);
    rt.rtm_table = table;
    rt.rtm_type = RTN_UNICAST;
    std::string o(4, '\0');
    // The interface index travels as four bytes in host order, as rtnetlink carries integers.
    std::memcpy(&o[0], &oif, 4);
    return Add(type, &rt, sizeof rt, {{RTA_OIF, o}});
  }
  // The message that closes a dump; its body is an int status, here 0.
  Datagram& Done() {
    int zero = 0;
    return Add(NLMSG_DONE, &zero, sizeof zero, {});
  }
  // Points into the string, so it is good only until the next message is appended.
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  size_t size() const { return bytes_.size(); }
  std::string& bytes() { return bytes_; }

 private:
  // Reserves room for the header, adds the body and the attributes, and fills the header in last
  // because the total length is known only then. An IPv4 address message comes to 16 (header) + 8
  // (ifaddrmsg) + 4 (rtattr) + 4 (address) = 32 bytes.
  Datagram& Add(uint16_t type, const void* body, size_t len, const std::vector<std::pair<int, std::string>>& attrs) {
    std::string msg(NLMSG_HDRLEN, '\0');
    msg.append(static_cast<const char*>(body), len);
    msg.resize(NLMSG_ALIGN(msg.size()), '\0');
    for (const auto& [t, v] : attrs) {
      rtattr a{};
      a.rta_type = static_cast<unsigned short>(t);
      // Counts the attribute's own 4-byte header but not the padding after it: 8 for an IPv4
      // address, 20 for an IPv6 one.
      a.rta_len = static_cast<unsigned short>(RTA_LENGTH(v.size()));
      msg.append(reinterpret_cast<const char*>(&a), sizeof a);
      msg += v;
      // Each attribute has to start on a 4-byte boundary, so the next one needs this padding.
      msg.resize(NLMSG_ALIGN(msg.size()), '\0');
    }
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(msg.size());
    h.nlmsg_type = type;
    std::memcpy(&msg[0], &h, sizeof h);
    bytes_ += msg;
    return *this;
  }
  std::string bytes_;
};

const std::vector<uint8_t> kV4Global = {10, 1, 2, 3};
const std::vector<uint8_t> kV4LinkLocal = {169, 254, 7, 7};
const std::vector<uint8_t> kV4Loopback = {127, 0, 0, 1};
const std::vector<uint8_t> kV6Global = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<uint8_t> kV6LinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(NetlinkStateTest, FlagsOfCannedStates) {
  struct Case {
    const char* name;
    Datagram d;
    uint32_t flags;
  };
  std::vector<Case> cases;
  // The loopback link is up and has an address, yet gives no flag at all, not even the no-traffic
  // ones.
  cases.push_back({"loopback only", Datagram().Link(1, true, true).Addr(1, AF_INET, kV4Loopback), 0});
  // The address is known but its link is down, so it counts for nothing.
  cases.push_back({"ethernet down with its address",
                   Datagram().Link(1, true, true).Link(2, false).Addr(2, AF_INET, kV4Global), 0});
  // The families are judged apart: IPv4 is complete while IPv6, without an address, reports no
  // traffic.
  cases.push_back({"IPv4 internet",
                   Datagram().Link(2, true).Addr(2, AF_INET, kV4Global).DefaultRoute(AF_INET, 2),
                   kIpv4LocalNetwork | kIpv4Internet | kIpv6NoTraffic});
  cases.push_back({"IPv4 without a default route", Datagram().Link(2, true).Addr(2, AF_INET, kV4Global),
                   kIpv4LocalNetwork | kIpv6NoTraffic});
  cases.push_back({"link-local IPv4 only", Datagram().Link(2, true).Addr(2, AF_INET, kV4LinkLocal),
                   kIpv4Subnet | kIpv6NoTraffic});
  cases.push_back({"IPv6 only", Datagram().Link(2, true).Addr(2, AF_INET6, kV6Global).DefaultRoute(AF_INET6, 2),
                   kIpv4NoTraffic | kIpv6LocalNetwork | kIpv6Internet});
  cases.push_back({"IPv6 link-local only", Datagram().Link(2, true).Addr(2, AF_INET6, kV6LinkLocal),
                   kIpv4NoTraffic | kIpv6Subnet});
  cases.push_back({"up, no address", Datagram().Link(2, true), kIpv4NoTraffic | kIpv6NoTraffic});
  // Table 100 is not RT_TABLE_MAIN, so its default route does not earn the internet flag.
  cases.push_back({"default route of another table",
                   Datagram().Link(2, true).Addr(2, AF_INET, kV4Global).DefaultRoute(AF_INET, 2, RTM_NEWROUTE, 100),
                   kIpv4LocalNetwork | kIpv6NoTraffic});
  // The address sits on link 2, which is up, but the route leaves through link 3, so the local
  // network stays and the internet flag goes.
  cases.push_back({"default route through a link that is down",
                   Datagram().Link(2, true).Link(3, false).Addr(2, AF_INET, kV4Global).DefaultRoute(AF_INET, 3),
                   kIpv4LocalNetwork | kIpv6NoTraffic});
  cases.push_back({"address then route removed",
                   Datagram()
                       .Link(2, true)
                       .Addr(2, AF_INET, kV4Global)
                       .DefaultRoute(AF_INET, 2)
                       .DefaultRoute(AF_INET, 2, RTM_DELROUTE)
                       .Addr(2, AF_INET, kV4Global, RTM_DELADDR),
                   kIpv4NoTraffic | kIpv6NoTraffic});
  // Without the link the result is 0, unlike the row "up, no address": the no-traffic flags need a
  // link that is up.
  cases.push_back({"link removed", Datagram().Link(2, true).Addr(2, AF_INET, kV4Global).Link(2, true, false, RTM_DELLINK),
                   0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetState s;
    EXPECT_GT(ApplyNetlinkMessages(c.d.data(), c.d.size(), &s), 0);
    EXPECT_EQ(c.flags, ConnectivityFlags(s));
  }
}

TEST(NetlinkStateTest, RepeatedAnnouncementsCountOnceAndDumpEndIsSeen) {
  NetState s;
  Datagram d;
  d.Link(2, true).Addr(2, AF_INET, kV4Global).Addr(2, AF_INET, kV4Global).Done();
  bool done = false;
  ApplyNetlinkMessages(d.data(), d.size(), &s, &done);
  EXPECT_TRUE(done);
  Datagram del;
  del.Addr(2, AF_INET, kV4Global, RTM_DELADDR);
  ApplyNetlinkMessages(del.data(), del.size(), &s);
  EXPECT_EQ(kIpv4NoTraffic | kIpv6NoTraffic, ConnectivityFlags(s)) << "one removal undoes a repeated announcement";
}

TEST(NetlinkStateTest, TruncatedAndGarbageInputChangesNothing) {
  Datagram good;
  good.Link(2, true).Addr(2, AF_INET, kV4Global);
  const std::string whole = good.bytes();
  // The link and address messages take 32 bytes each. From a cut of 32 the link is whole, but the
  // address needs all 64, so no cut in this loop lets it through.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    NetState s;
    ApplyNetlinkMessages(reinterpret_cast<const uint8_t*>(whole.data()), cut, &s);
    // A cut message is skipped whole: at most the link arrived.
    EXPECT_TRUE(s.addresses.empty() || cut == whole.size()) << cut;
  }
  // A header that claims more than the datagram holds, and one that claims less than a header.
  std::string liar = whole;
  uint32_t huge = 0xfffffff0u;
  // nlmsg_len is the first field of the header, so these four bytes replace the claimed length.
  std::memcpy(&liar[0], &huge, 4);
  NetState s;
  EXPECT_EQ(0, ApplyNetlinkMessages(reinterpret_cast<const uint8_t*>(liar.data()), liar.size(), &s));
  uint32_t tiny = 4;
  std::memcpy(&liar[0], &tiny, 4);
  EXPECT_EQ(0, ApplyNetlinkMessages(reinterpret_cast<const uint8_t*>(liar.data()), liar.size(), &s));
  // An address whose attribute runs past its message.
  Datagram bad;
  bad.Link(2, true).Addr(2, AF_INET, kV4Global);
  std::string b = bad.bytes();
  // The last 8 bytes are the attribute: length, type, then 4 address bytes. On a little-endian
  // machine this turns its length from 8 into 60, while the whole message has 32.
  b[b.size() - 8] = 60;  // the rta_len of the address
  NetState t;
  ApplyNetlinkMessages(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &t);
  EXPECT_TRUE(t.addresses.empty());
}

}  // namespace
