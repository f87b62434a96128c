// Facts about the machine and the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();
// Fills `out` from the kernel's random source; false when it gives too little.
bool RandomBytes(void* out, size_t size);
// "Linux <release> <machine>" from uname, e.g. "Linux 6.1.0-18-amd64 x86_64".
std::string OsVersionText();
bool Is64BitOs();

using MacAddress = std::array<uint8_t, 6>;
// The address of the first wired Ethernet interface (lowest interface index), skipping
// loopback, wireless and virtual interfaces. `sysfs_root` is normally "/sys"; tests point it
// at a fake tree holding class/net/<name>/{ifindex,type,address,device,wireless}.
bool FindWiredMacAddress(MacAddress* out, const std::string& sysfs_root = "/sys");
// The address of the first interface that is not loopback and has a six-byte hardware address,
// whatever its kind (lowest interface index): inside a container only a veth may have one.
bool FindAnyMacAddress(MacAddress* out, const std::string& sysfs_root = "/sys");

}  // namespace qx
