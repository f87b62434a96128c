// The SDES suites (RFC 4568) a call or a member's video may run SRTP with, numbered 1 to 4 as
// the suite table orders them.
#pragma once

#include <string>

namespace qx::call {

// The suite number (1 to 4) of an SRTP suite name, ignoring case; 0 for none of them.
int SrtpSuiteNumber(const std::string& name);

}  // namespace qx::call
