/*
 * Answers questions about the machine from the kernel: hardware addresses, the executable's path,
 * random bytes and the system's version. The address search reads sysfs below a root the caller
 * names and turns to getifaddrs only when the real /sys has no class/net directory. Nothing is
 * cached, so each call asks again.
 */
#include "platform/sysinfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace qx {
namespace {

std::string ReadTrimmed(const std::string& path) {
  std::string text;
  // An unreadable file gives the same empty text as an empty one, which the callers below then
  // fail to match or parse.
  if (!fs::ReadFile(path, &text)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool ParseMac(const std::string& text, MacAddress* out) {
  unsigned b[6];
  char tail;
  // The trailing %c catches excess text: "00:1a:2b:3c:4d:5e" converts exactly 6 items, while a
  // longer hardware address converts a seventh and is refused.
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*out)[i] = uint8_t(b[i]);
  return true;
}

bool IsZero(const MacAddress& mac) {
  for (uint8_t b : mac)
    if (b) return false;
  return true;
}

bool PathPresent(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link counts even if its target cannot be
  // reached.
  return lstat(path.c_str(), &st) == 0;
}

// The interface of lowest index with a six-byte hardware address. Wired only: Ethernet with a
// device behind it, neither wireless nor virtual. Otherwise anything but loopback: veth pairs,
// bridges, wireless and the rest.
bool FromSysfs(const std::string& root, bool wired_only, MacAddress* out) {
  std::string net = fs::Join(root, "class/net");
  std::vector<std::string> names;
  if (!fs::ListDirectory(net, [&](const std::string& name, fs::EntryType) { names.push_back(name); }))
    return false;
  long best_index = LONG_MAX;
  bool found = false;
  for (const std::string& name : names) {
    std::string dir = fs::Join(net, name);
    const std::string type = ReadTrimmed(fs::Join(dir, "type"));
    if (wired_only) {
      // sysfs gives the type as a decimal number, hence the comparison with the constant's text.
      if (type != std::to_string(ARPHRD_ETHER)) continue;
      if (PathPresent(fs::Join(dir, "wireless")) || PathPresent(fs::Join(dir, "phy80211"))) continue;
      if (!PathPresent(fs::Join(dir, "device"))) continue;  // virtual: bridges, veth, tun, docker
    } else if (type == std::to_string(ARPHRD_LOOPBACK)) {
      continue;
    }
    MacAddress mac;
    if (!ParseMac(ReadTrimmed(fs::Join(dir, "address")), &mac) || IsZero(mac)) continue;
    long index = strtol(ReadTrimmed(fs::Join(dir, "ifindex")).c_str(), nullptr, 10);
    // Directory order says nothing about index order: for indexes 5, 2, 3 the choice moves from 5
    // to 2 and stays. `out` is written only for a candidate that passed every check.
    if (!found || index < best_index) {
      best_index = index;
      *out = mac;
      found = true;
    }
  }
  return found;
}

bool FromIfaddrs(MacAddress* out, bool wired_only) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // Takes the first match in list order, without comparing indexes. AF_PACKET entries are the ones
  // that carry the hardware address.
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    if ((wired_only && ll->sll_hatype != ARPHRD_ETHER) || ll->sll_halen != 6) continue;
    memcpy(out->data(), ll->sll_addr, 6);
    // An all-zero address is copied but does not end the search, so `out` may be changed even when
    // the result is false.
    found = !IsZero(*out);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  // readlink adds no terminating zero, so the length it returned sets the end of the text.
  return std::string(buf, size_t(n));
}

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // May deliver fewer bytes than asked, so the loop moves on by what came. With flags 0 it waits
    // until the kernel's generator is seeded.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::string OsVersionText() {
  utsname u;
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

bool Is64BitOs() {
  utsname u;
  if (uname(&u) != 0) return sizeof(void*) == 8;
  // Goes by the kernel's machine name, not this process's pointer size: "x86_64" and "aarch64"
  // match, "i686" and "armv7l" do not.
  return strstr(u.machine, "64") != nullptr;
}

bool FindWiredMacAddress(MacAddress* out, const std::string& sysfs_root) {
  if (FromSysfs(sysfs_root, true, out)) return true;
  // A sysfs that is present but lists no wired interface is a final no. With another root the
  // fallback is skipped, so the result depends on that tree alone.
  return sysfs_root == "/sys" && !fs::IsDirectory("/sys/class/net") && FromIfaddrs(out, true);
}

// The same order of sources as for wired addresses, but wireless and virtual interfaces qualify
// too.
bool FindAnyMacAddress(MacAddress* out, const std::string& sysfs_root) {
  if (FromSysfs(sysfs_root, false, out)) return true;
  return sysfs_root == "/sys" && !fs::IsDirectory("/sys/class/net") && FromIfaddrs(out, false);
}

}  // namespace qx
