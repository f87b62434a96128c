/*
 * Makes the time stamp and the signature of a login; a signature matches only the exact stamp it
 * was made with, so both must come from one call of LoginLocalTimeStamp.
 */
#include "transport/service_manage_login_sig.h"

#include "foundation/md5.h"
#include "foundation/timeutil.h"

std::string LoginLocalTimeStamp() {
  char buf[16] = {0};
  GetLocalTimeStamp(buf);
  return buf;
}

std::string LoginSignature(const std::string& appId, const std::string& userName, const std::string& timestamp,
                           const std::string& token) {
  return Md5HexDigest(appId + userName + timestamp + token, true);
}
