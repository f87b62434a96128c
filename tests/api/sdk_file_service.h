// The devserver's file service as the SDK's defaults expect it: the company the SDK speaks for
// unless the host says otherwise.
#pragma once

#include <string>

#include "core/core_settings.h"
#include "devserver/http/file_service.h"

namespace qxtest {

inline qx::devserver::DevFileService::Options SdkFileServiceOptions(const std::string& root) {
  qx::devserver::DevFileService::Options o;
  o.root = root;
  o.companyId = CompanyId();
  o.companyPwd = CompanyPassword();
  return o;
}

}  // namespace qxtest
