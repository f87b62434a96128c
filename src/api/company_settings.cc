#include "api/lifecycle.h"

#if __has_include("core/core_settings.h")
#include "core/core_settings.h"
#define QX_HAVE_CORE_SETTINGS 1
#endif

namespace qxsdk {

#ifdef QX_HAVE_CORE_SETTINGS
std::string CompanyIdSetting() { return CompanyId(); }
std::string CompanyPasswordSetting() { return CompanyPassword(); }
#else
// The load-time values, until the core's settings are part of the build.
std::string CompanyIdSetting() { return "quorvellan"; }
std::string CompanyPasswordSetting() { return "kbv507"; }
#endif

}  // namespace qxsdk
